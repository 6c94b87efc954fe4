// MatrixFunctions: constructors and arithmetic of Vec2, Vec3, Vec4 (Hashes
// with the components under :x, :y, :z, :w) and Mat2, Mat3, Mat4 (Hashes with
// vector rows under 0, 1, 2, 3). Simulation thread.
//
// Every argument is read into plain floats first and the arithmetic runs on
// those; script objects are made only for the final result. Components are
// read as 32-bit floats (anything that is not an Integer or a Float counts
// as 0) and every computed value comes back as a Float. A matrix that lacks
// a row, or holds something other than a Hash there, makes the function
// answer nil.
//
// No function calls back into Ruby, so the argument pointers taken with
// "*!" (which point into the VM stack) stay valid for the whole call.
#include "script/vector_bindings.h"
#include "script/symbol_cache.h"
#include "script/method_table.h"

#include <cmath>

#include <mruby.h>
#include <mruby/class.h>
#include <mruby/hash.h>

namespace {

enum class Kind { kOther, kNumber, kVector, kMatrix };

// The script classes and component keys, looked up when the natives are
// defined. Index 0 is the 2-sized type, 1 the 3-sized, 2 the 4-sized.
struct VectorTypes {
  RClass* matrix_functions;
  RClass* vectors[3];
  RClass* matrices[3];
};

VectorTypes g_types;

// A value read for arithmetic. Matrices are stored row-major with a stride
// of four: element (i, j) is e[i * 4 + j]. `klass` is the class a result
// built from this value takes.
struct Operand {
  Kind kind;
  int size;  // 2 to 4 for vectors and matrices
  RClass* klass;
  float e[16];
};

float component_value(mrb_value value) {
  if (mrb_integer_p(value)) return static_cast<float>(mrb_integer(value));
  if (mrb_float_p(value)) return static_cast<float>(mrb_float(value));
  return 0.0f;
}

static_assert(kFieldY == kFieldX + 1 && kFieldZ == kFieldX + 2 && kFieldW == kFieldX + 3,
              "the component keys x, y, z, w are consecutive primitive fields");

// The keys :x, :y, :z, :w of a vector or matrix row, by component index.
const mrb_sym* component_keys(mrb_state* mrb) { return &script_symbols(mrb).fields[kFieldX]; }

// mrb_hash_fetch never calls a default proc, so reading cannot raise.
void read_components(mrb_state* mrb, mrb_value hash, int size, float* out) {
  const mrb_sym* components = component_keys(mrb);
  for (int j = 0; j < size; j++) {
    mrb_value key = mrb_symbol_value(components[j]);
    out[j] = component_value(mrb_hash_fetch(mrb, hash, key, mrb_nil_value()));
  }
}

bool read_rows(mrb_state* mrb, mrb_value hash, int size, float* out) {
  for (int i = 0; i < size; i++) {
    mrb_value row = mrb_hash_fetch(mrb, hash, mrb_fixnum_value(i), mrb_nil_value());
    if (!mrb_hash_p(row)) return false;
    read_components(mrb, row, size, out + i * 4);
  }
  return true;
}

// The type of a value and its size: 0 when it is none of the six types.
Kind classify(mrb_state* mrb, mrb_value value, int* size) {
  *size = 0;
  if (mrb_integer_p(value) || mrb_float_p(value)) return Kind::kNumber;
  if (!mrb_hash_p(value)) return Kind::kOther;
  for (int i = 0; i < 3; i++) {
    if (mrb_obj_is_kind_of(mrb, value, g_types.vectors[i])) {
      *size = i + 2;
      return Kind::kVector;
    }
    if (mrb_obj_is_kind_of(mrb, value, g_types.matrices[i])) {
      *size = i + 2;
      return Kind::kMatrix;
    }
  }
  return Kind::kOther;
}

// Reads a number, vector or matrix. False for anything else and for a
// matrix with a missing or non-Hash row.
bool read_operand(mrb_state* mrb, mrb_value value, Operand* out) {
  out->kind = classify(mrb, value, &out->size);
  out->klass = nullptr;
  switch (out->kind) {
    case Kind::kOther:
      return false;
    case Kind::kNumber:
      out->e[0] = component_value(value);
      return true;
    case Kind::kVector:
      out->klass = mrb_obj_class(mrb, value);
      read_components(mrb, value, out->size, out->e);
      return true;
    case Kind::kMatrix:
      out->klass = mrb_obj_class(mrb, value);
      return read_rows(mrb, value, out->size, out->e);
  }
  return false;
}

bool same_shape(const Operand& a, const Operand& b) {
  return a.kind == b.kind && a.size == b.size;
}

RClass* vector_class(int size) { return g_types.vectors[size - 2]; }
RClass* matrix_class(int size) { return g_types.matrices[size - 2]; }

mrb_value float_value(mrb_state* mrb, float value) {
  return mrb_float_value(mrb, static_cast<mrb_float>(value));
}

// An empty Hash of a Hash subclass, without running a script initialize.
mrb_value new_hash_of(mrb_state* mrb, RClass* klass, int capacity) {
  mrb_value hash = mrb_hash_new_capa(mrb, capacity);
  mrb_basic_ptr(hash)->c = klass;
  return hash;
}

void set_component(mrb_state* mrb, mrb_value hash, int index, mrb_value value) {
  mrb_hash_set(mrb, hash, mrb_symbol_value(component_keys(mrb)[index]), value);
}

mrb_value new_vector(mrb_state* mrb, RClass* klass, int size, const float* e) {
  mrb_value vector = new_hash_of(mrb, klass, size);
  for (int j = 0; j < size; j++) set_component(mrb, vector, j, float_value(mrb, e[j]));
  return vector;
}

mrb_value new_matrix(mrb_state* mrb, RClass* klass, int size, const float* e) {
  mrb_value matrix = new_hash_of(mrb, klass, size);
  for (int i = 0; i < size; i++) {
    mrb_value row = new_vector(mrb, vector_class(size), size, e + i * 4);
    mrb_hash_set(mrb, matrix, mrb_fixnum_value(i), row);
  }
  return matrix;
}

mrb_value operand_value(mrb_state* mrb, const Operand& operand) {
  switch (operand.kind) {
    case Kind::kNumber:
      return float_value(mrb, operand.e[0]);
    case Kind::kVector:
      return new_vector(mrb, operand.klass, operand.size, operand.e);
    case Kind::kMatrix:
      return new_matrix(mrb, operand.klass, operand.size, operand.e);
    case Kind::kOther:
      break;
  }
  return mrb_nil_value();
}

// ---------------------------------------------------------------------------
// Constructors: the arguments are stored as they are.

void check_count(mrb_state* mrb, const char* name, mrb_int given, mrb_int wanted) {
  if (given == wanted) return;
  mrb_raisef(mrb, E_ARGUMENT_ERROR, "~%s~ must be given %d arguments.", name,
             static_cast<int>(wanted));
}

mrb_value vector_from_values(mrb_state* mrb, int size, const mrb_value* values) {
  mrb_value vector = new_hash_of(mrb, vector_class(size), size);
  for (int j = 0; j < size; j++) set_component(mrb, vector, j, values[j]);
  return vector;
}

mrb_value matrix_from_values(mrb_state* mrb, int size, const mrb_value* values) {
  mrb_value matrix = new_hash_of(mrb, matrix_class(size), size);
  for (int i = 0; i < size; i++) {
    mrb_hash_set(mrb, matrix, mrb_fixnum_value(i), vector_from_values(mrb, size, values + i * size));
  }
  return matrix;
}

template <int kSize>
mrb_value matrix_vec(mrb_state* mrb, mrb_value) {
  static const char* const kNames[] = {"vec2", "vec3", "vec4"};
  const mrb_value* argv;
  mrb_int argc;
  mrb_get_args(mrb, "*!", &argv, &argc);
  check_count(mrb, kNames[kSize - 2], argc, kSize);
  return vector_from_values(mrb, kSize, argv);
}

template <int kSize>
mrb_value matrix_mat(mrb_state* mrb, mrb_value) {
  static const char* const kNames[] = {"mat2", "mat3", "mat4"};
  const mrb_value* argv;
  mrb_int argc;
  mrb_get_args(mrb, "*!", &argv, &argc);
  check_count(mrb, kNames[kSize - 2], argc, kSize * kSize);
  return matrix_from_values(mrb, kSize, argv);
}

// ---------------------------------------------------------------------------
// add

// a + b into a; false when the pairing has no sum.
bool add_into(Operand* a, const Operand& b) {
  if (!same_shape(*a, b)) return false;
  switch (a->kind) {
    case Kind::kNumber:
      a->e[0] += b.e[0];
      return true;
    case Kind::kVector:
      for (int j = 0; j < a->size; j++) a->e[j] += b.e[j];
      return true;
    case Kind::kMatrix:
      for (int i = 0; i < a->size; i++) {
        for (int j = 0; j < a->size; j++) a->e[i * 4 + j] += b.e[i * 4 + j];
      }
      return true;
    case Kind::kOther:
      break;
  }
  return false;
}

mrb_value matrix_add(mrb_state* mrb, mrb_value) {
  const mrb_value* argv;
  mrb_int argc;
  mrb_get_args(mrb, "*!", &argv, &argc);
  mrb_int first = 0;
  while (first < argc && mrb_nil_p(argv[first])) first++;
  if (first == argc) return mrb_nil_value();
  mrb_int second = first + 1;
  while (second < argc && mrb_nil_p(argv[second])) second++;
  // A lone value is the answer itself, whatever it is.
  if (second == argc) return argv[first];

  Operand accumulator;
  if (!read_operand(mrb, argv[first], &accumulator)) return mrb_nil_value();
  for (mrb_int i = second; i < argc; i++) {
    if (mrb_nil_p(argv[i])) continue;
    Operand operand;
    if (!read_operand(mrb, argv[i], &operand)) return mrb_nil_value();
    if (!add_into(&accumulator, operand)) return mrb_nil_value();
  }
  return operand_value(mrb, accumulator);
}

// ---------------------------------------------------------------------------
// mul

// a * b into a, following the pairing rules: a vector times a matrix of its
// size applies the matrix to the vector as a column; 2x2 matrices multiply
// in the written order (a x b) and 3x3 and 4x4 ones in the reverse order
// (b x a), so that mul(v, m1, m2) applies m1 first, then m2.
bool multiply_into(Operand* a, const Operand& b) {
  const int n = a->size;
  float result[16];
  if (a->kind == Kind::kNumber && b.kind == Kind::kNumber) {
    a->e[0] *= b.e[0];
    return true;
  }
  if (a->kind == Kind::kVector && b.kind == Kind::kMatrix && a->size == b.size) {
    for (int i = 0; i < n; i++) {
      float sum = 0.0f;
      for (int j = 0; j < n; j++) sum += b.e[i * 4 + j] * a->e[j];
      result[i] = sum;
    }
    for (int i = 0; i < n; i++) a->e[i] = result[i];
    return true;
  }
  if (a->kind == Kind::kVector && same_shape(*a, b)) {
    for (int j = 0; j < n; j++) a->e[j] *= b.e[j];
    return true;
  }
  if (a->kind == Kind::kMatrix && same_shape(*a, b)) {
    const Operand& left = n == 2 ? *a : b;
    const Operand& right = n == 2 ? b : *a;
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        float sum = 0.0f;
        for (int k = 0; k < n; k++) sum += left.e[i * 4 + k] * right.e[k * 4 + j];
        result[i * 4 + j] = sum;
      }
    }
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) a->e[i * 4 + j] = result[i * 4 + j];
    }
    return true;
  }
  return false;
}

