# Appends each game tick's number to ticks.txt and quits after tick 30.
def tick(args)
  $nox.ffi_file.append("ticks.txt", "#{args.state.tick_count}\n")
  $nox.request_quit if args.state.tick_count == 30
end
