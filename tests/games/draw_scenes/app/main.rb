# Plays the scenes listed in scenes.txt (written by the drawing tests) one
# after the other and takes their screenshots, then quits once every
# screenshot file exists. A scene starts only when the screenshots of the
# scenes before it have been written, so a slow render thread (a sanitizer
# build, a busy machine) changes the timing but not the pictures.
#
# scenes.txt, one command per line (blank lines and lines starting with #
# are ignored):
#   start TICK                          tick of the first scene (default 70,
#                                       after the start-up notification)
#   scene NAME [TICKS]                  later lines belong to this scene; it
#                                       is drawn on TICKS ticks (default 1)
#   grid bottom_left|center             grid origin while the scene draws
#   background R G B [A]                main outputs' background colour
#   target NAME W H R G B A [transient] a render target of this scene
#   pixel_array NAME W H P1 P2 ...      pixels as 0xAABBGGRR integers
#   COLLECTION key=value ...            a Hash pushed to args.outputs.COLLECTION
#   TARGET/COLLECTION key=value ...     the same inside render target TARGET
#   array COLLECTION v1 v2 ...          an Array primitive instead of a Hash
#   screenshot key=value ...            taken on the scene's last tick as
#                                       shots/NAME.png unless path= is given
#   reset                               simulate a render device reset on
#                                       the scene's first tick
#   reset_targets                       the same for a render targets reset
#   stall MS                            the scene's first tick busy-waits MS
#                                       milliseconds, so the ticks after it
#                                       run back to back to catch up with
#                                       the clock (and the render thread
#                                       takes most of them as catch-up frames)
#   measure TEXT_WITH_UNDERSCORES SIZE_ENUM   calcstringbox (font.ttf) on
#                                       every tick, into measures.txt once
#   measure_sprite PATH                 calcspritebox likewise
# Values: numbers (with a "." they are Floats), true/false, nil, else
# Strings, with "_" standing for a blank in texts.

def parse_value(text)
  return true if text == "true"
  return false if text == "false"
  return nil if text == "nil"
  first = text[0]
  numeric = (first >= "0" && first <= "9") || (first == "-" && text.length > 1)
  return text.include?(".") ? text.to_f : text.to_i if numeric
  text.gsub("_", " ")
end

def parse_hash(words)
  hash = {}
  words.each do |word|
    key, value = word.split("=", 2)
    hash[key.to_sym] = key == "path" ? value : parse_value(value)
  end
  hash
end

def load_scenes
  scenes = []
  current = nil
  $first_scene_tick = 70
  ($nox.ffi_file.read("scenes.txt") || "").split("\n").each do |line|
    words = line.strip.split(" ")
    next if words.empty? || words[0].start_with?("#")
    command = words.shift
    if command == "start"
      $first_scene_tick = words[0].to_i
    elsif command == "scene"
      current = { name: words[0], ticks: words[1] ? words[1].to_i : 1, lines: [] }
      scenes << current
    else
      current[:lines] << [command, words]
    end
  end
  scenes
end

def draw_line_of_scene(args, scene, command, words, first_tick, last_tick)
  case command
  when "grid"
    words[0] == "center" ? args.grid.origin_center! : args.grid.origin_bottom_left!
  when "background"
    args.outputs.background_color = words.map { |w| w.to_i }
  when "target"
    target = args.outputs[words[0]]
    target.w = words[1].to_i
    target.h = words[2].to_i
    target.background_color = words[3, 4].map { |w| w.to_i }
    target.transient! if words[7] == "transient"
  when "pixel_array"
    pixels = args.pixel_array(words[0])
    pixels.width = words[1].to_i
    pixels.height = words[2].to_i
    pixels.pixels = words[3, words.length - 3].map { |w| w.to_i }
  when "array"
    args.outputs.send(words[0]) << words[1, words.length - 1].map { |w| parse_value(w) }
  when "screenshot"
    return unless last_tick
    shot = { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{scene[:name]}.png", a: 255 }
    shot.merge!(parse_hash(words))
    args.outputs.screenshots << shot
    $expected_shots << shot[:path]
  when "reset"
    args.nox.ffi_draw.simulate_render_device_reset if first_tick
  when "reset_targets"
    args.nox.ffi_draw.simulate_render_targets_reset if first_tick
  when "stall"
    return unless first_tick
    until_time = Time.now.to_f + words[0].to_f / 1000
    while Time.now.to_f < until_time
    end
  when "measure"
    # Measured on every tick of the scene (while the render thread draws
    # with the same caches), written once.
    text = words[0].gsub("_", " ")
    box = args.nox.ffi_misc.calcstringbox(text, words[1].to_f, "font.ttf")
    return unless first_tick
    $nox.ffi_file.append("measures.txt", "string #{words[0]} #{words[1]} #{box[0]} #{box[1]}\n")
  when "measure_sprite"
    box = args.nox.ffi_misc.calcspritebox(words[0])
    return unless first_tick
    $nox.ffi_file.append("measures.txt", "sprite #{words[0]} #{box[0]} #{box[1]}\n")
  else
    target_name, collection = command.split("/", 2)
    outputs = collection ? args.outputs[target_name] : args.outputs
    outputs.send(collection || target_name) << parse_hash(words)
  end
end

def shots_written?
  $expected_shots.all? { |path| $nox.ffi_file.path_exists(path) }
end

def tick(args)
  tick_count = args.state.tick_count
  if tick_count == 0
    $scenes = load_scenes
    $expected_shots = []
    $scene_index = 0
    $scene_start = $first_scene_tick
  end
  # Scenes draw on a bottom-left grid unless they ask for another.
  args.grid.origin_bottom_left!
  # A screenshot that never appears must not keep the game running forever.
  return $nox.request_quit if tick_count > 1800

  scene = $scenes[$scene_index]
  return $nox.request_quit if scene.nil? && shots_written?
  return if scene.nil?
  if $scene_start.nil?
    return unless shots_written?
    $scene_start = tick_count
  end
  return if tick_count < $scene_start

  first_tick = tick_count == $scene_start
  last_tick = tick_count == $scene_start + scene[:ticks] - 1
  scene[:lines].each do |command, words|
    draw_line_of_scene(args, scene, command, words, first_tick, last_tick)
  end
  return unless last_tick
  $scene_index += 1
  $scene_start = nil
end
