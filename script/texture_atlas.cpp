// The HD texture atlas table: for each sprite path the script layer's
// texture atlas search found, the file to draw at each texture scale (100,
// 125, 150, 200, 250, 300, 400) and that file's own scale enum. Filled once
// at boot on the main thread; read by the sprite writers on the simulation
// thread, which starts after boot, so no lock is needed.
#include "script/texture_atlas.h"
#include "script/symbol_cache.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstring>

#include "script/script_host.h"

namespace {

constexpr int kVariantCount = 7;
constexpr int kAtlasBuckets = 256;

struct AtlasEntry {
  char* path;
  size_t length;
  char* variant_paths[kVariantCount];
  int variant_scale_enums[kVariantCount];
  AtlasEntry* next;
};

AtlasEntry* g_atlas_buckets[kAtlasBuckets];
int g_atlas_count = 0;

// The engine's name hash over a byte range.
uint8_t bytes_hash(const char* bytes, size_t length) {
  uint8_t h = 5;
  for (size_t i = 0; i < length; ++i) {
    h = static_cast<uint8_t>((h * 33u) ^ static_cast<unsigned char>(bytes[i]));
  }
  return h;
}

int variant_index(int texture_scale_enum) {
  for (int i = 0; i < kVariantCount; ++i) {
    if (kTextureAtlasScales[i] == texture_scale_enum) return i;
  }
  return -1;
}

char* copy_bytes(const char* bytes, size_t length) {
  char* copy = static_cast<char*>(SDL_malloc(length + 1));
  if (copy == nullptr) return nullptr;
  SDL_memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

void free_entry(AtlasEntry* entry) {
  SDL_free(entry->path);
  for (char* variant : entry->variant_paths) SDL_free(variant);
  SDL_free(entry);
}

// Reads one [path, info] pair into a new entry; nullptr when the pair is
// malformed (any of the fourteen info keys missing or of the wrong type) or
// memory runs out. Reads only: nothing here can raise.
AtlasEntry* entry_from_pair(mrb_state* mrb, mrb_value pair) {
  if (!mrb_array_p(pair) || RARRAY_LEN(pair) < 2) return nullptr;
  mrb_value path = mrb_ary_ref(mrb, pair, 0);
  mrb_value info = mrb_ary_ref(mrb, pair, 1);
  if (!mrb_string_p(path) || !mrb_hash_p(info)) return nullptr;
  static const char* const kPathKeys[kVariantCount] = {"texture_100", "texture_125", "texture_150",
                                                       "texture_200", "texture_250", "texture_300",
                                                       "texture_400"};
  static const char* const kScaleKeys[kVariantCount] = {
      "texture_100_scale_enum", "texture_125_scale_enum", "texture_150_scale_enum",
      "texture_200_scale_enum", "texture_250_scale_enum", "texture_300_scale_enum",
      "texture_400_scale_enum"};
  mrb_value variants[kVariantCount];
  mrb_int scales[kVariantCount];
  for (int i = 0; i < kVariantCount; ++i) {
    variants[i] = mrb_hash_get(mrb, info, mrb_symbol_value(mrb_intern_cstr(mrb, kPathKeys[i])));
    mrb_value scale =
        mrb_hash_get(mrb, info, mrb_symbol_value(mrb_intern_cstr(mrb, kScaleKeys[i])));
    if (!mrb_string_p(variants[i]) || !mrb_integer_p(scale)) return nullptr;
    scales[i] = mrb_integer(scale);
  }
  AtlasEntry* entry = static_cast<AtlasEntry*>(SDL_calloc(1, sizeof(AtlasEntry)));
  if (entry == nullptr) return nullptr;
  entry->length = static_cast<size_t>(RSTRING_LEN(path));
  entry->path = copy_bytes(RSTRING_PTR(path), entry->length);
  bool ok = entry->path != nullptr;
  for (int i = 0; i < kVariantCount && ok; ++i) {
    entry->variant_paths[i] =
        copy_bytes(RSTRING_PTR(variants[i]), static_cast<size_t>(RSTRING_LEN(variants[i])));
    entry->variant_scale_enums[i] = static_cast<int>(scales[i]);
    ok = entry->variant_paths[i] != nullptr;
  }
  if (!ok) {
    free_entry(entry);
    return nullptr;
  }
  return entry;
}

void insert_entry(AtlasEntry* entry) {
  AtlasEntry** bucket = &g_atlas_buckets[bytes_hash(entry->path, entry->length)];
  // A path listed twice keeps its last info.
  for (AtlasEntry** link = bucket; *link != nullptr; link = &(*link)->next) {
    AtlasEntry* existing = *link;
    if (existing->length == entry->length &&
        std::memcmp(existing->path, entry->path, entry->length) == 0) {
      entry->next = existing->next;
      *link = entry;
      free_entry(existing);
      return;
    }
  }
  entry->next = *bucket;
  *bucket = entry;
  ++g_atlas_count;
}

}  // namespace

void texture_atlas_table_clear() {
  for (AtlasEntry*& bucket : g_atlas_buckets) {
    AtlasEntry* entry = bucket;
    bucket = nullptr;
    while (entry != nullptr) {
      AtlasEntry* next = entry->next;
      free_entry(entry);
      entry = next;
    }
  }
  g_atlas_count = 0;
}

int texture_atlas_table_store(mrb_state* mrb, mrb_value answer) {
  // Only a Hash or an Array answer is read: converting anything else would
  // run script code that may raise.
  mrb_value pairs = answer;
  if (mrb_hash_p(answer)) {
    mrb_value keys = mrb_hash_keys(mrb, answer);
    pairs = mrb_ary_new_capa(mrb, RARRAY_LEN(keys));
    for (mrb_int i = 0; i < RARRAY_LEN(keys); ++i) {
      mrb_value key = mrb_ary_ref(mrb, keys, i);
      mrb_value pair[2] = {key, mrb_hash_get(mrb, answer, key)};
      mrb_ary_push(mrb, pairs, mrb_ary_new_from_values(mrb, 2, pair));
    }
  } else if (!mrb_array_p(answer)) {
    return 0;
  }
  int stored = 0;
  for (mrb_int i = 0; i < RARRAY_LEN(pairs); ++i) {
    AtlasEntry* entry = entry_from_pair(mrb, mrb_ary_ref(mrb, pairs, i));
    if (entry == nullptr) continue;
    insert_entry(entry);
    ++stored;
  }
  return stored;
}

bool texture_atlas_lookup(const char* path, size_t length, int texture_scale_enum,
                          const char** out_path, int* out_scale_enum) {
  if (g_atlas_count == 0 || path == nullptr) return false;
  int index = variant_index(texture_scale_enum);
  if (index < 0) return false;
  for (const AtlasEntry* entry = g_atlas_buckets[bytes_hash(path, length)]; entry != nullptr;
       entry = entry->next) {
    if (entry->length == length && std::memcmp(entry->path, path, length) == 0) {
      *out_path = entry->variant_paths[index];
      *out_scale_enum = entry->variant_scale_enums[index];
      return true;
    }
  }
  return false;
}

int texture_atlas_table_load(mrb_state* mrb, const char* sprites_directory) {
  const int arena = mrb_gc_arena_save(mrb);
  mrb_value directory = mrb_str_new_cstr(mrb, sprites_directory);
  const int stored = texture_atlas_table_store(mrb, call_runtime_symbol(script_symbols(mrb).get_texture_atlas, 1, &directory));
  mrb_gc_arena_restore(mrb, arena);
  return stored;
}
