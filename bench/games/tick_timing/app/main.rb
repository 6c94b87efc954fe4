# Records the wall time of game tick 0 and game tick 600, then quits.
def tick(args)
  if args.state.tick_count == 0
    $tick_timing_start = Time.now.to_f
  elsif args.state.tick_count == 600
    elapsed = Time.now.to_f - $tick_timing_start
    $nox.ffi_file.write("timing.txt", "#{elapsed}\n")
    $nox.request_quit
  end
end
