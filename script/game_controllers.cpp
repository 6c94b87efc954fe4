// Game controllers of players 1 to 4, raw joysticks and the controller
// mapping files. See game_controllers.h; the per-frame key edges and poll
// are declared in input_events.h.
#include "script/game_controllers.h"

#include <cstdio>

#include <mruby.h>
#include <mruby/string.h>

#include "script/engine_context.h"
#include "script/input_events.h"
#include "core/log.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"
#include "core/game_fs.h"

int32_t g_controller_config_ui = 0;

namespace {

// Simulation thread state.
SDL_GameController* g_player_controllers[kControllerPlayers] = {};
// Raw axis readings of the last poll: left x, left y, right x, right y.
int32_t g_stick_values[kControllerPlayers][4] = {};
// Key indexes (bit k for key k) that SDL's controller events pressed or
// released since the last poll, per player. The poll reads the devices'
// current state, which misses a press and release that both happen between
// two polls; these bits keep them.
uint32_t g_event_presses[kControllerPlayers] = {};
uint32_t g_event_releases[kControllerPlayers] = {};
// Presses that follow a release not yet reported: they are the next poll's.
uint32_t g_carried_presses[kControllerPlayers] = {};
// Joysticks opened as raw joysticks (not as game controllers). Only these
// may be closed by the script side: closing the joystick under an open game
// controller would leave the controller with a freed device. Grows only.
SDL_Joystick** g_raw_joysticks = nullptr;
int g_raw_joystick_count = 0;
int g_raw_joystick_capacity = 0;

// Stick and trigger readings count as a key press only strictly beyond this magnitude. For
// example, a left-stick y of -25000 presses key 1, while exactly -20000 presses nothing.
constexpr int kStickThreshold = 20000;
// A receiver sold as a joystick that only reports noise.
constexpr Uint16 kIgnoredVendor = 0x046D;
// A device matching both this vendor and this product is logged and skipped by
// joystick_device_added, before it is opened.
constexpr Uint16 kIgnoredProduct = 0xC626;

// Indexed by slot 0..3 for the disconnect log line.
const char* const kPlayerWords[kControllerPlayers] = {"one", "two", "three", "four"};

// The three mapping files, read in this order at boot; a later mapping for
// a GUID replaces an earlier one.
const char* const kControllerMappingFiles[] = {
    "metadata/engine_controller_mappings.txt",
    "metadata/game_controller_mappings.txt",
    "user_controller_mappings.txt",
};

// SDL's name and mapping getters can return nullptr. This turns such a result into an empty string
// before it reaches a %s format.
const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// A sign below zero tests the negative side and any other sign tests the positive side. Both
// comparisons are strict, so a value of exactly ±kStickThreshold is not beyond.
bool beyond(int value, int sign) {
  return sign < 0 ? value < -kStickThreshold : value > kStickThreshold;
}

// Fills the 30 pressed flags and the stick values of one player.
void read_controller(SDL_GameController* controller, int32_t sticks[4], bool pressed[kControllerKeys]) {
  // Everything is cleared first, so an empty slot reads as all keys up and all sticks 0. Keys 0
  // and 5..12 are never set below and always stay false.
  for (int key = 0; key < kControllerKeys; key++) pressed[key] = false;
  for (int axis = 0; axis < 4; axis++) sticks[axis] = 0;
  if (controller == nullptr) return;
  sticks[0] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
  sticks[1] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
  sticks[2] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
  sticks[3] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
  auto button = [controller](SDL_GameControllerButton b) {
    return SDL_GameControllerGetButton(controller, b) != 0;
  };
  bool up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
  bool down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  bool left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  bool right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  // Directions 1..4 merge the d-pad with both sticks on the matching axis. A negative y on either
  // stick is up, a positive y is down, a negative x is left and a positive x is right.
  pressed[1] = up || beyond(sticks[1], -1) || beyond(sticks[3], -1);
  pressed[2] = down || beyond(sticks[1], 1) || beyond(sticks[3], 1);
  pressed[3] = left || beyond(sticks[0], -1) || beyond(sticks[2], -1);
  pressed[4] = right || beyond(sticks[0], 1) || beyond(sticks[2], 1);
  pressed[13] = button(SDL_CONTROLLER_BUTTON_START);
  pressed[14] = button(SDL_CONTROLLER_BUTTON_B);
  pressed[15] = button(SDL_CONTROLLER_BUTTON_A);
  pressed[16] = button(SDL_CONTROLLER_BUTTON_X);
  pressed[17] = button(SDL_CONTROLLER_BUTTON_Y);
  pressed[18] = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  pressed[19] = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  pressed[20] = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
  pressed[21] = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
  int left_trigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  int right_trigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  // A trigger counts as pressed when its reading lies beyond the threshold on either side.
  pressed[22] = beyond(left_trigger, 1) || beyond(left_trigger, -1);
  pressed[23] = beyond(right_trigger, 1) || beyond(right_trigger, -1);
  // Keys 24..27 follow the d-pad alone, without the sticks. This lets the game tell a d-pad press
  // from a stick push.
  pressed[24] = up;
  pressed[25] = down;
  pressed[26] = left;
  pressed[27] = right;
  pressed[28] = button(SDL_CONTROLLER_BUTTON_BACK);
  pressed[29] = button(SDL_CONTROLLER_BUTTON_GUIDE);
}

// Key indexes run 0..29, so every key's bit fits in the 32-bit masks.
constexpr uint32_t key_bit(int key) { return 1u << key; }

// The key indexes an SDL controller button presses (the direction key and
// the d-pad-only key for the d-pad), and those whose only source it is,
// which may also take a release from its events: a direction key can stay
// pressed through the sticks when the d-pad button goes up.
struct ButtonKeys {
  // Bits to OR into the player's event presses when the button goes down.
  uint32_t pressed;
  // Bits to OR into the player's event releases when the button goes up. These are only keys that
  // no stick can also hold.
  uint32_t sole_source;
};

// For example, DPAD_UP gives pressed bits 1 and 24 but a sole source of only 24. Releasing the
// d-pad while the left stick still points up therefore leaves key 1 to the poll's reading. Buttons
// not listed give {0, 0}, so their events change nothing.
ButtonKeys keys_of_button(int button) {
  auto only = [](int key) { return ButtonKeys{key_bit(key), key_bit(key)}; };
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return {key_bit(1) | key_bit(24), key_bit(24)};
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return {key_bit(2) | key_bit(25), key_bit(25)};
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return {key_bit(3) | key_bit(26), key_bit(26)};
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return {key_bit(4) | key_bit(27), key_bit(27)};
    case SDL_CONTROLLER_BUTTON_START: return only(13);
    case SDL_CONTROLLER_BUTTON_B: return only(14);
    case SDL_CONTROLLER_BUTTON_A: return only(15);
    case SDL_CONTROLLER_BUTTON_X: return only(16);
    case SDL_CONTROLLER_BUTTON_Y: return only(17);
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return only(18);
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return only(19);
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return only(20);
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return only(21);
    case SDL_CONTROLLER_BUTTON_BACK: return only(28);
    case SDL_CONTROLLER_BUTTON_GUIDE: return only(29);
    default: return {0, 0};
  }
}

