def tick(args)
  $nox.ffi_file.write("ran.txt", "the game must not run\n")
end
