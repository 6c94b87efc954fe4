# The console's input line: the text typed so far and the cursor position.
module NOX
  class Console
    class Prompt
      attr_accessor :current_input_str, :cursor_index

      def initialize
        clear
      end

      def clear
        @current_input_str = ""
        @cursor_index = 0
      end

      def set(text)
        @current_input_str = text.to_s
        @cursor_index = @current_input_str.length
      end

      # Inserts typed text at the cursor.
      def append(text)
        text = text.to_s
        before = @current_input_str[0, @cursor_index] || ""
        after = @current_input_str[@cursor_index..-1] || ""
        @current_input_str = before + text + after
        @cursor_index += text.length
      end

      def backspace
        return if @cursor_index == 0
        @current_input_str = @current_input_str[0, @cursor_index - 1] + (@current_input_str[@cursor_index..-1] || "")
        @cursor_index -= 1
      end

      def move_cursor(offset)
        @cursor_index += offset
        @cursor_index = 0 if @cursor_index < 0
        @cursor_index = @current_input_str.length if @cursor_index > @current_input_str.length
      end

      def to_s
        @current_input_str
      end
    end
  end
end

# Older names of console methods.
module ConsoleDeprecated
  def set_command_with_history_silent(command, histories, show_reason = nil)
    set_command_extended(command: command, histories: histories, show_reason: show_reason)
  end
end
