# The night sky: a render target. Gradient, stars, the moon and the hills
# are drawn once into the target named :sky; from then on a single sprite
# with `path: :sky` shows the finished picture every tick.
#
#   args.outputs[:sky]  (or args.render_target(:sky)) is an output pass of
#   its own, with its own solids, sprites... drawn into a texture. A target
#   that is not transient keeps its pixels until it is drawn again, so the
#   game touches it only on the tick it builds the picture. (Redrawing a
#   kept target every tick works too, but costs a read-back per frame and
#   logs a warning; mark such a target `transient!`.)
#
# The picture is built once per process: resets keep the texture. Loading
# this file again (after you edit it) sets @built back to false, so the new
# drawing code runs.
#
# Clouds drift in front of the sky at two speeds (parallax).
module Sky
  WIDTH = 1280
  HEIGHT = 720

  @built = false

  def self.setup(args)
    args.state.clouds = 7.times.map do |i|
      near = i % 2 == 1
      { x: rand(WIDTH), y: 330 + rand(340), w: near ? 256 : 160, h: near ? 96 : 60,
        path: "sprites/cloud.png", a: near ? 150 : 90, speed: near ? 1.2 : 0.5 }
    end
  end

  def self.build(args)
    target = args.outputs[:sky]
    target.width = WIDTH
    target.height = HEIGHT
    target.background_color = [10, 12, 36]
    # Vertical gradient: 45 bands from deep blue to violet at the horizon.
    45.times do |i|
      t = i / 44.0
      target.solids << { x: 0, y: i * 16, w: WIDTH, h: 16,
                         r: (70 - 58 * t).to_i, g: (40 - 26 * t).to_i, b: (100 - 50 * t).to_i }
    end
    # Stars, brighter higher up.
    220.times do
      y = 160 + rand(560)
      size = rand(10) == 0 ? 3 : 2
      bright = 120 + rand(100) + (y - 160) / 8
      target.solids << { x: rand(WIDTH), y: y, w: size, h: size, r: bright, g: bright, b: 255 }
    end
    target.sprites << { x: 980, y: 520, w: 128, h: 128, path: "sprites/moon.png" }
    # Two rows of hills: columns whose heights follow a sum of waves.
    [[150, 46, 28, 58, 0.9], [95, 26, 18, 40, 1.7]].each do |base, r, g, b, phase|
      (WIDTH / 4).times do |column|
        x = column * 4
        h = base + Math.sin(x / 170.0 + phase) * 40 + Math.sin(x / 61.0 + phase * 2) * 14
        target.solids << { x: x, y: 0, w: 4, h: h.to_i, r: r, g: g, b: b }
      end
    end
    @built = true
  end

  def self.render(args)
    build(args) unless @built
    shake = args.state.shake.to_i
    dx = shake > 0 ? rand(9) - 4 : 0
    dy = shake > 0 ? rand(9) - 4 : 0
    args.outputs.sprites << { x: dx, y: dy, w: WIDTH, h: HEIGHT, path: :sky }

    args.state.clouds.each do |cloud|
      cloud[:x] -= cloud[:speed] unless args.state.paused
      if cloud[:x] < -cloud[:w]
        cloud[:x] = WIDTH + rand(200)
        cloud[:y] = 330 + rand(340)
      end
      args.outputs.sprites << cloud
    end
  end
end
