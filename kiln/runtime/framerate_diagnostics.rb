# NOX::Runtime::FramerateDiagnostics: a text report of what the last frames
# cost, for the console (`$nox.framerate_diagnostics`). Simulation thread.
module NOX
  class Runtime
    module FramerateDiagnostics
      # Asks the next frame-rate check to log the report.
      def framerate_diagnostics_request!
        @framerate_diagnostics_requested = true
      end

      def framerate_diagnostics
        outputs = @args.outputs
        lines = []
        lines << "* INFO: Framerate Diagnostics"
        lines << "** Simulation fps: #{@current_framerate_calc}"
        lines << "** Render fps: #{@current_framerate_render}"
        lines << "** Average simulation rate: #{current_framerate}"
        lines << "** Simulation speed: #{@simulation_speed}, slow motion factor: #{@slowmo_factor}"
        lines << "** Outputs pushed last tick: #{$perf_counter_outputs_push_count}"
        lines << "** Array primitives last tick: #{$perf_counter_primitive_is_array}"
        lines << "** Render targets last tick: #{@args.passes.length - 1}" unless @args.passes.empty?
        [:solids, :sprites, :labels, :lines, :borders, :primitives].each do |name|
          count = outputs.send(name).length
          static_count = outputs.send(:"static_#{name}").length
          lines << "** #{name}: #{count}, static_#{name}: #{static_count}"
        end
        if $perf_counter_primitive_is_array && $perf_counter_primitive_is_array > 0
          lines << "** Array primitives are slower than Hashes: consider Hashes for primitives."
        end
        lines.join("\n")
      end
    end
  end
end
