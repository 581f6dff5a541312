function Grow(a, b)
  local t = {}
  for i = 0, 1e9 do t[a] = string.rep("x  for i = 1, ng.r", 2000) end
end
