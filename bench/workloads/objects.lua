local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
local acc = Vec.new(0, 0)
local step = Vec.new(1, 2)
for i = 1, 2000000 do acc = acc:add(step) end
print(acc.x + acc.y)
