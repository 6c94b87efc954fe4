# Plays a scripted sequence of sounds through args.audio and writes to
# events.txt when it changed what and when it saw entries disappear. The
# end-to-end audio test makes the files under sounds/, captures the mix, and
# checks it against these events. Quits at the end.
#
# Game ticks are not tied one to one to engine frames (the runtime may skip
# a tick), so time is read from a long silent sound, the clock, started
# first: its playtime is the audio time that passed, one 60th of a second per
# frame. An event line is "name frame", where frame counts the frames since
# the clock started up to the frame in which the change takes effect.

def event(name, detail = nil)
  clock = $args.audio[:clock]
  frame = clock && clock[:playtime] ? (clock[:playtime] * 60).round + 1 : 0
  line = "#{name} #{frame}"
  line += " #{detail}" if detail
  $nox.ffi_file.append("events.txt", line + "\n")
end

# A step runs every tick until it answers true; then the next one starts.
def act(name, &block)
  ->(args, elapsed) { block.call(args); event(name); true }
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

def sine_block(frequency, rate, frames, channels)
  samples = []
  frames.times do
    value = Math.sin($phase) * 0.5
    channels.times { samples << value }
    $phase += 2 * Math::PI * frequency / rate
  end
  samples
end

$phase = 0.0
$sounds_played = 0

STEPS = [
  act("clock_start") { |args| args.audio[:clock] = { input: "sounds/silence.wav" } },
  act("wav_start") { |args| args.audio[:wav] = { input: "sounds/tone.wav" } },
  ->(args, elapsed) do
    entry = args.audio[:wav]
    event("wav_info", "#{entry[:length]} #{entry[:cptr].class} #{entry[:playtime]}")
    true
  end,
  until_gone(:wav, "wav_gone"),
  wait(20),

  act("ogg_start") { |args| args.audio[:ogg] = { input: "sounds/tone.ogg" } },
  until_gone(:ogg, "ogg_gone"),
  wait(20),

  act("mp3_start") { |args| args.audio[:mp3] = { input: "sounds/tone.mp3" } },
  until_gone(:mp3, "mp3_gone"),
  wait(20),

  act("dynamic_start") do |args|
    args.audio[:dynamic] = { input: [1, 44100, -> { sine_block(1000, 44100, 1470, 1) }] }
  end,
  wait(60),
  act("dynamic_stop") { |args| args.audio.delete(:dynamic) },
  wait(20),

  act("static_start") do |args|
    $phase = 0.0
    args.audio[:static] = { input: [2, 22050, sine_block(1000, 22050, 11025, 2)] }
  end,
  until_gone(:static, "static_gone"),
  wait(20),

  act("pause_start") { |args| args.audio[:pause] = { input: "sounds/tone.wav", looping: true } },
  wait(30),
  act("pause_on") { |args| args.audio[:pause][:paused] = true },
  wait(30),
  act("pause_off") { |args| args.audio[:pause][:paused] = false },
  wait(30),
  act("pause_stop") { |args| args.audio.delete(:pause) },
  wait(20),

  act("seek_start") { |args| args.audio[:seek] = { input: "sounds/chirp.wav" } },
  wait(15),
  act("seek_jump") { |args| args.audio[:seek][:playtime] = 1.5 },
  until_gone(:seek, "seek_gone"),
  wait(20),

  act("gain_start") { |args| args.audio[:gain] = { input: "sounds/tone.wav", looping: true } },
  wait(30),
  act("gain_quarter") { |args| args.audio[:gain][:gain] = 0.25 },
  wait(30),
  act("gain_stop") { |args| args.audio.delete(:gain) },
  wait(20),

  act("loop_start") { |args| args.audio[:loop] = { input: "sounds/tone.wav", looping: true } },
  wait(150),
  act("loop_stop") { |args| args.audio.delete(:loop) },
  wait(20),

  act("legacy_start") { |args| args.outputs.sounds << "sounds/tone.wav" },
  until_gone(:NOX_LEGACY_AUDIO_API_SOUND_1, "legacy_gone"),
  wait(20),

  act("quit") { |args| $nox.request_quit },
]

def tick(args)
  $step_index ||= 0
  $step_started_at ||= Kernel.global_tick_count
  step = STEPS[$step_index]
  return if step.nil?
  return unless step.call(args, Kernel.global_tick_count - $step_started_at)
  $step_index += 1
  $step_started_at = Kernel.global_tick_count
end