// The player (0..3) whose slot holds the controller with that instance id,
// or -1.
int player_of_instance(SDL_JoystickID instance_id) {
  for (int player = 0; player < kControllerPlayers; player++) {
    SDL_GameController* controller = g_player_controllers[player];
    if (controller == nullptr) continue;
    // Slots hold controllers while events carry instance ids. The id is read through each
    // controller's joystick and compared.
    if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) == instance_id) {
      return player;
    }
  }
  return -1;
}

// Moves one key's state by one poll, from whether the device reads the key
// pressed now and what the controller's events did to it (`bit`) since the
// last poll.
void advance_key_state(int32_t& state, uint32_t bit, bool pressed_now, uint32_t presses,
                       uint32_t releases, uint32_t& carried) {
  // Key states: 0 up, 1 went down, 2 held, 3 went up. State 1 is left alone here, because
  // report_controller_key_edges moves it to 2. Traced tap: the press bit moves the key from 0 to
  // 1. The next report moves it to 2. The next poll reads it up and moves it to 3, so the game
  // sees a down and then an up.
  switch (state) {
    case 0:
      // A press that is already over (a tap between two polls) counts too.
      if (pressed_now || (presses & bit) != 0 || (carried & bit) != 0) {
        state = 1;
        // A carried press is consumed once it has produced a down.
        carried &= ~bit;
      }
      break;
    // In state 2, a reading of up means a plain release.
    case 2:
      if (!pressed_now) {
        state = 3;
      } else if ((releases & bit) != 0) {
        // Released and pressed again between two polls: the release now,
        // the new press after it has been reported.
        state = 3;
        // The carried bit survives until the key is back at 0. The report turns 3 into 0, and the
        // following poll then sees the carried bit in state 0 and moves the key to 1.
        carried |= bit;
      }
      break;
    case 3:
      // The frame's edges report states 1 and 3 before every poll, so these
      // two only last when polls run without them.
      if (pressed_now || (presses & bit) != 0) carried |= bit;
      break;
    default:
      break;
  }
}

