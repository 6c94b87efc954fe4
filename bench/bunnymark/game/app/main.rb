# Bunnymark: N copies of one 26x37 sprite falling under gravity and bouncing
# off the edges of the 1280x720 canvas (y grows upward).
#
# Chosen on the command line:
#   --set bunnymark.count N          number of sprites (default 1000)
#   --set bunnymark.variant state    sprite Hashes kept in args.state and
#                                    pushed every tick (the default)
#   --set bunnymark.variant new_hash a new sprite Hash per sprite per tick
# At tick 30 the game turns on the engine's timing statistics with a period
# of 300 frames (the engine logs the medians of ticks 31 to 330), and at
# tick 330 it writes the wall time of those 300 ticks to
# "bunnymark_result.txt" and quits.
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
BUNNYMARK_MEASURED_TICKS = 300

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

def bunnymark_config
  misc = $nox.ffi_misc
  misc.cvar_register('bunnymark.count', 'Number of sprites', 'int', '1000')
  misc.cvar_register('bunnymark.variant', 'state or new_hash', 'string', 'state')
  { count: misc.cvar_get('bunnymark.count'), new_hash: misc.cvar_get('bunnymark.variant') == 'new_hash' }
end

def tick(args)
  config = ($bunnymark_config ||= bunnymark_config)
  state = args.state
  if state.tick_count == 0
    srand(42)
    state.bunnies = bunnies_create(config[:count], !config[:new_hash])
  end
  if config[:new_hash]
    bunnies_step_new_hash(state.bunnies, args.outputs.sprites)
  else
    bunnies_step_state(state.bunnies, args.outputs.sprites)
  end

  if state.tick_count == BUNNYMARK_WARMUP_TICKS
    $nox.ffi_misc.cvar_set('renderer.stats', BUNNYMARK_MEASURED_TICKS.to_s)
    $bunnymark_started = Time.now.to_f
  elsif state.tick_count == BUNNYMARK_WARMUP_TICKS + BUNNYMARK_MEASURED_TICKS
    elapsed = Time.now.to_f - $bunnymark_started
    $nox.ffi_file.write('bunnymark_result.txt', "ticks #{BUNNYMARK_MEASURED_TICKS} wall_s #{elapsed}\n")
    $nox.request_quit
  end
end
