// MatrixFunctions over the script layer's Vec2..Mat4: the constructors and
// their ArgumentErrors, the add / mul / dot / cross folds with every pairing
// rule, normalize and normalize!, distance, determinant, inverse and
// transpose, malformed matrices, and a sweep of argument combinations that
// must answer without crashing. Expected values are worked out by hand from
// the rules (32-bit arithmetic, results as Floats).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/vector_bindings.h"
#include "support/kiln_test_support.h"

namespace {

class VectorNativesTest : public KilnTest {
 protected:
  void SetUp() override {
    KilnTest::SetUp();
    if (HasFatalFailure()) return;
    define_vector_bindings(mrb_);
    eval(
        "M = Matrix\n"
        // A value with its class, and the class of every row of a matrix.
        "def described(v)\n"
        "  return v unless v.is_a?(Hash)\n"
        "  rows = v.values.select { |r| r.is_a?(Hash) }.map { |r| r.class }.uniq\n"
        "  rows.empty? ? [v.class, v] : [v.class, rows, v]\n"
        "end\n"
        "A3 = [1, 2, 3, 4, 5, 6, 7, 8, 9]\n"
        "A4 = (1..16).to_a\n"
        // Moves row 1 to row 0, row 2 to row 1, row 0 to row 2 (as P x A).
        "P3 = [0, 1, 0, 0, 0, 1, 1, 0, 0]\n"
        "P4 = [0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0]");
  }
  std::string rb(const std::string& ruby) { return inspect(eval(ruby)); }
  std::string error_of(const std::string& ruby) {
    return rb("begin\n" + ruby + "\n'no error'\nrescue => e\n\"#{e.class}: #{e.message}\"\nend");
  }
};

struct Case {
  const char* ruby;
  const char* expected;
};

// Exposes the fixture's evaluation to the table helper.
class VectorCases : public VectorNativesTest {
 protected:
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(rb(c.ruby), c.expected) << c.ruby;
  }
};

TEST_F(VectorCases, ConstructorsStoreTheirArgumentsUnchanged) {
  check({
      {"described(M.vec2(1, 2.5))", "[Vec2, {:x=>1, :y=>2.5}]"},
      {"described(M.vec3(1, nil, 'a'))", "[Vec3, {:x=>1, :y=>nil, :z=>\"a\"}]"},
      {"described(M.vec4(1, 2, 3, 4))", "[Vec4, {:x=>1, :y=>2, :z=>3, :w=>4}]"},
      {"described(M.mat2(1, 2, 3, 4))", "[Mat2, [Vec2], {0=>{:x=>1, :y=>2}, 1=>{:x=>3, :y=>4}}]"},
      {"described(M.mat3(*A3))",
       "[Mat3, [Vec3], {0=>{:x=>1, :y=>2, :z=>3}, 1=>{:x=>4, :y=>5, :z=>6}, 2=>{:x=>7, :y=>8, :z=>9}}]"},
      {"m = M.mat4(*A4); [m.class, m[3].class, m[0], m[3]]",
       "[Mat4, Vec4, {:x=>1, :y=>2, :z=>3, :w=>4}, {:x=>13, :y=>14, :z=>15, :w=>16}]"},
      // Module function, instance method through Matrix, and the Object shortcut.
      {"[MatrixFunctions.vec2(1, 2), Object.new.extend(MatrixFunctions).vec2(3, 4), vec2(5, 6).class]",
       "[{:x=>1, :y=>2}, {:x=>3, :y=>4}, Vec2]"},
  });
}

TEST_F(VectorCases, ConstructorsRaiseArgumentErrorOnAWrongCount) {
  const Case cases[] = {
      {"M.vec2(1)", "ArgumentError: ~vec2~ must be given 2 arguments."},
      {"M.vec2(1, 2, 3)", "ArgumentError: ~vec2~ must be given 2 arguments."},
      {"M.vec3(1, 2)", "ArgumentError: ~vec3~ must be given 3 arguments."},
      {"M.vec4", "ArgumentError: ~vec4~ must be given 4 arguments."},
      {"M.mat2(1, 2, 3)", "ArgumentError: ~mat2~ must be given 4 arguments."},
      {"M.mat3(*A4)", "ArgumentError: ~mat3~ must be given 9 arguments."},
      {"M.mat4(*A3)", "ArgumentError: ~mat4~ must be given 16 arguments."},
      {"vec3(1, 2)", "ArgumentError: ~vec3~ must be given 3 arguments."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.ruby), std::string("\"") + c.expected + "\"") << c.ruby;
}

