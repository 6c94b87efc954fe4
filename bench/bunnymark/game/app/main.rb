# Bunnymark: the scenes the benchmark runs in our engine, each matched by
# the peer engine's script in bench/bunnymark/love.
#
#   sprites      N copies of one 26x37 sprite falling under gravity and
#                bouncing off the edges of the 1280x720 canvas (y grows up)
#   rotated      the same, each sprite turned by its own angle, which
#                changes every tick
#   scaled       the same, each sprite drawn at twice its size (52x74)
#   labels       N labels at fixed places whose text (the label's number
#                and the tick) changes every tick
#   first_frame  one sprite and one label; quits after a few ticks (the
#                engine logs when it presented the first frame)
#
# Chosen on the command line:
#   --set bunnymark.scene S          one of the scenes above (sprites)
#   --set bunnymark.count N          number of sprites or labels (1000)
#   --set bunnymark.variant state    sprite Hashes kept in args.state and
#                                    pushed every tick (the default)
#   --set bunnymark.variant new_hash a new sprite Hash per sprite per tick
#   --set bunnymark.frames F         measured ticks (300)
#   --set bunnymark.font PATH        the labels' font (fonts/DejaVuSans.ttf)
#   --set bunnymark.size_px P        the labels' pixel size (23.28125: the
#                                    em of DejaVu Sans at 20 pixels)
# At tick 30 the game turns on the engine's timing statistics with a period
# of F frames (the engine logs the medians of ticks 31 to 30 + F), at
# tick 30 + F it writes the wall time of those F ticks to
# "bunnymark_result.txt", and it quits 5 ticks later.
#
# The functions above `tick` touch nothing but their arguments: the script
# floor program loads this file into a bare interpreter and runs the same
# update on plain Arrays.

BUNNY_PATH = 'sprites/bunny.png'
BUNNY_W = 26
BUNNY_H = 37
BUNNY_MAX_X = 1280 - BUNNY_W
BUNNY_MAX_Y = 720 - BUNNY_H
BUNNY_GRAVITY = 0.5
BUNNYMARK_WARMUP_TICKS = 30
# The engine logs its statistics at the end of the frame that completes
# the period, and the render thread's on its next iteration: a few more
# ticks before quitting leave room for both on a busy machine.
BUNNYMARK_QUIT_MARGIN_TICKS = 5
BUNNY_ANGLE_STEP = 3
LABEL_MAX_X = 1280 - 100
LABEL_MAX_Y = 720 - 30
FIRST_FRAME_TICKS = 10
# Both engines clear to black.
BACKGROUND = [0, 0, 0].freeze

# The same Park-Miller generator as the peer engine's script, so both start
# from the same scene: returns [next_seed, value in 0...1].
def bunny_random(seed)
  seed = seed * 16_807 % 2_147_483_647
  [seed, seed / 2_147_483_647.0]
end

# count bunnies; `sprite_keys` adds w, h and path so the Hash is itself the
# sprite primitive.
def bunnies_create(count, sprite_keys)
  seed = 42
  Array.new(count) do
    seed, rx = bunny_random(seed)
    seed, ry = bunny_random(seed)
    seed, rvx = bunny_random(seed)
    seed, rvy = bunny_random(seed)
    bunny = { x: rx * BUNNY_MAX_X, y: ry * BUNNY_MAX_Y, vx: rvx * 10, vy: rvy * 10 - 5 }
    if sprite_keys
      bunny[:w] = BUNNY_W
      bunny[:h] = BUNNY_H
      bunny[:path] = BUNNY_PATH
    end
    bunny
  end
end

# One step of one bunny: move, fall, bounce off the four edges.
def bunny_move(b)
  x = b[:x] + b[:vx]
  y = b[:y] + b[:vy]
  vy = b[:vy] - BUNNY_GRAVITY
  if x > BUNNY_MAX_X
    b[:vx] = -b[:vx]
    x = BUNNY_MAX_X
  elsif x < 0
    b[:vx] = -b[:vx]
    x = 0
  end
  if y < 0
    vy = -vy * 0.85
    vy += rand * 6 if rand > 0.5
    y = 0
  elsif y > BUNNY_MAX_Y
    vy = 0
    y = BUNNY_MAX_Y
  end
  b[:x] = x
  b[:y] = y
  b[:vy] = vy
end

# Variant "state": the bunny Hashes are the sprites.
def bunnies_step_state(bunnies, sprites)
  bunnies.each do |b|
    bunny_move(b)
    sprites << b
  end
end

