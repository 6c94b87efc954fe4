# The title screen, the game-over screen and the score line: labels.
#
#   args.outputs.labels << { x:, y:, text:, size_px:, alignment_enum:, ... }
#   alignment_enum: 0 left, 1 centre, 2 right (of x);
#   vertical_alignment_enum: 0 bottom, 1 centre, 2 top (of y).
module Screens
  WHITE = { r: 255, g: 255, b: 255 }
  GOLD = { r: 255, g: 214, b: 110 }

  def self.label(args, x, y, text, size, color = WHITE, align = 1, alpha = 255)
    args.outputs.labels << { x: x, y: y, text: text, size_px: size, alignment_enum: align,
                             vertical_alignment_enum: 1, r: color[:r], g: color[:g],
                             b: color[:b], a: alpha }
  end

  def self.title(args)
    state = args.state
    t = state.tick_count - state.scene_at
    # The lark bobs in the middle of the screen, flapping slowly.
    lark = state.lark
    lark[:w] = Lark::FRAME_W * 5
    lark[:h] = Lark::FRAME_H * 5
    lark[:x] = 640 - lark[:w] / 2
    lark[:y] = 400 + Math.sin(t / 20.0) * 14
    lark[:angle] = Math.cos(t / 20.0) * 6
    Lark.animate(args, 8)
    args.outputs.sprites << lark

    label(args, 642, 596, "NIGHT LARK", 96, { r: 40, g: 20, b: 60 })
    label(args, 640, 600, "NIGHT LARK", 96, GOLD)
    label(args, 640, 330, "Collect the glowing seeds. Dodge the burrs.", 28)
    label(args, 640, 290, "Arrows / WASD, left stick or d-pad, or hold the mouse button to steer.", 22)
    label(args, 640, 256, "P pauses, M mutes.", 22)
    # A slow pulse draws the eye to the prompt.
    pulse = 160 + (Math.sin(t / 10.0) * 95).to_i
    label(args, 640, 180, "Press Enter, click, or press A to start", 34, WHITE, 1, pulse)
    save = state.save
    label(args, 640, 110, "Best #{save[:best]}   Runs #{save[:runs]}", 26, GOLD)

    return unless t > 20 && Controls.start_pressed?(args)
    args.nox.log_info "Run started (#{Controls.start_device(args)})."
    Play.start(args)
  end

  def self.game_over(args)
    state = args.state
    t = state.tick_count - state.scene_at
    Play.draw(args) # the last picture of the run stays behind the text
    # A sprite without an image file: `path: :pixel` is the engine's white
    # texture, tinted by r, g, b. (Solids are drawn before all sprites of a
    # pass, so a dimming layer over sprites has to be a sprite too.)
    args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :pixel,
                              r: 8, g: 6, b: 20, a: [t * 6, 150].min }
    label(args, 640, 470, "GAME OVER", 80, GOLD)
    label(args, 640, 380, "Score #{state.score}", 40)
    label(args, 640, 330, "New best!", 34, GOLD) if state.new_best && (t / 20) % 2 == 0
    label(args, 640, 220, "Press Enter, click, or press A for the title screen", 28) if t > 45
    if t > 45 && Controls.start_pressed?(args)
      change_scene(args, :title)
    end
  end

  # Score, lives and the music switch, drawn over the play and game-over screens.
  def self.hud(args)
    state = args.state
    label(args, 24, 690, "Score #{state.score}", 32, WHITE, 0)
    label(args, 1256, 690, "Best #{[state.save[:best], state.score].max}", 26, GOLD, 2)
    state.lives.to_i.times do |i|
      args.outputs.sprites << { x: 24 + i * 40, y: 624, w: 32, h: 28, path: "sprites/heart.png" }
    end
    label(args, 1256, 24, "music off (M)", 20, WHITE, 2) if state.muted
  end
end