TEST_F(VectorCases, AddFoldsNumbersVectorsAndMatricesOfOneShape) {
  check({
      {"M.add", "nil"},
      {"M.add(nil, nil)", "nil"},
      {"M.add(1, 2)", "3.0"},
      {"M.add(1.5, nil, 2, 3)", "6.5"},
      // A lone value, whatever it is, comes back as it is.
      {"M.add(5)", "5"},
      {"M.add(nil, 'text')", "\"text\""},
      {"v = M.vec2(1, 2); M.add(nil, v).equal?(v)", "true"},
      {"described(M.add(M.vec2(1, 2), M.vec2(3, 4)))", "[Vec2, {:x=>4.0, :y=>6.0}]"},
      {"M.add(M.vec2(1, 2), nil, M.vec2(3, 4), M.vec2(10, 20))", "{:x=>14.0, :y=>26.0}"},
      {"described(M.add(M.vec3(1, 2, 3), M.vec3(0.5, 0.5, 0.5)))", "[Vec3, {:x=>1.5, :y=>2.5, :z=>3.5}]"},
      {"described(M.add(M.vec4(1, 2, 3, 4), M.vec4(4, 3, 2, 1)))", "[Vec4, {:x=>5.0, :y=>5.0, :z=>5.0, :w=>5.0}]"},
      {"described(M.add(M.mat2(1, 2, 3, 4), M.mat2(10, 20, 30, 40)))",
       "[Mat2, [Vec2], {0=>{:x=>11.0, :y=>22.0}, 1=>{:x=>33.0, :y=>44.0}}]"},
      {"described(M.add(M.mat3(*A3), M.mat3(*A3.reverse)))",
       "[Mat3, [Vec3], {0=>{:x=>10.0, :y=>10.0, :z=>10.0}, 1=>{:x=>10.0, :y=>10.0, :z=>10.0}, "
       "2=>{:x=>10.0, :y=>10.0, :z=>10.0}}]"},
      {"m = M.add(M.mat4(*A4), M.mat4(*A4)); [m.class, m[2].class, m[0], m[3]]",
       "[Mat4, Vec4, {:x=>2.0, :y=>4.0, :z=>6.0, :w=>8.0}, {:x=>26.0, :y=>28.0, :z=>30.0, :w=>32.0}]"},
      // Components that are not numbers count as 0.
      {"M.add(M.vec2('a', nil), M.vec2(1, true))", "{:x=>1.0, :y=>0.0}"},
      // Arithmetic is 32-bit: 0.1f + 0.2f.
      {"M.add(0.1, 0.2) == 0.30000001192092896", "true"},
      // Operators of the types.
      {"M.vec2(1, 2) + M.vec2(3, 4)", "{:x=>4.0, :y=>6.0}"},
      {"M.mat2(1, 0, 0, 1) + M.mat2(1, 1, 1, 1)", "{0=>{:x=>2.0, :y=>1.0}, 1=>{:x=>1.0, :y=>2.0}}"},
      // The result takes the class of the first value.
      {"class MyVec < Vec2; end; v = MyVec.new; v[:x] = 1; v[:y] = 1; M.add(v, M.vec2(1, 2)).class", "MyVec"},
      // Arguments are never modified.
      {"a = M.vec2(1, 2); M.add(a, M.vec2(1, 1)); a", "{:x=>1, :y=>2}"},
  });
}

TEST_F(VectorCases, AddOfMismatchedValuesIsNil) {
  check({
      {"M.add(M.vec2(1, 2), M.vec3(1, 2, 3))", "nil"},
      {"M.add(M.vec2(1, 2), 1)", "nil"},
      {"M.add(1, M.vec2(1, 2))", "nil"},
      {"M.add(M.mat2(1, 2, 3, 4), M.vec2(1, 2))", "nil"},
      {"M.add(M.mat2(1, 2, 3, 4), M.mat3(*A3))", "nil"},
      {"M.add('a', 'b')", "nil"},
      {"M.add(M.vec2(1, 2), M.vec2(1, 2), :x)", "nil"},
      {"M.add({ x: 1, y: 2 }, M.vec2(1, 2))", "nil"},
  });
}