// This runs before the slot is filled in open_and_assign_controller. During the callback,
// player_controller still returns nullptr for that player.
void call_connected(int player) {
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;
  // The symbol table holds one connected method per slot, indexed 0..3.
  call_runtime_symbol(script_symbols(mrb).controller_connected[player], 0, nullptr);
}

void call_disconnected(int player) {
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;
  call_runtime_symbol(script_symbols(mrb).controller_disconnected[player], 0, nullptr);
}

// This compares controller pointers. That works because SDL returns the same object when an
// already open device is opened again.
int player_slot_of(SDL_GameController* controller) {
  for (int player = 0; player < kControllerPlayers; player++) {
    if (g_player_controllers[player] == controller) return player;
  }
  return -1;
}

// Opens the device as a game controller, logs what it is and gives it the
// first free player slot (or closes it again when all four are taken).
void open_and_assign_controller(int device_index) {
  // On failure nothing is assigned and only the SDL error is logged.
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (controller == nullptr) {
    log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
    return;
  }
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
  // 32 hexadecimal digits plus the terminating NUL.
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof(guid));
  // SDL allocates this string, and it may be nullptr. It is freed right after logging.
  char* mapping = SDL_GameControllerMapping(controller);
  log_info("Engine", "New controller info:");
  log_info("Engine", "  Instance: %d", static_cast<int>(SDL_JoystickInstanceID(joystick)));
  log_info("Engine", "  Device name: %s", or_empty(SDL_GameControllerName(controller)));
  log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(controller));
  log_info("Engine", "  GUID: %s", guid);
  log_info("Engine", "  USB Vendor: 0x%X", SDL_GameControllerGetVendor(controller));
  log_info("Engine", "  USB Product: 0x%X", SDL_GameControllerGetProduct(controller));
  log_info("Engine", "  USB Product version: 0x%X", SDL_GameControllerGetProductVersion(controller));
  log_info("Engine", "  Controller Mapping: %s", or_empty(mapping));
  SDL_free(mapping);

  // SDL hands out one object per device: opening a device that already has
  // a slot only added a reference.
  if (player_slot_of(controller) >= 0) {
    SDL_GameControllerClose(controller);
    return;
  }
  // Slots are scanned from player 1 upward, so a new controller takes the lowest free slot.
  for (int player = 0; player < kControllerPlayers; player++) {
    if (g_player_controllers[player] != nullptr) continue;
    call_connected(player);
    g_player_controllers[player] = controller;
    log_info("Engine", "  Assigned to: player %d", player + 1);
    return;
  }
  log_info("Engine", "No available controller slots, ignoring.");
  // Closing here drops the only reference this code took, so a fifth controller stays unopened.
  SDL_GameControllerClose(controller);
}

int raw_joystick_index(SDL_JoystickID instance_id) {
  for (int i = 0; i < g_raw_joystick_count; i++) {
    if (SDL_JoystickInstanceID(g_raw_joysticks[i]) == instance_id) return i;
  }
  return -1;
}

