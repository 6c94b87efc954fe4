-- Bunnymark in the peer engine: a 1280x720 window, no vsync, no audio.
function love.conf(t)
  t.identity = "bunnymark"
  t.window.title = "Bunnymark"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.modules.video = false
end
