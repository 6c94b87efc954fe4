// The Ruby methods the engine calls, each named once. Every call from C++ into
// Ruby by method name goes through a symbol of this list (interned once per
// interpreter by the symbol cache, see symbol_cache.h), so a method renamed in
// the script layer is found by the test that asks the script layer for each of
// them, not by a game failing at run time.
//
// X(id, "ruby name", "class or module that defines it")
// The third column names where the script layer (or Ruby itself) defines the
// method; "" marks methods the engine calls only when the receiver responds
// to them: a game's draw_override, a runtime that walks its passes itself
// (primitives).
#pragma once

// Each entry X(id, ruby name, owner) is expanded by whatever macro the includer passes as X. The
// id is the C++ name, for example script_symbols(mrb).current_fps, and it must be a valid
// identifier. That is why the Ruby names with ?, ! or operators get ids such as quit_requested,
// mark_and_id_bang, push for "<<" and hash_store for "[]=". Two ids may share one Ruby name, as
// primitives and pass_primitives do. Every line except the last ends in a backslash, and the notes
// inside use block comments, because a line comment would swallow the continuation. A new entry
// placed after new_instance needs a backslash added to that line.
#define MARROWLARK_RUBY_METHODS(X)                                                        \
  /* The runtime object: one tick, the frame's bookkeeping, shutdown. */                  \
  X(sdl_tick, "__sdl_tick__", "NOXRuntime")                                                \
  X(current_fps, "current_fps", "NOXRuntime")                                              \
  X(left_controller_position, "left_controller_position", "NOXRuntime")                    \
  X(right_controller_position, "right_controller_position", "NOXRuntime")                  \
  X(headset_position, "headset_position", "NOXRuntime")                                    \
  X(device_and_render_sizes, "device_and_render_sizes", "NOXRuntime")                      \
  X(set_resize_occurred, "set_resize_occurred", "NOXRuntime")                              \
  X(reload_complete, "reload_complete", "NOXRuntime")                                      \
  X(quit_requested, "quit_requested?", "NOXRuntime")                                       \
  X(quit, "quit!", "NOXRuntime")                                                           \
  X(exit_status, "exit_status", "NOXRuntime")                                              \
  X(get_texture_atlas, "get_texture_atlas", "NOXRuntime")                                  \
  X(new_log_entry, "new_log_entry", "NOXRuntime")                                          \
  /* The runtime object: hot reload. */                                                   \
  X(load_failed, "__load_failed__", "NOXRuntime")                                          \
  X(get_ruby_reload_list, "get_ruby_reload_list", "NOXRuntime")                            \
  /* The runtime object: input events. */                                                 \
  X(key_down_raw, "key_down_raw", "NOXRuntime")                                            \
  X(key_up_raw, "key_up_raw", "NOXRuntime")                                                \
  X(textinput, "textinput", "NOXRuntime")                                                  \
  X(mouse_move_relative, "mouse_move_relative", "NOXRuntime")                              \
  X(mouse_move, "mouse_move", "NOXRuntime")                                                \
  X(mouse_button_pressed, "mouse_button_pressed", "NOXRuntime")                            \
  X(mouse_button_up, "mouse_button_up", "NOXRuntime")                                      \
  X(mouse_wheel, "mouse_wheel", "NOXRuntime")                                              \
  X(finger_down, "finger_down", "NOXRuntime")                                              \
  X(finger_move, "finger_move", "NOXRuntime")                                              \
  X(finger_up, "finger_up", "NOXRuntime")                                                  \
  X(window_mouse_focus_changed, "window_mouse_focus_changed", "NOXRuntime")                \
  X(window_keyboard_focus_changed, "window_keyboard_focus_changed", "NOXRuntime")          \
  X(rawjoystick_axis, "rawjoystick_axis", "NOXRuntime")                                    \
  X(rawjoystick_hat, "rawjoystick_hat", "NOXRuntime")                                      \
  X(rawjoystick_button, "rawjoystick_button", "NOXRuntime")                                \
  X(rawjoystick_connected, "rawjoystick_connected", "NOXRuntime")                          \
  X(rawjoystick_disconnected, "rawjoystick_disconnected", "NOXRuntime")                    \
  /* The runtime object: game controllers, per player. */                                 \
  X(controller_key_down, "controller_key_down", "NOXRuntime")                              \
  X(controller_key_held, "controller_key_held", "NOXRuntime")                              \
  X(controller_key_up, "controller_key_up", "NOXRuntime")                                  \
  X(controller_one_connected, "controller_one_connected", "NOXRuntime")                    \
  X(controller_two_connected, "controller_two_connected", "NOXRuntime")                    \
  X(controller_three_connected, "controller_three_connected", "NOXRuntime")                \
  X(controller_four_connected, "controller_four_connected", "NOXRuntime")                  \
  X(controller_one_disconnected, "controller_one_disconnected", "NOXRuntime")              \
  X(controller_two_disconnected, "controller_two_disconnected", "NOXRuntime")              \
  X(controller_three_disconnected, "controller_three_disconnected", "NOXRuntime")          \
  X(controller_four_disconnected, "controller_four_disconnected", "NOXRuntime")            \
  X(left_analog_x_player_1, "left_analog_x_player_1", "NOXRuntime")                        \
  X(left_analog_y_player_1, "left_analog_y_player_1", "NOXRuntime")                        \
  X(right_analog_x_player_1, "right_analog_x_player_1", "NOXRuntime")                      \
  X(right_analog_y_player_1, "right_analog_y_player_1", "NOXRuntime")                      \
  X(left_analog_x_player_2, "left_analog_x_player_2", "NOXRuntime")                        \
  X(left_analog_y_player_2, "left_analog_y_player_2", "NOXRuntime")                        \
  X(right_analog_x_player_2, "right_analog_x_player_2", "NOXRuntime")                      \
  X(right_analog_y_player_2, "right_analog_y_player_2", "NOXRuntime")                      \
  X(left_analog_x_player_3, "left_analog_x_player_3", "NOXRuntime")                        \
  X(left_analog_y_player_3, "left_analog_y_player_3", "NOXRuntime")                        \
  X(right_analog_x_player_3, "right_analog_x_player_3", "NOXRuntime")                      \
  X(right_analog_y_player_3, "right_analog_y_player_3", "NOXRuntime")                      \
  X(left_analog_x_player_4, "left_analog_x_player_4", "NOXRuntime")                        \
  X(left_analog_y_player_4, "left_analog_y_player_4", "NOXRuntime")                        \
  X(right_analog_x_player_4, "right_analog_x_player_4", "NOXRuntime")                      \
  X(right_analog_y_player_4, "right_analog_y_player_4", "NOXRuntime")                      \
  /* The runtime object: the dev server, audio, drawing. */                               \
  X(new_http_request, "new_http_request", "NOXRuntime")                                    \
  X(audio, "audio", "NOXRuntime")                                                          \
  X(ffi_draw, "ffi_draw", "NOXRuntime")                                                    \
  X(primitives, "primitives", "")                                                          \
  X(pixel_arrays, "pixel_arrays", "NOXRuntime")                                            \
  X(passes, "passes", "NOXRuntime")                                                        \
  X(take_screenshot, "take_screenshot", "NOXRuntime")                                      \
  X(draw_screenshots, "draw_screenshots", "NOXRuntime")                                    \
  X(target, "target", "NOXRuntime")                                                        \
  X(render_transient, "render_transient", "NOXRuntime")                                    \
  X(render_width, "render_width", "NOXRuntime")                                            \
  X(render_height, "render_height", "NOXRuntime")                                          \
  X(draw_solid, "draw_solid", "NOXRuntime")                                                \
  X(draw_sprite, "draw_sprite", "NOXRuntime")                                              \
  X(draw_label, "draw_label", "NOXRuntime")                                                \
  X(draw_line, "draw_line", "NOXRuntime")                                                  \
  X(draw_border, "draw_border", "NOXRuntime")                                              \
  X(draw_primitive, "draw_primitive", "NOXRuntime")                                        \
  /* One render pass (args.outputs and its render targets). */                            \
  X(solids, "solids", "NOX::Outputs")                                                      \
  X(static_solids, "static_solids", "NOX::Outputs")                                        \
  X(sprites, "sprites", "NOX::Outputs")                                                    \
  X(static_sprites, "static_sprites", "NOX::Outputs")                                      \
  X(pass_primitives, "primitives", "NOX::Outputs")                                         \
  X(static_primitives, "static_primitives", "NOX::Outputs")                                \
  X(labels, "labels", "NOX::Outputs")                                                      \
  X(static_labels, "static_labels", "NOX::Outputs")                                        \
  X(lines, "lines", "NOX::Outputs")                                                        \
  X(static_lines, "static_lines", "NOX::Outputs")                                          \
  X(borders, "borders", "NOX::Outputs")                                                    \
  X(static_borders, "static_borders", "NOX::Outputs")                                      \
  X(debug, "debug", "NOX::Outputs")                                                        \
  X(static_debug, "static_debug", "NOX::Outputs")                                          \
  X(reserved, "reserved", "NOX::Outputs")                                                  \
  X(static_reserved, "static_reserved", "NOX::Outputs")                                    \
  X(background_color, "background_color", "NOX::Outputs")                                  \
  X(clear_before_render, "clear_before_render", "NOX::Outputs")                            \
  /* The output collections. */                                                           \
  X(array_primitive_p, "array_primitive?", "NOX::OutputsArray")                            \
  X(mark_and_id_bang, "mark_and_id!", "NOX::OutputsArray")                                 \
  X(resolved_p, "resolved?", "NOX::OutputsArray")                                          \
  X(add_dwim, "add_dwim", "NOX::OutputsArray")                                             \
  X(push, "<<", "NOX::OutputsArray")                                                       \
  /* What is drawn: the script layer's primitives and entities, or a game's. */           \
  X(primitive_marker, "primitive_marker", "Hash")                                          \
  X(as_hash, "as_hash", "NOX::OpenEntity")                                                 \
  X(draw_override, "draw_override", "")                                                    \
  /* The callbacks of one HTTP request. */                                                \
  X(http_response_header, "http_response_header", "NOX::Runtime::HTTPCallbacks")           \
  X(http_response_data, "http_response_data", "NOX::Runtime::HTTPCallbacks")               \
  X(http_done, "http_done", "NOX::Runtime::HTTPCallbacks")                                 \
  /* Ruby's own methods, called where a game may have redefined them. */                  \
  X(to_s, "to_s", "Object")                                                                \
  X(to_a, "to_a", "Enumerable")                                                            \
  X(call, "call", "Proc")                                                                  \
  X(strip_bang, "strip!", "String")                                                        \
  X(empty_p, "empty?", "String")                                                           \
  X(hash_store, "[]=", "Hash")                                                             \
  X(new_instance, "new", "Class")
