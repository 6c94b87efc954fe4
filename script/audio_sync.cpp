// Per-frame synchronisation of args.audio with the native sources, and the
// procedural callback for script callables. Simulation thread.
//
// Every entry is handled inside its own protected call: a key whose `hash`
// raises, or any other exception, is reported and costs only that entry.
// Nothing here holds an object with a destructor across interpreter calls.
#include "script/audio_sync.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "audio/audio_device.h"
#include "audio/audio_sources.h"
#include "script/engine_context.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"

namespace {

// The callable of a dynamic source lives in the source's script slot; the
// procedural callback gets the slot's address as its user_data.
static_assert(sizeof(mrb_value) <= sizeof(AudioSource::script_slot),
              "a script value fits in an audio source's script slot");
static_assert(alignof(mrb_value) <= 8, "the script slot is aligned for a script value");

void store_callable(AudioSource* source, mrb_value callable) {
  memcpy(source->script_slot, &callable, sizeof(callable));
}

mrb_value stored_callable(const void* slot) {
  mrb_value callable;
  memcpy(&callable, slot, sizeof(callable));
  return callable;
}

// The values of the keys an entry may hold (nil when absent).
struct EntryFields {
  const ScriptSymbols* names;
  mrb_value input, x, y, gain, pitch, looping, paused, playtime, cptr;
};

// Owner: the simulation thread. Sources kept during the current pass, the
// number of the pass, and the snapshot of args.audio's keys (grows only).
AudioSourceList g_kept = {nullptr, nullptr};
uint32_t g_pass = 0;
mrb_value* g_keys = nullptr;
size_t g_keys_capacity = 0;
size_t g_key_count = 0;

int collect_key(mrb_state*, mrb_value key, mrb_value, void*) {
  if (g_key_count == g_keys_capacity) {
    size_t capacity = g_keys_capacity == 0 ? 32 : g_keys_capacity * 2;
    mrb_value* grown = static_cast<mrb_value*>(SDL_realloc(g_keys, capacity * sizeof(mrb_value)));
    if (grown == nullptr) return 1;  // the remaining entries wait for a later frame
    g_keys = grown;
    g_keys_capacity = capacity;
  }
  g_keys[g_key_count++] = key;
  return 0;
}

int read_field(mrb_state*, mrb_value key, mrb_value value, void* data) {
  if (!mrb_symbol_p(key)) return 0;
  EntryFields* f = static_cast<EntryFields*>(data);
  const mrb_sym s = mrb_symbol(key);
  const ScriptSymbols* n = f->names;
  if (s == n->input) f->input = value;
  else if (s == n->x) f->x = value;
  else if (s == n->y) f->y = value;
  else if (s == n->gain) f->gain = value;
  else if (s == n->pitch) f->pitch = value;
  else if (s == n->looping) f->looping = value;
  else if (s == n->paused) f->paused = value;
  else if (s == n->playtime) f->playtime = value;
  else if (s == n->cptr) f->cptr = value;
  return 0;
}

bool number_value(mrb_value value, double* out) {
  if (mrb_integer_p(value)) {
    *out = static_cast<double>(mrb_integer(value));
    return true;
  }
  if (mrb_float_p(value)) {
    *out = mrb_float(value);
    return true;
  }
  return false;
}

// x and y: numbers, anything else 0.
float position_value(mrb_value value) {
  double number = 0.0;
  if (!number_value(value, &number) || !std::isfinite(number)) return 0.0f;
  return static_cast<float>(number);
}

// gain and pitch: numbers; missing or nil 1.0; true or false 0.
float scale_value(mrb_value value) {
  if (mrb_true_p(value) || mrb_false_p(value)) return 0.0f;
  double number = 1.0;
  if (!number_value(value, &number) || !std::isfinite(number)) return 1.0f;
  return static_cast<float>(number);
}

float playtime_value(mrb_value value) {
  double number = 0.0;
  if (!number_value(value, &number)) return 0.0f;
  return static_cast<float>(number);
}

// Copies an Array of numbers into `out` (capacity = its length); false when
// an element is not an Integer or Float. Non-finite values become 0, so they
// cannot poison the mixer.
bool copy_samples(mrb_value array, float* out) {
  const mrb_int count = RARRAY_LEN(array);
  const mrb_value* elements = RARRAY_PTR(array);
  for (mrb_int i = 0; i < count; i++) {
    double number = 0.0;
    if (!number_value(elements[i], &number)) return false;
    out[i] = std::isfinite(number) ? static_cast<float>(number) : 0.0f;
  }
  return true;
}

void read_settings(AudioSource* source, const EntryFields& f) {
  source->x = position_value(f.x);
  source->y = position_value(f.y);
  source->gain = scale_value(f.gain);
  source->pitch = scale_value(f.pitch);
  source->looping = mrb_test(f.looping) ? 1 : 0;
  source->paused = mrb_test(f.paused) ? 1 : 0;
  source->playtime = playtime_value(f.playtime);
}

// The third element of an `input` Array (nil when there is none).
mrb_value third_input_element(mrb_value input) {
  if (!mrb_array_p(input) || RARRAY_LEN(input) < 3) return mrb_nil_value();
  return RARRAY_PTR(input)[2];
}

// An unsigned Integer that fits in 32 bits.
bool u32_value(mrb_value value, uint32_t* out) {
  if (!mrb_integer_p(value)) return false;
  const mrb_int number = mrb_integer(value);
  if (number < 0 || number > static_cast<mrb_int>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(number);
  return true;
}

// The live source whose handle is `handle`, or nullptr for a stale or foreign
// handle. The pointer is only followed once it is known to be a record.
AudioSource* live_source_for_handle(mrb_state* mrb, mrb_value handle) {
  void* pointer = cptr_get(mrb, handle);
  if (!audio_list_contains(audio_active_sources(), pointer) && !audio_list_contains(&g_kept, pointer)) {
    return nullptr;
  }
  AudioSource* source = static_cast<AudioSource*>(pointer);
  return source->handle == mrb_ptr(handle) ? source : nullptr;
}

struct EntryWork {
  const ScriptSymbols* names;
  mrb_value audio;
  mrb_value key;
};

void remove_entry(mrb_state* mrb, const EntryWork* work) {
  if (!mrb_frozen_p(mrb_basic_ptr(work->audio))) mrb_hash_delete_key(mrb, work->audio, work->key);
}

// Starts the sound a new entry describes; nullptr when the entry cannot name
// one or the sound cannot play.
AudioSource* start_entry(mrb_state* mrb, const EntryFields& f) {
  AudioSource request;
  memset(&request, 0, sizeof(request));
  store_callable(&request, mrb_nil_value());
  read_settings(&request, f);
  float* samples = nullptr;

  if (mrb_string_p(f.input)) {
    if (memchr(RSTRING_PTR(f.input), '\0', RSTRING_LEN(f.input)) != nullptr) return nullptr;
    request.input_kind = AUDIO_INPUT_FILE;
    request.data.path = mrb_string_cstr(mrb, f.input);
  } else if (mrb_array_p(f.input) && RARRAY_LEN(f.input) >= 3) {
    const mrb_value* elements = RARRAY_PTR(f.input);
    if (!u32_value(elements[0], &request.channels) || !u32_value(elements[1], &request.sample_rate)) {
      return nullptr;
    }
    mrb_value third = elements[2];
    if (mrb_array_p(third)) {
      const mrb_int count = RARRAY_LEN(third);
      if (count > static_cast<mrb_int>(INT_MAX / sizeof(float))) return nullptr;
      samples = static_cast<float*>(SDL_malloc((count > 0 ? count : 1) * sizeof(float)));
      if (samples == nullptr) return nullptr;
      if (!copy_samples(third, samples)) {
        SDL_free(samples);
        return nullptr;
      }
      request.input_kind = AUDIO_INPUT_STATIC;
      request.data.samples = samples;
      request.specific.samples.sample_count = static_cast<uint32_t>(count);
    } else if (mrb_respond_to(mrb, third, script_symbols(mrb).call)) {
      request.input_kind = AUDIO_INPUT_DYNAMIC;
      request.data.callback = script_procedural_callback;
      store_callable(&request, third);
      request.specific.user_data = request.script_slot;
    } else {
      return nullptr;
    }
  } else {
    return nullptr;
  }

  AudioSource* source = audio_play_source(&request);
  SDL_free(samples);
  if (source != nullptr && source->input_kind == AUDIO_INPUT_DYNAMIC) {
    source->specific.user_data = source->script_slot;
  }
  return source;
}

// One key of args.audio: a value that is not a usable Hash loses its entry;
// otherwise the entry's source is updated (or started, and its handle stored
// in the entry), its length and playtime are written back, and the source is
// kept for this pass unless it finished.
mrb_value sync_entry(mrb_state* mrb, void* data) {
  const EntryWork* work = static_cast<const EntryWork*>(data);
  const ScriptSymbols* names = work->names;
  mrb_value entry = mrb_hash_get(mrb, work->audio, work->key);
  // A frozen Hash could not take the handle: it cannot be a sound either.
  if (!mrb_hash_p(entry) || mrb_frozen_p(mrb_basic_ptr(entry))) {
    remove_entry(mrb, work);
    return mrb_nil_value();
  }
  mrb_gc_protect(mrb, entry);
  EntryFields f;
  f.names = names;
  f.input = f.x = f.y = f.gain = f.pitch = f.looping = f.paused = f.playtime = f.cptr = mrb_nil_value();
  mrb_hash_foreach(mrb, mrb_hash_ptr(entry), read_field, &f);
  mrb_value cptr_key = mrb_symbol_value(names->cptr);

  AudioSource* source = nullptr;
  if (!mrb_nil_p(f.cptr)) {
    if (cptr_get(mrb, f.cptr) == nullptr) {
      remove_entry(mrb, work);
      return mrb_nil_value();
    }
    source = live_source_for_handle(mrb, f.cptr);
    if (source == nullptr) mrb_hash_delete_key(mrb, entry, cptr_key);
  }

  if (source != nullptr) {
    read_settings(source, f);
    if (source->input_kind == AUDIO_INPUT_DYNAMIC) {
      const mrb_value callable = third_input_element(f.input);
      store_callable(source, callable);
      mrb_gc_protect(mrb, callable);
    }
    audio_update_source(source);
  } else {
    mrb_gc_protect(mrb, f.input);
    source = start_entry(mrb, f);
    if (source == nullptr) {
      remove_entry(mrb, work);
      return mrb_nil_value();
    }
    mrb_value handle = cptr_wrap(mrb, source);
    source->handle = mrb_ptr(handle);
    mrb_hash_set(mrb, entry, cptr_key, handle);
    // A capture is rendered in step with the simulation: the file is loaded
    // before the walk goes on, as if it had been decoded in this frame.
    audio_wait_for_source(source);
  }
  // A sound file's length is known once the stream thread has read its
  // headers (normally by the next frame); it is written once.
  if (!source->length_written && source->file_phase != AUDIO_FILE_LOADING && !source->finished) {
    mrb_hash_set(mrb, entry, mrb_symbol_value(names->length), mrb_float_value(mrb, source->duration));
    source->length_written = 1;
  }

  mrb_hash_set(mrb, entry, mrb_symbol_value(names->playtime), mrb_float_value(mrb, source->last_playtime));
  if (source->finished) {
    // The record stays in the active list and is destroyed after the walk.
    mrb_hash_delete_key(mrb, entry, cptr_key);
    remove_entry(mrb, work);
  } else if (source->kept_in_pass != g_pass) {
    // (A Hash listed under two keys reaches its source twice.)
    audio_list_unlink(audio_active_sources(), source);
    audio_list_append(&g_kept, source);
    source->kept_in_pass = g_pass;
  }
  return mrb_nil_value();
}

void walk_audio_entries(mrb_state* mrb) {
  const int frame_arena = mrb_gc_arena_save(mrb);
  const ScriptSymbols& names = script_symbols(mrb);
  mrb_value audio = call_runtime_symbol(names.audio, 0, nullptr);
  if (!mrb_hash_p(audio)) {
    mrb_gc_arena_restore(mrb, frame_arena);
    return;
  }
  mrb_gc_protect(mrb, audio);

  g_key_count = 0;
  mrb_hash_foreach(mrb, mrb_hash_ptr(audio), collect_key, nullptr);
  for (size_t i = 0; i < g_key_count; i++) mrb_gc_protect(mrb, g_keys[i]);
  const int walk_arena = mrb_gc_arena_save(mrb);

  for (size_t i = 0; i < g_key_count; i++) {
    EntryWork work{&names, audio, g_keys[i]};
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, sync_entry, &work, &failed);
    if (failed) {
      mrb->exc = mrb_obj_ptr(result);
      report_script_exception(mrb);
    }
    mrb_gc_arena_restore(mrb, walk_arena);
  }
  g_key_count = 0;
  mrb_gc_arena_restore(mrb, frame_arena);
}

// Whatever the walk did not keep lost its entry (removed, replaced, or
// finished this frame): its source stops. The kept sources become the active
// list.
void stop_sources_not_kept() {
  AudioSourceList* active = audio_active_sources();
  while (active->head != nullptr) audio_stop_source(active->head);
  *active = g_kept;
  g_kept = AudioSourceList{nullptr, nullptr};
}

struct CallableCall {
  mrb_value callable;
  mrb_sym call;
};

mrb_value invoke_callable(mrb_state* mrb, void* data) {
  const CallableCall* call = static_cast<const CallableCall*>(data);
  return mrb_funcall_argv(mrb, call->callable, call->call, 0, nullptr);
}

}  // namespace

