# A game for the packaging test: shipped as one executable, it reads a file
# that only the appended archive holds, draws a label (which needs the
# fallback font from the archive), saves its progress every ten ticks and
# quits after tick 30. The test looks for save.txt in the per-user folder.
def tick(args)
  args.state.greeting ||= ($nox.read_file("data/greeting.txt") || "(no greeting)").strip
  args.outputs.labels << { x: 640, y: 360, text: args.state.greeting, alignment_enum: 1 }
  if args.state.tick_count % 10 == 0
    $nox.write_file("save.txt", "#{args.state.greeting}\ntick #{args.state.tick_count}\n" \
                                "production #{$nox.production?}\n")
  end
  $nox.request_quit if args.state.tick_count == 30
end
