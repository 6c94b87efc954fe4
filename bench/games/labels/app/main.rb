# Text bench: N labels, each changing its text every tick, all in the
# fallback font at one pixel size, spread over the 1280x720 canvas. Every
# text has the same length (22 characters), so the cost per label does not
# depend on N.
#   --set labels.count N     number of labels (default 1000)
# At tick 60 the engine's timing statistics start with a period of 300
# frames (the engine logs the medians of both threads); at tick 360 the
# game quits.
LABELS_WARMUP_TICKS = 60
LABELS_MEASURED_TICKS = 300

def labels_count
  misc = $nox.ffi_misc
  misc.cvar_register('labels.count', 'Number of labels', 'int', '1000')
  misc.cvar_get('labels.count')
end

def tick(args)
  count = ($labels_count ||= labels_count)
  tick = args.state.tick_count
  labels = args.outputs.labels
  i = 0
  while i < count
    labels << { x: (i * 37) % 1200, y: 20 + (i * 13) % 690,
                text: "label #{10_000 + i} tick #{100_000 + tick + i}", size_px: 20 }
    i += 1
  end
  if tick == LABELS_WARMUP_TICKS
    $nox.ffi_misc.cvar_set('renderer.stats', LABELS_MEASURED_TICKS.to_s)
  elsif tick == LABELS_WARMUP_TICKS + LABELS_MEASURED_TICKS + 2
    $nox.request_quit
  end
end