float* script_procedural_callback(void* user_data, uint32_t* sample_count) {
  *sample_count = 0;
  mrb_state* mrb = g_engine.mrb;
  if (mrb == nullptr || user_data == nullptr) return nullptr;
  CallableCall call{stored_callable(user_data), script_symbols(mrb).call};
  if (!mrb_respond_to(mrb, call.callable, call.call)) return nullptr;

  const int arena = mrb_gc_arena_save(mrb);
  mrb_gc_protect(mrb, call.callable);
  mrb_bool failed = FALSE;
  mrb_value result = mrb_protect_error(mrb, invoke_callable, &call, &failed);
  float* samples = nullptr;
  if (failed) {
    mrb->exc = mrb_obj_ptr(result);
    report_script_exception(mrb);
  } else if (mrb_array_p(result) && RARRAY_LEN(result) <= static_cast<mrb_int>(INT_MAX / sizeof(float))) {
    const mrb_int count = RARRAY_LEN(result);
    samples = static_cast<float*>(SDL_malloc((count > 0 ? count : 1) * sizeof(float)));
    if (samples != nullptr && copy_samples(result, samples)) {
      *sample_count = static_cast<uint32_t>(count);
    } else {
      SDL_free(samples);
      samples = nullptr;
    }
  }
  mrb_gc_arena_restore(mrb, arena);
  return samples;
}

void sync_audio_sources() {
  mrb_state* mrb = g_engine.mrb;
  g_pass++;
  if (mrb != nullptr && audio_is_open()) walk_audio_entries(mrb);
  stop_sources_not_kept();
  audio_wait_for_streams();
  audio_capture_frame();
}
