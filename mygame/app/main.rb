# The sample game: a square that moves with the arrow keys and bounces off
# the edges of the 1280x720 canvas. Edit this file while the game runs: the
# engine reloads it and the new code takes effect at once.

def boot(args)
  args.state.player = { x: 620, y: 340, w: 40, h: 40, dx: 4, dy: 3 }
end

def tick(args)
  args.state.player ||= { x: 620, y: 340, w: 40, h: 40, dx: 4, dy: 3 }
  player = args.state.player

  player[:x] += player[:dx]
  player[:y] += player[:dy]
  player[:dx] = -player[:dx] if player[:x] < 0 || player[:x] + player[:w] > 1280
  player[:dy] = -player[:dy] if player[:y] < 0 || player[:y] + player[:h] > 720

  args.outputs.background_color = [24, 26, 38]
  args.outputs.solids << { x: player[:x], y: player[:y], w: player[:w], h: player[:h],
                           r: 240, g: 180, b: 60 }
  args.outputs.labels << { x: 640, y: 700, text: "Marrowlark - edit mygame/app/main.rb",
                           alignment_enum: 1, r: 230, g: 230, b: 230 }
end
