# NOX::Backup: copies of every script file taken just before it is reloaded,
# under "tmp/src_backup/<game id>" in the write root, with a change list
# (text and HTML) that the development server serves. Also the per-game
# folder name that keeps the files of games started from one engine folder
# apart (backups, exception reports, console history). Simulation thread.
module NOX
  module Backup
    BACKUP_DIRECTORY = "tmp/src_backup"

    # The name under which one game's files are kept apart from those of
    # other games started from the same engine folder: the game id (the
    # game_metadata.gameid setting, else the gameid line of the metadata
    # file), with every byte other than a letter, a digit, "-", "_" or "."
    # replaced by "_", a leading "." too (so it is never "." or ".."), at
    # most 64 bytes.
    def self.game_folder_name
      id = nil
      begin
        id = FFI::Misc.new.cvar_get("game_metadata.gameid")
      rescue Exception
        id = nil
      end
      id = read_game_id(FFI::File.new) if id.nil? || id.to_s.strip.empty?
      folder_name_for(id)
    end

    def self.folder_name_for(id)
      name = ""
      id.to_s.strip.each_byte do |c|
        plain = (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ||
                c == 45 || c == 95 || c == 46
        name << (plain ? c.chr : "_")
        break if name.length >= 64
      end
      name = "_#{name[1..-1]}" if name.start_with?(".")
      name.empty? ? "hello-SDL" : name
    end

    # The gameid of "metadata/game_metadata.txt", "hello-SDL" without one.
    def self.read_game_id(ffi_file)
      text = ffi_file.read("metadata/game_metadata.txt") || ""
      text.split("\n").each do |line|
        line = line.strip
        next unless line.start_with?("gameid")
        equals = line.index("=")
        next if equals.nil? || line[0...equals].strip != "gameid"
        value = line[(equals + 1)..-1].strip
        return value unless value.empty?
      end
      "hello-SDL"
    end

    BACKUP_CSS = <<~CSS
      body { margin: 0; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; color: #1d2330; background: #f6f7fa; }
      header { background: #1d2330; color: #fff; padding: 0.8em 1.5em; }
      header a { color: #c9d6f5; text-decoration: none; margin-right: 1em; }
      main { max-width: 960px; margin: 1.5em auto; padding: 0 1.5em; }
      h1 { font-size: 1.5em; }
      a { color: #3b6fd8; }
      code, li { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
      li { margin: 0.3em 0; }
      .hint { color: #5d6678; font-family: inherit; }
    CSS

    PAGE_HEADER = "<header><a href=\"/\">Home</a><a href=\"/kiln/code/\">Code</a>" \
                  "<a href=\"/src_backup_changes.html\">Source Code Backup</a></header>"

    BACKUP_INDEX_HTML = <<~HTML
      <!DOCTYPE html>
      <html lang="en">
        <head><meta charset="utf-8"><title>Source Code Backup</title><link rel="stylesheet" href="/src_backup.css"></head>
        <body>
          #{PAGE_HEADER}
          <main>
            <h1>Source Code Backup</h1>
            <p>Every script file is copied to <code>tmp/src_backup/&lt;game id&gt;</code> just before it is reloaded,
            once as the latest copy and once with the time in its name under its <code>archived</code> folder.</p>
            <p><a href="/src_backup_changes.html">Changed files</a> &middot; <a href="/src_backup_changes.txt">as text</a></p>
          </main>
        </body>
      </html>
    HTML

    # The game id of "metadata/game_metadata.txt" (its gameid= line).
    def get_game_id
      NOX::Backup.read_game_id(@ffi_file)
    end

    # "tmp/src_backup/<game folder name>": this game's backups.
    def backup_directory
      "#{BACKUP_DIRECTORY}/#{NOX::Backup.game_folder_name}"
    end

    def backup_file(path)
      directory = backup_directory
      @ffi_file.write_root("#{directory}/src_backup.css", BACKUP_CSS)
      @ffi_file.write_root("#{directory}/src_backup_index.html", BACKUP_INDEX_HTML)
      return nil if @production || path.include?("src_backup")
      changes_path = "#{directory}/src_backup_changes.txt"
      unless @backup_changes_initialized
        @backup_changes_initialized = true
        @ffi_file.write_root(changes_path, "")
      end
      changes = read_backup_changes(changes_path)
      contents = @ffi_file.read(path) || ""
      name = path.gsub("/", "_").gsub(".rb", "")
      time = Time.now.to_i
      archived = "#{directory}/archived/src_backup_#{name}_#{time}.rb"
      latest = "#{directory}/src_backup_#{name}.rb"
      @ffi_file.write_root(archived, contents)
      @ffi_file.write_root(latest, contents)
      changes[path] = { time: time, latest_file: latest, key: path }
      write_backup_changes(changes_path, changes)
      nil
    end

    def read_backup_changes(changes_path)
      changes = {}
      (@ffi_file.read(changes_path) || "").split("\n").each do |line|
        fields = line.split(",").map(&:strip)
        next if fields.length < 3
        changes[fields[2]] = { time: fields[1].to_i, latest_file: fields[0], key: fields[2] }
      end
      changes
    end

    def write_backup_changes(changes_path, changes)
      lines = changes.values.map { |change| "#{change[:latest_file]}, #{change[:time]}, #{change[:key]}" }
      @ffi_file.write_root(changes_path, lines.join("\n") + "\n")
      links = changes.values.map do |change|
        base_name = change[:latest_file].split("/").last
        "<li><a href=\"/#{base_name}\">#{change[:key]}</a> (#{change[:time]})</li>"
      end
      html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Backup Archive</title>" \
             "<link rel=\"stylesheet\" href=\"/src_backup.css\"></head><body>#{PAGE_HEADER}<main>" \
             "<h1>Backup Archive</h1><p class=\"hint\">Every earlier copy is kept in " \
             "<code>#{backup_directory}/archived</code>. The links open the latest copy of each file.</p>" \
             "<ul>#{links.join}</ul></main></body></html>\n"
      @ffi_file.write_root("#{backup_directory}/src_backup_changes.html", html)
    end
  end
end