TEST_F(VectorCases, MulFoldsWithThePairingRulesAndMatrixOrder) {
  check({
      {"M.mul", "nil"},
      {"M.mul(2, 3)", "6.0"},
      {"M.mul(2, 3, 0.5)", "3.0"},
      {"M.mul(2)", "2"},
      {"M.mul('a')", "\"a\""},
      // A nil anywhere makes the whole product nil.
      {"M.mul(nil)", "nil"},
      {"M.mul(2, nil)", "nil"},
      {"M.mul(M.vec2(1, 0), nil, M.mat2(0, -1, 1, 0))", "nil"},
      // A matrix applied to a column vector: component i is row i . v.
      {"described(M.mul(M.vec2(1, 0), M.mat2(0, -1, 1, 0)))", "[Vec2, {:x=>0.0, :y=>1.0}]"},
      {"M.mul(M.vec3(1, 2, 3), M.mat3(*A3))", "{:x=>14.0, :y=>32.0, :z=>50.0}"},
      {"described(M.mul(M.vec4(1, 2, 3, 4), M.mat4(*A4)))",
       "[Vec4, {:x=>30.0, :y=>70.0, :z=>110.0, :w=>150.0}]"},
      {"M.mul(M.vec2(2, 3), M.vec2(4, 5))", "{:x=>8.0, :y=>15.0}"},
      {"M.mul(M.vec4(1, 2, 3, 4), M.vec4(2, 2, 2, 0.5))", "{:x=>2.0, :y=>4.0, :z=>6.0, :w=>2.0}"},
      // 2x2 multiplies in the written order: a x b.
      {"described(M.mul(M.mat2(1, 2, 3, 4), M.mat2(5, 6, 7, 8)))",
       "[Mat2, [Vec2], {0=>{:x=>19.0, :y=>22.0}, 1=>{:x=>43.0, :y=>50.0}}]"},
      // 3x3 and 4x4 multiply as b x a: P x A moves the rows of A.
      {"described(M.mul(M.mat3(*A3), M.mat3(*P3)))",
       "[Mat3, [Vec3], {0=>{:x=>4.0, :y=>5.0, :z=>6.0}, 1=>{:x=>7.0, :y=>8.0, :z=>9.0}, "
       "2=>{:x=>1.0, :y=>2.0, :z=>3.0}}]"},
      {"m = M.mul(M.mat4(*A4), M.mat4(*P4)); [m.class, m[0].class, m[0], m[3]]",
       "[Mat4, Vec4, {:x=>5.0, :y=>6.0, :z=>7.0, :w=>8.0}, {:x=>1.0, :y=>2.0, :z=>3.0, :w=>4.0}]"},
      // ... so that mul(v, m1, m2) applies m1, then m2.
      {"v = M.vec3(1, 2, 3); m1 = M.mat3(*A3); m2 = M.mat3(*P3);"
       "[M.mul(v, m1, m2), M.mul(v, m1, m2) == M.mul(v, M.mul(m1, m2))]",
       "[{:x=>32.0, :y=>50.0, :z=>14.0}, true]"},
      {"v = M.vec4(1, 0, 0, 0); [M.mul(v, M.mat4(*A4), M.mat4(*P4)), "
       "M.mul(v, M.mat4(*A4), M.mat4(*P4)) == M.mul(v, M.mul(M.mat4(*A4), M.mat4(*P4)))]",
       "[{:x=>5.0, :y=>9.0, :z=>13.0, :w=>1.0}, true]"},
      // 2x2 in the written order: mul(v, m1, m2) is m2 (m1 v), not (m1 m2) v.
      {"v = M.vec2(1, 0); m1 = M.mat2(1, 2, 3, 4); m2 = M.mat2(0, 1, 1, 0);"
       "[M.mul(v, m1, m2), M.mul(v, M.mul(m1, m2))]",
       "[{:x=>3.0, :y=>1.0}, {:x=>2.0, :y=>4.0}]"},
      // A single vector or matrix comes back as a copy with Float components.
      {"m = M.mat2(1, 2, 3, 4); c = M.mul(m); [described(c), c.equal?(m), c[0].equal?(m[0])]",
       "[[Mat2, [Vec2], {0=>{:x=>1.0, :y=>2.0}, 1=>{:x=>3.0, :y=>4.0}}], false, false]"},
      {"v = M.vec3(1, 'a', 3); c = M.mul(v); [c, c.equal?(v)]", "[{:x=>1.0, :y=>0.0, :z=>3.0}, false]"},
      // Operators.
      {"M.vec2(1, 0) * M.mat2(0, -1, 1, 0)", "{:x=>0.0, :y=>1.0}"},
      {"M.mat2(1, 2, 3, 4) * M.mat2(5, 6, 7, 8)", "{0=>{:x=>19.0, :y=>22.0}, 1=>{:x=>43.0, :y=>50.0}}"},
      // The arguments stay as they were.
      {"v = M.vec2(1, 0); m = M.mat2(0, -1, 1, 0); M.mul(v, m, m); [v, m]",
       "[{:x=>1, :y=>0}, {0=>{:x=>0, :y=>-1}, 1=>{:x=>1, :y=>0}}]"},
  });
}

