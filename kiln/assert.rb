# NOX::Assert: the assertions a test method receives as its second
# argument. A failed assertion raises NOX::Assert::Failure with a message
# that shows what was expected and what came.
module NOX
  class Assert
    class Failure < StandardError
    end

    attr_reader :assertion_count

    def initialize
      @assertion_count = 0
    end

    def assertion_performed?
      @assertion_count > 0
    end

    def true!(value, message = nil)
      @assertion_count += 1
      return true if value
      fail_with "expected a truthy value, got #{value.inspect}.", message
    end

    def false!(value, message = nil)
      @assertion_count += 1
      return true unless value
      fail_with "expected a falsey value, got #{value.inspect}.", message
    end

    def equal!(actual, expected, message = nil)
      @assertion_count += 1
      return true if actual == expected
      fail_with "expected\n  #{expected.inspect}\nbut got\n  #{actual.inspect}", message
    end

    def not_equal!(actual, expected, message = nil)
      @assertion_count += 1
      return true if actual != expected
      fail_with "expected a value different from\n  #{expected.inspect}\nbut got it.", message
    end

    def fail_with(text, message)
      text = "#{text}\n#{message}" if message
      raise Failure, text
    end
  end
end
