# NOX::Api: the routes of the development HTTP server. The engine hands
# every complete request to the runtime (new_http_request); after the
# game's tick, `tick` routes the requests of that tick (the copy in
# args.inputs.http_requests) through the route table: the first route whose
# criteria all equal the request's values answers it. A request the game
# answered itself during its tick is routed too, but its handle is gone,
# so nothing more is sent. Simulation thread.
NOX_VERSION = "4.17"

module NOX
  class Api
    include Pages

    # uri => [source path (game directory or write root), content type, cached].
    # Paths under "tmp/src_backup/" are read from the running game's own
    # backup folder (backup_path).
    STATIC_FILES = {
      "/kiln/boot/" => ["tmp/src_backup/boot.txt", "text/plain", false],
      "/docs.html" => ["docs/docs.html", "text/html", false],
      "/docs.css" => ["docs/docs.css", "text/css", true],
      "/docs_search.gif" => ["docs/docs_search.gif", "image/gif", true],
      "/src_backup_index.html" => ["tmp/src_backup/src_backup_index.html", "text/html", false],
      "/src_backup_index.txt" => ["tmp/src_backup/src_backup_index.txt", "text/plain", false],
      "/src_backup_changes.html" => ["tmp/src_backup/src_backup_changes.html", "text/html", false],
      "/src_backup_changes.txt" => ["tmp/src_backup/src_backup_changes.txt", "text/plain", false],
      "/src_backup.css" => ["tmp/src_backup/src_backup.css", "text/css", true],
      "/favicon.ico" => ["docs/favicon.ico", "image/x-icon", true],
    }

    ROUTES = [
      { method: :get, uri: "/", handler: :get_index },
      { method: :get, uri: "/kiln/", handler: :get_index },
      { method: :get, uri: "/kiln/log/", handler: :get_api_log },
      { method: :post, uri: "/kiln/log/", handler: :post_api_log },
      { method: :get, uri: "/kiln/eval/", handler: :get_api_eval },
      { method: :post, uri: "/kiln/eval/", handler: :post_api_eval },
      { method: :get, uri: "/kiln/control_panel/", handler: :get_api_control_panel },
      { method: :post, uri: "/kiln/reset/", handler: :post_api_reset },
      { method: :post, uri: "/kiln/record/", handler: :post_api_record },
      { method: :post, uri: "/kiln/record_stop/", handler: :post_api_record_stop },
      { method: :post, uri: "/kiln/replay/", handler: :post_api_replay },
      { method: :post, uri: "/kiln/show_console/", handler: :post_api_show_console },
      { method: :get, uri: "/kiln/code/", handler: :get_api_code },
      { method: :get, uri: "/kiln/autocomplete/", handler: :get_api_autocomplete },
      { method: :post, uri: "/kiln/autocomplete/", handler: :post_api_autocomplete },
      { method: :get, uri: "/kiln/code/edit/", has_query_string: true, handler: :get_api_code_edit },
      { method: :post, uri: "/kiln/code/update/", has_query_string: true, handler: :post_api_code_update },
      { method: :get, end_with_rb: true, handler: :get_src_backup },
      { method: :get, uri: "/kiln/changes/", handler: :get_api_changes },
    ] + STATIC_FILES.map do |uri, entry|
      { method: :get, uri: uri, handler: entry[2] ? :get_cached_static_file : :get_static_file }
    end

    FILE_EXTENSIONS = [".html", ".css", ".gif", ".txt", ".ico", ".rb"]

    PLAIN = { "Content-Type" => "text/plain" }
    HTML = { "Content-Type" => "text/html" }

    # Escapes url_decode replaces, in this order.
    URL_ESCAPES = [
      ["%27", "'"], ["%22", "\""], ["%0D%0A", "\n"], ["%3D", "="], ["%3B", ";"], ["%7C", "|"],
      ["%28", "("], ["%29", ")"], ["%7B", "{"], ["%7D", "}"], ["%2C", ","], ["%3A", ":"],
      ["%5B", "["], ["%5D", "]"], ["%23", "#"], ["%21", "!"], ["%3C", "<"], ["%3E", ">"],
      ["%2B", "+"], ["%2F", "/"], ["%40", "@"], ["%3F", "?"], ["%26", "&"], ["%24", "$"],
      ["%5C", "\\"], ["%60", "`"], ["%7E", "~"], ["%C2%B2", "²"], ["%5E", "^"], ["%C2%BA", "º"],
      ["%C2%A7", "§"], ["%20", " "], ["%0A", "\n"], ["%25", "%"], ["%2A", "*"],
    ]

    def initialize
      @static_file_cache = {}
    end

    def routes
      ROUTES
    end

    # The values a route's criteria are compared with.
    def match_candidate(request)
      uri = request.uri.to_s
      question = uri.index("?")
      path = question ? uri[0...question] : uri
      query_string = question ? uri[(question + 1)..-1] : nil
      has_extension = FILE_EXTENSIONS.any? { |extension| path.include?(extension) }
      trailing_slash = path.end_with?("/")
      candidate_uri = (!has_extension && !trailing_slash) ? "#{path}/" : path
      method = request.method.to_s.downcase.to_sym
      # A HEAD request is answered like a GET; the server sends the head only.
      method = :get if method == :head
      { method: method, uri: candidate_uri,
        query_string: query_string, has_query_string: !query_string.nil? && !query_string.empty?,
        end_with_rb: path.end_with?(".rb"), has_file_extension: has_extension,
        has_trailing_slash: trailing_slash }
    end

    def find_route(request)
      route_for(match_candidate(request))
    end

    def route_for(candidate)
      ROUTES.find do |route|
        route.all? { |key, value| key == :handler || candidate[key] == value }
      end
    end

    def tick(args)
      requests = args.inputs.http_requests
      return nil if requests.nil? || requests.empty?
      requests.each { |request| route(args, request) }
      nil
    end

    def route(args, request)
      candidate = match_candidate(request)
      route = route_for(candidate)
      if route.nil?
        puts request.method.to_s
        puts request.uri.to_s
        request.headers.each { |name, value| puts "  #{name}: #{value}" }
        request.respond 404, "not found: #{request.uri}"
        return nil
      end
      @candidate = candidate
      begin
        send(route[:handler], args, request)
      rescue Exception => e
        request.respond 200, "#{e.message}\n#{(e.backtrace || []).join("\n")}", PLAIN
      end
      nil
    end

    # -- Helpers ------------------------------------------------------------

    def json_request?(request)
      (request.headers || {}).any? do |name, value|
        name.to_s.downcase == "content-type" && value.to_s.strip == "application/json"
      end
    end

    def json_body(request)
      parsed = $nox.parse_json(request.body.to_s)
      parsed.is_a?(Hash) ? parsed : {}
    end

    # "a=1&b=2" => { "a" => "1", "b" => "2" } (no decoding).
    def query_parameters(query_string)
      parameters = {}
      query_string.to_s.split("&").each do |pair|
        name, value = pair.split("=", 2)
        parameters[name] = value || "" if name && !name.empty?
      end
      parameters
    end

    def url_decode(args, string)
      text = string.to_s.gsub("+", " ")
      URL_ESCAPES.each { |escape, character| text = text.gsub(escape, character) }
      text
    end

    # A file path taken from a URL may only name a file inside the game
    # directory: nothing absolute and no step up.
    def unsafe_path?(path)
      path = path.to_s
      return true if path.empty?
      return true if path.start_with?("/") || path.start_with?("\\")
      return true if path.length > 1 && path[1] == ":"
      path.tr("\\", "/").split("/").include?("..")
    end

    def refuse_path(request, path)
      request.respond 400, "Refused file path #{path.inspect}: give a path inside the game directory " \
                           "(not absolute, without \"..\").\n", PLAIN
    end

    def read_text(path)
      $nox.ffi_file.read(path)
    end

    BACKUP_PREFIX = "tmp/src_backup/"

    # A path below "tmp/src_backup/" moved into the running game's backup
    # folder ("tmp/src_backup/<game id>/"); other paths stay as they are.
    def backup_path(path)
      return path unless path.start_with?(BACKUP_PREFIX)
      "#{$nox.backup_directory}/#{path[BACKUP_PREFIX.length..-1]}"
    end

    def log_file_path
      name = $nox.ffi_misc.cvar_get("log.filename").to_s.strip
      name = "#{$nox.get_game_id}.log" if name.empty?
      "logs/#{name}"
    end

    # -- Handlers -----------------------------------------------------------

    def get_index(args, request)
      request.respond 200, index_page, HTML
    end

    def get_api_log(args, request)
      request.respond 200, read_text(log_file_path).to_s, PLAIN
    end

    def post_api_log(args, request)
      NOX::Log.log(request.body.to_s)
      request.respond 200, "ok", PLAIN
    end

    def get_api_eval(args, request)
      request.respond 200, eval_page, HTML
    end

    def post_api_eval(args, request)
      unless json_request?(request)
        request.respond 200, "", PLAIN
        return
      end
      code = json_body(request)["code"].to_s
      result = begin
                 Object.new.instance_eval { Kernel.eval(code) }
               rescue Exception => e
                 e
               end
      request.respond 200, result.to_s, PLAIN
    end

    def get_api_control_panel(args, request)
      request.respond 200, control_panel_page, HTML
    end

    def post_api_reset(args, request)
      $nox.reset if json_request?(request)
      request.respond 200, control_panel_page, HTML
    end

    def post_api_record(args, request)
      $recording.start(100) if json_request?(request)
      request.respond 200, control_panel_page, HTML
    end

    def post_api_record_stop(args, request)
      $recording.stop("replay.txt") if json_request?(request)
      request.respond 200, control_panel_page, HTML
    end

    def post_api_replay(args, request)
      $replay.start("replay.txt") if json_request?(request)
      request.respond 200, control_panel_page, HTML
    end

    def post_api_show_console(args, request)
      $nox.console.show if json_request?(request)
      request.respond 200, control_panel_page, HTML
    end

    def get_api_code(args, request)
      paths = ($nox.reload_history || {}).keys.sort
      request.respond 200, code_page(paths), HTML
    end

    def get_api_code_edit(args, request)
      file = query_parameters(@candidate[:query_string])["file"]
      return refuse_path(request, file) if unsafe_path?(file)
      request.respond 200, code_edit_page(file, $nox.read_file(file).to_s), HTML
    end

    def post_api_code_update(args, request)
      file = query_parameters(@candidate[:query_string])["file"]
      return refuse_path(request, file) if unsafe_path?(file)
      if json_request?(request) && !$nox.write_file(file, json_body(request)["code"].to_s)
        # Refused (a symbolic link out of the game folder) or failed (disk
        # full): say why instead of showing the page as if it were saved.
        reason = $nox.ffi_file.last_write_error || "unknown error"
        status = reason.start_with?("refused") ? 403 : 500
        return request.respond status, "Could not save #{file.inspect}: #{reason}.\n", PLAIN
      end
      request.respond 200, code_edit_page(file, $nox.read_file(file).to_s), HTML
    end

    def get_api_autocomplete(args, request)
      request.respond 200, autocomplete_page, HTML
    end

    def post_api_autocomplete(args, request)
      body = json_body(request)
      suggestions = $nox.suggest_autocompletion(index: body["index"].to_i, text: body["text"])
      request.respond 200, (suggestions || []).join("\n"), PLAIN
    end

    def get_src_backup(args, request)
      name = @candidate[:uri].gsub("/kiln/", "")
      name = name[1..-1] while name.start_with?("/")
      return refuse_path(request, name) if unsafe_path?(name)
      request.respond 200, read_text(backup_path("tmp/src_backup/#{name}")).to_s, PLAIN
    end

    def get_api_changes(args, request)
      request.respond 200, read_text(backup_path("tmp/src_backup/src_backup_changes.txt")).to_s, PLAIN
    end

    def get_static_file(args, request)
      path, content_type, _cached = STATIC_FILES[@candidate[:uri]]
      contents = read_text(backup_path(path))
      return request.respond(404, "not found: #{request.uri}") if contents.nil?
      request.respond 200, contents, { "Content-Type" => content_type }
    end

    def get_cached_static_file(args, request)
      uri = @candidate[:uri]
      path, content_type, _cached = STATIC_FILES[uri]
      @static_file_cache[uri] ||= read_text(backup_path(path))
      contents = @static_file_cache[uri]
      return request.respond(404, "not found: #{request.uri}") if contents.nil?
      request.respond 200, contents, { "Content-Type" => content_type }
    end
  end
end
