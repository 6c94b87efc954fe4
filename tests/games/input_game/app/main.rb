# Writes what args.inputs showed on every tick to inputs.txt, one line per
# tick: the key names down, held and up, the last character, the click of
# the tick, the mouse position and the typed text. Quits when "q" is
# released (a tap shorter than a frame never shows in key_down).
def key_names(keys)
  keys.truthy_keys.join(",")
end

def tick(args)
  keyboard = args.inputs.keyboard
  mouse = args.inputs.mouse
  click = mouse.click ? "#{mouse.click.x},#{mouse.click.y}" : "-"
  line = "#{Kernel.tick_count} down=#{key_names(keyboard.key_down)} " \
         "held=#{key_names(keyboard.key_held)} up=#{key_names(keyboard.key_up)} " \
         "char=#{keyboard.key_down.char.inspect} click=#{click} " \
         "mouse=#{mouse.x},#{mouse.y} text=#{args.inputs.text.join}\n"
  $nox.ffi_file.append("inputs.txt", line)
  args.outputs.labels << { x: 640, y: 360, text: "tick #{Kernel.tick_count}", alignment_enum: 1 }
  $nox.request_quit if keyboard.key_up.q
end