// Capacity grows 0, 8, 16, 32 and so on. When SDL_realloc fails, the old list and count are
// untouched and false tells the caller to close the joystick itself.
bool remember_raw_joystick(SDL_Joystick* joystick) {
  if (g_raw_joystick_count == g_raw_joystick_capacity) {
    int capacity = g_raw_joystick_capacity == 0 ? 8 : g_raw_joystick_capacity * 2;
    void* grown = SDL_realloc(g_raw_joysticks, sizeof(SDL_Joystick*) * capacity);
    if (grown == nullptr) return false;
    g_raw_joysticks = static_cast<SDL_Joystick**>(grown);
    g_raw_joystick_capacity = capacity;
  }
  g_raw_joysticks[g_raw_joystick_count++] = joystick;
  return true;
}

// Closes and forgets the raw joystick at `index` of the list.
void close_raw_joystick_at(int index) {
  // The last entry is moved into the hole, so list order is not kept. The index must be below
  // g_raw_joystick_count.
  SDL_JoystickClose(g_raw_joysticks[index]);
  g_raw_joysticks[index] = g_raw_joysticks[--g_raw_joystick_count];
}

}  // namespace

void controller_device_added(int device_index) {
  // The index is only valid for this event; afterwards the device is known by its instance id.
  log_info("Engine", "Game controller connect: idx=%d (%s)", device_index,
           or_empty(SDL_GameControllerNameForIndex(device_index)));
  // With the configuration screen taking every joystick, the device arrives
  // as a raw joystick instead.
  if (g_controller_config_ui >= 1) return;
  open_and_assign_controller(device_index);
}

void controller_device_removed(SDL_JoystickID instance_id) {
  // This finds only devices this code opened as game controllers. Anything else is logged with a
  // placeholder name and left alone.
  SDL_GameController* controller = SDL_GameControllerFromInstanceID(instance_id);
  if (controller == nullptr) {
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(instance_id),
             "[don't know name?]");
    return;
  }
  log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(instance_id),
           or_empty(SDL_GameControllerName(controller)));
  int player = player_slot_of(controller);
  if (player >= 0) {
    log_info("Engine", "This was player %s's controller.", kPlayerWords[player]);
    call_disconnected(player);
    g_player_controllers[player] = nullptr;
    // The slot's remembered events are dropped, so a controller that later takes this slot does
    // not inherit them.
    g_event_presses[player] = 0;
    g_event_releases[player] = 0;
    g_carried_presses[player] = 0;
  } else {
    log_info("Engine", "This controller was not assigned to a player.");
  }
  // This closes the reference taken at connection, whether or not the controller had a slot.
  SDL_GameControllerClose(controller);
}

void controller_button_changed(SDL_JoystickID instance_id, int button, bool pressed) {
  // Events from controllers without a player slot are ignored.
  int player = player_of_instance(instance_id);
  if (player < 0) return;
  ButtonKeys keys = keys_of_button(button);
  if (pressed) {
    g_event_presses[player] |= keys.pressed;
  } else {
    // A release only clears keys this button alone drives. For example, releasing d-pad left
    // records key 26, and key 3 follows the poll's stick reading.
    g_event_releases[player] |= keys.sole_source;
  }
}

void controller_axis_moved(SDL_JoystickID instance_id, int axis, int value) {
  int player = player_of_instance(instance_id);
  if (player < 0) return;
  // Stick motion only ever adds presses. A direction key's release comes from the poll, because
  // the d-pad or the other stick may still hold it.
  uint32_t& presses = g_event_presses[player];
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
    case SDL_CONTROLLER_AXIS_RIGHTX:
      // For example, RIGHTX at -30000 sets the press bit of key 3, and 5000 sets nothing.
      if (beyond(value, -1)) presses |= key_bit(3);
      if (beyond(value, 1)) presses |= key_bit(4);
      break;
    case SDL_CONTROLLER_AXIS_LEFTY:
    case SDL_CONTROLLER_AXIS_RIGHTY:
      if (beyond(value, -1)) presses |= key_bit(1);
      if (beyond(value, 1)) presses |= key_bit(2);
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: {
      // A trigger is its key's only source: it gives releases as well.
      uint32_t bit = key_bit(axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? 22 : 23);
      if (beyond(value, 1) || beyond(value, -1)) {
        presses |= bit;
      } else {
        g_event_releases[player] |= bit;
      }
      break;
    }
    default:
      break;
  }
}

