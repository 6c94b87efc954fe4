// Font table and glyph outline checks run before stb_truetype touches the
// bytes; see font_validation.h. Every check mirrors a read stb_truetype
// makes (v1.26, the version Debian ships): the offsets it follows, the
// counts it loops over, the cases it asserts on.
#include "render/font_validation.h"

#include <cstring>

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
int16_t s16(const uint8_t* p) { return static_cast<int16_t>(u16(p)); }
uint32_t u32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

constexpr uint32_t tag(const char (&name)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

// A table's place in the file (length 0: absent).
struct TableRange {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// The first table with this tag in the directory at `start` (already
// checked to lie inside the file), as stb_truetype finds it.
TableRange find_table(const uint8_t* data, size_t start, uint32_t wanted) {
  size_t tables = u16(data + start + 4);
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* record = data + start + 12 + i * 16;
    if (u32(record) == wanted) return TableRange{u32(record + 8), u32(record + 12)};
  }
  return TableRange{};
}

// A table of the font stb_truetype initialised, by its tag.
TableRange table_of(const stbtt_fontinfo& info, uint32_t wanted) {
  return find_table(info.data, static_cast<size_t>(info.fontstart), wanted);
}

bool fail(const char** reason, const char* why) {
  *reason = why;
  return false;
}

// --- cmap -------------------------------------------------------------------

// The subtable stb_truetype chose must be one of the formats it reads
// without asserting, and everything its lookup can index must lie inside
// the cmap table.
bool cmap_subtable_valid(const stbtt_fontinfo& info, TableRange cmap, const char** reason) {
  uint64_t table_end = static_cast<uint64_t>(cmap.offset) + cmap.length;
  uint64_t at = static_cast<uint64_t>(info.index_map);
  const uint8_t* data = info.data;
  if (at < cmap.offset || at + 4 > table_end) return fail(reason, "cmap subtable outside cmap");
  uint16_t format = u16(data + at);
  switch (format) {
    case 0: {
      // Codepoints below length - 6 index a byte array.
      if (at + 6 > table_end) return fail(reason, "cmap format 0 truncated");
      uint32_t length = u16(data + at + 2);
      uint64_t needed = length > 6 ? length : 6;
      if (at + needed > table_end) return fail(reason, "cmap format 0 truncated");
      return true;
    }
    case 6: {
      if (at + 10 > table_end) return fail(reason, "cmap format 6 truncated");
      uint32_t count = u16(data + at + 8);
      if (at + 10 + 2ull * count > table_end) return fail(reason, "cmap format 6 truncated");
      return true;
    }
    case 4: {
      if (at + 14 > table_end) return fail(reason, "cmap format 4 truncated");
      uint32_t segments = u16(data + at + 6) >> 1;
      if (segments == 0) return fail(reason, "cmap format 4 without segments");
      // The lookup's binary search steps by searchRange and rangeShift as
      // stored; only the values the format defines keep it inside the
      // endCode array.
      uint32_t power = 1;
      uint32_t selector = 0;
      while (power * 2 <= segments) {
        power *= 2;
        ++selector;
      }
      if (u16(data + at + 8) != power * 2 || u16(data + at + 10) != selector ||
          u16(data + at + 12) != 2 * segments - power * 2) {
        return fail(reason, "cmap format 4 search parameters inconsistent");
      }
      uint64_t ends = at + 14;
      uint64_t starts = ends + 2ull * segments + 2;
      uint64_t deltas = starts + 2ull * segments;
      uint64_t range_offsets = deltas + 2ull * segments;
      if (range_offsets + 2ull * segments > table_end) {
        return fail(reason, "cmap format 4 segments truncated");
      }
      for (uint32_t i = 0; i < segments; ++i) {
        uint32_t end = u16(data + ends + 2 * i);
        uint32_t start = u16(data + starts + 2 * i);
        uint32_t offset = u16(data + range_offsets + 2 * i);
        if (offset == 0 || end < start) continue;
        // stb_truetype reads glyphIdArray entries relative to this segment's
        // idRangeOffset slot for every codepoint of the segment.
        uint64_t last = range_offsets + 2ull * i + offset + 2ull * (end - start);
        if (last + 2 > table_end) return fail(reason, "cmap format 4 glyph array outside cmap");
      }
      return true;
    }
    case 12:
    case 13: {
      if (at + 16 > table_end) return fail(reason, "cmap format 12 truncated");
      uint64_t groups = u32(data + at + 12);
      if (at + 16 + groups * 12 > table_end) return fail(reason, "cmap format 12 truncated");
      return true;
    }
    default:
      return fail(reason, "cmap subtable format not supported");
  }
}

// --- kern and GPOS ------------------------------------------------------------

// Bounds of one table the kerning lookups read from.
struct Bounds {
  uint64_t begin;
  uint64_t end;
  bool holds(uint64_t at, uint64_t length) const { return at >= begin && at + length <= end; }
};

bool kern_valid(const stbtt_fontinfo& info, TableRange kern) {
  Bounds table{kern.offset, static_cast<uint64_t>(kern.offset) + kern.length};
  const uint8_t* data = info.data;
  uint64_t at = static_cast<uint64_t>(info.kern);
  if (!table.holds(at, 4)) return false;
  if (u16(data + at + 2) < 1) return true;  // no subtable: never read further
  if (!table.holds(at, 18)) return false;
  if (u16(data + at + 8) != 1) return true;  // not horizontal format 0: ignored
  uint64_t pairs = u16(data + at + 10);
  return table.holds(at + 18, pairs * 6);
}

// The largest index a coverage table can answer, or -1 (it answers none);
// false when the table itself does not fit.
bool coverage_max_index(const uint8_t* data, const Bounds& table, uint64_t at, int64_t* max_index) {
  *max_index = -1;
  if (!table.holds(at, 4)) return false;
  uint16_t format = u16(data + at);
  uint32_t count = u16(data + at + 2);
  if (format == 1) {
    if (!table.holds(at + 4, 2ull * count)) return false;
    *max_index = static_cast<int64_t>(count) - 1;
    return true;
  }
  if (format == 2) {
    if (!table.holds(at + 4, 6ull * count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* range = data + at + 4 + 6 * i;
      int64_t start = u16(range);
      int64_t end = u16(range + 2);
      if (end < start) continue;
      int64_t last = static_cast<int64_t>(u16(range + 4)) + end - start;
      if (last > *max_index) *max_index = last;
    }
    return true;
  }
  return true;  // other formats answer nothing
}

bool class_def_valid(const uint8_t* data, const Bounds& table, uint64_t at) {
  if (!table.holds(at, 2)) return false;
  uint16_t format = u16(data + at);
  if (format == 1) {
    if (!table.holds(at, 6)) return false;
    return table.holds(at + 6, 2ull * u16(data + at + 4));
  }
  if (format == 2) {
    if (!table.holds(at, 4)) return false;
    return table.holds(at + 4, 6ull * u16(data + at + 2));
  }
  return true;
}

// One pair-adjustment subtable as stb_truetype reads it.
bool pair_subtable_valid(const uint8_t* data, const Bounds& table, uint64_t at) {
  if (!table.holds(at, 4)) return false;
  int64_t max_coverage = -1;
  if (!coverage_max_index(data, table, at + u16(data + at + 2), &max_coverage)) return false;
  if (max_coverage < 0) return true;
  uint16_t format = u16(data + at);
  if (format != 1 && format != 2) return true;
  if (!table.holds(at, 8)) return false;
  if (u16(data + at + 4) != 4 || u16(data + at + 6) != 0) return true;  // ignored formats
  if (format == 1) {
    if (!table.holds(at, 10)) return false;
    uint32_t pair_sets = u16(data + at + 8);
    // The pair-set offset and its count are read for any coverage index,
    // before the index is compared with the number of pair sets.
    for (int64_t i = 0; i <= max_coverage; ++i) {
      uint64_t slot = at + 10 + 2 * static_cast<uint64_t>(i);
      if (!table.holds(slot, 2)) return false;
      uint64_t pair_set = at + u16(data + slot);
      if (!table.holds(pair_set, 2)) return false;
      if (i < pair_sets && !table.holds(pair_set + 2, 4ull * u16(data + pair_set))) return false;
    }
    return true;
  }
  if (!table.holds(at, 16)) return false;
  if (!class_def_valid(data, table, at + u16(data + at + 8))) return false;
  if (!class_def_valid(data, table, at + u16(data + at + 10))) return false;
  uint64_t classes = static_cast<uint64_t>(u16(data + at + 12)) * u16(data + at + 14);
  return table.holds(at + 16, 2 * classes);
}

bool gpos_valid(const stbtt_fontinfo& info, TableRange gpos) {
  Bounds table{gpos.offset, static_cast<uint64_t>(gpos.offset) + gpos.length};
  const uint8_t* data = info.data;
  uint64_t at = static_cast<uint64_t>(info.gpos);
  if (!table.holds(at, 4)) return false;
  if (u16(data + at) != 1 || u16(data + at + 2) != 0) return true;  // ignored versions
  if (!table.holds(at, 10)) return false;
  uint64_t lookups = at + u16(data + at + 8);
  if (!table.holds(lookups, 2)) return false;
  uint32_t lookup_count = u16(data + lookups);
  if (!table.holds(lookups + 2, 2ull * lookup_count)) return false;
  for (uint32_t i = 0; i < lookup_count; ++i) {
    uint64_t lookup = lookups + u16(data + lookups + 2 + 2 * i);
    if (!table.holds(lookup, 6)) return false;
    if (u16(data + lookup) != 2) continue;
    uint32_t subtables = u16(data + lookup + 4);
    if (!table.holds(lookup + 6, 2ull * subtables)) return false;
    for (uint32_t s = 0; s < subtables; ++s) {
      if (!pair_subtable_valid(data, table, lookup + u16(data + lookup + 6 + 2 * s))) return false;
    }
  }
  return true;
}

// --- glyf ---------------------------------------------------------------------

// The byte range [*begin, *end) of a glyph by loca (already checked to lie
// inside glyf); begin == end for an empty glyph.
void glyph_range(const stbtt_fontinfo& info, int glyph_index, uint64_t* begin, uint64_t* end) {
  const uint8_t* loca = info.data + info.loca;
  if (info.indexToLocFormat == 0) {
    *begin = static_cast<uint64_t>(info.glyf) + 2ull * u16(loca + glyph_index * 2);
    *end = static_cast<uint64_t>(info.glyf) + 2ull * u16(loca + glyph_index * 2 + 2);
  } else {
    *begin = static_cast<uint64_t>(info.glyf) + u32(loca + glyph_index * 4);
    *end = static_cast<uint64_t>(info.glyf) + u32(loca + glyph_index * 4 + 4);
  }
}

// Running totals over a glyph and its components.
struct OutlineTotals {
  int points = 0;
  int contours = 0;
  int components = 0;
};

bool simple_glyph_valid(const uint8_t* data, uint64_t begin, uint64_t end, int contours,
                        OutlineTotals* totals, const char** reason) {
  totals->contours += contours;
  if (totals->contours > kMaxGlyphContours) return fail(reason, "too many contours");
  uint64_t ends = begin + 10;
  if (ends + 2ull * contours + 2 > end) return fail(reason, "contour ends truncated");
  int previous = -1;
  for (int i = 0; i < contours; ++i) {
    int last = u16(data + ends + 2 * i);
    if (last <= previous) return fail(reason, "contour ends out of order");
    previous = last;
  }
  int points = previous + 1;
  totals->points += points;
  if (totals->points > kMaxGlyphPoints) return fail(reason, "too many points");
  uint64_t at = ends + 2ull * contours;
  at += 2ull + u16(data + at);  // instructions
  if (at > end) return fail(reason, "instructions truncated");

  // Flags (with repeats), then the x and y coordinate bytes they imply.
  static thread_local uint8_t flags[kMaxGlyphPoints];
  uint64_t x_bytes = 0;
  uint64_t y_bytes = 0;
  for (int i = 0; i < points;) {
    if (at >= end) return fail(reason, "flags truncated");
    uint8_t flag = data[at++];
    int repeat = 0;
    if (flag & 8) {
      if (at >= end) return fail(reason, "flags truncated");
      repeat = data[at++];
    }
    for (int r = 0; r <= repeat && i < points; ++r) {
      flags[i++] = flag;
      x_bytes += (flag & 2) ? 1 : ((flag & 16) ? 0 : 2);
      y_bytes += (flag & 4) ? 1 : ((flag & 32) ? 0 : 2);
    }
  }
  if (at + x_bytes + y_bytes > end) return fail(reason, "coordinates truncated");

  // Every point inside the glyph's box, widened on each side by the box's
  // size: bounds the rasteriser's work by the glyph's size in pixels.
  int x_min = s16(data + begin + 2);
  int y_min = s16(data + begin + 4);
  int x_max = s16(data + begin + 6);
  int y_max = s16(data + begin + 8);
  int margin = (x_max - x_min > y_max - y_min ? x_max - x_min : y_max - y_min);
  const uint8_t* xs = data + at;
  const uint8_t* ys = data + at + x_bytes;
  int x = 0;
  int y = 0;
  for (int i = 0; i < points; ++i) {
    uint8_t flag = flags[i];
    if (flag & 2) {
      int dx = *xs++;
      x += (flag & 16) ? dx : -dx;
    } else if (!(flag & 16)) {
      x += s16(xs);
      xs += 2;
    }
    if (flag & 4) {
      int dy = *ys++;
      y += (flag & 32) ? dy : -dy;
    } else if (!(flag & 32)) {
      y += s16(ys);
      ys += 2;
    }
    // stb_truetype keeps coordinates as 16-bit values.
    int px = static_cast<int16_t>(x);
    int py = static_cast<int16_t>(y);
    if (px < x_min - margin || px > x_max + margin || py < y_min - margin ||
        py > y_max + margin) {
      return fail(reason, "points far outside the glyph box");
    }
  }
  // A last contour of one off-curve point makes stb_truetype read the
  // point after it, past its buffer.
  int last_start = contours > 1 ? u16(data + ends + 2 * (contours - 2)) + 1 : 0;
  if (last_start == points - 1 && !(flags[points - 1] & 1)) {
    return fail(reason, "last contour is a single off-curve point");
  }
  return true;
}

bool outline_valid(const stbtt_fontinfo& info, int glyph_index, int depth, OutlineTotals* totals,
                   const char** reason) {
  if (glyph_index < 0 || glyph_index >= info.numGlyphs) return fail(reason, "glyph out of range");
  uint64_t begin = 0;
  uint64_t end = 0;
  glyph_range(info, glyph_index, &begin, &end);
  if (begin == end) return true;  // empty
  if (end - begin < 10) return fail(reason, "glyph header truncated");
  const uint8_t* data = info.data;
  if (s16(data + begin + 2) > s16(data + begin + 6) ||
      s16(data + begin + 4) > s16(data + begin + 8)) {
    return fail(reason, "glyph box inverted");
  }
  int contours = s16(data + begin);
  if (contours > 0) return simple_glyph_valid(data, begin, end, contours, totals, reason);
  if (contours == 0) return true;

  // Components: stb_truetype handles only those placed by x/y offsets, and
  // recurses into each without a limit of its own.
  if (depth >= kMaxCompositeDepth) return fail(reason, "components nested too deep");
  uint64_t at = begin + 10;
  for (;;) {
    if (++totals->components > kMaxGlyphComponents) return fail(reason, "too many components");
    if (at + 4 > end) return fail(reason, "component truncated");
    uint16_t flags = u16(data + at);
    int component = u16(data + at + 2);
    at += 4;
    if (!(flags & 2)) return fail(reason, "component placed by point numbers");
    at += (flags & 1) ? 4 : 2;
    if (flags & (1 << 3)) {
      at += 2;
    } else if (flags & (1 << 6)) {
      at += 4;
    } else if (flags & (1 << 7)) {
      at += 8;
    }
    if (at > end) return fail(reason, "component truncated");
    if (!outline_valid(info, component, depth + 1, totals, reason)) return false;
    if (!(flags & (1 << 5))) break;
  }
  return true;
}

}  // namespace

int validate_font_directory(const uint8_t* data, size_t size, const char** reason) {
  if (size < 12) {
    *reason = "file too short";
    return -1;
  }
  size_t start = 0;
  // Collections: stb_truetype reads the first font's offset from the header.
  if (u32(data) == tag("ttcf")) {
    if (size < 16 || u32(data + 8) == 0) {
      *reason = "font collection header truncated";
      return -1;
    }
    start = u32(data + 12);
    if (start > size - 12) {
      *reason = "font collection offset outside the file";
      return -1;
    }
  }
  // The signatures stb_truetype accepts: TrueType 1.0, "true", "typ1",
  // "OTTO" and the old "1\0\0\0".
  uint32_t version = u32(data + start);
  if (version != 0x00010000u && version != tag("true") && version != tag("typ1") &&
      version != tag("OTTO") && version != 0x31000000u) {
    *reason = "not a TrueType or OpenType font";
    return -1;
  }
  size_t tables = u16(data + start + 4);
  if (tables == 0 || start + 12 + tables * 16 > size) {
    *reason = "table directory truncated";
    return -1;
  }
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* record = data + start + 12 + i * 16;
    uint64_t offset = u32(record + 8);
    uint64_t length = u32(record + 12);
    if (offset + length > size) {
      *reason = "table outside the file";
      return -1;
    }
  }
  // Fixed-size headers stb_truetype reads without checking their length.
  struct Minimum {
    uint32_t tag;
    uint32_t length;
    const char* missing;
  };
  const Minimum minimums[] = {
      {tag("head"), 54, "head table missing or truncated"},
      {tag("hhea"), 36, "hhea table missing or truncated"},
      {tag("maxp"), 6, "maxp table missing or truncated"},
      {tag("cmap"), 4, "cmap table missing or truncated"},
      {tag("hmtx"), 4, "hmtx table missing or truncated"},
  };
  for (const Minimum& m : minimums) {
    if (find_table(data, start, m.tag).length < m.length) {
      *reason = m.missing;
      return -1;
    }
  }
  if (find_table(data, start, tag("glyf")).length == 0 ||
      find_table(data, start, tag("loca")).length == 0) {
    // stb_truetype reads CFF outlines with no bound on their offsets.
    *reason = find_table(data, start, tag("CFF ")).length != 0
                  ? "CFF outlines are not supported (use TrueType outlines)"
                  : "glyf or loca table missing";
    return -1;
  }
  TableRange cmap = find_table(data, start, tag("cmap"));
  if (4ull + 8ull * u16(data + cmap.offset + 2) > cmap.length) {
    *reason = "cmap encoding records truncated";
    return -1;
  }
  return static_cast<int>(start);
}