TEST_F(VectorCases, MulOfPairingsWithoutAProductIsNil) {
  check({
      {"M.mul(2, M.vec2(1, 2))", "nil"},
      {"M.mul(M.vec2(1, 2), 2)", "nil"},
      {"M.mul(M.mat2(1, 2, 3, 4), M.vec2(1, 2))", "nil"},
      {"M.mul(M.mat2(1, 2, 3, 4), 2)", "nil"},
      {"M.mul(M.vec2(1, 2), M.mat3(*A3))", "nil"},
      {"M.mul(M.vec4(1, 2, 3, 4), M.mat3(*A3))", "nil"},
      {"M.mul(M.vec2(1, 2), M.vec3(1, 2, 3))", "nil"},
      {"M.mul(M.mat3(*A3), M.mat4(*A4))", "nil"},
      {"M.mul('a', 2)", "nil"},
      {"M.mul(M.vec2(1, 0), M.mat2(0, -1, 1, 0), M.vec3(1, 2, 3))", "nil"},
  });
}

TEST_F(VectorCases, DotUsesTheFirstTwoNonNilValues) {
  check({
      {"M.dot", "nil"},
      {"M.dot(nil, nil)", "nil"},
      {"v = M.vec2(1, 2); M.dot(v).equal?(v)", "true"},
      {"M.dot(nil, 5)", "5"},
      {"M.dot(M.vec2(1, 2), M.vec2(3, 4))", "11.0"},
      {"M.dot(M.vec3(1, 2, 3), nil, M.vec3(4, 5, 6))", "32.0"},
      {"M.dot(M.vec4(1, 2, 3, 4), M.vec4(5, 6, 7, 8))", "70.0"},
      // Only the first two count.
      {"M.dot(M.vec2(1, 2), M.vec2(3, 4), 'ignored')", "11.0"},
      {"M.dot(M.vec2(1, 2), M.vec3(1, 2, 3))", "nil"},
      {"M.dot(1, 2)", "nil"},
      {"M.dot(M.mat2(1, 2, 3, 4), M.mat2(1, 2, 3, 4))", "nil"},
  });
}

TEST_F(VectorCases, CrossFoldsThreeDimensionalProducts) {
  check({
      {"M.cross", "nil"},
      {"M.cross(nil)", "nil"},
      {"v = M.vec2(1, 2); M.cross(nil, v).equal?(v)", "true"},
      {"described(M.cross(M.vec3(1, 0, 0), M.vec3(0, 1, 0)))", "[Vec3, {:x=>0.0, :y=>0.0, :z=>1.0}]"},
      {"M.cross(M.vec3(0, 1, 0), M.vec3(1, 0, 0))", "{:x=>0.0, :y=>0.0, :z=>-1.0}"},
      {"M.cross(M.vec3(1, 2, 3), M.vec3(4, 5, 6))", "{:x=>-3.0, :y=>6.0, :z=>-3.0}"},
      // (x cross y) cross y = z cross y = -x.
      {"M.cross(M.vec3(1, 0, 0), nil, M.vec3(0, 1, 0), M.vec3(0, 1, 0))", "{:x=>-1.0, :y=>0.0, :z=>0.0}"},
      {"M.cross(M.vec2(1, 0), M.vec2(0, 1))", "nil"},
      {"M.cross(M.vec3(1, 0, 0), M.vec4(0, 1, 0, 0))", "nil"},
      {"M.cross(1, M.vec3(1, 0, 0))", "nil"},
  });
}