mrb_value matrix_mul(mrb_state* mrb, mrb_value) {
  const mrb_value* argv;
  mrb_int argc;
  mrb_get_args(mrb, "*!", &argv, &argc);
  if (argc == 0) return mrb_nil_value();
  for (mrb_int i = 0; i < argc; i++) {
    if (mrb_nil_p(argv[i])) return mrb_nil_value();
  }
  Operand accumulator;
  bool readable = read_operand(mrb, argv[0], &accumulator);
  if (argc == 1) {
    // A vector or matrix comes back as a copy; anything else as it is.
    if (accumulator.kind == Kind::kVector || accumulator.kind == Kind::kMatrix) {
      return readable ? operand_value(mrb, accumulator) : mrb_nil_value();
    }
    return argv[0];
  }
  if (!readable) return mrb_nil_value();
  for (mrb_int i = 1; i < argc; i++) {
    Operand operand;
    if (!read_operand(mrb, argv[i], &operand)) return mrb_nil_value();
    if (!multiply_into(&accumulator, operand)) return mrb_nil_value();
  }
  return operand_value(mrb, accumulator);
}

// ---------------------------------------------------------------------------
// dot, cross

mrb_value matrix_dot(mrb_state* mrb, mrb_value) {
  const mrb_value* argv;
  mrb_int argc;
  mrb_get_args(mrb, "*!", &argv, &argc);
  const mrb_value* found[2] = {nullptr, nullptr};
  int count = 0;
  for (mrb_int i = 0; i < argc && count < 2; i++) {
    if (!mrb_nil_p(argv[i])) found[count++] = &argv[i];
  }
  if (count == 0) return mrb_nil_value();
  if (count == 1) return *found[0];
  Operand a;
  Operand b;
  if (!read_operand(mrb, *found[0], &a) || !read_operand(mrb, *found[1], &b)) {
    return mrb_nil_value();
  }
  if (a.kind != Kind::kVector || !same_shape(a, b)) return mrb_nil_value();
  float sum = 0.0f;
  for (int j = 0; j < a.size; j++) sum += a.e[j] * b.e[j];
  return float_value(mrb, sum);
}