# Variant "new_hash": a new sprite Hash per bunny per step.
def bunnies_step_new_hash(bunnies, sprites)
  bunnies.each do |b|
    bunny_move(b)
    sprites << { x: b[:x], y: b[:y], w: BUNNY_W, h: BUNNY_H, path: BUNNY_PATH }
  end
end

# Variant "state" with a turning angle per sprite: the Hashes carry :angle.
def bunnies_step_rotated(bunnies, sprites)
  bunnies.each do |b|
    bunny_move(b)
    b[:angle] = (b[:angle] + BUNNY_ANGLE_STEP) % 360
    sprites << b
  end
end

# count labels at fixed places from the same generator as the bunnies; y is
# the top of the text (y grows upward, so the text hangs below it).
def labels_create(count, font, size_px)
  seed = 42
  Array.new(count) do
    seed, rx = bunny_random(seed)
    seed, ry = bunny_random(seed)
    { x: rx * LABEL_MAX_X, y: 720 - ry * LABEL_MAX_Y, text: '', font: font, size_px: size_px,
      r: 255, g: 255, b: 255 }
  end
end

# Every label gets a new text: its number and the tick.
def labels_step(labels, tick_count, outputs)
  labels.each_with_index do |label, i|
    label[:text] = "#{i} #{tick_count}"
    outputs << label
  end
end

def bunnymark_config
  misc = $nox.ffi_misc
  misc.cvar_register('bunnymark.scene', 'sprites, rotated, scaled, labels or first_frame', 'string',
                     'sprites')
  misc.cvar_register('bunnymark.count', 'Number of sprites or labels', 'int', '1000')
  misc.cvar_register('bunnymark.variant', 'state or new_hash', 'string', 'state')
  misc.cvar_register('bunnymark.frames', 'Measured ticks', 'int', '300')
  misc.cvar_register('bunnymark.font', 'Font of the labels', 'string', 'fonts/DejaVuSans.ttf')
  misc.cvar_register('bunnymark.size_px', 'Pixel size of the labels', 'float', '23.28125')
  { scene: misc.cvar_get('bunnymark.scene'), count: misc.cvar_get('bunnymark.count'),
    new_hash: misc.cvar_get('bunnymark.variant') == 'new_hash', frames: misc.cvar_get('bunnymark.frames'),
    font: misc.cvar_get('bunnymark.font'), size_px: misc.cvar_get('bunnymark.size_px') }
end

def bunnymark_setup(config, state)
  srand(42)
  case config[:scene]
  when 'labels'
    state.labels = labels_create(config[:count], config[:font], config[:size_px])
  when 'first_frame'
    state.bunnies = bunnies_create(1, true)
    state.labels = labels_create(1, config[:font], config[:size_px])
  else
    state.bunnies = bunnies_create(config[:count], !config[:new_hash])
    state.bunnies.each_with_index { |b, i| b[:angle] = i * 37 % 360 } if config[:scene] == 'rotated'
    if config[:scene] == 'scaled'
      state.bunnies.each do |b|
        b[:w] = BUNNY_W * 2
        b[:h] = BUNNY_H * 2
      end
    end
  end
end

def tick(args)
  config = ($bunnymark_config ||= bunnymark_config)
  state = args.state
  bunnymark_setup(config, state) if state.tick_count == 0
  args.outputs.background_color = BACKGROUND
  case config[:scene]
  when 'labels'
    labels_step(state.labels, state.tick_count, args.outputs.labels)
  when 'first_frame'
    args.outputs.sprites << state.bunnies[0]
    labels_step(state.labels, state.tick_count, args.outputs.labels)
    $nox.request_quit if state.tick_count == FIRST_FRAME_TICKS
    return
  when 'rotated'
    bunnies_step_rotated(state.bunnies, args.outputs.sprites)
  else
    if config[:new_hash]
      bunnies_step_new_hash(state.bunnies, args.outputs.sprites)
    else
      bunnies_step_state(state.bunnies, args.outputs.sprites)
    end
  end

  measured = config[:frames]
  if state.tick_count == BUNNYMARK_WARMUP_TICKS
    $nox.ffi_misc.cvar_set('renderer.stats', measured.to_s)
    $bunnymark_started = Time.now.to_f
  elsif state.tick_count == BUNNYMARK_WARMUP_TICKS + measured
    elapsed = Time.now.to_f - $bunnymark_started
    $nox.ffi_file.write('bunnymark_result.txt', "ticks #{measured} wall_s #{elapsed}\n")
  elsif state.tick_count == BUNNYMARK_WARMUP_TICKS + measured + BUNNYMARK_QUIT_MARGIN_TICKS
    $nox.request_quit
  end
end
