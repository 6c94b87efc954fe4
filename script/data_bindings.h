// FFI::Misc methods of the JSON and XML bridges: parse_json, parse_json_file,
// parse_xml, parse_xml_file. Failures give nil; nothing is raised except the
// interpreter's own argument errors. Simulation thread.
#pragma once

#include <mruby.h>

void define_data_bindings(mrb_state* mrb, RClass* misc_class);
