// MatrixFunctions: the constructors and arithmetic of the vector and matrix
// types Vec2, Vec3, Vec4, Mat2, Mat3 and Mat4 (Hash subclasses the script
// layer defines; Matrix extends MatrixFunctions).
//
// Threads: defined at boot on the main thread; called on the simulation
// thread.
#pragma once

#include <mruby.h>

// Registers every function as a module function and an instance method of
// MatrixFunctions. The script layer must already have defined the module and
// the six classes: a missing one raises NameError (TypeError when it is not
// a module or class), which ends boot.
void define_vector_bindings(mrb_state* mrb);
