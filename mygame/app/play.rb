# The game itself: seeds to collect, burrs to dodge, lives and score.
# Everything on screen is a Hash in an Array in `args.state`; the same
# Hashes are pushed to `args.outputs.sprites` every tick (the engine reads
# Hashes directly, which is the fastest way to draw many sprites).
module Play
  LIVES = 3
  INVULNERABLE_TICKS = 90

  def self.start(args)
    Lark.setup(args)
    args.state.score = 0
    args.state.lives = LIVES
    args.state.level = 1
    args.state.seeds = []
    args.state.burrs = []
    args.state.sparkles = []
    args.state.burrs_spawned = 0
    args.state.invulnerable_until = 0
    args.state.shake = 0
    args.state.paused = false
    change_scene(args, :play)
    SoundBoard.play(args, :start)
  end

  def self.tick(args)
    state = args.state
    if Controls.pause_pressed?(args)
      state.paused = !state.paused
    end
    if state.paused
      draw(args)
      args.outputs.labels << { x: 640, y: 380, text: "Paused", size_px: 64,
                               alignment_enum: 1, vertical_alignment_enum: 1, r: 255, g: 255, b: 255 }
      return
    end

    state.level = 1 + state.score / 150
    Lark.fly(args)
    Lark.animate(args, 5)
    spawn(args)
    move(args)
    collide(args)
    state.shake -= 1 if state.shake > 0
    draw(args)
    finish(args) if state.lives <= 0
  end

  def self.spawn(args)
    state = args.state
    tick = state.tick_count - state.scene_at
    if tick % 40 == 0
      state.seeds << { x: 1300.0, y: 90.0 + rand(520), w: 48, h: 48, path: "sprites/seed.png",
                       source_x: 0, source_y: 0, source_w: 16, source_h: 16,
                       speed: 3.5 + rand * 2 + state.level * 0.5, phase: rand * 6.28 }
    end
    interval = [70 - state.level * 6, 24].max
    if tick % interval == 0
      state.burrs_spawned += 1
      # Every third burr flies at the lark's height: standing still is no plan.
      y = if state.burrs_spawned % 3 == 0
            state.lark[:y] + state.lark[:h] / 2 - 32
          else
            80.0 + rand(560)
          end
      state.burrs << { x: 1320.0, y: y, w: 64, h: 64, path: "sprites/burr.png", angle: 0,
                       speed: 4.5 + rand * 2 + state.level, spin: 3 + rand(6) }
    end
  end

  def self.move(args)
    state = args.state
    wobble = state.tick_count / 12.0
    state.seeds.each do |seed|
      seed[:x] -= seed[:speed]
      seed[:y] += Math.sin(wobble + seed[:phase]) * 1.2
      seed[:source_x] = ((state.tick_count / 8) % 4) * 16
    end
    state.burrs.each do |burr|
      burr[:x] -= burr[:speed]
      burr[:angle] += burr[:spin]
    end
    state.sparkles.each do |sparkle|
      sparkle[:x] += sparkle[:dx]
      sparkle[:y] += sparkle[:dy]
      sparkle[:age] += 1
      sparkle[:source_x] = [sparkle[:age] / 6, 3].min * 8
      sparkle[:a] = 255 - sparkle[:age] * 10
    end
    state.seeds.reject! { |seed| seed[:x] < -40 || seed[:collected] }
    state.burrs.reject! { |burr| burr[:x] < -70 || burr[:hit] }
    state.sparkles.reject! { |sparkle| sparkle[:age] >= 24 }
  end

  def self.collide(args)
    state = args.state
    box = Lark.hitbox(state.lark)
    state.seeds.each do |seed|
      next unless args.geometry.intersect_rect?(box, seed)
      seed[:collected] = true
      state.score += 10
      burst(args, seed)
      # The pitch rises with the score and starts over every five seeds.
      SoundBoard.play(args, :pickup, 1.0 + (state.score % 50) / 100.0)
    end
    return if state.tick_count < state.invulnerable_until

    state.burrs.each do |burr|
      hit_box = { x: burr[:x] + 12, y: burr[:y] + 12, w: 40, h: 40 }
      next unless args.geometry.intersect_rect?(box, hit_box)
      burr[:hit] = true
      state.lives -= 1
      state.invulnerable_until = state.tick_count + INVULNERABLE_TICKS
      state.shake = 20
      SoundBoard.play(args, :hit)
      break
    end
  end

  def self.burst(args, seed)
    6.times do |i|
      angle = i * Math::PI / 3
      args.state.sparkles << { x: seed[:x] + 12, y: seed[:y] + 12, w: 16, h: 16,
                               path: "sprites/sparkle.png", source_x: 0, source_y: 0,
                               source_w: 8, source_h: 8, a: 255, age: 0,
                               dx: Math.cos(angle) * 3, dy: Math.sin(angle) * 3 }
    end
  end

  def self.draw(args)
    state = args.state
    args.outputs.sprites << state.seeds
    args.outputs.sprites << state.burrs
    args.outputs.sprites << state.sparkles
    lark = state.lark
    # Blink while invulnerable.
    blinking = state.tick_count < state.invulnerable_until && (state.tick_count / 4) % 2 == 0
    lark[:a] = blinking ? 70 : 255
    args.outputs.sprites << lark
  end

  def self.finish(args)
    state = args.state
    save = state.save
    save[:runs] += 1
    state.new_best = state.score > save[:best]
    save[:best] = state.score if state.new_best
    SaveData.save(args, save)
    args.nox.log_info "Run over: score #{state.score}, best #{save[:best]}, runs #{save[:runs]}."
    SoundBoard.play(args, :gameover)
    change_scene(args, :game_over)
  end
end
