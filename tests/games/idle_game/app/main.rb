# Runs until the process is told to stop; marks that ticks are running.
def tick(args)
  $nox.ffi_file.write("running.txt", "yes\n") if args.state.tick_count == 5
end
