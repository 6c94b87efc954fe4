# NOX::Fn (args.fn): small functional helpers for game code that composes
# values (folds over numbers and booleans, safe per-element dispatch).
module NOX
  module Fn
    class << self
      def and(*values)
        values.all? { |v| v }
      end

      def or(*values)
        values.any? { |v| v }
      end

      def eq?(a, b)
        a == b
      end

      def add(*values)
        values.compact.inject(0) { |sum, v| sum + v }
      end

      def sub(first, *rest)
        rest.compact.inject(first) { |acc, v| acc - v }
      end

      def mul(*values)
        values.compact.inject(1) { |acc, v| acc * v }
      end

      def div(first, *rest)
        rest.compact.inject(first) { |acc, v| acc.fdiv(v) }
      end

      def idiv(first, *rest)
        rest.compact.inject(first) { |acc, v| acc.idiv(v) }
      end

      def gt?(a, b)
        a > b
      end

      def lt?(a, b)
        a < b
      end

      # receiver.send(method, e) for every element; nil does nothing.
      def each_send(array, receiver, method)
        return nil if array.nil?
        array.each { |e| receiver.__send__(method, e) }
        nil
      end

      # The first non-nil value.
      def coalesce(*values)
        values.each { |v| return v unless v.nil? }
        nil
      end
    end
  end
end
