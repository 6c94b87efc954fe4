-- Bunnymark in the peer engine: a 1280x720 window, no vsync. The measured
-- scenes leave out the modules they do not use; the first-frame scene
-- starts with the engine's default modules, as a game would (our engine
-- always starts its audio, input and the rest).
function love.conf(t)
  t.identity = "bunnymark"
  t.window.title = "Bunnymark"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  if os.getenv("BUNNYMARK_SCENE") ~= "first_frame" then
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.video = false
  end
end
