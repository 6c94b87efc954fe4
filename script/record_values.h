// Conversions of script values into the fields of frame records: the draw
// bindings and the output walk read every field of every primitive through
// these, so they are inline. None of them raise or allocate.
//
// Simulation thread (wherever a record is filled from a script value).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <mruby.h>
#include <mruby/string.h>

#include "render/frame_records.h"

// Float field: nil, false, true, Symbols, undefined and any non-numeric
// object give `default_value`; an Integer its value; a Float its value
// rounded to single precision.
inline float record_float(mrb_value value, float default_value = 0.0f) {
  if (mrb_float_p(value)) return static_cast<float>(mrb_float(value));
  if (mrb_integer_p(value)) return static_cast<float>(mrb_integer(value));
  return default_value;
}
// Int32 field: as record_float, but a Float is truncated toward zero
// (saturated to the int32 range; NaN gives the default).
inline int32_t record_int(mrb_value value, int32_t default_value = 0) {
  if (mrb_integer_p(value)) return static_cast<int32_t>(mrb_integer(value));
  if (mrb_float_p(value)) {
    double number = static_cast<double>(mrb_float(value));
    if (std::isnan(number)) return default_value;
    if (number >= 2147483647.0) return INT32_MAX;
    if (number <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(number);  // truncates toward zero
  }
  return default_value;
}
// Boolean field: 1 unless the value is nil or false.
inline int32_t record_bool(mrb_value value) { return mrb_test(value) ? 1 : 0; }
// The bytes of a String (borrowed; valid while the String is unchanged), or
// the absent text for anything else.
inline RecordText record_text_of_string(mrb_value value) {
  if (!mrb_string_p(value)) return RecordText{};
  return RecordText{RSTRING_PTR(value), static_cast<size_t>(RSTRING_LEN(value))};
}
