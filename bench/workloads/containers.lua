local v, keys, d = {}, {}, {}
for i = 0, 999 do v[i] = i end
for i = 0, 99 do keys[i] = "k" .. i; d[keys[i]] = i end
local sum = 0
for r = 1, 3000 do
  for i = 0, 999 do sum = sum + v[i] end
  for i = 0, 99 do sum = sum + d[keys[i]] end
  sum = sum % 1000000007
end
print(sum)