void joystick_device_added(int device_index) {
  // config_ui below zero means no joystick is opened raw at all.
  if (g_controller_config_ui < 0) {
    log_info("Engine",
             "New non-controller joystick connected, but cvar_controller_config_ui is set to not "
             "configure them. Ignoring.");
    return;
  }
  // With config_ui 0, devices SDL knows as game controllers are left to controller_device_added.
  // With 1, even those are opened here as raw joysticks.
  if (g_controller_config_ui == 0 && SDL_IsGameController(device_index)) return;

  const char* name = or_empty(SDL_JoystickNameForIndex(device_index));
  Uint16 vendor = SDL_JoystickGetDeviceVendor(device_index);
  Uint16 product = SDL_JoystickGetDeviceProduct(device_index);
  bool ignored = vendor == kIgnoredVendor && product == kIgnoredProduct;
  log_info("Engine",
           "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, "
           "ignore=%s",
           device_index, name, vendor, product, ignored ? "true" : "false");
  if (ignored) return;

  SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
  if (joystick == nullptr) {
    log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device_index, name,
              SDL_GetError());
    return;
  }
  SDL_JoystickID instance_id = SDL_JoystickInstanceID(joystick);
  // A negative instance id is SDL's error value, so the joystick is closed again rather than
  // listed.
  if (instance_id < 0) {
    log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", device_index, name,
              SDL_GetError());
    SDL_JoystickClose(joystick);
    return;
  }
  // The joystick must be in the list before the script hears of it, or close_raw_joystick could
  // never find and close it.
  if (!remember_raw_joystick(joystick)) {
    log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device_index, name,
              "out of memory");
    SDL_JoystickClose(joystick);
    return;
  }
  char guid[33];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof(guid));
  log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", name, device_index,
           static_cast<unsigned>(instance_id), guid);

  // Without an interpreter, the joystick stays open and listed, but no script method is called.
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;
  // The script receives the instance id, which close_raw_joystick and
  // convert_rawjoystick_to_controller later take, along with the name and GUID string.
  mrb_value arguments[3] = {mrb_fixnum_value(instance_id), mrb_str_new_cstr(mrb, name),
                            mrb_str_new_cstr(mrb, guid)};
  call_runtime_symbol(script_symbols(mrb).rawjoystick_connected, 3, arguments);
}

void joystick_device_removed(SDL_JoystickID instance_id) {
  log_info("Engine", "Joystick jid %u disconnected.", static_cast<unsigned>(instance_id));
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;
  // Only the id is passed. The list of raw joysticks is not changed here.
  mrb_value argument = mrb_fixnum_value(instance_id);
  call_runtime_symbol(script_symbols(mrb).rawjoystick_disconnected, 1, &argument);
}

void close_raw_joystick(SDL_JoystickID instance_id) {
  // An id that is not in the list is ignored.
  int index = raw_joystick_index(instance_id);
  if (index >= 0) close_raw_joystick_at(index);
}

void convert_rawjoystick_to_controller(SDL_JoystickID instance_id) {
  int index = raw_joystick_index(instance_id);
  if (index < 0) return;
  // The raw handle is closed before the device is reopened as a controller.
  close_raw_joystick_at(index);
  int count = SDL_NumJoysticks();
  // The device index is found again by instance id, since indexes may have shifted since the
  // joystick was added.
  for (int device = 0; device < count; device++) {
    if (SDL_JoystickGetDeviceInstanceID(device) != instance_id) continue;
    // When SDL still has no mapping for the device, it stays closed: it is neither a raw joystick
    // nor a controller.
    if (!SDL_IsGameController(device)) return;
    log_info("Engine", "Game controller connect: idx=%d (%s)", device,
             or_empty(SDL_GameControllerNameForIndex(device)));
    open_and_assign_controller(device);
    return;
  }
}

SDL_GameController* player_controller(int player) {
  // Players are numbered 1..4 here while slots are 0..3. Anything outside 1..4 gives nullptr.
  if (player < 1 || player > kControllerPlayers) return nullptr;
  return g_player_controllers[player - 1];
}

