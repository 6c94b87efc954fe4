# A game for the recording and replay tests. While recording (--record) it
# presses keys itself on a few ticks, as a player would; every key it sees
# moves a counter and draws a random number, so the replayed game must see
# the same keys in the same order with the same seed to end the same way.
# The recording run writes its state at tick 150 and quits; a replay
# writes its state when the replay completes, into final_<speed>.txt.
PRESSES = { 10 => 97, 25 => 98, 26 => 99, 60 => 100, 61 => 100, 90 => 101 }

def tick(args)
  args.state.seen ||= []
  args.state.x ||= 0
  if $recording.is_recording? && (code = PRESSES[args.state.tick_count])
    args.nox.key_down_raw(code, 0)
  end
  args.inputs.keyboard.key_down.truthy_keys.each do |key|
    args.state.x += key.to_s.length + 1
    args.state.seen << [key, rand(100000)]
  end
  if args.state.tick_count == 0 && !$registered
    $registered = true
    $recording.on_replay_completed_successfully do |a|
      speed = $nox.simulation_speed
      $nox.ffi_file.write("final_#{speed}.txt", "#{a.state.seen.inspect} #{a.state.x}\n")
      $nox.request_quit
    end
  end
  if $recording.is_recording? && args.state.tick_count == 150
    $nox.ffi_file.write("recorded_state.txt", "#{args.state.seen.inspect} #{args.state.x}\n")
    $nox.request_quit
  end
end
