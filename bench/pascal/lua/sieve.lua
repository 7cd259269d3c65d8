-- Sieve of Eratosthenes below 2 000 000, three times over: array stores
-- and loads in tight loops.
local N = 2000000
local count, sum
for round = 1, 3 do
  local composite = {}
  for i = 0, N - 1 do composite[i] = false end
  count, sum = 0, 0
  for i = 2, N - 1 do
    if not composite[i] then
      count = count + 1
      sum = sum + i
      for j = i * i, N - 1, i do
        composite[j] = true
      end
    end
  end
end
print("checksum " .. count .. " " .. sum)
