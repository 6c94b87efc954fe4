# Plays the tracks listed in tracks.txt (one path a line; none: silence) from
# tick 60 on, measures the wall time of ticks 120 to 720 (should be 10 s at
# 60 ticks a second), writes it to timing.txt with the number of tracks still
# playing, and quits. bench/audio_stream_bench.sh samples its memory.
def tick(args)
  t = args.state.tick_count
  if t == 60
    list = $nox.ffi_file.read("tracks.txt") || ""
    list.split("\n").each_with_index do |path, i|
      args.audio[:"track_#{i}"] = { input: path, looping: true, playtime: i * 7 }
    end
  elsif t == 120
    $timing_start = Time.now.to_f
  elsif t == 720
    elapsed = Time.now.to_f - $timing_start
    $nox.ffi_file.write("timing.txt", "#{elapsed} #{args.audio.length}\n")
    $nox.request_quit
  end
end
