# String extensions used by the console, the layer's messages and games:
# wrapping text to a width, stripping the light markup of script messages,
# quoting and indenting.
class String
  # Splits the text into lines no longer than `max_characters`, breaking at
  # blanks where possible; existing newlines are kept.
  def wrapped_lines(max_characters)
    return [self] if max_characters <= 0
    result = []
    split("\n", -1).each do |line|
      if line.length <= max_characters
        result << line
        next
      end
      current = ""
      line.split(" ").each do |word|
        while word.length > max_characters
          result << current unless current.empty?
          current = ""
          result << word[0, max_characters]
          word = word[max_characters..-1]
        end
        candidate = current.empty? ? word : "#{current} #{word}"
        if candidate.length > max_characters
          result << current
          current = word
        else
          current = candidate
        end
      end
      result << current unless current.empty?
    end
    result
  end

  def self.wrapped_lines(string, max_characters)
    string.to_s.wrapped_lines(max_characters)
  end

  # The text without the tildes that mark code in the layer's messages.
  def without_markup
    delete("~")
  end

  def quote
    "\"#{self}\""
  end

  def multiline?
    include?("\n")
  end

  def without_ending_newline
    end_with?("\n") ? self[0, length - 1] : self
  end

  # Every non-empty line prefixed with `amount` copies of `char`.
  def indent_lines(amount, char = " ")
    prefix = char * amount
    split("\n", -1).map { |line| line.empty? ? line : "#{prefix}#{line}" }.join("\n")
  end
end
