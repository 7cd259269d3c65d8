-- Quicksort of 200 000 records by key; keys from a fixed linear
-- congruential sequence so every version sorts the same data.
local N = 200000
local items = {}
local seed = 12345
for i = 0, N - 1 do
  seed = (seed * 1103515245 + 12345) % 2147483648
  items[i] = { key = seed % 1000000, id = i }
end

local function quicksort(a, lo, hi)
  local i, j = lo, hi
  local pivot = a[(lo + hi) // 2].key
  repeat
    while a[i].key < pivot do i = i + 1 end
    while a[j].key > pivot do j = j - 1 end
    if i <= j then
      a[i], a[j] = a[j], a[i]
      i = i + 1
      j = j - 1
    end
  until i > j
  if lo < j then quicksort(a, lo, j) end
  if i < hi then quicksort(a, i, hi) end
end

quicksort(items, 0, N - 1)
local sum, sorted = 0, "sorted"
for i = 0, N - 1 do
  sum = sum + items[i].key * (i % 1000)
  if i > 0 and items[i - 1].key > items[i].key then sorted = "unsorted" end
end
print("checksum " .. sum .. " " .. sorted)
