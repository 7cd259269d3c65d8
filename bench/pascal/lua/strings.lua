-- String building: the idiomatic Lua form collects the pieces in a table
-- and joins them once (appending with .. would copy the whole string each
-- time), then every 13th character feeds a hash.
local N = 1000000
local parts = {}
for i = 1, N do
  parts[#parts + 1] = tostring(i)
  if i % 10 == 0 then parts[#parts + 1] = "," end
end
local s = table.concat(parts)
local h = 0
local byte = string.byte
for k = 1, #s, 13 do
  h = (h * 31 + byte(s, k)) % 1000000007
end
print("checksum " .. #s .. " " .. h)
