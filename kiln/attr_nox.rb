# AttrNOX: gives a game class `args` and the shortcuts into it (`state`,
# `outputs`, `inputs`, `grid`, `nox`...). A class opts in with `attr_nox`
# (or by including the module) and assigns `args` each tick.
module AttrNOX
  attr_accessor :args

  def nox
    @args.nox
  end

  def state
    @args.state
  end

  def temp_state
    @args.temp_state
  end

  def outputs
    @args.outputs
  end

  def inputs
    @args.inputs
  end

  def grid
    @args.grid
  end

  def geometry
    @args.geometry
  end

  def layout
    @args.layout
  end

  def audio
    @args.audio
  end

  def events
    @args.events
  end

  def easing
    @args.easing
  end

  def cvars
    @args.cvars
  end
end

class Object
  def self.attr_nox
    include AttrNOX
  end
end
