function Bad(a, b)
  return os.execute("true"), io.open("/etc/passwd"), load("return 1")
end