bool validate_font_tables(stbtt_fontinfo* info, size_t size, const char** reason,
                          const char** dropped_kerning) {
  *dropped_kerning = nullptr;
  const uint8_t* data = info->data;
  if (!cmap_subtable_valid(*info, table_of(*info, tag("cmap")), reason)) return false;
  if (info->numGlyphs <= 0) return fail(reason, "font has no glyphs");
  uint64_t glyphs = static_cast<uint64_t>(info->numGlyphs);

  // hmtx: stb_truetype reads long metrics below numberOfHMetrics and the
  // last long metric plus a bearing above it.
  TableRange hmtx = table_of(*info, tag("hmtx"));
  uint64_t long_metrics = u16(data + info->hhea + 34);
  if (long_metrics == 0) return fail(reason, "hhea has no horizontal metrics");
  uint64_t hmtx_needed =
      4 * long_metrics + (glyphs > long_metrics ? 2 * (glyphs - long_metrics) : 0);
  if (hmtx_needed > hmtx.length) return fail(reason, "hmtx shorter than the glyph count");

  // loca: numGlyphs + 1 offsets, each glyph's range inside glyf.
  if (info->indexToLocFormat != 0 && info->indexToLocFormat != 1) {
    return fail(reason, "unknown loca format");
  }
  TableRange loca = table_of(*info, tag("loca"));
  TableRange glyf = table_of(*info, tag("glyf"));
  uint64_t entry = info->indexToLocFormat == 0 ? 2 : 4;
  if ((glyphs + 1) * entry > loca.length) return fail(reason, "loca shorter than the glyph count");
  uint64_t glyf_end = static_cast<uint64_t>(glyf.offset) + glyf.length;
  for (int i = 0; i < info->numGlyphs; ++i) {
    uint64_t begin = 0;
    uint64_t end = 0;
    glyph_range(*info, i, &begin, &end);
    if (end < begin) return fail(reason, "loca offsets out of order");
    if (end > glyf_end) return fail(reason, "loca offsets point outside glyf");
  }
  if (size < glyf_end) return fail(reason, "glyf outside the file");

  if (info->kern != 0 && !kern_valid(*info, table_of(*info, tag("kern")))) {
    info->kern = 0;
    *dropped_kerning = "kern table malformed";
  }
  if (info->gpos != 0 && !gpos_valid(*info, table_of(*info, tag("GPOS")))) {
    info->gpos = 0;
    *dropped_kerning = "GPOS table malformed";
  }
  return true;
}

bool validate_glyph_outline(const stbtt_fontinfo& info, int glyph_index, const char** reason) {
  OutlineTotals totals;
  return outline_valid(info, glyph_index, 0, &totals, reason);
}

int font_glyph_index(const stbtt_fontinfo& info, uint32_t codepoint) {
  if (codepoint > 0x10FFFFu) return 0;
  int index = stbtt_FindGlyphIndex(&info, static_cast<int>(codepoint));
  return index > 0 && index < info.numGlyphs ? index : 0;
}
