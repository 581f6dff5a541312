function Ok(a, b) return a + 1 end
function Err(a, b) error("no " .. b) end
function Str(a, b) return string.format("%d %s", a, b) end