mrb_value matrix_cross(mrb_state* mrb, mrb_value) {
  const mrb_value* argv;
  mrb_int argc;
  mrb_get_args(mrb, "*!", &argv, &argc);
  mrb_int first = 0;
  while (first < argc && mrb_nil_p(argv[first])) first++;
  if (first == argc) return mrb_nil_value();
  mrb_int second = first + 1;
  while (second < argc && mrb_nil_p(argv[second])) second++;
  if (second == argc) return argv[first];

  Operand a;
  if (!read_operand(mrb, argv[first], &a) || a.kind != Kind::kVector || a.size != 3) {
    return mrb_nil_value();
  }
  for (mrb_int i = second; i < argc; i++) {
    if (mrb_nil_p(argv[i])) continue;
    Operand b;
    if (!read_operand(mrb, argv[i], &b) || b.kind != Kind::kVector || b.size != 3) {
      return mrb_nil_value();
    }
    float x = a.e[1] * b.e[2] - a.e[2] * b.e[1];
    float y = a.e[2] * b.e[0] - a.e[0] * b.e[2];
    float z = a.e[0] * b.e[1] - a.e[1] * b.e[0];
    a.e[0] = x;
    a.e[1] = y;
    a.e[2] = z;
  }
  return new_vector(mrb, vector_class(3), 3, a.e);
}

