# NOX::Runtime::AsyncRequire: `require` for games. A required file is checked
# and queued for the engine's reload drain; its code runs when the engine
# next loads the queue, not inside the call. Required files join the
# hot-reload watch list. Simulation thread only.
module NOX
  class Runtime
    module AsyncRequire
      def async_require_init
        @required_files ||= []
      end

      def require(file)
        file = file.to_s
        path = file
        compiled = false
        if file.end_with?(".rb") && @ffi_file.path_exists(file + "c")
          # A compiled twin beside the source wins and needs no syntax check.
          path = file + "c"
          compiled = true
        elsif !@ffi_file.path_exists(file)
          raise "#{file} does not exist."
        end
        if !compiled && path.end_with?(".rb")
          diagnostic = @ffi_mrb.parse(@ffi_file.read(path) || "")
          raise "** Failed to load #{file}.\n#{diagnostic}\n\n" unless diagnostic == "Syntax OK"
        end
        mark_ruby_file_for_reload(path)
        @required_files << path unless @required_files.include?(path)
        unless @file_mtimes.key?(path)
          # The same stamp the reload poller compares against.
          mtime = change_stamp(path)
          @file_mtimes[path] = { current: mtime, last: mtime }
        end
        true
      end
    end
  end
end
