# Plays long music files that stream (Ogg Vorbis, MP3, WAV), seeks, pauses,
# loops across the end, plays one file twice at once, then tries unplayable
# files twice each, and writes to events.txt what it changed and when. The
# end-to-end streaming test makes the files under sounds/, captures the mix
# and compares it with reference decodes at these events. Quits at the end.
#
# Time is read from the clock, a long silent sound started first: its
# playtime is the audio time that passed, one 60th of a second per frame. An
# event line is "name frame [detail]", frame counting the frames since the
# clock started up to the frame in which the change takes effect.

def event(name, detail = nil)
  clock = $args.audio[:clock]
  frame = clock && clock[:playtime] ? (clock[:playtime] * 60).round + 1 : 0
  line = "#{name} #{frame}"
  line += " #{detail}" if detail
  $nox.ffi_file.append("events.txt", line + "\n")
end

def act(name, &block)
  ->(args, elapsed) { detail = block.call(args); event(name, detail.is_a?(String) ? detail : nil); true }
end

def wait(ticks)
  ->(args, elapsed) { elapsed >= ticks }
end

def until_gone(key, name)
  ->(args, elapsed) do
    next false if args.audio.key?(key)
    event(name)
    true
  end
end

def entry_info(key)
  e = $args.audio[key]
  "#{e[:length]} #{e[:playtime]}"
end

UNPLAYABLE = %w[sounds/thme.ogg sounds/corrupt.ogg sounds/corrupt.wav sounds/corrupt.mp3
                sounds/three.wav sounds/cut.ogg sounds/cut.wav sounds/cut.mp3]

steps = [
  act("clock_start") { |args| args.audio[:clock] = { input: "sounds/silence.wav" } },

  act("ogg_start") { |args| args.audio[:music] = { input: "sounds/long.ogg" } },
  wait(60),
  act("ogg_info") { |args| entry_info(:music) },
  wait(30),
  act("ogg_seek") { |args| args.audio[:music][:playtime] = 6.0; nil },
  wait(60),
  act("ogg_pause") { |args| args.audio[:music][:paused] = true; nil },
  wait(30),
  act("ogg_resume") { |args| args.audio[:music][:paused] = false; nil },
  wait(60),
  act("ogg_wrap") { |args| args.audio[:music][:looping] = true; args.audio[:music][:playtime] = 11.5; nil },
  wait(90),
  act("ogg_stop") { |args| args.audio.delete(:music) },
  wait(20),

  act("mp3_start") { |args| args.audio[:a] = { input: "sounds/long.mp3" } },
  wait(60),
  act("mp3_two") { |args| args.audio[:b] = { input: "sounds/long.mp3", playtime: 3.0 } },
  wait(60),
  act("mp3_stop") { |args| args.audio.delete(:a); args.audio.delete(:b) },
  wait(20),

  act("wav_start") { |args| args.audio[:w] = { input: "sounds/long.wav", looping: true, playtime: 11.0 } },
  wait(120),
  act("wav_stop") { |args| args.audio.delete(:w) },
  wait(20),

  act("theme_start") { |args| args.audio[:theme] = { input: "sounds/complete.oga" } },
  until_gone(:theme, "theme_gone"),
  wait(20),
]

# Each unplayable file is added twice, one after the other: the log must
# name it once.
UNPLAYABLE.each_with_index do |path, i|
  2.times do |round|
    key = :"bad_#{i}_#{round}"
    steps << act("bad_start") { |args| args.audio[key] = { input: path } }
    steps << until_gone(key, "bad_gone")
  end
end
steps << act("quit") { |args| $nox.request_quit }
STEPS = steps

def tick(args)
  $step_index ||= 0
  $step_started_at ||= Kernel.global_tick_count
  step = STEPS[$step_index]
  return if step.nil?
  return unless step.call(args, Kernel.global_tick_count - $step_started_at)
  $step_index += 1
  $step_started_at = Kernel.global_tick_count
end
