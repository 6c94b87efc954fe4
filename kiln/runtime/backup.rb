# NOX::Backup: copies of every script file taken just before it is reloaded,
# under "tmp/src_backup" in the write root, with a change list (text and
# HTML) that the development server serves. Simulation thread.
module NOX
  module Backup
    BACKUP_DIRECTORY = "tmp/src_backup"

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
            <p>Every script file is copied to <code>tmp/src_backup</code> just before it is reloaded,
            once as the latest copy and once with the time in its name under <code>tmp/src_backup/archived</code>.</p>
            <p><a href="/src_backup_changes.html">Changed files</a> &middot; <a href="/src_backup_changes.txt">as text</a></p>
          </main>
        </body>
      </html>
    HTML

    # The game id of "metadata/game_metadata.txt" (its gameid= line).
    def get_game_id
      text = @ffi_file.read("metadata/game_metadata.txt") || ""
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

    def backup_directory
      BACKUP_DIRECTORY
    end

    def backup_file(path)
      @ffi_file.write_root("#{BACKUP_DIRECTORY}/src_backup.css", BACKUP_CSS)
      @ffi_file.write_root("#{BACKUP_DIRECTORY}/src_backup_index.html", BACKUP_INDEX_HTML)
      return nil if @production || path.include?("src_backup")
      changes_path = "#{BACKUP_DIRECTORY}/src_backup_changes.txt"
      unless @backup_changes_initialized
        @backup_changes_initialized = true
        @ffi_file.write_root(changes_path, "")
      end
      changes = read_backup_changes(changes_path)
      contents = @ffi_file.read(path) || ""
      name = path.gsub("/", "_").gsub(".rb", "")
      time = Time.now.to_i
      archived = "#{BACKUP_DIRECTORY}/archived/src_backup_#{name}_#{time}.rb"
      latest = "#{BACKUP_DIRECTORY}/src_backup_#{name}.rb"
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
             "<code>#{BACKUP_DIRECTORY}/archived</code>. The links open the latest copy of each file.</p>" \
             "<ul>#{links.join}</ul></main></body></html>\n"
      @ffi_file.write_root("#{BACKUP_DIRECTORY}/src_backup_changes.html", html)
    end
  end
end
