# NOX::Runtime::Autocomplete: completion suggestions for the console prompt
# and the development server. Given the text and the cursor index, it finds
# the expression before the cursor, evaluates its receiver when that is
# safe (a global, a constant or a chain of plain method names), and lists
# the receiver's methods that start with the typed prefix. Simulation thread.
module NOX
  class Runtime
    module Autocomplete
      IDENTIFIER_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$@.:?!"

      def suggest_autocompletion(index:, text:)
        text = text.to_s
        index = text.length if index.nil? || index > text.length
        start = index
        start -= 1 while start > 0 && IDENTIFIER_CHARACTERS.include?(text[start - 1])
        expression = text[start...index]
        return [] if expression.nil? || expression.empty?
        dot = expression.rindex(".")
        if dot.nil?
          prefix = expression
          candidates = global_variables.map(&:to_s) + Object.constants.map(&:to_s) +
                       Object.instance_methods(false).map(&:to_s)
        else
          receiver_text = expression[0...dot]
          prefix = expression[(dot + 1)..-1] || ""
          receiver = autocomplete_receiver(receiver_text)
          return [] if receiver.equal?(AUTOCOMPLETE_UNKNOWN)
          candidates = receiver.methods.map(&:to_s)
          if receiver.respond_to?(:autocomplete_methods)
            candidates = receiver.autocomplete_methods.map(&:to_s) + candidates
          end
        end
        candidates.select { |name| name.start_with?(prefix) && !name.start_with?("__") }
                  .uniq.sort
      end

      AUTOCOMPLETE_UNKNOWN = Object.new

      # Evaluates only side-effect-free chains: "$args.state", "NOX::Geometry".
      def autocomplete_receiver(receiver_text)
        parts = receiver_text.split(".")
        first = parts.shift
        value = if first.start_with?("$")
                  eval(first)
                elsif first == "args"
                  @args
                elsif first[0] && first[0] >= "A" && first[0] <= "Z"
                  first.split("::").inject(Object) { |scope, name| scope.const_get(name) }
                else
                  return AUTOCOMPLETE_UNKNOWN
                end
        parts.each do |name|
          return AUTOCOMPLETE_UNKNOWN if name.end_with?("!") || name.end_with?("=")
          return AUTOCOMPLETE_UNKNOWN unless value.respond_to?(name)
          method = value.method(name) rescue nil
          return AUTOCOMPLETE_UNKNOWN if method && method.arity > 0
          value = value.send(name)
        end
        value
      rescue Exception
        AUTOCOMPLETE_UNKNOWN
      end
    end
  end
end
