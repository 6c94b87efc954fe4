-- Bunnymark in the peer engine: the same scenes as bench/bunnymark/game,
-- from the same start positions (the same generator).
--   sprites      N copies of one 26x37 sprite falling under gravity and
--                bouncing off the canvas edges
--   rotated      the same, each sprite turned by its own angle, which
--                changes every frame
--   scaled       the same, each sprite drawn at twice its size
--   labels       N labels at fixed places whose text (the label's number
--                and the frame) changes every frame
--   first_frame  one sprite and one label; writes the clock after the
--                first frame is presented, then quits
-- Environment: BUNNYMARK_SCENE (sprites), BUNNYMARK_COUNT (1000),
-- BUNNYMARK_FRAMES (measured frames, 300), BUNNYMARK_JIT ("off" turns the
-- JIT compiler off), BUNNYMARK_SPRITE (the PNG), BUNNYMARK_FONT (a TTF
-- file) and BUNNYMARK_FONT_SIZE (the size given to newFont: the em in
-- pixels, 20), BUNNYMARK_OUT (result file). After 30 warm-up frames it
-- times the measured frames (the whole loop iteration, and within it the
-- update and the draw with present) and writes the medians to
-- BUNNYMARK_OUT. first_frame writes "first_frame_clock_s" instead: the
-- CLOCK_MONOTONIC_RAW time (the clock our engine's performance counter
-- reads) at the end of the first present.
--
-- love.run is the stock loop without its 1 ms sleep per frame, so the
-- engine draws as fast as it can, like our render thread.

if os.getenv("BUNNYMARK_JIT") == "off" then jit.off() end

local ffi = require("ffi")
ffi.cdef [[
  struct bunnymark_timespec { long tv_sec; long tv_nsec; };
  int clock_gettime(int clock, struct bunnymark_timespec *now);
]]
local CLOCK_MONOTONIC_RAW = 4

local SCENE = os.getenv("BUNNYMARK_SCENE") or "sprites"
local COUNT = tonumber(os.getenv("BUNNYMARK_COUNT") or "1000")
local FONT_SIZE = tonumber(os.getenv("BUNNYMARK_FONT_SIZE") or "20")
local WARMUP, MEASURED = 30, tonumber(os.getenv("BUNNYMARK_FRAMES") or "300")
local W, H = 26, 37
local MAX_X, MAX_Y = 1280 - W, 720 - H
local GRAVITY = 0.5
local ANGLE_STEP = 3
local LABEL_MAX_X, LABEL_MAX_Y = 1280 - 100, 720 - 30
local SCALE = SCENE == "scaled" and 2 or 1

local image, font
local bunnies, labels = {}, {}
local update_ms, draw_ms, full_ms = {}, {}, {}

local function monotonic_raw_seconds()
  local now = ffi.new("struct bunnymark_timespec")
  ffi.C.clock_gettime(CLOCK_MONOTONIC_RAW, now)
  return tonumber(now.tv_sec) + tonumber(now.tv_nsec) / 1e9
end

-- Park-Miller, as in the game: returns the next seed and a value in [0, 1).
local function bunny_random(seed)
  seed = (seed * 16807) % 2147483647
  return seed, seed / 2147483647
end

local function file_data(path, name)
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  return love.filesystem.newFileData(bytes, name)
end

local function create_bunnies(count)
  local seed = 42
  for i = 1, count do
    local rx, ry, rvx, rvy
    seed, rx = bunny_random(seed)
    seed, ry = bunny_random(seed)
    seed, rvx = bunny_random(seed)
    seed, rvy = bunny_random(seed)
    bunnies[i] = { x = rx * MAX_X, y = ry * MAX_Y, vx = rvx * 10, vy = rvy * 10 - 5,
                   angle = (i - 1) * 37 % 360 }
  end
end

-- Labels at the game's places; top is the top of the text (y down).
local function create_labels(count)
  local seed = 42
  for i = 1, count do
    local rx, ry
    seed, rx = bunny_random(seed)
    seed, ry = bunny_random(seed)
    labels[i] = { x = rx * LABEL_MAX_X, top = ry * LABEL_MAX_Y, text = "" }
  end
end

local function setup()
  love.math.setRandomSeed(42)
  image = love.graphics.newImage(love.image.newImageData(
    file_data(os.getenv("BUNNYMARK_SPRITE") or "bunny.png", "bunny.png")))
  if SCENE == "labels" or SCENE == "first_frame" then
    local path = os.getenv("BUNNYMARK_FONT") or "DejaVuSans.ttf"
    font = love.graphics.newFont(file_data(path, "font.ttf"), FONT_SIZE)
    love.graphics.setFont(font)
  end
  if SCENE == "labels" then
    create_labels(COUNT)
  elseif SCENE == "first_frame" then
    create_bunnies(1)
    create_labels(1)
  else
    create_bunnies(COUNT)
  end
end

-- y grows upward here as in the game; drawing flips it.
local function update_bunnies()
  local random = love.math.random
  for i = 1, #bunnies do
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

local function update_angles()
  for i = 1, #bunnies do
    local b = bunnies[i]
    b.angle = (b.angle + ANGLE_STEP) % 360
  end
end

local function update_labels(frame)
  for i = 1, #labels do
    labels[i].text = (i - 1) .. " " .. frame
  end
end

local function update(frame)
  if SCENE == "labels" then
    update_labels(frame)
  elseif SCENE == "first_frame" then
    update_labels(frame)
  else
    update_bunnies()
    if SCENE == "rotated" then update_angles() end
  end
end

-- The game turns sprites about their centre, counter-clockwise on screen
-- for a growing angle.
local function draw_bunnies()
  local draw_image = love.graphics.draw
  local drawn_h = H * SCALE
  if SCENE == "rotated" then
    local hw, hh = W / 2, H / 2
    for i = 1, #bunnies do
      local b = bunnies[i]
      draw_image(image, b.x + hw, 720 - b.y - hh, -math.rad(b.angle), 1, 1, hw, hh)
    end
  else
    for i = 1, #bunnies do
      local b = bunnies[i]
      draw_image(image, b.x, 720 - b.y - drawn_h, 0, SCALE, SCALE)
    end
  end
end

local function draw_labels()
  local print_text = love.graphics.print
  for i = 1, #labels do
    local label = labels[i]
    print_text(label.text, label.x, label.top)
  end
end

local function draw()
  love.graphics.clear(0, 0, 0, 1)
  draw_bunnies()
  draw_labels()
  love.graphics.present()
end

local function median(values)
  local sorted = {}
  for i, v in ipairs(values) do sorted[i] = v end
  table.sort(sorted)
  return sorted[math.floor(#sorted / 2) + 1]
end

local function write_out(line)
  local out = assert(io.open(os.getenv("BUNNYMARK_OUT") or "bunnymark_love.txt", "w"))
  out:write(line)
  out:close()
end

local function write_result()
  write_out(string.format("frames %d full_ms %.3f update_ms %.3f draw_ms %.3f jit %s\n", #full_ms,
                          median(full_ms), median(update_ms), median(draw_ms),
                          tostring(jit.status())))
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
    update(frame)
    local t1 = now()
    draw()
    local t2 = now()
    if SCENE == "first_frame" then
      write_out(string.format("first_frame_clock_s %.6f\n", monotonic_raw_seconds()))
      return 0
    end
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
