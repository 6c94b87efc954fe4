# Draws one label a tick and, after five seconds of ticks, writes how many
# frames a second the main thread presented; then quits.
def tick(args)
  args.outputs.labels << { x: 10, y: 700, text: "tick #{args.state.tick_count}" }
  if args.state.tick_count == 300
    $nox.ffi_file.write("render_fps.txt", "#{$nox.current_framerate_render}\n")
    $nox.request_quit
  end
end
