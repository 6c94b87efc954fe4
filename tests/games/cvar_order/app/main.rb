# Writes the values the cvars ended up with, then quits.
def tick(args)
  names = %w[renderer.background_sleep renderer.vsync renderer.borderless game_metadata.gameid log.level]
  text = names.map { |n| "#{n}=#{$cvars[n].value.inspect}" }.join("\n")
  $nox.ffi_file.write("cvars_seen.txt", text + "\n")
  $nox.request_quit
end
