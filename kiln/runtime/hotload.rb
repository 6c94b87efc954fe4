# NOX::Runtime::Hotload: deciding what to load and tracking each load.
#
# The engine does the loading itself (only native code can compile source
# text): once per frame it takes the list from get_ruby_reload_list, empties
# that very Array as it loads each path, and calls reload_complete after the
# frame's step. This module keeps the queue, the per-path history of events
# (:reload_queued, :processing, :reload_completed), the load status of the
# game (:marrowlark_started -> :main_rb_first_time_load -> :ready) and the
# modification-time polling that queues files saved on disk.
# Simulation thread only.
module NOX
  class Runtime
    module Hotload
      CORE_FILES_TO_RELOAD = ["repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb",
                              "app/test.rb", "app/stdin.rb"]

      # The list of the engine's own sources, in the order the image compiles
      # them. In development the sources (and this list) sit beside the game
      # and are watched like game files; in release mode they are absent.
      ENGINE_SOURCE_LIST = "kiln/load_order.txt"

      MAILBOX_FILE = "app/mailbox.rb"

      # Debounce window: a path queued or loaded less than this many global
      # ticks ago is not queued again.
      RELOAD_DEBOUNCE_TICKS = 60

      def hotload_init
        @engine_source_files = @rcb_release_mode ? [] : read_engine_source_list
        @reload_list = []
        @reload_list_history ||= {}
        @reload_debounce = 0
        @is_reloading = false
        @exception_occured = false
        @hotload_counter = 0
        @mailbox_counter = 0
        @mailbox_force = false
        @file_mtimes = {}
        (files_to_reload + [MAILBOX_FILE]).each do |path|
          mtime = change_stamp(path)
          @file_mtimes[path] = { current: mtime, last: mtime }
        end
        @suppress_mailbox = true
        @known_methods = method_snapshot
      end

      def load_status
        @load_status
      end

      def core_files_to_reload
        CORE_FILES_TO_RELOAD
      end

      def files_to_reload
        game_files = core_files_to_reload + @required_files
        @rcb_release_mode ? game_files : @engine_source_files + game_files
      end

      def engine_source_files
        @engine_source_files
      end

      # One path per line relative to kiln/; blank lines and comments skipped.
      def read_engine_source_list
        text = @ffi_file.read(ENGINE_SOURCE_LIST) || ""
        text.split("\n").map(&:strip).reject { |line| line.empty? || line.start_with?("#") }
            .map { |line| "kiln/#{line}" }
      end

      def mailbox_timeout
        @suppress_mailbox ? 60 : 3
      end

      # Called by write_file and friends: a game that writes the mailbox gets
      # it loaded on the next poll instead of after the timeout.
      def hotload_on_write_file(file_name)
        return nil unless file_name.to_s.include?("mailbox.rb")
        @mailbox_force = true
      end

      # Hot-reload polling, once per simulation step.
      def tick_hotload
        return if Kernel.tick_count <= 0 && !@paused
        @hotload_counter += 1
        if @hotload_counter % 60 == 0
          files_to_reload.uniq.each { |path| reload_if_needed(path) }
        end
        @mailbox_counter += 1
        if @mailbox_force
          @mailbox_force = false
          reload_if_needed(MAILBOX_FILE, true)
        elsif @mailbox_counter % mailbox_timeout == 0
          reload_if_needed(MAILBOX_FILE)
        end
      end

      def reload_if_needed(file, force = false)
        record = @file_mtimes[file]
        if record.nil?
          record = { current: nil, last: nil }
          @file_mtimes[file] = record
        end
        current = change_stamp(file)
        record[:current] = current
        return nil if !force && current == record[:last]
        handled = reload_ruby_file(file)
        # A save that came inside the debounce window of the file's previous
        # load is not queued now; keeping the old stamp makes a later poll
        # queue it, instead of losing the edit.
        return nil if handled == :debounced
        on_load_succeeded(file) if handled
        record[:last] = current
        nil
      end

      def on_load_succeeded(file)
        @files_reloaded << file unless @files_reloaded.include?(file)
        @reloaded_files << file unless @reloaded_files.include?(file)
        NOX::Trace.untrace_all! if NOX::Trace.respond_to?(:untrace_all!)
      end

      # The modification time used to notice an edit, at the file system's
      # resolution: whole seconds would miss a save made within the same
      # second as the previous one.
      def change_stamp(path)
        @ffi_file.mtime_ns(path)
      end

      def reset_all_mtimes
        @file_mtimes.each do |path, record|
          mtime = change_stamp(path)
          record[:current] = mtime
          record[:last] = mtime
        end
      end

      # Checks a changed file and queues it. True when the file was handled,
      # :debounced when it was loaded too recently to be queued again yet.
      def reload_ruby_file(file)
        return false unless file.end_with?(".rb") || file.end_with?(".rbc")
        return true if @suppress_hotload
        backup_file(file)
        contents = @ffi_file.read(file) || ""
        return true if contents.strip.empty?
        diagnostic = file.end_with?(".rb") ? @ffi_mrb.parse(contents) : "Syntax OK"
        if diagnostic == "Syntax OK"
          if file.include?("mailbox.rb")
            processed = file.sub("mailbox.rb", "mailbox-processed/mailbox-#{Kernel.global_tick_count}.rb")
            @ffi_file.write(processed, contents)
            @ffi_file.write(file, "")
            reload_if_needed(processed, true)
          else
            return :debounced unless mark_ruby_file_for_reload(file)
          end
          log_debug "Marked #{file} for reload. (#{Kernel.global_tick_count})", "Engine"
          notify_subdued!
          true
        elsif @load_status == :marrowlark_started || @load_status == :main_rb_first_time_load
          # Still queued so that start-up completes; the first game tick then
          # raises the diagnostic through the normal exception path.
          mark_ruby_file_for_reload(file)
          @startup_syntax_error = { file: file, error: diagnostic }
          false
        else
          raise "** Failed to reload #{file}.\n#{diagnostic}\n\n"
        end
      rescue Exception => e
        pretty_print_exception_and_export! e
        pause!
        @console.show(:exception)
        false
      end

      # Queues a path; false when it was queued or loaded less than
      # RELOAD_DEBOUNCE_TICKS global ticks ago (and is not queued again).
      def mark_ruby_file_for_reload(path)
        record = reload_history_record(path)
        global_at = Kernel.global_tick_count
        recent = record[:history][-1]
        return false if recent && recent[:global_at] + RELOAD_DEBOUNCE_TICKS > global_at
        current = record[:current]
        if current && current[:global_at] && current[:global_at] + RELOAD_DEBOUNCE_TICKS > global_at
          return false
        end
        add_reload_event(path, :reload_queued)
        log_info "** INFO: =#{path}= queued to load via ~require~. (#{global_at}, #{Kernel.tick_count})",
                 "Engine"
        queue = modifiable_reload_list
        queue << path
        queue.uniq!
        true
      rescue Exception => e
        raise "* EXCEPTION: ~Runtime#mark_ruby_file_for_reload~ failed for =#{path}=.\n#{e.message}"
      end

      # Called by the engine before it loads: the returned Array is the queue
      # itself, which the engine empties from the front as it loads.
      def get_ruby_reload_list
        return [] if @reload_list.empty?
        queue = modifiable_reload_list
        queue.each do |path|
          add_reload_event(path, :processing)
          @failed_load_paths.delete(path) if @failed_load_paths
        end
        @exception_occured = false
        @is_reloading = true
        queue
      end

      # The engine empties the list it is given; a frozen one (frozen by a
      # game or by a console command) could never be emptied, so it is
      # replaced by a modifiable copy holding the same paths. Logged once per
      # frozen list.
      def modifiable_reload_list
        return @reload_list unless @reload_list.frozen?
        log_warn "* WARNING: The reload list was frozen. It has been replaced by a copy the engine can empty " \
                 "(#{@reload_list.length} path(s) kept).", "Engine"
        @reload_list = @reload_list.dup
      end

      # Called by the engine when a file it loads raises while it runs (the
      # code before the failing line has run, the rest of the file has not).
      # The exception is reported like one raised in tick, with the file's
      # name on top: log, exception files, console; the game pauses until a
      # later load succeeds. True once reported.
      def __load_failed__(path, exception)
        @loading_failed_path = path.to_s
        (@failed_load_paths ||= []) << @loading_failed_path
        announce_exception_files
        pretty_print_exception_and_export! exception
        pause!
        true
      ensure
        @loading_failed_path = nil
      end

      # Called by the engine after the step of a frame in which it loaded files.
      def reload_complete
        return nil unless @is_reloading
        @is_reloading = false
        unless @exception_occured
          unpause!
          reason = @console.show_reason
          @console.hide if reason == :exception || reason == :exception_on_load
        end
        @reload_list_history.each do |path, record|
          event = record[:current][:event]
          # A path queued after the engine took the list is still waiting in
          # the queue: it keeps :reload_queued until it has been loaded.
          next if event == :reload_queued && @reload_list.include?(path)
          next unless event == :processing || event == :reload_queued
          add_reload_event(path, :reload_completed)
          log_info "* INFO: =#{path}= reloaded. (#{Kernel.global_tick_count}, #{Kernel.tick_count})"
        end
        $layout.reset if $layout
        framerate_reset
        main_rb_loaded!
        nil
      end

      def main_rb_loaded!
        current = method_snapshot
        discovered = current.reject { |name| @known_methods.include?(name) }
        @known_methods = current
        lines = discovered.map { |name| "** #{name.inspect}" }.join("\n")
        log_info "* INFO: New methods discovered.\n#{lines}"
        process_load_status
      end

      def process_load_status
        return nil if @load_status == :ready
        return nil unless reload_history_pending.empty?
        return nil unless main_rb_reload_completed?
        @load_status = :ready
        log_info "* INFO: ~NOX::Runtime#load_status~ set to ~:ready~.", "Engine"
        Kernel.tick_count = -1
        Kernel.global_tick_count = -1
        @ffi_file.write_root("#{backup_directory}/boot.txt", Time.now.to_i.to_s)
        run_game_boot
        reset_all_mtimes
        nil
      end

      # The game's boot(args), whose exceptions are reported like those of
      # tick (the engine's own report would only reach the log).
      def run_game_boot
        return nil unless $top_level.respond_to?(:boot)
        $top_level.boot(@args)
        nil
      rescue Exception => e
        announce_exception_files
        pretty_print_exception_and_export! e
        pause!
        nil
      end

      # The status reaches :ready once main.rb has been loaded; the game's
      # first tick follows two steps later (the first primes the :pixel
      # texture).
      def load_main_rb
        return nil unless @load_status == :marrowlark_started
        if @ffi_file.path_exists("app/main.rbc")
          reload_if_needed("app/main.rbc", true)
        elsif @ffi_file.path_exists("app/main.rb")
          reload_if_needed("app/main.rb", true)
        end
        @load_status = :main_rb_first_time_load
        nil
      end

      # True when the latest load of `path` raised before the file's end.
      def load_failed?(path)
        @failed_load_paths ? @failed_load_paths.include?(path.to_s) : false
      end

      def pending_reload?
        !reload_history_pending.empty?
      end

      def main_rb_reload_completed?
        ["app/main.rb", "app/main.rbc"].any? do |path|
          record = @reload_list_history[path]
          record && record[:history].any? { |event| event[:event] == :reload_completed }
        end
      end

      def reload_history
        @reload_list_history
      end

      # Paths whose latest event is still :reload_queued or :processing.
      def reload_history_pending
        @reload_list_history.select do |_path, record|
          event = record[:current][:event]
          event == :reload_queued || event == :processing
        end
      end

      def reload_list
        @reload_list
      end

      def reload_history_record(path)
        @reload_list_history[path] ||= { current: {}, history: [] }
      end

      def add_reload_event(path, event_name)
        record = reload_history_record(path)
        event = { path: path, global_at: Kernel.global_tick_count, event: event_name }
        record[:current] = event
        record[:history] << event
        event
      end

      # The methods of Object (where a game's top-level methods land) and of
      # $game's class, to report the ones a load added.
      def method_snapshot
        names = Object.instance_methods(false)
        if $game && !$game.is_a?(Module)
          names += $game.class.instance_methods(false)
        end
        names.uniq
      end
    end
  end
end