TEST_F(VectorCases, NormalizeAndDistance) {
  check({
      {"described(M.normalize(M.vec2(0, 5)))", "[Vec2, {:x=>0.0, :y=>1.0}]"},
      {"M.normalize(M.vec3(0, 0, -2))", "{:x=>0.0, :y=>0.0, :z=>-1.0}"},
      {"described(M.normalize(M.vec4(2, 2, 2, 2)))", "[Vec4, {:x=>0.5, :y=>0.5, :z=>0.5, :w=>0.5}]"},
      // 3/5 and 4/5 in 32 bits.
      {"n = M.normalize(M.vec2(3, 4)); [n.x == 0.6000000238418579, n.y == 0.800000011920929]", "[true, true]"},
      // All zeros stay zeros (no division by a zero length).
      {"v = M.vec3(0, 0, 0); n = M.normalize(v); [described(n), n.equal?(v)]",
       "[[Vec3, {:x=>0.0, :y=>0.0, :z=>0.0}], false]"},
      {"v = M.vec2(0, 5); M.normalize(v); v", "{:x=>0, :y=>5}"},
      {"M.normalize(M.mat2(1, 0, 0, 1))", "nil"},
      {"M.normalize(5)", "nil"},
      {"M.normalize(nil)", "nil"},
      // In place: the same object, overwritten.
      {"v = M.vec2(0, 5); r = M.normalize!(v); [r.equal?(v), v]", "[true, {:x=>0.0, :y=>1.0}]"},
      {"v = M.vec3(0, 0, 0); M.normalize!(v); v", "{:x=>0.0, :y=>0.0, :z=>0.0}"},
      {"M.normalize!({ x: 3, y: 4 })", "nil"},
      {"M.distance(M.vec2(0, 0), M.vec2(3, 4))", "5.0"},
      {"M.distance(M.vec3(1, 2, 3), M.vec3(1, 2, 3))", "0.0"},
      {"M.distance(M.vec4(1, 1, 1, 1), M.vec4(0, 0, 0, 0))", "2.0"},
      {"M.distance(M.vec2(0, 0), M.vec3(3, 4, 0))", "nil"},
      {"M.distance(1, 2)", "nil"},
  });
  EXPECT_EQ(error_of("M.distance(M.vec2(0, 0))").rfind("\"ArgumentError: ", 0), 0u);
}

TEST_F(VectorCases, DeterminantInverseAndTranspose) {
  check({
      {"M.determinant(M.mat2(1, 2, 3, 4))", "-2.0"},
      {"M.determinant(M.mat3(2, 0, 0, 0, 3, 0, 0, 0, 4))", "24.0"},
      // 1(0 - 24) - 2(0 - 20) + 3(0 - 5)
      {"M.determinant(M.mat3(1, 2, 3, 0, 1, 4, 5, 6, 0))", "1.0"},
      {"M.determinant(M.mat4(1, 0, 2, -1, 3, 0, 0, 5, 2, 1, 4, -3, 1, 0, 5, 0))", "30.0"},
      {"M.determinant(M.mat4(2, -1, 0, 3, 1, 4, 2, 0, 0, 5, 1, -2, 3, 0, -1, 1))", "28.0"},
      {"M.determinant(M.mat4(*A4))", "0.0"},
      {"M.determinant(M.vec2(1, 2))", "0.0"},
      {"M.determinant(5)", "0.0"},
      {"M.determinant(nil)", "0.0"},
      // d = 8 - 4 = 4: (2/4, -2/4), (-2/4, 4/4).
      {"described(M.inverse(M.mat2(4, 2, 2, 2)))", "[Mat2, [Vec2], {0=>{:x=>0.5, :y=>-0.5}, 1=>{:x=>-0.5, :y=>1.0}}]"},
      {"M.inverse(M.mat2(1, 2, 2, 4))", "nil"},
      {"M.inverse(M.vec2(1, 2))", "nil"},
      {"M.inverse(3)", "nil"},
      {"described(M.transpose(M.mat3(*A3)))",
       "[Mat3, [Vec3], {0=>{:x=>1.0, :y=>4.0, :z=>7.0}, 1=>{:x=>2.0, :y=>5.0, :z=>8.0}, "
       "2=>{:x=>3.0, :y=>6.0, :z=>9.0}}]"},
      // Rows 0 to 2 and x, y, z of whatever is given.
      {"M.transpose(M.mat4(*A4))",
       "{0=>{:x=>1.0, :y=>5.0, :z=>9.0}, 1=>{:x=>2.0, :y=>6.0, :z=>10.0}, 2=>{:x=>3.0, :y=>7.0, :z=>11.0}}"},
      {"M.transpose(M.mat2(1, 2, 3, 4))", "nil"},
      {"M.transpose(5)", "nil"},
  });
  EXPECT_EQ(error_of("M.inverse(M.mat3(*A3))"), "\"ArgumentError: ~inverse~ for ~mat3~ not implemented yet.\"");
  EXPECT_EQ(error_of("M.inverse(M.mat4(*A4))"), "\"ArgumentError: ~inverse~ for ~mat4~ not implemented yet.\"");
}