// ---------------------------------------------------------------------------
// normalize, normalize!, distance

// The components scaled to unit length; all zeros stay zeros (so does a
// vector so short that its squared length underflows).
bool read_unit_vector(mrb_state* mrb, mrb_value value, Operand* out) {
  if (!read_operand(mrb, value, out) || out->kind != Kind::kVector) return false;
  float squares = 0.0f;
  for (int j = 0; j < out->size; j++) squares += out->e[j] * out->e[j];
  float length = std::sqrt(squares);
  for (int j = 0; j < out->size; j++) out->e[j] = length == 0.0f ? 0.0f : out->e[j] / length;
  return true;
}

mrb_value matrix_normalize(mrb_state* mrb, mrb_value) {
  mrb_value vector;
  mrb_get_args(mrb, "o", &vector);
  Operand unit;
  if (!read_unit_vector(mrb, vector, &unit)) return mrb_nil_value();
  return new_vector(mrb, unit.klass, unit.size, unit.e);
}

mrb_value matrix_normalize_bang(mrb_state* mrb, mrb_value) {
  mrb_value vector;
  mrb_get_args(mrb, "o", &vector);
  Operand unit;
  if (!read_unit_vector(mrb, vector, &unit)) return mrb_nil_value();
  for (int j = 0; j < unit.size; j++) set_component(mrb, vector, j, float_value(mrb, unit.e[j]));
  return vector;
}

mrb_value matrix_distance(mrb_state* mrb, mrb_value) {
  mrb_value one;
  mrb_value two;
  mrb_get_args(mrb, "oo", &one, &two);
  Operand a;
  Operand b;
  if (!read_operand(mrb, one, &a) || !read_operand(mrb, two, &b)) return mrb_nil_value();
  if (a.kind != Kind::kVector || !same_shape(a, b)) return mrb_nil_value();
  float squares = 0.0f;
  for (int j = 0; j < a.size; j++) {
    float d = a.e[j] - b.e[j];
    squares += d * d;
  }
  return float_value(mrb, std::sqrt(squares));
}

// ---------------------------------------------------------------------------
// determinant, inverse, transpose

