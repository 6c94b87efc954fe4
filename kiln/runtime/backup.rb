# NOX::Backup: copies of every script file taken just before it is reloaded,
# under "tmp/src_backup" in the write root, with a change list (text and
# HTML) that the development server serves. Simulation thread.
module NOX
  module Backup
    BACKUP_DIRECTORY = "tmp/src_backup"

    BACKUP_CSS = <<~CSS
      body { font-family: sans-serif; margin: 2em; }
      a { color: #3a6ea5; }
      li { margin: 0.2em 0; }
    CSS

    BACKUP_INDEX_HTML = <<~HTML
      <html>
        <head><title>Source Code Backup</title><link rel="stylesheet" href="/src_backup.css"></head>
        <body>
          <h1>Source Code Backup</h1>
          <p>Every script file is copied here before it is reloaded.</p>
          <p><a href="/src_backup_changes.html">Changed files</a></p>
        </body>
      </html>
    HTML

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
      html = "<html><head><title>Backup Archive</title><link rel=\"stylesheet\" href=\"/src_backup.css\"></head>" \
             "<body><h1>Backup Archive</h1><p>Archived copies: #{BACKUP_DIRECTORY}/archived</p>" \
             "<ul>#{links.join}</ul></body></html>\n"
      @ffi_file.write_root("#{BACKUP_DIRECTORY}/src_backup_changes.html", html)
    end
  end
end
