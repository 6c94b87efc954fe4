// Interpreters whose state record always lives at one address: the next one
// opened after a close gets the address of the closed one, as a reused heap
// block would, but every time. Lets a test show that nothing kept beside an
// interpreter is mistaken for the new one's. One may be open at a time.
#pragma once

#include <mruby.h>

// Opens an interpreter (with its library extensions) at the fixed address;
// nullptr when one is already open there.
mrb_state* open_interpreter_at_fixed_address();
