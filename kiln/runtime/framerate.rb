# NOX::Runtime::Framerate: the frame-rate check that runs after every game
# tick. It keeps a running average of the simulation's rate over wall-clock
# seconds and warns once when it stays below the threshold. Simulation
# thread only.
module NOX
  class Runtime
    module Framerate
      def framerate_init
        @previous_framerate = 60
        @last_framerate = 60
        framerate_reset
      end

      def framerate_reset
        @tick_speed_sum = 0
        @tick_speed_count = 0
        @tick_time = nil
      end

      # Whole seconds of the engine's millisecond clock (the argument of the
      # last __sdl_tick__). Reading it allocates nothing, unlike a Time.
      def framerate_clock_seconds
        (@sdl_tick || 0) / 1000
      end

      # Simulation steps per wall-clock second over the current window; 60
      # whenever there is not enough data or the value makes no sense.
      def current_framerate
        return 60 if @tick_speed_sum.nil? || @tick_speed_sum == 0
        rate = @tick_speed_count.to_f / @tick_speed_sum
        return 60 if rate.nan? || rate.infinite?
        return 60 if rate > 58
        rate
      rescue Exception
        60
      end

      def framerate_below_threshold?
        rate = current_framerate
        rate < @last_framerate && rate < 40 && rate < @previous_framerate &&
          Kernel.tick_count > 600
      end

      def tick_framerate
        if @framerate_diagnostics_requested
          @framerate_diagnostics_requested = false
          log_info "=" * 32
          log_info framerate_diagnostics if @args.inputs.keyboard.has_focus
        end
        if @paused
          framerate_reset
          return nil
        end
        now = framerate_clock_seconds
        @tick_time ||= now
        @tick_speed_sum += now - @tick_time
        @tick_time = now
        @tick_speed_count += 1
        if @tick_speed_count > 120
          if framerate_below_threshold?
            @previous_framerate = current_framerate.floor
            unless @console.visible? || @recording.is_replaying?
              log_info "* WARNING:\nYour average framerate dropped below 60 fps for two seconds.\n" \
                       "The average framerate was #{current_framerate.floor}. Open the Console and\n" \
                       "run ~$nox.framerate_diagnostics~ to see what the frame spends its time on."
            end
          end
          @last_framerate = current_framerate.floor
        end
        nil
      end
    end
  end
end
