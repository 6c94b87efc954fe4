# Raises on tick 3; keeps a counter of the ticks that ran.
def tick(args)
  args.state.score ||= 42
  $nox.ffi_file.append("ticks.txt", "#{args.state.tick_count}\n")
  raise "kaboom at tick three" if args.state.tick_count == 3
end
