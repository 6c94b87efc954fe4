def add(a, b)
  a + b
end

def tick(args)
end
