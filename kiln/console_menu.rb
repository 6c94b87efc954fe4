# The console's row of buttons along the top of its panel: close, scroll,
# reset, record or stop recording, replay, documentation and framerate
# diagnostics, followed by the custom buttons games and tools add (a label
# and a block). A click on a button calls its action. Simulation thread.
module NOX
  class Console
    class Menu
      BUTTON_HEIGHT = 26
      BUTTON_GAP = 6
      BUTTON_PADDING = 12

      attr_reader :console, :buttons, :rects

      def initialize(console)
        @console = console
        @buttons = []
        @rects = []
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

      # The built-in buttons, then the custom ones. Labels follow the state
      # (record becomes stop while recording).
      def all_buttons
        recording = $recording
        recording_now = recording && recording.is_recording?
        built_in = [
          { id: :close, label: "close", action: -> { @console.hide } },
          { id: :scroll_up, label: "page up", action: -> { @console.scroll_page(1) } },
          { id: :scroll_down, label: "page down", action: -> { @console.scroll_page(-1) } },
          { id: :reset, label: "reset game", action: -> { $nox.reset if $nox } },
          if recording_now
            { id: :record, label: "stop recording", action: -> { $recording.stop("replay.txt") } }
          else
            { id: :record, label: "record", action: -> { $nox.start_recording(100) } }
          end,
          { id: :replay, label: "replay", action: -> { $nox.start_replay("replay.txt", speed: 1) } },
          { id: :docs, label: "docs", action: -> { @console.set_command("docs") } },
          { id: :framerate, label: "fps", action: -> { @console.set_command("$nox.framerate_diagnostics") } },
        ]
        built_in + @buttons
      end

      def press(id)
        button = all_buttons.find { |b| b[:id] == id }
        return false unless button
        button[:action].call if button[:action]
        true
      end

      # Lays the buttons out right to left from the panel's top right corner
      # and answers a click on one of them.
      def tick(args)
        layout(args)
        click = args.inputs.mouse.click
        return nil unless click
        index = @rects.index { |rect| inside?(click, rect) }
        return nil unless index
        action = @layout_buttons[index][:action]
        action.call if action
        nil
      end

      def layout(args)
        font = @console.font_style
        right = args.grid.w - BUTTON_GAP
        top = @console.panel_top(args) - BUTTON_GAP
        @layout_buttons = all_buttons
        @rects = @layout_buttons.reverse.map do |button|
          width = @console.text_width(button[:label]) + BUTTON_PADDING * 2
          rect = { x: right - width, y: top - BUTTON_HEIGHT, w: width, h: BUTTON_HEIGHT }
          right -= width + BUTTON_GAP
          rect
        end.reverse
        nil
      end

      def render(args, alpha)
        layout(args)
        mouse = args.inputs.mouse
        @rects.each_with_index do |rect, index|
          hover = inside?(mouse, rect)
          shade = hover ? 70 : 40
          args.outputs.reserved << rect.merge(r: shade, g: shade, b: shade + 15, a: alpha,
                                              primitive_marker: :solid)
          args.outputs.reserved << rect.merge(r: 94, g: 170, b: 248, a: alpha * 0.6,
                                              primitive_marker: :border)
          args.outputs.reserved << { x: rect[:x] + rect[:w] / 2, y: rect[:y] + rect[:h] / 2,
                                     text: @layout_buttons[index][:label],
                                     size_enum: @console.font_style.size_enum,
                                     font: @console.font_style.font,
                                     alignment_enum: 1, vertical_alignment_enum: 1,
                                     r: 255, g: 255, b: 255, a: alpha,
                                     primitive_marker: :label }
        end
        nil
      end

      private

      def inside?(point, rect)
        return false if point.nil?
        x = point.x
        y = point.y
        x >= rect[:x] && x <= rect[:x] + rect[:w] && y >= rect[:y] && y <= rect[:y] + rect[:h]
      end
    end
  end
end
