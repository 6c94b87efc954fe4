# Animated labels, the kind that used to grow the glyph cache without end:
# a score whose size pulses, a title that keeps growing (past the size of a
# glyph page, then again from small), a line whose text changes every tick,
# and a label in a font the test may have broken on purpose. Every second
# the tick number goes to progress.txt so the test can follow along.
def tick(args)
  t = args.state.tick_count
  args.outputs.background_color = [16, 16, 32]
  args.outputs.labels << { x: 640, y: 620, text: "Score #{t}", alignment_enum: 1,
                           size_px: 30 + 5 * Math.sin(t * 0.05), r: 255, g: 255, b: 255 }
  args.outputs.labels << { x: 10, y: 500, text: "Growing title",
                           size_px: 8 + (t * 1.7) % 1300, r: 255, g: 200, b: 80 }
  args.outputs.labels << { x: 10, y: 120, text: "Line #{(t * 7919) % 100003} of #{t * 13}",
                           size_enum: t % 11 - 3, g: 255 }
  args.outputs.labels << { x: 10, y: 60, text: "Labels in a font of the game's own",
                           font: "fonts/game font.ttf", size_px: 20 + (t % 40) * 0.5, r: 200 }
  $nox.ffi_file.write("progress.txt", "#{t}\n") if t % 60 == 0
end