float determinant_of(const Operand& m) {
  const float* a = m.e;
  auto at = [a](int i, int j) { return a[i * 4 + j]; };
  if (m.size == 2) return at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0);
  if (m.size == 3) {
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  }
  // Along row 0; the 3x3 minors are expanded along row 1 over the 2x2
  // minors of rows 2 and 3 (columns named by their indices).
  float c01 = at(2, 0) * at(3, 1) - at(2, 1) * at(3, 0);
  float c02 = at(2, 0) * at(3, 2) - at(2, 2) * at(3, 0);
  float c03 = at(2, 0) * at(3, 3) - at(2, 3) * at(3, 0);
  float c12 = at(2, 1) * at(3, 2) - at(2, 2) * at(3, 1);
  float c13 = at(2, 1) * at(3, 3) - at(2, 3) * at(3, 1);
  float c23 = at(2, 2) * at(3, 3) - at(2, 3) * at(3, 2);
  float m00 = at(1, 1) * c23 - at(1, 2) * c13 + at(1, 3) * c12;
  float m01 = at(1, 0) * c23 - at(1, 2) * c03 + at(1, 3) * c02;
  float m02 = at(1, 0) * c13 - at(1, 1) * c03 + at(1, 3) * c01;
  float m03 = at(1, 0) * c12 - at(1, 1) * c02 + at(1, 2) * c01;
  return at(0, 0) * m00 - at(0, 1) * m01 + at(0, 2) * m02 - at(0, 3) * m03;
}

mrb_value matrix_determinant(mrb_state* mrb, mrb_value) {
  mrb_value value;
  mrb_get_args(mrb, "o", &value);
  Operand m;
  int size;
  if (classify(mrb, value, &size) != Kind::kMatrix) return float_value(mrb, 0.0f);
  if (!read_operand(mrb, value, &m)) return mrb_nil_value();
  return float_value(mrb, determinant_of(m));
}

mrb_value matrix_inverse(mrb_state* mrb, mrb_value) {
  mrb_value value;
  mrb_get_args(mrb, "o", &value);
  int size;
  if (classify(mrb, value, &size) != Kind::kMatrix) return mrb_nil_value();
  if (size == 3) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
  if (size == 4) mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
  Operand m;
  if (!read_operand(mrb, value, &m)) return mrb_nil_value();
  float d = determinant_of(m);
  if (d == 0.0f) return mrb_nil_value();
  const float* a = m.e;
  float inverse[16] = {a[5] / d, -a[1] / d, 0, 0, -a[4] / d, a[0] / d};
  return new_matrix(mrb, matrix_class(2), 2, inverse);
}

// Rows 0 to 2 and their x, y, z, whatever the argument's class: a 4x4
// matrix gives the transpose of its upper-left 3x3 block.
mrb_value matrix_transpose(mrb_state* mrb, mrb_value) {
  mrb_value value;
  mrb_get_args(mrb, "o", &value);
  float a[16];
  if (!mrb_hash_p(value) || !read_rows(mrb, value, 3, a)) return mrb_nil_value();
  float t[16];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) t[j * 4 + i] = a[i * 4 + j];
  }
  return new_matrix(mrb, matrix_class(3), 3, t);
}

const MethodEntry kFunctions[] = {
    {"vec2", matrix_vec<2>, MRB_ARGS_ANY()},
    {"vec3", matrix_vec<3>, MRB_ARGS_ANY()},
    {"vec4", matrix_vec<4>, MRB_ARGS_ANY()},
    {"mat2", matrix_mat<2>, MRB_ARGS_ANY()},
    {"mat3", matrix_mat<3>, MRB_ARGS_ANY()},
    {"mat4", matrix_mat<4>, MRB_ARGS_ANY()},
    {"add", matrix_add, MRB_ARGS_ANY()},
    {"mul", matrix_mul, MRB_ARGS_ANY()},
    {"dot", matrix_dot, MRB_ARGS_ANY()},
    {"cross", matrix_cross, MRB_ARGS_ANY()},
    {"normalize", matrix_normalize, MRB_ARGS_REQ(1)},
    {"normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1)},
    {"distance", matrix_distance, MRB_ARGS_REQ(2)},
    {"determinant", matrix_determinant, MRB_ARGS_REQ(1)},
    {"inverse", matrix_inverse, MRB_ARGS_REQ(1)},
    {"transpose", matrix_transpose, MRB_ARGS_REQ(1)},
};

}  // namespace

void define_vector_bindings(mrb_state* mrb) {
  int arena = mrb_gc_arena_save(mrb);
  g_types.matrix_functions = mrb_module_get(mrb, "MatrixFunctions");
  const char* const kVectorNames[] = {"Vec2", "Vec3", "Vec4"};
  const char* const kMatrixNames[] = {"Mat2", "Mat3", "Mat4"};
  for (int i = 0; i < 3; i++) {
    g_types.vectors[i] = mrb_class_get(mrb, kVectorNames[i]);
    g_types.matrices[i] = mrb_class_get(mrb, kMatrixNames[i]);
  }
  mrb_gc_arena_restore(mrb, arena);
  define_methods(mrb, g_types.matrix_functions, kFunctions, MethodKind::kModuleFunction);
}
