# Tweetcart helpers: very short names for very short games written with
# TICK { |args, scene| ... } (see runtime.rb). Each helper pushes into the
# 160x90 :scene render target the TICK block receives.
module Tweetcart
  def self.solid(scene, x, y, w, h, r = 0, g = 0, b = 0, a = 255)
    scene.solids << { x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a }
  end

  def self.sprite(scene, x, y, w, h, path)
    scene.sprites << { x: x, y: y, w: w, h: h, path: path }
  end

  def self.label(scene, x, y, text)
    scene.labels << { x: x, y: y, text: text.to_s, size_enum: -4 }
  end
end
