# Save data: the best score and the number of runs, kept in a small text
# file in the write directory (beside the engine's logs/ folder while you
# develop) and read back at start.
#
#   $nox.write_file_root(path, text)  writes below the write directory
#   $nox.read_file(path)              reads through the game's search path,
#                                     which includes that directory
#
# The format is one "key=value" per line, so older or hand-edited files
# still load: unknown keys are ignored and missing ones take defaults.
module SaveData
  FILE = "saves/night_lark.txt"

  def self.load(args, file = FILE)
    data = { best: 0, runs: 0 }
    text = args.nox.read_file(file)
    return data if text.nil?

    text.split("\n").each do |line|
      key, value = line.split("=", 2)
      next if value.nil?
      data[key.strip.to_sym] = value.strip.to_i if data.key?(key.strip.to_sym)
    end
    args.nox.log_info "Save data loaded from #{file}: best #{data[:best]}, runs #{data[:runs]}."
    data
  end

  def self.save(args, data, file = FILE)
    text = "best=#{data[:best]}\nruns=#{data[:runs]}\n"
    if args.nox.write_file_root(file, text) == false
      args.nox.log_error "Could not write #{file}."
    end
  end
end
