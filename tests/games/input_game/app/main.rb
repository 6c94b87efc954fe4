# Writes what args.inputs showed on every tick to inputs.txt, one line per
# tick: the key names down, held and up, the last character, the click and
# the mouse release of the tick, the mouse buttons down (l, m, r; "-" for
# none), the mouse position and the typed text. Quits when "q" is released
# (a tap shorter than a frame shows as key_down on one tick and key_up on
# the next), and when a replay has run to its end.
def key_names(keys)
  keys.truthy_keys.join(",")
end

def point_text(point)
  point ? "#{point.x},#{point.y}" : "-"
end

def button_text(mouse)
  text = "#{mouse.button_left ? "l" : ""}#{mouse.button_middle ? "m" : ""}#{mouse.button_right ? "r" : ""}"
  text.empty? ? "-" : text
end

$recording.on_replay_completed_successfully { |_args| $nox.request_quit }

def tick(args)
  keyboard = args.inputs.keyboard
  mouse = args.inputs.mouse
  line = "#{Kernel.tick_count} down=#{key_names(keyboard.key_down)} " \
         "held=#{key_names(keyboard.key_held)} up=#{key_names(keyboard.key_up)} " \
         "char=#{keyboard.key_down.char.inspect} click=#{point_text(mouse.click)} " \
         "mouse_up=#{point_text(mouse.up)} buttons=#{button_text(mouse)} " \
         "mouse=#{mouse.x},#{mouse.y} text=#{args.inputs.text.join}\n"
  $nox.ffi_file.append("inputs.txt", line)
  args.outputs.labels << { x: 640, y: 360, text: "tick #{Kernel.tick_count}", alignment_enum: 1 }
  $nox.request_quit if keyboard.key_up.q
end
