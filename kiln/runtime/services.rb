# NOX::Runtime::Services: what games call on the runtime ($nox, args.nox)
# to reach files, JSON and XML, HTTP and the window, forwarding to the
# engine's FFI objects with a little policy on top: paths relative to the
# game, error wrapping for reads and writes, the hot-reload mailbox hook,
# the bookkeeping of asynchronous HTTP requests, and window and cursor
# commands that are sent only when the setting changes.
#
# Simulation thread, inside the game's tick.
module NOX
  class Runtime
    module Services
      # -------------------------------------------------------------------
      # Files
      # -------------------------------------------------------------------

      def read_file(file_name)
        @ffi_file.read(file_name)
      rescue Exception => e
        raise file_error(e, "read_file", file_name)
      end

      # The write methods answer true when every byte reached the file and
      # false otherwise (disk full, no permission, a refused path); a failure
      # is logged with its reason once per calling place and file.
      def write_file(file_name, text)
        begin
          written = @ffi_file.write(file_name, text)
        rescue Exception => e
          raise file_error(e, "write_file", file_name)
        end
        finish_write("write_file", file_name, written)
      end

      def append_file(file_name, text)
        begin
          written = @ffi_file.append(file_name, text)
        rescue Exception => e
          raise file_error(e, "append_file", file_name)
        end
        finish_write("append_file", file_name, written)
      end

      def write_file_root(file_name, text)
        finish_write("write_file_root", file_name, @ffi_file.write_root(file_name, text))
      end

      def append_file_root(file_name, text)
        finish_write("append_file_root", file_name, @ffi_file.append_root(file_name, text))
      end

      def list_files(dir)
        @ffi_file.list(game_search_path(dir))
      end

      def stat_file(path)
        @ffi_file.stat(path)
      end

      # Deletes the file of the game folder that write_file wrote, wherever
      # the game folder is.
      def delete_file(path)
        @ffi_file.delete_game_file(path)
      end

      def delete_file_if_exist(path)
        return nil unless @ffi_file.stat(path).is_a?(Hash)
        delete_file(path)
      end

      def delete_file_if_exist?(path)
        delete_file_if_exist(path)
        true
      end

      def load_image(file_name)
        @ffi_file.load_image(file_name)
      end

      def get_base_dir
        (@ffi_file.get_base_dir || "").strip
      end

      def get_game_dir
        (@ffi_file.get_game_dir || "").strip.gsub("//", "/")
      end

      def get_relative_game_dir
        relative = get_game_dir
        base = get_base_dir
        relative = relative.gsub(base, "") unless base.empty?
        relative = relative[2..-1] if relative.start_with?("./") || relative.start_with?(".\\")
        relative
      end

      # Where the search path shows `path` of the game folder. A game folder
      # inside the executable's folder (beside it, or the shipped game, where
      # both are the per-user folder) is reached through the executable's
      # folder; any other game folder was mounted at the root of the search
      # path, so the path is its own. Compared as absolute paths, because the
      # game folder may have been given relative to the working directory.
      def game_search_path(path)
        base = get_base_dir
        return path if base.empty?
        base = File.expand_path(base)
        game = File.expand_path(get_game_dir)
        return path unless game == base || game.start_with?(base.end_with?("/") ? base : "#{base}/")
        relative = game[base.size..-1]
        relative = relative[1..-1] while relative.start_with?("/")
        relative.empty? ? path : File.join(relative, path)
      end

      def get_game_dir_url(additional_directories = "")
        path = File.expand_path(File.join(get_game_dir, additional_directories))
        "file://#{path}".gsub(" ", "%20")
      end

      def open_game_dir(additional_directories = "")
        openurl(get_game_dir_url(additional_directories))
      end

      # -------------------------------------------------------------------
      # Data
      # -------------------------------------------------------------------

      def parse_json(jsonstr)
        @ffi_misc.parse_json(jsonstr)
      end

      def parse_json_file(fname)
        @ffi_misc.parse_json_file(fname)
      end

      def parse_xml(xmlstr, stripcontent = true)
        @ffi_misc.parse_xml(xmlstr, stripcontent)
      end

      def parse_xml_file(fname, stripcontent = true)
        @ffi_misc.parse_xml_file(fname, stripcontent)
      end

      # -------------------------------------------------------------------
      # HTTP: each method answers the request Hash the game polls (see
      # HTTPCallbacks#ready), or nil when the engine did not start it.
      # -------------------------------------------------------------------

      def http_get(url, extra_headers = nil)
        callbacks = NOX::Runtime::HTTPCallbacks.new
        callbacks.ready(@ffi_misc.http_get(callbacks, url, extra_headers))
      end

      def http_head(url, extra_headers = nil)
        callbacks = NOX::Runtime::HTTPCallbacks.new
        callbacks.ready(@ffi_misc.http_head(callbacks, url, extra_headers))
      end

      def http_post(url, form_fields = nil, extra_headers = nil)
        fields = nil
        unless form_fields.nil?
          fields = []
          form_fields.each do |key, value|
            fields << key.to_s
            fields << value.to_s
          end
        end
        callbacks = NOX::Runtime::HTTPCallbacks.new
        callbacks.ready(@ffi_misc.http_post(callbacks, url, extra_headers, fields))
      end

      def http_post_body(url, body, extra_headers = nil)
        callbacks = NOX::Runtime::HTTPCallbacks.new
        callbacks.ready(@ffi_misc.http_post_body(callbacks, url, extra_headers, body))
      end

      def http_put(url, file_name, extra_headers = nil)
        callbacks = NOX::Runtime::HTTPCallbacks.new
        callbacks.ready(@ffi_misc.http_put(callbacks, url, extra_headers, file_name))
      end

      # -------------------------------------------------------------------
      # Window and cursor (show_cursor, hide_cursor and cursor_shown? live
      # with the runtime's reset, which shows the cursor again)
      # -------------------------------------------------------------------

      def set_cursor(file_name, hot_x = 0, hot_y = 0)
        @ffi_draw.set_cursor(file_name, hot_x, hot_y)
      end

      def set_system_cursor(type)
        @ffi_draw.set_system_cursor(type.to_s)
      end

      def set_mouse_grab(value)
        return nil if value == @mouse_grab
        @mouse_grab = value
        @ffi_draw.set_mouse_grab(value.to_i)
      end

      def set_window_fullscreen(enable = true)
        return nil if enable == @window_fullscreen
        @window_fullscreen = enable
        @ffi_draw.toggle_fullscreen(enable)
      end

      def window_fullscreen?
        @window_fullscreen
      end

      def set_window_scale(scale)
        @ffi_draw.set_window_scale(scale)
      end

      def openurl(url)
        @ffi_draw.openurl(url)
      end

      private

      # Places and files whose failed writes were logged; bounded, so a game
      # that writes to ever new names cannot grow it without end.
      WRITE_FAILURE_REPORTS_MAX = 1000

      def finish_write(method_name, file_name, written)
        report_write_failure(method_name, file_name) unless written
        hotload_on_write_file(file_name)
        written ? true : false
      end

      # Logs why a write failed, once per calling place (the first frame
      # outside the engine's own scripts) and file.
      def report_write_failure(method_name, file_name)
        frames = caller.reject { |f| f.include?("/kiln/") || f.start_with?("kiln/") }
        place = frames[0] || "(unknown)"
        reported = (@write_failures_reported ||= {})
        key = "#{method_name} #{file_name} #{place}"
        return nil if reported[key] || reported.length >= WRITE_FAILURE_REPORTS_MAX
        reported[key] = true
        reason = @ffi_file.last_write_error || "unknown error"
        log_error("* ERROR: ~$nox.#{method_name}~ for #{file_name} failed: #{reason}.\n" \
                  "Called from #{place}. (Logged once for this place and file.)")
        nil
      end

      # The native error again, with a message that names the call and the
      # file; same exception class.
      def file_error(e, method_name, file_name)
        e.exception("* ERROR:\n~$nox.#{method_name}~ for #{file_name} failed.\n#{e}\n")
      end
    end
  end
end
