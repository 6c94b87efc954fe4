# ArgsDocs: documentation texts of the args object passed to tick.
module ArgsDocs
  def self.docs_args
    "* DOCS: ~args~\n" \
    "~args.state~: your game's data, kept between ticks.\n" \
    "~args.outputs~: push solids, sprites, labels, lines and borders to draw them.\n" \
    "~args.inputs~: keyboard, mouse, touch and controllers.\n" \
    "~args.grid~, ~args.layout~: the coordinate system and a layout helper.\n" \
    "~args.audio~: sounds by key. ~args.nox~: the runtime."
  end

  def self.docs_state
    "* DOCS: ~args.state~\n" \
    "Keep everything that must survive between ticks here. Properties appear on\n" \
    "first use: ~args.state.score ||= 0~ sets it once. Chains work on an empty\n" \
    "state: ~args.state.player.x ||= 100~ creates ~player~ as an entity.\n" \
    "~args.state.tick_count~ (and ~Kernel.tick_count~) is the current tick.\n" \
    "~args.state.new_entity(:enemy, x: 10)~ makes an entity with an id and a\n" \
    "creation tick; ~new_entity_strict~ makes one that only answers its own keys."
  end

  def self.docs_render_target
    "* DOCS: ~args.render_target(name)~ (also ~args.outputs[name]~)\n" \
    "An offscreen pass drawn before the main outputs; draw it as a sprite with\n" \
    "~path: name~. Touch it in every tick in which it should be redrawn."
  end

  def self.docs_audio
    "* DOCS: ~args.audio~\n" \
    "A Hash of sound sources by key:\n" \
    "~args.audio[:music] = { input: \"sounds/music.ogg\", looping: true }~.\n" \
    "Delete the key to stop the sound."
  end
end

DocsOrganizer.register(ArgsDocs)
