-- Host-function calls, 20 000 000 of them. The stand-alone interpreter
-- has no host program to call into (a C function would need one, or a
-- compiled module), so the nearest analogue is a function defined in
-- the script.
local function HostAdd(a, b)
  return a + b
end

local acc = 0
for i = 1, 20000000 do
  acc = HostAdd(acc, i & 63)
end
print("checksum " .. acc)
