# The vector and matrix types: small Hash subclasses (components under :x, :y,
# :z, :w; matrix rows under 0, 1, 2, 3) whose arithmetic the engine implements
# natively in MatrixFunctions. Matrix extends MatrixFunctions, so
# Matrix.vec2(1, 2) and Matrix.add(a, b) work once the natives are registered.
# The constructors below are also available in Ruby so the types can be built
# before (or without) the native functions; the natives replace them.
module MatrixFunctions
  def self.__check_count__(name, args, count)
    return if args.length == count
    raise ArgumentError, "~#{name}~ must be given #{count} arguments."
  end
end

module Matrix
  extend MatrixFunctions
end

class Vec2 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Vec3 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end

  def z
    self[:z]
  end
end

class Vec4 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end

  def z
    self[:z]
  end

  def w
    self[:w]
  end
end

class Mat2 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Mat3 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

class Mat4 < Hash
  def +(other)
    Matrix.add(self, other)
  end

  def *(other)
    Matrix.mul(self, other)
  end
end

module MatrixFunctions
  # Ruby constructors, defined only where the engine has not registered its
  # own (native registration replaces them when it runs after this file).
  unless method_defined?(:vec2)
    def vec2(*args)
      MatrixFunctions.__check_count__(:vec2, args, 2)
      v = Vec2.new
      v[:x] = args[0]
      v[:y] = args[1]
      v
    end

    def vec3(*args)
      MatrixFunctions.__check_count__(:vec3, args, 3)
      v = Vec3.new
      v[:x] = args[0]
      v[:y] = args[1]
      v[:z] = args[2]
      v
    end

    def vec4(*args)
      MatrixFunctions.__check_count__(:vec4, args, 4)
      v = Vec4.new
      v[:x] = args[0]
      v[:y] = args[1]
      v[:z] = args[2]
      v[:w] = args[3]
      v
    end

    def mat2(*args)
      MatrixFunctions.__check_count__(:mat2, args, 4)
      m = Mat2.new
      m[0] = vec2(args[0], args[1])
      m[1] = vec2(args[2], args[3])
      m
    end

    def mat3(*args)
      MatrixFunctions.__check_count__(:mat3, args, 9)
      m = Mat3.new
      3.times { |i| m[i] = vec3(args[i * 3], args[i * 3 + 1], args[i * 3 + 2]) }
      m
    end

    def mat4(*args)
      MatrixFunctions.__check_count__(:mat4, args, 16)
      m = Mat4.new
      4.times { |i| m[i] = vec4(args[i * 4], args[i * 4 + 1], args[i * 4 + 2], args[i * 4 + 3]) }
      m
    end
  end
end
