# Night Lark: the sample game. A lark flies through the night collecting
# glowing seeds and dodging thorny burrs. Copy this folder to start a game
# of your own; every file under app/ says which engine feature it shows.
#
# The engine calls `tick(args)` sixty times a second. Everything the game
# keeps between ticks lives in `args.state`, everything it wants on screen
# goes into `args.outputs`, sounds go into the `args.audio` Hash.
#
# Edit any file under app/ while the game runs: the engine reloads it.

# `require` queues a file for loading; the files below are loaded before the
# first tick, in this order.
require "app/save_data.rb"
require "app/controls.rb"
require "app/sound_board.rb"
require "app/sky.rb"
require "app/lark.rb"
require "app/play.rb"
require "app/screens.rb"

# Called once when the game's scripts have loaded (before the first tick).
def boot(args)
  args.nox.log_info "Night Lark loaded. Save data goes to #{SaveData::FILE} in the write directory."
end

def tick(args)
  setup(args) if args.state.scene.nil?
  args.state.muted = !args.state.muted if Controls.mute_pressed?(args)
  SoundBoard.tick(args)
  # The window's clear colour (seen at the edges while the screen shakes).
  args.outputs.background_color = [10, 12, 36]
  Sky.render(args) # first, so everything else is drawn over it

  case args.state.scene
  when :title     then Screens.title(args)
  when :play      then Play.tick(args)
  when :game_over then Screens.game_over(args)
  end

  Screens.hud(args) if args.state.scene != :title
end

# First tick after start, and after every reset (a replay starting resets
# the game and empties `args.state`, so the game starts again from the title).
def setup(args)
  args.state.save = SaveData.load(args)
  args.state.scene = :title
  args.state.scene_at = args.state.tick_count
  args.state.score = 0
  args.state.muted = false
  Sky.setup(args)
  Lark.setup(args)
end

# Switches scenes and remembers when, for the screens' animations.
def change_scene(args, scene)
  args.state.scene = scene
  args.state.scene_at = args.state.tick_count
end