void close_raw_joysticks() {
  while (g_raw_joystick_count > 0) close_raw_joystick_at(g_raw_joystick_count - 1);
}

namespace {

// Upper bound on a single mapping line's length, in bytes, checked before any parsing.
constexpr size_t kMaxMappingBytes = 4096;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips one to three digits; false when there is none.
bool skip_number(const char*& cursor, const char* end) {
  // At most three digits are consumed. A fourth digit stays under the cursor, so "b1234" fails the
  // end check in is_element.
  const char* start = cursor;
  while (cursor < end && cursor - start < 3 && is_digit(*cursor)) cursor++;
  return cursor > start;
}

// An element a binding points at: bN (button), hN.M (hat N, direction mask
// M) or aN with an optional half (+/-) before and an inversion (~) after.
bool is_element(const char* text, const char* end) {
  // Examples: "b12" and "h0.4" pass, and so do "+a2" and "a3~". "a", "-b1" and "h1" fail. The
  // element must end exactly at `end`, so trailing characters also fail.
  const char* cursor = text;
  if (cursor == end) return false;
  switch (*cursor) {
    case 'b':
      cursor++;
      return skip_number(cursor, end) && cursor == end;
    case 'h':
      cursor++;
      if (!skip_number(cursor, end) || cursor == end || *cursor != '.') return false;
      cursor++;
      return skip_number(cursor, end) && cursor == end;
    default:
      if (*cursor == '+' || *cursor == '-') cursor++;
      if (cursor == end || *cursor != 'a') return false;
      cursor++;
      if (!skip_number(cursor, end)) return false;
      if (cursor < end && *cursor == '~') cursor++;
      return cursor == end;
  }
}

bool field_name_is(const char* name, size_t length, const char* expected) {
  // The lengths must match exactly, so "hint" does not match a name of "hin" or "hints".
  return SDL_strlen(expected) == length && SDL_strncmp(name, expected, length) == 0;
}

// The mapping for a log line: at most 160 bytes, control characters shown
// as '?'.
void printable_mapping(const char* mapping, char* out, size_t out_size) {
  // out_size must be at least 4. The longest output is the shown bytes plus "..." and a NUL.
  size_t length = SDL_strlen(mapping);
  size_t shown = length < 160 ? length : 160;
  // For example, with out_size 168 a 200-byte mapping shows 160 bytes and then "...", which is 164
  // bytes with the NUL.
  if (shown > out_size - 4) shown = out_size - 4;
  for (size_t i = 0; i < shown; i++) {
    unsigned char c = static_cast<unsigned char>(mapping[i]);
    out[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  if (shown < length) {
    // This copies the dots and the terminating NUL together.
    SDL_memcpy(out + shown, "...", 4);
  } else {
    out[shown] = '\0';
  }
}

}  // namespace

bool check_controller_mapping(const char* mapping, char* reason, size_t reason_size) {
  // Checks run from cheapest to most detailed, and the first failure writes the only reason.
  size_t length = SDL_strlen(mapping);
  if (length == 0) {
    SDL_snprintf(reason, reason_size, "it is empty");
    return false;
  }
  if (length > kMaxMappingBytes) {
    SDL_snprintf(reason, reason_size, "it is longer than %d bytes", static_cast<int>(kMaxMappingBytes));
    return false;
  }
  // Rejecting every control byte up front makes the line printable in logs. It also means later
  // SDL_strchr searches stop only at commas or the real end.
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(mapping[i]);
    if (c < 0x20 || c == 0x7F) {
      SDL_snprintf(reason, reason_size,
                   "it holds a control character (byte %d is 0x%02X); a mapping is one line",
                   static_cast<int>(i), c);
      return false;
    }
  }
  const char* end = mapping + length;
  const char* guid_end = SDL_strchr(mapping, ',');
  if (guid_end == nullptr) {
    SDL_snprintf(reason, reason_size, "it has no GUID followed by a comma");
    return false;
  }
  size_t guid_length = static_cast<size_t>(guid_end - mapping);
  // The GUID is accepted only as exactly 32 hexadecimal digits or as the literal "xinput".
  bool hex_guid = guid_length == 32;
  for (size_t i = 0; hex_guid && i < guid_length; i++) hex_guid = is_hex_digit(mapping[i]);
  if (!hex_guid && !field_name_is(mapping, guid_length, "xinput")) {
    SDL_snprintf(reason, reason_size, "the GUID '%.*s' is not 32 hexadecimal digits",
                 static_cast<int>(guid_length < 64 ? guid_length : 64), mapping);
    return false;
  }
  // The name's content is not checked, and it may be empty. For example, "<guid>,,a:b0" passes
  // this step.
  const char* name_end = SDL_strchr(guid_end + 1, ',');
  if (name_end == nullptr) {
    SDL_snprintf(reason, reason_size, "it has no name followed by a comma after the GUID");
    return false;
  }
  int bindings = 0;
  const char* field = name_end + 1;
  // Fields are split at commas. Empty fields, such as those from ",," or a trailing comma, are
  // skipped without error.
  while (field < end) {
    const char* field_end = SDL_strchr(field, ',');
    if (field_end == nullptr) field_end = end;
    int field_length = static_cast<int>(field_end - field);
    if (field_length > 0) {
      const char* colon = field;
      while (colon < field_end && *colon != ':') colon++;
      // This rejects a field with no colon, an empty name before the colon, or an empty element
      // after it.
      if (colon == field_end || colon == field || colon + 1 == field_end) {
        SDL_snprintf(reason, reason_size, "the field '%.*s' is not name:element",
                     field_length < 64 ? field_length : 64, field);
        return false;
      }
      size_t name_length = static_cast<size_t>(colon - field);
      // These metadata fields are accepted without checking their values, and they do not count as
      // bindings.
      if (field_name_is(field, name_length, "platform") || field_name_is(field, name_length, "hint") ||
          field_name_is(field, name_length, "crc") || field_name_is(field, name_length, "sdk>=") ||
          field_name_is(field, name_length, "sdk<=")) {
        field = field_end + 1;
        continue;
      }
      // A leading + or - binds half of an axis.
      const char* target = field;
      bool half_axis = *target == '+' || *target == '-';
      if (half_axis) target++;
      // Names of 32 bytes or more cannot fit here and fall through as unknown.
      char target_name[32];
      size_t target_length = static_cast<size_t>(colon - target);
      bool known = false;
      if (target_length > 0 && target_length < sizeof(target_name)) {
        SDL_memcpy(target_name, target, target_length);
        target_name[target_length] = '\0';
        bool axis = SDL_GameControllerGetAxisFromString(target_name) != SDL_CONTROLLER_AXIS_INVALID;
        bool button =
            SDL_GameControllerGetButtonFromString(target_name) != SDL_CONTROLLER_BUTTON_INVALID;
        // A half marker is allowed only on an axis name. For example, "+lefty:a1" passes but
        // "+a:b0" fails, because "a" is a button.
        known = axis || (button && !half_axis);
      }
      if (!known) {
        SDL_snprintf(reason, reason_size, "'%.*s' is not a button or axis SDL knows",
                     static_cast<int>(name_length < 64 ? name_length : 64), field);
        return false;
      }
      if (!is_element(colon + 1, field_end)) {
        SDL_snprintf(reason, reason_size, "the element of '%.*s' is not bN, hN.M or aN",
                     field_length < 64 ? field_length : 64, field);
        return false;
      }
      // Only fields that passed both the name check and the element check are counted.
      bindings++;
    }
    field = field_end + 1;
  }
  // A line with only metadata, such as "<guid>,pad,platform:Linux,", fails here.
  if (bindings == 0) {
    SDL_snprintf(reason, reason_size, "it binds no button or axis");
    return false;
  }
  return true;
}

bool add_controller_mapping(const char* mapping) {
  // Holds the reason from check_controller_mapping, or from SDL's refusal.
  char reason[192];
  bool good = check_controller_mapping(mapping, reason, sizeof(reason));
  // SDL is asked only when the line passed the checks. A negative result is SDL's error, while 0
  // (updated) and 1 (added) both count as taken.
  if (good && SDL_GameControllerAddMapping(mapping) < 0) {
    SDL_snprintf(reason, sizeof(reason), "SDL refused it: %s", SDL_GetError());
    good = false;
  }
  if (!good) {
    // Room for 160 shown bytes, "..." and a NUL.
    char shown[168];
    printable_mapping(mapping, shown, sizeof(shown));
    log_error("Engine", "Controller mapping refused, nothing saved: %s. The mapping: %s", reason,
              shown);
  }
  return good;
}

int load_controller_mappings() {
  int added = 0;
  for (const char* path : kControllerMappingFiles) {
    // A missing file yields nullptr and is skipped silently.
    SDL_RWops* stream = game_fs_open_rwops(path);
    if (stream == nullptr) continue;
    // Passing 1 makes SDL close the stream, including when reading fails, so no stream is closed
    // here.
    int count = SDL_GameControllerAddMappingsFromRW(stream, 1);
    if (count < 0) {
      log_error("Engine", "Couldn't read controller mappings from %s: %s", path, SDL_GetError());
      continue;
    }
    added += count;
  }
  return added;
}

void reset_game_controllers() {
  // Pointers are dropped without being closed.
  for (SDL_GameController*& controller : g_player_controllers) controller = nullptr;
  for (auto& sticks : g_stick_values) {
    for (int32_t& value : sticks) value = 0;
  }
  for (int player = 0; player < kControllerPlayers; player++) {
    g_event_presses[player] = 0;
    g_event_releases[player] = 0;
    g_carried_presses[player] = 0;
  }
  // The raw list keeps its buffer and capacity; only the count is reset to zero.
  g_raw_joystick_count = 0;
}

// Runs before each poll. Every key not in state 0 produces exactly one script call (down, held or
// up) with player 1..4 and key 0..29.
void report_controller_key_edges() {
  mrb_state* mrb = g_engine.mrb;
  for (int player = 0; player < kControllerPlayers; player++) {
    for (int key = 0; key < kControllerKeys; key++) {
      int32_t& state = g_engine.key_states[player][key];
      if (state == 0) continue;
      int32_t reported = state;
      // 1 went down -> held; 2 stays held; 3 went up -> up.
      if (state == 1) state = 2;
      if (state == 3) state = 0;
      if (mrb == nullptr) continue;
      const ScriptSymbols& names = script_symbols(mrb);
      mrb_sym method = reported == 1 ? names.controller_key_down
                       : reported == 2 ? names.controller_key_held
                                       : names.controller_key_up;
      mrb_value arguments[2] = {mrb_fixnum_value(player + 1), mrb_fixnum_value(key)};
      call_runtime_symbol(method, 2, arguments);
    }
  }
}

// The event bits are read and cleared per player before each key advances, so every recorded event
// is applied to exactly one poll.
void poll_controllers_and_report_sticks() {
  for (int player = 0; player < kControllerPlayers; player++) {
    bool pressed[kControllerKeys];
    read_controller(g_player_controllers[player], g_stick_values[player], pressed);
    uint32_t presses = g_event_presses[player];
    uint32_t releases = g_event_releases[player];
    // Events arriving after this point belong to the next poll.
    g_event_presses[player] = 0;
    g_event_releases[player] = 0;
    for (int key = 0; key < kControllerKeys; key++) {
      advance_key_state(g_engine.key_states[player][key], key_bit(key), pressed[key], presses,
                        releases, g_carried_presses[player]);
    }
  }
  // Key states advance even without an interpreter; only the stick reports below need it.
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr) return;
  const ScriptSymbols& names = script_symbols(mrb);
  // Each poll makes 16 calls, one per player and axis, with raw values. Empty slots report 0.
  for (int player = 0; player < kControllerPlayers; player++) {
    for (int axis = 0; axis < 4; axis++) {
      mrb_value value = mrb_fixnum_value(g_stick_values[player][axis]);
      call_runtime_symbol(names.analog_sticks[player][axis], 1, &value);
    }
  }
}

void close_player_controllers() {
  for (SDL_GameController*& controller : g_player_controllers) {
    // Each slot is cleared even when it was already empty, leaving all four at nullptr.
    if (controller != nullptr) SDL_GameControllerClose(controller);
    controller = nullptr;
  }
}
