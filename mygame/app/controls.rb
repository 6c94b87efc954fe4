# Controls: one place that turns the keyboard, the mouse and the first game
# controller into what the game needs (a direction, "start", "pause").
#
#   args.inputs.keyboard.key_down.enter   true only on the tick it was pressed
#   args.inputs.keyboard.key_held.up      true while held
#   args.inputs.left / right / up / down  arrows or WASD (or the controller)
#   args.inputs.mouse.x, .y, .click       canvas coordinates, y grows upward
#   args.inputs.controller_one            buttons (key_down.a) and sticks
module Controls
  STICK_DEAD_ZONE = 0.25

  # The direction to fly in: { x:, y: } with each part between -1 and 1.
  def self.direction(args)
    inputs = args.inputs
    pad = inputs.controller_one
    x = inputs.left_right
    y = inputs.up_down
    x = -1 if pad.key_held.directional_left
    x = 1 if pad.key_held.directional_right
    y = 1 if pad.key_held.directional_up
    y = -1 if pad.key_held.directional_down
    # The analog stick, in steps of a quarter.
    x = pad.left_analog_x_perc if pad.left_analog_x_perc.abs >= STICK_DEAD_ZONE
    y = pad.left_analog_y_perc if pad.left_analog_y_perc.abs >= STICK_DEAD_ZONE
    { x: x, y: y }
  end

  # The mouse steers while its left button is held: the point to fly to.
  def self.mouse_target(args)
    mouse = args.inputs.mouse
    return nil unless mouse.button_left
    { x: mouse.x, y: mouse.y }
  end

  # Enter, space, a mouse click, or A / Start on the controller.
  def self.start_pressed?(args)
    keys = args.inputs.keyboard.key_down
    pad = args.inputs.controller_one.key_down
    keys.enter || keys.space || args.inputs.mouse.click || pad.a || pad.start
  end

  # Which device pressed start (for the log).
  def self.start_device(args)
    keys = args.inputs.keyboard.key_down
    return "keyboard" if keys.enter || keys.space
    return "mouse" if args.inputs.mouse.click
    "controller"
  end

  def self.pause_pressed?(args)
    args.inputs.keyboard.key_down.p || args.inputs.controller_one.key_down.start
  end

  def self.mute_pressed?(args)
    args.inputs.keyboard.key_down.m || args.inputs.controller_one.key_down.select
  end
end
