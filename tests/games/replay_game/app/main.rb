# A game for the recording and replay tests. While recording (--record) it
# presses keys itself on a few ticks, as a player would: the presses are
# made from the recording-tick callback, which runs where the engine
# delivers input events, before the game's tick. Every key the game sees
# is kept with the tick it was seen on and a random number, so the replayed
# game must see the same keys on the same ticks with the same seed to end
# the same way. The recording run writes its state at tick 150 and quits; a
# replay writes its state when the replay completes, into final_<speed>.txt,
# and the ticks and engine frames the replay took into pace_<speed>.txt.
PRESSES = { 10 => 97, 25 => 98, 26 => 99, 60 => 100, 61 => 100, 90 => 101 }

$recording.on_recording_tick do |args|
  # The tick count here is still the previous tick's.
  code = PRESSES[Kernel.tick_count + 1]
  args.nox.key_down_raw(code, 0) if code
end

def tick(args)
  args.state.seen ||= []
  args.state.x ||= 0
  if $recording.is_replaying?
    $replay_ticks = ($replay_ticks || 0) + 1
    # The engine's frame clock changes once per frame, whatever the speed.
    if $nox.sdl_tick != $replay_frame_clock
      $replay_frame_clock = $nox.sdl_tick
      $replay_frames = ($replay_frames || 0) + 1
    end
  end
  args.inputs.keyboard.key_down.truthy_keys.each do |key|
    args.state.x += key.to_s.length + 1
    args.state.seen << [args.state.tick_count, key, rand(100000)]
  end
  if args.state.tick_count == 0 && !$registered
    $registered = true
    $recording.on_replay_completed_successfully do |a|
      speed = $nox.simulation_speed
      $nox.ffi_file.write("final_#{speed}.txt", "#{a.state.seen.inspect} #{a.state.x}\n")
      $nox.ffi_file.write("pace_#{speed}.txt", "#{$replay_ticks} #{$replay_frames}\n")
      $nox.request_quit
    end
  end
  if $recording.is_recording? && args.state.tick_count == 150
    $nox.ffi_file.write("recorded_state.txt", "#{args.state.seen.inspect} #{args.state.x}\n")
    $nox.request_quit
  end
end
