# Fails while loading: line 2 names a constant that does not exist.
SPEED = Enemyy::SPEED
def tick(args)
  $nox.ffi_file.append("ticks.txt", "#{args.state.tick_count}\n")
end
