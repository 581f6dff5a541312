function Deep(a, b) return Deep(a, b) + 1 end
