# The player's lark: a sprite with frame animation. lark.png holds four
# 32x24 frames side by side; `source_x`/`source_w` pick one, and the sprite
# is drawn three times larger (the game's pixel-art look).
module Lark
  FRAME_W = 32
  FRAME_H = 24
  SCALE = 3
  SPEED = 7.0

  def self.setup(args)
    args.state.lark = { x: 200.0, y: 320.0, w: FRAME_W * SCALE, h: FRAME_H * SCALE,
                        path: "sprites/lark.png", source_x: 0, source_y: 0,
                        source_w: FRAME_W, source_h: FRAME_H, angle: 0, a: 255 }
  end

  # Moves the lark from the controls and keeps it on screen.
  def self.fly(args)
    lark = args.state.lark
    target = Controls.mouse_target(args)
    if target
      # Fly toward the pointer, at most SPEED pixels a tick.
      dx = target[:x] - (lark[:x] + lark[:w] / 2)
      dy = target[:y] - (lark[:y] + lark[:h] / 2)
      distance = Math.sqrt(dx * dx + dy * dy)
      step = distance > SPEED ? SPEED / distance : 1.0
      dx *= step
      dy *= step
    else
      direction = Controls.direction(args)
      dx = direction[:x] * SPEED
      dy = direction[:y] * SPEED
    end
    lark[:x] = limit(lark[:x] + dx, 0, 1280 - lark[:w])
    lark[:y] = limit(lark[:y] + dy, 70, 720 - lark[:h] - 50)
    # Tilt with the vertical motion; the sprite rotates around its centre.
    lark[:angle] = dy * 2.5
  end

  def self.limit(value, low, high)
    value < low ? low : (value > high ? high : value)
  end

  # Picks the animation frame: flaps faster while climbing.
  def self.animate(args, flap_ticks = 6)
    lark = args.state.lark
    frame = (args.state.tick_count / flap_ticks) % 4
    lark[:source_x] = frame * FRAME_W
  end

  # A smaller box than the sprite, so near misses stay misses.
  def self.hitbox(lark)
    { x: lark[:x] + 20, y: lark[:y] + 14, w: lark[:w] - 34, h: lark[:h] - 30 }
  end
end
