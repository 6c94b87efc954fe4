// The 8-bit name hash shared by every engine table keyed by a name (texture
// cache, font cache, cursor cache): h = 5, then h = (h * 33) ^ byte for each
// byte, kept in 8 bits. 256-bucket tables use h directly, the cursor cache
// h & 15.
#pragma once

#include <cstdint>

inline uint8_t name_hash(const char* name) {
  uint8_t h = 5;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != '\0'; ++c) {
    h = static_cast<uint8_t>((h * 33u) ^ *c);
  }
  return h;
}
