# Plays the tracks listed in tracks.txt (one path a line; none: silence) from
# tick 60 on, counts the ticks of the ten seconds (wall clock) that follow
# tick 120 (600 at 60 ticks a second), writes the count to timing.txt with
# the number of tracks still playing, and quits.
# bench/audio_stream_bench.sh samples its memory meanwhile.
def tick(args)
  t = args.state.tick_count
  if t == 60
    list = $nox.ffi_file.read("tracks.txt") || ""
    list.split("\n").each_with_index do |path, i|
      args.audio[:"track_#{i}"] = { input: path, looping: true, playtime: i * 7 }
    end
  elsif t == 120
    $timing_start = Time.now.to_f
    $timing_ticks = 0
  elsif t > 120 && $timing_start
    $timing_ticks += 1
    if Time.now.to_f - $timing_start >= 10.0
      $nox.ffi_file.write("timing.txt", "#{$timing_ticks} #{args.audio.length}\n")
      $timing_start = nil
      $nox.request_quit
    end
  end
end
