# NOX::Notify: the bottom-of-screen notification bar. A message is shown for
# a number of ticks while the console is hidden, fading in and out over 15
# ticks each, drawn into the reserved outputs. Simulation thread.
module NOX
  module Notify
    NOTIFICATION_FADE_TICKS = 15

    def notify!(message, duration = 300)
      return nil if @production
      return nil if message == @notification_message
      show_notification(message, duration)
    end

    def notify(message, duration = 300)
      notify!(message, duration)
    end

    def notify_extended!(message:, duration: 300, env: :dev, overwrite: false)
      return nil if @production && env != :prod
      return nil if message == @notification_message && !overwrite
      show_notification(message, duration)
    end

    CONSOLE_HINT = "Open the Marrowlark Console by pressing [`] [~] [²] [^] [º] or [§]."

    # A message logged once per process (by id), framed by blank lines with
    # its id; the first time also points at the console with a notification,
    # except while a recording or replay is being made from the command line
    # (a notification there would change what the session shows).
    def log_once(id, message = nil)
      $log_once_ids ||= {}
      return nil if $log_once_ids[id]
      $log_once_ids[id] = true
      log_info "\n#{message.nil? ? id : message}\n\n[Message ID: #{id}]\n"
      arguments = respond_to?(:cli_arguments) ? cli_arguments : {}
      unless arguments.key?(:replay) || arguments.key?(:record)
        notify "#{CONSOLE_HINT} [Message ID: #{id}]."
      end
      nil
    end

    # Just the logo, for a second: something was reloaded.
    def notify_subdued!
      notify_extended!(message: "", duration: 60, overwrite: true)
    end

    def show_notification(message, duration)
      @notification_message = message
      @notification_duration = duration
      @global_notification_at = Kernel.global_tick_count
      text = message.to_s
      @console.add_text("* NOTIFY: #{text}") unless text.strip.empty?
      nil
    end

    def notification_message
      @notification_message
    end

    def tick_notification
      return nil if @notification_message.nil?
      if @console.visible?
        @notification_message = nil
        return nil
      end
      elapsed = Kernel.global_tick_count - @global_notification_at
      return nil if elapsed < 0
      if elapsed >= @notification_duration
        @notification_message = nil
        return nil
      end
      alpha = notification_alpha(elapsed, @notification_duration)
      grid = @args.grid
      left = grid.left
      bottom = grid.bottom
      reserved = @args.outputs.reserved
      reserved << { x: left, y: bottom, w: @logical_width, h: 40, r: 0, g: 0, b: 0, a: alpha,
                    primitive_marker: :solid }
      reserved << { x: left + 60, y: bottom + 30, text: @notification_message.to_s,
                    r: 255, g: 255, b: 255, a: alpha, primitive_marker: :label }
      reserved << { x: left + 10, y: bottom, w: 40, h: 40, path: "console-logo.png", a: alpha,
                    primitive_marker: :sprite }
      nil
    end

    def notification_alpha(elapsed, duration)
      ticks = [elapsed, duration - elapsed, NOTIFICATION_FADE_TICKS].min
      ticks = 0 if ticks < 0
      255 * ticks / NOTIFICATION_FADE_TICKS
    end
  end
end
