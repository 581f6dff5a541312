function Loop(a, b)
  while true do end
end
