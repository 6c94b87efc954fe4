# Music and sound effects through `args.audio`, a Hash with one entry per
# sound. Adding an entry starts the sound, deleting it stops it, and the
# engine removes entries of sounds that have played to their end. Changing
# an entry's :gain, :pitch or :paused takes effect on the next frame.
#
# Each effect has a fixed key: playing it again replaces the entry, which
# restarts the sound.
module SoundBoard
  EFFECTS = {
    pickup:   { input: "sounds/pickup.wav", gain: 0.6 },
    hit:      { input: "sounds/hit.wav", gain: 0.8 },
    start:    { input: "sounds/start.wav", gain: 0.6 },
    gameover: { input: "sounds/gameover.wav", gain: 0.7 },
  }

  MUSIC_GAIN = { title: 0.35, play: 0.55, game_over: 0.2 }

  def self.tick(args)
    # A reset empties args.audio, so the music is (re)started here.
    args.audio[:music] ||= { input: "sounds/music.ogg", looping: true, gain: 0.0 }
    music = args.audio[:music]
    music[:gain] = MUSIC_GAIN[args.state.scene] || 0.4
    music[:paused] = args.state.muted
  end

  def self.play(args, name, pitch = 1.0)
    return if args.state.muted
    effect = EFFECTS[name]
    args.audio[name] = { input: effect[:input], gain: effect[:gain], pitch: pitch }
  end
end
