def tick(args)
end
