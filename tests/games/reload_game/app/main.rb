# Writes which version of the code is running; the test rewrites this file.
def tick(args)
  $nox.ffi_file.write("version.txt", "first\n") if args.state.tick_count % 10 == 0
end
