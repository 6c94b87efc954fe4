# NOX::Args: the one `args` object passed to the game's tick. It holds the
# game state, the input model, the main outputs and this tick's render
# targets and pixel arrays, the audio table and the helpers games reach
# through args (grid, layout, geometry, easing, fn). The runtime creates it
# once and clears its per-tick parts around every tick.
# Simulation thread only.

# Raised by publishing wizards with console text to show.
class WizardException < Exception
  attr_accessor :console_primitives

  def initialize(*console_primitives)
    @console_primitives = console_primitives
    super(console_primitives.map { |p| p.to_s }.join("\n"))
  end
end

# Base of the publishing wizards (defined with the developer extras).
class Wizard
  def steps
    []
  end

  def help
    "#{self.class} has no help text."
  end
end

module NOX
  # args.wizards: the publishing wizards, created on first use.
  class Wizards
    def ios
      @ios ||= Object.const_defined?(:IOSWizard) ? Object.const_get(:IOSWizard).new : nil
    end

    def serialize
      { ios: !@ios.nil? }
    end
  end

  class Args
    include NOX::ArgsDeprecated
    include NOX::Serialize

    attr_accessor :inputs, :outputs, :cvars, :audio, :passes, :state, :temp_state, :runtime,
                  :recording, :grid, :geometry, :fn, :wizards, :layout, :easing, :string, :events,
                  :render_targets, :pixel_arrays, :render_targets_render_at, :all_tests

    RENDER_TARGET_BACKGROUND = [255, 255, 255, 0].freeze

    def initialize(runtime, recording)
      @runtime = runtime
      @recording = recording
      @inputs = NOX::Inputs.new
      @outputs = NOX::Outputs.new(args: self)
      @cvars = {}
      @audio = {}
      @passes = []
      @state = NOX::OpenEntity.new
      @state.tick_count = -1
      @temp_state = NOX::OpenEntity.new
      @grid = NOX::Grid.new(runtime)
      @geometry = NOX.const_defined?(:Geometry) ? NOX::Geometry : nil
      @fn = NOX::Fn
      @wizards = NOX::Wizards.new
      portrait = runtime.respond_to?(:orientation) && runtime.orientation == :portrait
      @layout = portrait ? NOX::Layout.new(@grid.w, @grid.h, 9, 16, :portrait) :
                           NOX::Layout.new(@grid.w, @grid.h, 16, 9, :landscape)
      @easing = NOX.const_defined?(:Easing) ? NOX::Easing : nil
      @string = String
      @events = { resize_occurred: false }
      @render_targets = {}
      @pixel_arrays = {}
      @render_targets_render_at = {}
      @all_tests = []
    end

    def nox
      @runtime
    end

    def nox=(value)
      @runtime = value
    end

    def tick_count
      @state.tick_count
    end

    def tick_count=(value)
      @state.tick_count = value
    end

    def solids
      @outputs.solids
    end

    def static_solids
      @outputs.static_solids
    end

    def sprites
      @outputs.sprites
    end

    def static_sprites
      @outputs.static_sprites
    end

    def labels
      @outputs.labels
    end

    def static_labels
      @outputs.static_labels
    end

    def lines
      @outputs.lines
    end

    def static_lines
      @outputs.static_lines
    end

    def borders
      @outputs.borders
    end

    def static_borders
      @outputs.static_borders
    end

    def primitives
      @outputs.primitives
    end

    def static_primitives
      @outputs.static_primitives
    end

    def keyboard
      @inputs.keyboard
    end

    def mouse
      @inputs.mouse
    end

    def controller_one
      @inputs.controller_one
    end

    def controller_two
      @inputs.controller_two
    end

    def controller_three
      @inputs.controller_three
    end

    def controller_four
      @inputs.controller_four
    end

    # The point of this tick's mouse click, or nil.
    def click
      @inputs.mouse.click
    end

    def click_at
      point = click
      point.nil? ? nil : point.created_at
    end

    # This tick's render target `name` (created on first use and added to the
    # passes, in creation order, ahead of the main outputs).
    def render_target(name)
      key = name.to_s
      target = @render_targets[key]
      return target if target
      target = NOX::Outputs.new(args: self, target: name, background_color_override: RENDER_TARGET_BACKGROUND)
      @render_targets[key] = target
      @passes << target
      target
    end

    # This tick's pixel array `name` (created on first use).
    def pixel_array(name)
      key = name.to_s
      @pixel_arrays[key] ||= NOX::PixelArray.new
    end

    # Before every tick: reset the main outputs and every pass of the
    # previous tick (size and target forgotten, non-static collections
    # emptied unless the picture must be kept, reserved always emptied), then
    # drop the passes, render targets and pixel arrays.
    def clear_draw_passes(clear_non_static = true)
      __clear_pass__(@outputs, clear_non_static)
      @passes.each { |pass| __clear_pass__(pass, clear_non_static) unless pass.equal?(@outputs) }
      @passes.clear
      @render_targets.clear
      @pixel_arrays.clear
      self
    end

    def __clear_pass__(pass, clear_non_static)
      pass.target = nil
      pass.width = nil
      pass.height = nil
      pass.clear_non_static if clear_non_static
      pass.clear_reserved
    end

    # Part of a runtime reset: the state's tick count follows the kernel's,
    # every output is emptied (static ones too), and the audio table and the
    # render-target bookkeeping are cleared.
    def reset
      @state.tick_count = Kernel.tick_count
      @outputs.clear
      @render_targets.each_value { |target| target.clear }
      @audio.clear
      @render_targets_render_at.clear
      self
    end

    def serialize
      {
        state: @state.serialize,
        temp_state: @temp_state.serialize,
        inputs: @inputs.serialize,
        passes: @passes.map { |pass| pass.serialize },
        outputs: @outputs.serialize,
        grid: @grid.serialize,
      }
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    def autocomplete_methods
      [:inputs, :outputs, :nox, :state, :geometry, :audio, :grid, :layout, :fn]
    end
  end
end
