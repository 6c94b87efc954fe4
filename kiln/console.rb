# NOX::Console ($console, $nox.console): the in-game developer console. It
# keeps the log lines the engine publishes, the command history (saved to
# "logs/console_history.txt" in the write root), the prompt, and whether it
# is shown and why (by hand, :exception, :exception_on_load or :toast). The
# runtime ticks it before the game; an exception report opens it with a
# prefilled command. Simulation thread.
module NOX
  class Console
    include ConsoleDeprecated

    class Color
      attr_accessor :r, :g, :b, :a

      def initialize(r, g, b, a = 255)
        @r = r
        @g = g
        @b = b
        @a = a
      end

      def to_h
        { r: @r, g: @g, b: @b, a: @a }
      end
    end

    class FontStyle
      attr_accessor :font, :size_enum, :line_height

      def initialize(font:, size_enum:, line_height:)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end
    end

    HISTORY_FILE = "logs/console_history.txt"
    MAX_LOG_LINES = 1000
    MAX_ARCHIVED_LINES = 1000
    TOGGLE_KEYS = [:backtick!, :tilde!, :superscript_two!, :section_sign!, :ordinal_indicator!,
                   :circumflex!]
    # Log levels -1..5 (unlevelled, spam, debug, info, warn, error, unfiltered).
    LEVEL_COLORS = { -1 => :text, 0 => :spam, 1 => :debug, 2 => :text, 3 => :warn, 4 => :error,
                     5 => :unfiltered }

    attr_reader :log, :archived_log, :command_history, :show_reason, :shown_at,
                :command_set_at, :prompt, :menu, :font_style, :toast_ids, :last_command
    attr_accessor :max_log_lines, :max_history

    def initialize
      @font_style = FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1)
      @menu = Menu.new(self)
      @prompt = Prompt.new
      @disabled = false
      @log_offset = 0
      @visible = false
      @toast_ids = []
      @archived_log = []
      @log = ["Console ready."]
      @max_log_lines = MAX_LOG_LINES
      @max_history = 1000
      @command_history = []
      @command_history_index = -1
      @nonhistory_input = ""
      @logo = "console-logo.png"
      @history_fname = HISTORY_FILE
      @animation_duration = 60
      @shown_at = -1
      @colors = {
        background: Color.new(0, 0, 0, 255), header: Color.new(94, 170, 248),
        header_2: Color.new(216, 95, 135), header_3: Color.new(214, 134, 214),
        code: Color.new(210, 168, 255), comment: Color.new(0, 200, 100),
        spam: Color.new(160, 160, 160), debug: Color.new(0, 255, 0),
        text: Color.new(255, 255, 255), warn: Color.new(255, 255, 0),
        error: Color.new(255, 80, 80), unfiltered: Color.new(0, 255, 255)
      }
      load_history
    end

    def color(name)
      @colors[name]
    end

    # -- Shown and hidden ---------------------------------------------------

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def ready?
      @visible && Kernel.global_tick_count - @shown_at >= @animation_duration
    end

    def show(reason = nil)
      @shown_at = Kernel.global_tick_count
      @show_reason = reason
      toggle unless @visible
      nil
    end

    def open(reason = nil)
      show(reason)
    end

    def hide
      return nil unless @visible
      toggle
      @archived_log.concat(@log)
      @archived_log.shift(@archived_log.length - MAX_ARCHIVED_LINES) if @archived_log.length > MAX_ARCHIVED_LINES
      @log = []
      @show_reason = nil
      @toast_until = nil
      nil
    end

    def close
      hide
    end

    def toggle
      if @visible
        $nox.hide_cursor if $nox && @cursor_was_hidden
      else
        @cursor_was_hidden = $nox ? !$nox.cursor_shown? : false
        $nox.show_cursor if $nox
      end
      @visible = !@visible
      @shown_at = Kernel.global_tick_count
      nil
    end

    def console_toggle_keys
      TOGGLE_KEYS
    end

    def enable
      @disabled = false
    end

    def disable
      @disabled = true
    end

    def disabled?
      @disabled
    end

    # -- Prompt and history -------------------------------------------------

    def current_command
      @prompt.current_input_str
    end

    def set_command(command, show_reason = nil)
      set_command_silent(command, show_reason)
      show(show_reason)
    end

    def set_command_silent(command, show_reason = nil)
      set_command_extended(command: command, show_reason: show_reason)
    end

    def set_command_with_history(command, histories, show_reason = nil)
      set_command_extended(command: command, histories: histories, show_reason: show_reason)
    end

    def set_command_extended(command:, histories: [], show_reason: nil, force: false)
      histories.each { |entry| add_history(entry) }
      add_history(command)
      if force || @command_set_at != Kernel.global_tick_count
        @prompt.set(command)
        @command_set_at = Kernel.global_tick_count
      end
      @command_history_index = -1
      save_history
      nil
    end

    # Newest first; a command equal to the newest entry is not repeated.
    def add_history(command)
      command = command.to_s
      return if command.strip.empty?
      return if @command_history[0] == command
      @command_history.unshift(command)
      @command_history.pop while @command_history.length > @max_history
    end

    def save_history
      return nil unless $nox
      $nox.ffi_file.write_root(@history_fname, @command_history.reverse.join("\n"))
      nil
    end

    def load_history
      text = FFI::File.new.read(@history_fname)
      return if text.nil?
      text.split("\n").each do |line|
        line = line.delete("\r")
        next if line.strip.empty?
        break if @command_history.length >= @max_history
        @command_history.unshift(line)
      end
      @command_history.uniq!
    end

    # Runs the prompt's command (the console's Enter key).
    def eval_the_set_command
      command = @prompt.current_input_str.strip
      return nil if command.empty?
      @log_offset = 0
      @prompt.clear
      @command_history.unshift(command)
      @command_history.pop while @command_history.length > @max_history
      @command_history_index = -1
      if ["quit", ":wq", ":q!", ":q", ":wqa"].include?(command)
        $nox.request_quit if $nox
        return nil
      end
      if command.start_with?(":")
        name = command[1..-1].tr("-", "_")
        return send(name) if respond_to?(name)
      end
      add_text "-> #{command}"
      @last_command = command
      begin
        result = NOX::ConsoleEvaluator.evaluate(command)
        if result.nil?
          add_text "=> nil"
        elsif result != :console_silent_eval
          add_text "=> #{result}"
        end
        result
      rescue Exception => e
        add_text "* EXCEPTION: #{e.message}"
        nil
      end
    end

    # -- Log ----------------------------------------------------------------

    def add_text(obj, loglevel = -1)
      loglevel = loglevel.to_i
      loglevel = -1 if loglevel < -1
      loglevel = 5 if loglevel > 5
      text = obj.to_s
      loglevel = 2 if loglevel == -1 && text.start_with?("!c!")
      lines = text.split("\n")
      lines = [""] if lines.empty?
      if lines == @last_added_lines && !@log.empty?
        @repeat_count = (@repeat_count || 1) + 1
        @log[-1] = "#{@last_added_lines.last} (#{@repeat_count})"
        return nil
      end
      @last_added_lines = lines
      @repeat_count = 1
      # The colour marker "!c!<level>" leads a levelled line; text that
      # brings its own marker keeps it.
      prefix = loglevel >= 0 && !text.start_with?("!c!") ? "!c!#{loglevel}" : ""
      lines.each { |line| @log << "#{prefix}#{line}" }
      @log.shift(@log.length - @max_log_lines) if @log.length > @max_log_lines
      nil
    end

    def clear_log
      @log = []
    end

    # -- Toasts -------------------------------------------------------------

    def toast(id, *messages)
      toast_extended(id, 300, *messages)
    end

    def toast_extended(id, duration, *messages)
      unless id.is_a?(Symbol)
        raise "* ERROR:\n~toast~ takes a Symbol id first: ~$nox.toast :my_id, \"message\"~."
      end
      return nil if @toast_until && @toast_until > Kernel.global_tick_count
      return nil if @toast_ids.include?(id)
      $nox.log_info "* toast :#{id}" if $nox
      add_text "* TOAST: :#{id}"
      messages.each { |message| add_text message }
      show(:toast)
      remaining = @toast_until ? [@toast_until - Kernel.global_tick_count, 0].max : 0
      @toast_until = Kernel.global_tick_count + duration + remaining
      @toast_ids << id
      set_command_silent("$nox.console.hide")
      nil
    end

    def perma_toast(id, *messages)
      toast_extended(id, 60 * 60 * 24, *messages)
    end

    def forget_toasts
      @toast_ids = []
      @toast_until = nil
    end

    # -- Tick ---------------------------------------------------------------

    def tick(args)
      keyboard = args.inputs.keyboard
      if @disabled
        if keyboard.key_down.any?(TOGGLE_KEYS)
          $nox.notify! "Console is currently disabled (this message will not show up in a production build)." if $nox
        end
        return nil
      end
      if keyboard.key_down.any?(TOGGLE_KEYS)
        args.inputs.text.clear
        toggle
        keyboard.clear unless @visible
      end
      calc(args)
    rescue Exception => e
      message = "#{e.message}\n* FATAL: The NOX::Console console threw an unhandled exception and has been reset. " \
                "You should report this exception (along with reproduction steps) to Marrowlark."
      print "#{message}\n"
      $nox.log_error message if $nox
      @disabled = true
      nil
    end

    # Automatic hiding: toasts time out; an exception console closes once the
    # game runs again.
    def calc(args)
      return nil unless @visible
      if @show_reason == :toast && @toast_until && Kernel.global_tick_count >= @toast_until
        hide
      elsif (@show_reason == :exception || @show_reason == :exception_on_load) && $nox && !$nox.paused?
        hide
      end
      if $nox && !$nox.files_reloaded.empty?
        forget_toasts
      end
      nil
    end
  end
end
