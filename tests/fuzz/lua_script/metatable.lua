setmetatable(_G, {__index = function() error("nope") end})
function F(a, b) return undefined_name end