// A matrix missing a row, or holding something other than a Hash there,
// answers nil; rows that are plain Hashes are read like vectors.
TEST_F(VectorCases, MalformedMatricesAnswerNil) {
  eval("$gap = M.mat3(*A3); $gap.delete(1)\n"
       "$bad_row = M.mat2(1, 2, 3, 4); $bad_row[0] = 5\n"
       "$plain_rows = Mat2.new; $plain_rows[0] = { x: 1, y: 2 }; $plain_rows[1] = { x: 3, y: 4 }\n"
       "$defaulted = Vec2.new { |h, k| raise 'the default block must not run' }; $defaulted[:x] = 1");
  check({
      {"M.add($gap, M.mat3(*A3))", "nil"},
      {"M.add(M.mat3(*A3), $gap)", "nil"},
      {"M.mul($gap)", "nil"},
      {"M.mul($gap, M.mat3(*A3))", "nil"},
      {"M.mul(M.vec3(1, 2, 3), $gap)", "nil"},
      {"M.determinant($gap)", "nil"},
      {"M.transpose($gap)", "nil"},
      {"M.inverse($bad_row)", "nil"},
      {"M.mul(M.vec2(1, 1), $bad_row)", "nil"},
      {"M.add($plain_rows, $plain_rows)", "{0=>{:x=>2.0, :y=>4.0}, 1=>{:x=>6.0, :y=>8.0}}"},
      {"M.determinant($plain_rows)", "-2.0"},
      // Missing components read as 0 without consulting a default block.
      {"M.add($defaulted, M.vec2(1, 1))", "{:x=>2.0, :y=>1.0}"},
  });
}

// Every function over combinations of well-formed and malformed values: the
// answers are nil, a number, a value of the six types or one of the
// arguments, and the only exceptions are the documented ArgumentErrors.
TEST_F(VectorCases, ArgumentCombinationsNeverCrash) {
  std::string report = rb(R"RUBY(
    gap = M.mat3(*A3); gap.delete(2)
    odd_row = M.mat4(*A4); odd_row[1] = [1, 2]
    pool = [nil, 0, 2.5, -1, 1e300, 'text', :sym, [1, 2], { x: 1 }, Object.new,
            M.vec2(1, 2), M.vec3(0, 0, 0), M.vec4(1, 'a', nil, 4), M.vec2(Float::NAN, 1e300),
            M.mat2(1, 2, 3, 4), M.mat3(*A3), M.mat4(*A4), gap, odd_row, Vec2.new]
    kinds = [Vec2, Vec3, Vec4, Mat2, Mat3, Mat4]
    names = [:add, :mul, :dot, :cross, :normalize, :normalize!, :distance, :determinant,
             :inverse, :transpose, :vec2, :vec3, :vec4, :mat2]
    arities = { normalize: [1], normalize!: [1], distance: [2], determinant: [1], inverse: [1],
                transpose: [1] }
    problems = []
    calls = 0
    names.each do |name|
      (arities[name] || [0, 1, 2, 3]).each do |count|
        tuples = [[]]
        count.times { tuples = tuples.flat_map { |t| pool.map { |v| t + [v] } } }
        tuples.each do |args|
          calls += 1
          begin
            result = M.send(name, *args)
            ok = result.nil? || result.is_a?(Numeric) || kinds.any? { |k| result.is_a?(k) } ||
                 args.any? { |a| a.equal?(result) }
            problems << [name, args, result] unless ok
          rescue ArgumentError => e
            problems << [name, args, e.message] unless e.message.start_with?('~')
          rescue => e
            problems << [name, args, e.class]
          end
        end
      end
    end
    [calls, problems.first(3)]
  )RUBY");
  EXPECT_EQ(report.substr(report.find(',')), ", []]") << report;
}

}  // namespace
