local sum = 0
for i = 0, 9999999 do
  if i % 3 == 0 then sum = sum + i * 2 else sum = sum + (i // 7) end
  sum = sum % 1000000007
end
print(sum)
