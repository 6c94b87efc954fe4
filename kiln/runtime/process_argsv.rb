# NOX::Runtime::ProcessARGSV: the command line as the script layer sees it.
# The engine passes the words joined by blanks; switches start with "--".
# Handles --speed, --record, --seed, --replay, --eval, --no-tick and --test
# once, then follows up on every frame (tick_argv): an --eval file runs
# before the first tick, a --test file runs the game's tests and quits.
# Simulation thread only.
module NOX
  class Runtime
    module ProcessARGSV
      def self.included(base)
        base.extend ClassMethods
      end

      module ClassMethods
        # Splits the joined command line into { key => value }. The executable
        # word becomes :marrowlark with the game directory as its value.
        def parse_cli_arguments(argv, underscore_keys = false)
          result = {}
          argv.to_s.strip.split(" --").each do |piece|
            tokens = piece.split(" ")
            next if tokens.empty?
            key = tokens[0]
            value = tokens[1..-1].join(" ").strip
            value = nil if value.empty?
            if key.include?("marrowlark")
              value ||= "mygame"
              value = "" if value == "./"
              result[:marrowlark] = value
            else
              key = key.tr("-", "_") if underscore_keys
              result[key.to_sym] = value
            end
          end
          result
        end

        def parse_cli_argument(argv, name, default = nil)
          value = parse_cli_arguments(argv, true)[name.to_s.tr("-", "_").to_sym]
          value.nil? ? default : value
        end

        def parse_cli_argument_i(argv, name, default = 0)
          value = parse_cli_argument(argv, name, nil)
          value.nil? ? default : value.to_i
        end

        def argv_window_scale(argv)
          value = parse_cli_argument(argv, :window_scale, nil)
          value.nil? ? 1.0 : value.to_f
        end

        def argv_window_position_x(argv)
          parse_cli_argument_i(argv, :window_position_x, nil)
        end

        def argv_window_position_y(argv)
          parse_cli_argument_i(argv, :window_position_y, nil)
        end
      end

      def cli_arguments
        @cli_arguments ||= self.class.parse_cli_arguments(@argv)
      end

      def argv_window_scale
        self.class.argv_window_scale(@argv)
      end

      def argv_window_position_x
        self.class.argv_window_position_x(@argv)
      end

      def argv_window_position_y
        self.class.argv_window_position_y(@argv)
      end

      # "mygame" (or the directory named on the command line, "" in
      # production) joined with file_name, without a leading "/".
      def game_directory(file_name)
        directory = if @production
                      ""
                    else
                      cli_arguments[:marrowlark] || "mygame"
                    end
        file_name = file_name.to_s
        file_name = file_name[1..-1] while file_name.start_with?("/")
        path = directory.empty? ? file_name : "#{directory}/#{file_name}"
        path = path[1..-1] while path.start_with?("/")
        path
      end

      def process_argsv
        return nil if @argsv_processed
        @argsv_processed = true
        switches = cli_arguments
        speed = (switches[:speed] || "1").to_i.abs
        @simulation_speed = speed == 0 ? 1 : speed
        if switches.key?(:record)
          seed = (switches[:seed] || "100").to_i
          log_info "--record switch found. Recording will be started with a seed value of #{seed} (--seed)."
          @recording.start_recording(seed)
        elsif switches.key?(:replay)
          @argv_replay_file = switches[:replay] || "last_replay.txt"
          @argv_replay_speed = @simulation_speed
        elsif switches.key?(:eval)
          file = switches[:eval].to_s
          log_info "--eval switch found. Executing code inside of #{file} before first tick executes.", "Engine"
          @argv_eval_file = readable_argv_file(file)
          if switches.key?(:"no-tick")
            log_info "--no-tick switch found. Exiting.", "Engine"
            @no_tick = true
          end
        elsif switches.key?(:test)
          file = switches[:test].to_s
          log_info "--test switch found. Executing code inside of =#{file}=."
          @argv_test_file = readable_argv_file(file)
          @no_tick = true
          if @argv_test_file.nil?
            # Nothing can run: report the run as failed and end it.
            @tests.no_test_file!(file)
            @exit_status = 1
            request_quit
          end
        end
        nil
      end

      def readable_argv_file(file)
        raise "File does not exist: #{file}" unless @ffi_file.read(file)
        file
      rescue Exception => e
        log_error e.message, "Engine"
        nil
      end

      # Follow-up of the command-line switches, every accepted frame.
      def tick_argv
        if @argv_replay_file && Kernel.global_tick_count >= 0
          file = @argv_replay_file
          @argv_replay_file = nil
          log_info "--replay switch found. Replay will be started using file [#{file}] (--replay FILENAME) with replay speed [#{@argv_replay_speed}] (--speed SPEED)."
          @recording.start_replay(file, speed: @argv_replay_speed)
        end

        if @argv_eval_file
          queue_argv_file(@argv_eval_file)
          if argv_file_loaded?(@argv_eval_file)
            request_quit if quit_after_startup_eval?
            @argv_eval_file = nil
          end
        end

        if @argv_test_file
          queue_argv_file(@argv_test_file)
          if argv_file_loaded?(@argv_test_file)
            file = @argv_test_file
            @argv_test_file = nil
            @tests.start(@args)
            # A test file that raised while loading defined only the tests
            # above the failing line: the run fails even if those pass.
            loaded = !load_failed?(file)
            log_error "** FAILED: =#{file}= raised while loading (see the exception above).", "Engine" unless loaded
            @exit_status = @tests.passed? && loaded ? 0 : 1
            request_quit
          end
        end
        nil
      end

      def queue_argv_file(file)
        @argv_files_queued ||= {}
        return if @argv_files_queued[file]
        @argv_files_queued[file] = true
        diagnostic = file.end_with?(".rb") ? @ffi_mrb.parse(@ffi_file.read(file) || "") : "Syntax OK"
        if diagnostic != "Syntax OK"
          log_error "** Failed to load #{file}.\n#{diagnostic}\n\n", "Engine"
        end
        mark_ruby_file_for_reload(file)
      end

      def argv_file_loaded?(file)
        record = @reload_list_history[file]
        return false unless record
        record[:history].any? { |event| event[:event] == :reload_completed }
      end

      def quit_after_startup_eval?
        return false unless @no_tick
        return true if @scheduled_callbacks.empty?
        Kernel.tick_count > @scheduled_callbacks.keys.max + 1
      end
    end
  end
end
