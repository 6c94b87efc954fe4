# The console's input line: the text typed so far and the cursor position,
# with the editing moves of the console's keys (characters, words, line
# ends, deletion on either side of the cursor). Simulation thread.
module NOX
  class Console
    class Prompt
      WORD_SEPARATORS = " .,:;()[]{}=+-*/<>|&!?\"'"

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

      def empty?
        @current_input_str.empty?
      end

      # Inserts typed text at the cursor (line ends become blanks: the
      # prompt is one line).
      def append(text)
        text = text.to_s.gsub("\r", "").gsub("\n", " ")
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

      def delete
        return if @cursor_index >= @current_input_str.length
        @current_input_str = @current_input_str[0, @cursor_index] + (@current_input_str[(@cursor_index + 1)..-1] || "")
      end

      def move_cursor(offset)
        @cursor_index += offset
        @cursor_index = 0 if @cursor_index < 0
        @cursor_index = @current_input_str.length if @cursor_index > @current_input_str.length
      end

      def move_home
        @cursor_index = 0
      end

      def move_end
        @cursor_index = @current_input_str.length
      end

      # To the start of the word before the cursor.
      def move_word_left
        index = @cursor_index
        index -= 1 while index > 0 && separator?(@current_input_str[index - 1])
        index -= 1 while index > 0 && !separator?(@current_input_str[index - 1])
        @cursor_index = index
      end

      # To the end of the word after the cursor.
      def move_word_right
        index = @cursor_index
        length = @current_input_str.length
        index += 1 while index < length && separator?(@current_input_str[index])
        index += 1 while index < length && !separator?(@current_input_str[index])
        @cursor_index = index
      end

      # Replaces the `length` characters before the cursor with `text`.
      def replace_before_cursor(length, text)
        length = @cursor_index if length > @cursor_index
        before = @current_input_str[0, @cursor_index - length] || ""
        after = @current_input_str[@cursor_index..-1] || ""
        @current_input_str = before + text + after
        @cursor_index = before.length + text.length
      end

      def to_s
        @current_input_str
      end

      private

      def separator?(character)
        WORD_SEPARATORS.include?(character)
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
