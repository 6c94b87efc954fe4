# The console's row of buttons. Games and tools can add custom buttons
# (a label and a block); the console calls a button's block when it is
# clicked. Drawing the row belongs to the console's renderer.
module NOX
  class Console
    class Menu
      attr_reader :console, :buttons

      def initialize(console)
        @console = console
        @buttons = []
      end

      def add_button(id, label, &block)
        @buttons.reject! { |button| button[:id] == id }
        @buttons << { id: id, label: label.to_s, action: block }
        nil
      end

      def remove_button(id)
        @buttons.reject! { |button| button[:id] == id }
        nil
      end

      def press(id)
        button = @buttons.find { |b| b[:id] == id }
        return false unless button
        button[:action].call if button[:action]
        true
      end

      def tick(args)
        nil
      end
    end
  end
end
