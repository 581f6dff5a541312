function Syntax(a, b
  return
