-- Bunnymark in the peer engine: the same scene as bench/bunnymark/game (N
-- copies of one 26x37 sprite falling under gravity and bouncing off the
-- canvas edges, the same start positions from the same generator).
-- Environment: BUNNYMARK_COUNT (default 1000), BUNNYMARK_JIT ("off" turns
-- the JIT compiler off), BUNNYMARK_SPRITE (the PNG), BUNNYMARK_OUT (result
-- file). After 30 warm-up frames it times 300 frames (the whole loop
-- iteration, and within it the update and the draw with present) and writes
-- the medians to BUNNYMARK_OUT.
--
-- love.run is the stock loop without its 1 ms sleep per frame, so the
-- engine draws as fast as it can, like our render thread.

if os.getenv("BUNNYMARK_JIT") == "off" then jit.off() end

local COUNT = tonumber(os.getenv("BUNNYMARK_COUNT") or "1000")
local WARMUP, MEASURED = 30, 300
local W, H = 26, 37
local MAX_X, MAX_Y = 1280 - W, 720 - H
local GRAVITY = 0.5

local image
local bunnies = {}
local update_ms, draw_ms, full_ms = {}, {}, {}

-- Park-Miller, as in the game: returns the next seed and a value in [0, 1).
local function bunny_random(seed)
  seed = (seed * 16807) % 2147483647
  return seed, seed / 2147483647
end

local function load_sprite(path)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return love.graphics.newImage(love.image.newImageData(love.filesystem.newFileData(bytes, "bunny.png")))
end

local function setup()
  love.math.setRandomSeed(42)
  image = load_sprite(os.getenv("BUNNYMARK_SPRITE") or "bunny.png")
  local seed = 42
  for i = 1, COUNT do
    local rx, ry, rvx, rvy
    seed, rx = bunny_random(seed)
    seed, ry = bunny_random(seed)
    seed, rvx = bunny_random(seed)
    seed, rvy = bunny_random(seed)
    bunnies[i] = { x = rx * MAX_X, y = ry * MAX_Y, vx = rvx * 10, vy = rvy * 10 - 5 }
  end
end

-- y grows upward here as in the game; drawing flips it.
local function update()
  local random = love.math.random
  for i = 1, COUNT do
    local b = bunnies[i]
    local x = b.x + b.vx
    local y = b.y + b.vy
    local vy = b.vy - GRAVITY
    if x > MAX_X then
      b.vx = -b.vx
      x = MAX_X
    elseif x < 0 then
      b.vx = -b.vx
      x = 0
    end
    if y < 0 then
      vy = -vy * 0.85
      if random() > 0.5 then vy = vy + random() * 6 end
      y = 0
    elseif y > MAX_Y then
      vy = 0
      y = MAX_Y
    end
    b.x, b.y, b.vy = x, y, vy
  end
end

local function draw()
  love.graphics.clear(0, 0, 0, 1)
  local draw_image = love.graphics.draw
  for i = 1, COUNT do
    local b = bunnies[i]
    draw_image(image, b.x, MAX_Y - b.y)
  end
  love.graphics.present()
end

local function median(values)
  local sorted = {}
  for i, v in ipairs(values) do sorted[i] = v end
  table.sort(sorted)
  return sorted[math.floor(#sorted / 2) + 1]
end

local function write_result()
  local out = assert(io.open(os.getenv("BUNNYMARK_OUT") or "bunnymark_love.txt", "w"))
  out:write(string.format("frames %d full_ms %.3f update_ms %.3f draw_ms %.3f jit %s\n", #full_ms,
                          median(full_ms), median(update_ms), median(draw_ms),
                          tostring(jit.status())))
  out:close()
end

function love.run()
  setup()
  local now = love.timer.getTime
  local frame = 0
  local frame_start = now()
  return function()
    love.event.pump()
    for name in love.event.poll() do
      if name == "quit" then return 0 end
    end
    local t0 = now()
    update()
    local t1 = now()
    draw()
    local t2 = now()
    frame = frame + 1
    if frame > WARMUP then
      update_ms[#update_ms + 1] = (t1 - t0) * 1000
      draw_ms[#draw_ms + 1] = (t2 - t1) * 1000
      -- The whole loop, event pump included: start of this frame to the end.
      full_ms[#full_ms + 1] = (t2 - frame_start) * 1000
    end
    frame_start = t2
    if frame == WARMUP + MEASURED then
      write_result()
      return 0
    end
  end
end
