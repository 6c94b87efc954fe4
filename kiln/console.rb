# NOX::Console ($console, $nox.console): the in-game developer console. A
# panel slides down over the game and shows the log the engine publishes
# (coloured by level), a prompt whose commands are evaluated inside the
# running game (locals persist between commands, `_` is the last result),
# and a row of buttons. The command history is kept per game in
# "logs/console_history_<game id>.txt" in the write root (a history of the
# older shared "logs/console_history.txt" is read when the game has none
# yet). The console opens by hand
# (a toggle key), for an exception (prefilled with a useful command), or
# for a toast, and closes itself again when the reason has passed.
#
# The runtime ticks it before the game; while it is open it takes the
# keyboard, so the game sees no key, and a toggle key press never reaches
# the game at all. Simulation thread.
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

    # The history shared by every game in earlier versions; read once when
    # a game has no history of its own yet.
    HISTORY_FILE = "logs/console_history.txt"
    MAX_LOG_LINES = 1000
    MAX_ARCHIVED_LINES = 1000
    TOGGLE_KEYS = [:backtick!, :tilde!, :superscript_two!, :section_sign!, :ordinal_indicator!,
                   :circumflex!]
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"]
    PUBLISH_PREFIXES = ["./marrowlark-publish", ".\\marrowlark-publish", "marrowlark-publish"]
    # Colour of each log level -1..5 (unlevelled, spam, debug, info, warn,
    # error, unfiltered).
    LEVEL_COLORS = { -1 => :text, 0 => :spam, 1 => :debug, 2 => :text, 3 => :warn, 4 => :error,
                     5 => :unfiltered }
    GREETING = "* INFO: Hello World!\nThis is the Marrowlark Console.\n" \
               "Type \"docs\" and press the ENTER key for documentation.\n" \
               "This notification will not be displayed when you release your game (it only displays during development).\n"
    PANEL_SHARE = 0.6     # of the screen height
    MARGIN = 14           # around the text
    FALLBACK_CHAR_WIDTH = 9.0
    FALLBACK_LINE_HEIGHT = 20.0

    attr_reader :log, :archived_log, :command_history, :show_reason, :shown_at,
                :command_set_at, :prompt, :menu, :font_style, :toast_ids, :last_command,
                :log_offset, :command_history_index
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
      @history_fname = history_file_for(NOX::Backup.game_folder_name)
      @animation_duration = 60
      @shown_at = -1
      @ever_toggled = false
      @scroll_inertia = 0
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
      @visible && animation_fraction >= 1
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
      @ever_toggled = true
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

    # 0 at a toggle, 1 a second later.
    def animation_fraction
      return 1.0 if @shown_at < 0
      fraction = (Kernel.global_tick_count - @shown_at).to_f / @animation_duration
      fraction = 0.0 if fraction < 0
      fraction > 1 ? 1.0 : fraction
    end

    # How far the panel is down: eased in (and out) with a quintic curve.
    def slide_progress
      return 0.0 unless @ever_toggled
      eased = 1 - (1 - animation_fraction)**5
      @visible ? eased : 1 - eased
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

    # "logs/console_history_<game folder name>.txt": one history per game,
    # so games started from the same engine folder keep their own commands.
    def history_file_for(game_folder_name)
      "logs/console_history_#{game_folder_name}.txt"
    end

    def history_file
      @history_fname
    end

    def load_history
      file = FFI::File.new
      text = file.read(@history_fname)
      text = file.read(HISTORY_FILE) if text.nil?
      return if text.nil?
      text.split("\n").each do |line|
        line = line.delete("\r")
        next if line.strip.empty?
        break if @command_history.length >= @max_history
        @command_history.unshift(line)
      end
      @command_history.uniq!
    end

    # Up: one entry further back (the unsent input is kept for the way back).
    def history_back
      return nil if @command_history.empty?
      @nonhistory_input = @prompt.current_input_str if @command_history_index == -1
      @command_history_index += 1 if @command_history_index < @command_history.length - 1
      @prompt.set(@command_history[@command_history_index])
      nil
    end

    # Down: one entry forward; past the newest the unsent input returns.
    def history_forward
      return nil if @command_history_index == -1
      @command_history_index -= 1
      if @command_history_index == -1
        @prompt.set(@nonhistory_input)
      else
        @prompt.set(@command_history[@command_history_index])
      end
      nil
    end

    def clear_prompt
      @prompt.clear
      @command_history_index = -1
      @nonhistory_input = ""
      nil
    end

    # -- Evaluation ---------------------------------------------------------

    # Runs the prompt's command (the console's Enter key).
    def eval_the_set_command
      command = @prompt.current_input_str.strip
      return nil if command.empty?
      @log_offset = 0
      @prompt.clear
      @command_history.unshift(command)
      @command_history.pop while @command_history.length > @max_history
      @command_history_index = -1
      @nonhistory_input = ""
      save_history
      if QUIT_COMMANDS.include?(command)
        $nox.request_quit if $nox
        return nil
      end
      if PUBLISH_PREFIXES.any? { |prefix| command.start_with?(prefix) }
        add_text "-> #{command}"
        add_text "* INFO: Publishing runs from a terminal, not from the console.\n" \
                 "Close the game, then run ~#{command}~ in the directory that holds the engine."
        return nil
      end
      if command.start_with?(":")
        return console_command(command[1..-1].to_s.strip.tr("-", "_"))
      end
      add_text "-> #{command}"
      @last_command = command
      begin
        result = NOX::ConsoleEvaluator.evaluate(command)
        print_result(command, result)
        result
      rescue Exception => e
        print_exception(e)
        nil
      end
    end

    def console_command(name)
      if !name.empty? && respond_to?(name)
        send(name)
      else
        add_text "* ERROR: The console has no command ~:#{name}~."
        nil
      end
    end

    def print_result(command, result)
      if result.nil?
        add_text "=> nil"
      elsif result == :console_silent_eval
        nil
      elsif command.include?("docs") && result.is_a?(String) && result.start_with?("* ")
        add_text "=>\n#{result}"
      elsif result.is_a?(NOX::OpenEntity) || result.is_a?(NOX::StrictEntity)
        # inspect, not to_s: a state that contains itself shows "#<cycle: top>"
        # markers rather than the references a save holds.
        add_text "=> #{result.inspect}"
      else
        add_text "=> #{result}"
      end
    end

    def print_exception(e)
      backtrace = e.backtrace || []
      first = backtrace.first.to_s
      if backtrace.empty? || first.include?("(eval)") || first.include?("(unknown)")
        add_text "* EXCEPTION: #{e.message}"
      else
        add_text "* EXCEPTION: #{e.message}\n#{backtrace.join("\n")}"
      end
    end

    # -- Log ----------------------------------------------------------------

    def add_text(obj, loglevel = -1)
      loglevel = loglevel.to_i
      loglevel = -1 if loglevel < -1
      loglevel = 5 if loglevel > 5
      text = obj.to_s
      loglevel = 2 if loglevel == -1 && text.start_with?("!c!")
      raw_lines = text.split("\n")
      raw_lines = [""] if raw_lines.empty?
      lines = []
      raw_lines.each { |line| wrap_line(line).each { |piece| lines << piece } }
      if lines == @last_added_lines && !@log.empty?
        @repeat_count = (@repeat_count || 1) + 1
        @log[-1] = "#{@log_last_line} (#{@repeat_count})"
        return nil
      end
      @last_added_lines = lines
      @repeat_count = 1
      # The colour marker "!c!<level>" leads a levelled line; text that
      # brings its own marker keeps it.
      prefix = loglevel >= 0 && !text.start_with?("!c!") ? "!c!#{loglevel}" : ""
      lines.each { |line| @log << "#{prefix}#{line}" }
      @log_last_line = @log.last
      @log.shift(@log.length - @max_log_lines) if @log.length > @max_log_lines
      nil
    end

    def clear_log
      @log = []
    end

    # Splits a line into pieces that fit the text width, at blanks where
    # possible.
    def wrap_line(line)
      limit = wrap_columns
      return [line] if line.length <= limit
      pieces = []
      rest = line
      while rest.length > limit
        cut = rest.rindex(" ", limit) || 0
        cut = limit if cut < limit / 2
        pieces << rest[0, cut]
        rest = rest[cut..-1]
        rest = rest[1..-1] if rest.start_with?(" ")
      end
      pieces << rest
      pieces
    end

    def wrap_columns
      width = ($args ? $args.grid.w : 1280) - MARGIN * 2
      columns = (width / char_width).to_i
      columns < 20 ? 20 : columns
    end

    # Average glyph width of the console font, measured once.
    def char_width
      @char_width ||= begin
        sample = "The quick brown fox jumps over the lazy dog 0123456789"
        width = text_width(sample, true) / sample.length
        width > 0 ? width : nil
      end
      @char_width || FALLBACK_CHAR_WIDTH
    end

    def text_width(text, measure = false)
      return text.to_s.length * char_width unless measure
      box = $nox && $nox.ffi_misc.respond_to?(:calcstringbox) ?
              $nox.ffi_misc.calcstringbox(text.to_s, @font_style.size_enum, @font_style.font) : nil
      box.is_a?(Array) ? box[0].to_f : 0.0
    end

    def line_height
      @line_pixels ||= begin
        box = $nox && $nox.ffi_misc.respond_to?(:calcstringbox) ?
                $nox.ffi_misc.calcstringbox("Mg", @font_style.size_enum, @font_style.font) : nil
        height = box.is_a?(Array) ? box[1].to_f : 0.0
        height > 0 ? height * @font_style.line_height : nil
      end
      @line_pixels || FALLBACK_LINE_HEIGHT
    end

    # The colour name of a stored log line and its text without marker.
    def line_color_and_text(line)
      if line.start_with?("!c!") && line.length >= 4
        level = line[3, 1].to_i
        level = -1 if line[3, 1] == "-"
        text = line[3, 1] == "-" ? line[5..-1].to_s : line[4..-1].to_s
        return [LEVEL_COLORS[level] || :text, text]
      end
      name = if line.start_with?("* ERROR") || line.start_with?("* EXCEPTION") || line.start_with?("* FATAL")
               :error
             elsif line.start_with?("* WARNING")
               :warn
             elsif line.start_with?("* INFO") || line.start_with?("** INFO")
               :header
             elsif line.start_with?("-> ")
               :code
             elsif line.start_with?("=> ") || line.start_with?("#")
               :comment
             else
               :text
             end
      [name, line]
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
      print "* TOAST: :#{id}\n"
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
        if toggle_key?(keyboard.key_down)
          $nox.notify! "Console is currently disabled (this message will not show up in a production build)." if $nox
        end
        toggle_key?(keyboard.key_up)
        return nil
      end
      greet
      render(args) if @ever_toggled && slide_progress > 0
      process_inputs(args)
      return nil unless @ever_toggled && slide_progress > 0 && @visible
      calc(args)
      @menu.tick(args) if @visible
      nil
    rescue Exception => e
      message = "#{e.message}\n* FATAL: The NOX::Console console threw an unhandled exception and has been reset. " \
                "You should report this exception (along with reproduction steps) to Marrowlark."
      print "#{message}\n"
      $nox.log_error message if $nox
      @disabled = true
      nil
    end

    # Whether a toggle key is in the key set, taking it out of the set when
    # one is (the keys are the console's, not the game's). Most ticks have no
    # key in the set at all, and asking that first is much cheaper than
    # asking for each toggle key.
    def toggle_key?(keys)
      return false if keys.empty?
      keys.any?(TOGGLE_KEYS)
    end

    def greet
      return if @greeted
      @greeted = true
      return if $nox && $nox.respond_to?(:cli_arguments) && $nox.cli_arguments.key?(:"no-tick")
      add_text GREETING
    end

    def process_inputs(args)
      inputs = args.inputs
      keyboard = inputs.keyboard
      if toggle_key?(keyboard.key_down)
        inputs.text.clear
        toggle
        keyboard.clear unless @visible
      end
      # The release of a toggle key belongs to the console as well.
      toggle_key?(keyboard.key_up)
      return nil unless @visible
      inputs.text.each { |text| @prompt.append(text) }
      inputs.text.clear
      scroll_with_wheel(inputs.mouse)
      handle_keys(keyboard)
      keyboard.key_down.clear
      keyboard.key_up.clear
      keyboard.key_held.clear
      nil
    end

    def scroll_with_wheel(mouse)
      wheel = mouse.wheel
      if wheel
        y = wheel.respond_to?(:y) ? wheel.y : (wheel.is_a?(Hash) ? wheel[:y] : 0)
        @scroll_inertia = y.to_f > 0 ? 1.0 : -1.0 if y.to_f != 0
      end
      @scroll_inertia = 0 if mouse.click
      return if @scroll_inertia == 0
      scroll_lines(@scroll_inertia > 0 ? 1 : -1)
      @scroll_inertia *= 0.7
      @scroll_inertia = 0 if @scroll_inertia.abs < 0.01
    end

    # Positive scrolls back into older lines.
    def scroll_lines(count)
      @log_offset += count
      @log_offset = 0 if @log_offset < 0
      @log_offset = @log.length if @log_offset > @log.length
      nil
    end

    def scroll_page(direction)
      scroll_lines(direction * visible_line_count)
    end

    # The first key of the console's list that is down acts.
    def handle_keys(keyboard)
      down = keyboard.key_down
      up = keyboard.key_up
      control = keyboard.key_held.control || down.control
      meta = keyboard.key_held.meta || down.meta
      if down.enter
        eval_the_set_command if slide_progress > 0.5
      elsif down.v && (control || meta)
        paste_clipboard
      elsif down.home
        @prompt.move_home
      elsif down.end
        @prompt.move_end
      elsif down.up
        history_back
      elsif down.down
        history_forward
      elsif down.left
        control ? @prompt.move_word_left : @prompt.move_cursor(-1)
      elsif down.right
        control ? @prompt.move_word_right : @prompt.move_cursor(1)
      elsif down.pageup || (up.b && control)
        scroll_page(1)
      elsif down.pagedown || (up.f && control)
        scroll_page(-1)
      elsif down.u && control
        scroll_lines(visible_line_count / 2)
      elsif down.d && control
        scroll_lines(-(visible_line_count / 2))
      elsif down.escape || (down.g && control)
        clear_prompt
      elsif down.backspace
        @prompt.backspace
      elsif down.delete
        @prompt.delete
      elsif down.tab
        complete_prompt
      end
      nil
    end

    def paste_clipboard
      return unless $nox && $nox.ffi_misc.respond_to?(:getclipboard)
      @prompt.append($nox.ffi_misc.getclipboard.to_s)
    end

    # Tab: the runtime's completion for the text before the cursor. One
    # suggestion completes; several complete their common start and are
    # listed in the log.
    def complete_prompt
      return unless $nox && $nox.respond_to?(:suggest_autocompletion)
      text = @prompt.current_input_str
      suggestions = $nox.suggest_autocompletion(index: @prompt.cursor_index, text: text) || []
      return if suggestions.empty?
      start = @prompt.cursor_index
      start -= 1 while start > 0 && NOX::Runtime::Autocomplete::IDENTIFIER_CHARACTERS.include?(text[start - 1])
      typed = text[start...@prompt.cursor_index].to_s
      dot = typed.rindex(".")
      prefix = dot ? typed[(dot + 1)..-1].to_s : typed
      common = suggestions.reduce do |a, b|
        length = 0
        length += 1 while length < a.length && length < b.length && a[length] == b[length]
        a[0, length]
      end
      @prompt.replace_before_cursor(prefix.length, common) if common.length >= prefix.length
      add_text suggestions.join("  ") if suggestions.length > 1
    end

    # Automatic hiding: toasts time out; an exception console closes once the
    # game runs again; a reload forgets the toasts.
    def calc(args)
      return nil unless @visible
      if @show_reason == :toast && @toast_until && Kernel.global_tick_count >= @toast_until
        hide
      elsif (@show_reason == :exception || @show_reason == :exception_on_load) && $nox && !$nox.paused?
        hide
      end
      forget_toasts if $nox && !$nox.files_reloaded.empty?
      nil
    end

    # -- Drawing ------------------------------------------------------------

    def panel_height(args)
      (args.grid.h * PANEL_SHARE).to_i
    end

    # The y of the panel's top edge: above the screen when hidden, sliding
    # down by the panel's height.
    def panel_top(args)
      args.grid.h + panel_height(args) - panel_height(args) * slide_progress
    end

    def visible_line_count
      height = $args ? panel_height($args) : 432
      count = ((height - Menu::BUTTON_HEIGHT - MARGIN * 3 - line_height * 1.5) / line_height).to_i
      count < 1 ? 1 : count
    end

    def render(args)
      progress = slide_progress
      reserved = args.outputs.reserved
      height = panel_height(args)
      top = panel_top(args)
      bottom = top - height
      width = args.grid.w
      alpha = (255 * progress).to_i
      background = @colors[:background]
      reserved << { x: 0, y: bottom, w: width, h: height, r: background.r, g: background.g,
                    b: background.b, a: 235, primitive_marker: :solid }
      reserved << { x: 0, y: bottom, w: width, h: 2, r: 94, g: 170, b: 248, a: 255,
                    primitive_marker: :solid }
      if logo_available?
        reserved << { x: 20, y: top - 120, w: 100, h: 100, path: @logo, a: (80 * progress).to_i,
                      primitive_marker: :sprite }
      end
      render_log(reserved, bottom, top, alpha)
      render_prompt(reserved, bottom, width, alpha)
      @menu.render(args, alpha)
    end

    def logo_available?
      if @logo_available.nil?
        @logo_available = $nox && $nox.ffi_file.respond_to?(:stat) ? !!$nox.ffi_file.stat(@logo) : false
      end
      @logo_available
    end

    def label(x, y, text, color_name, alpha)
      color = @colors[color_name] || @colors[:text]
      { x: x, y: y, text: text, size_enum: @font_style.size_enum, font: @font_style.font,
        r: color.r, g: color.g, b: color.b, a: alpha, primitive_marker: :label }
    end

    def render_log(reserved, bottom, top, alpha)
      count = visible_line_count
      last = @log.length - @log_offset
      first = last - count
      first = 0 if first < 0
      lines = @log[first...last] || []
      y = bottom + MARGIN * 2 + line_height * 2
      lines.reverse.each do |line|
        name, text = line_color_and_text(line)
        reserved << label(MARGIN, y + line_height, text, name, alpha)
        y += line_height
      end
      return if @log_offset == 0
      reserved << label(MARGIN, top - Menu::BUTTON_HEIGHT - MARGIN,
                        "(scrolled back #{@log_offset} lines; Page Down or the wheel returns)", :spam, alpha)
    end

    def render_prompt(reserved, bottom, width, alpha)
      y = bottom + MARGIN
      height = line_height * 1.4
      reserved << { x: MARGIN / 2, y: y, w: width - MARGIN, h: height, r: 30, g: 34, b: 46, a: alpha,
                    primitive_marker: :solid }
      text = "> #{@prompt.current_input_str}"
      reserved << label(MARGIN, y + height - (height - line_height) / 2, text, :text, alpha)
      return unless (Kernel.global_tick_count / 30).even?
      before = "> #{@prompt.current_input_str[0, @prompt.cursor_index]}"
      cursor_x = MARGIN + text_width(before)
      reserved << { x: cursor_x, y: y + 4, w: 2, h: height - 8, r: 94, g: 170, b: 248, a: alpha,
                    primitive_marker: :solid }
    end
  end
end
