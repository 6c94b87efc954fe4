// Log publication to the runtime. Simulation thread.
#include "script/log_publishing.h"

#include <mruby.h>
#include <mruby/string.h>

#include "core/log.h"
#include "script/engine_context.h"
#include "script/script_host.h"
#include "script/symbol_cache.h"

void log_publish() {
  LogEntry* list = log_take_for_publication();
  if (list == nullptr) return;

  mrb_state* mrb = g_engine.mrb;
  if (mrb != nullptr && !mrb_nil_p(g_engine.runtime)) {
    // Saved once and restored after every entry, so the two Strings and whatever the runtime call
    // leaves in the arena are dropped per entry instead of piling up over a long list.
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_sym method = script_symbols(mrb).new_log_entry;
    for (const LogEntry* entry = list; entry != nullptr; entry = entry->next) {
      mrb_value arguments[4] = {
          mrb_fixnum_value(static_cast<mrb_int>(entry->level)),
          mrb_fixnum_value(static_cast<mrb_int>(entry->ticks)),
          mrb_str_new_cstr(mrb, entry->subsystem),
          mrb_str_new_cstr(mrb, entry->message),
      };
      call_runtime_symbol(method, 4, arguments);
      mrb_gc_arena_restore(mrb, arena);
    }
  }

  // Reached on both paths, so entries logged without an interpreter or runtime still go to the
  // writer.
  log_hand_to_writer(list);
}
