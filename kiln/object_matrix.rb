# ValueType marks plain values: Numeric, String, Symbol, true and false.
# Output collections ignore a value pushed on its own and treat an Array
# holding one as a single primitive; the engine caches this module at boot
# to recognise them natively.
#
# Also the vector and matrix constructors available on every object, so
# games write `vec2(1, 2)` anywhere. They forward to Matrix, whose functions
# the engine implements natively. Only the constructors are exposed on
# Object: a state property named `add` or `distance` must stay a property.
module ValueType
end

[Numeric, String, Symbol, TrueClass, FalseClass].each do |value_class|
  value_class.send(:include, ValueType)
end

# ObjectMetadata describes an object for the console and the autocompleter
# (its class, its own methods and its instance variables) and remembers
# which methods a class had, so the runtime can announce what a reload added.
module ObjectMetadata
  @known_methods = {} if @known_methods.nil?

  def self.describe(object)
    {
      class: object.class,
      methods: (object.methods - Object.instance_methods).sort,
      instance_variables: object.instance_variables,
    }
  end

  def self.own_methods(object)
    (object.methods - Object.instance_methods).sort
  end

  # The methods defined directly on `klass` that were not there at the
  # previous call for the same class; all of them on the first call. Sorted
  # by name. (The interpreter keeps no private methods apart: top-level
  # definitions are public methods of Object.)
  def self.new_methods(klass)
    current = klass.instance_methods(false)
    known = (@known_methods[klass] ||= {})
    added = current.reject { |m| known[m] }
    current.each { |m| known[m] = true }
    added.sort
  end

  def self.forget_methods(klass = nil)
    klass ? @known_methods.delete(klass) : @known_methods.clear
    nil
  end
end

class Object
  def vec2(*args)
    Matrix.vec2(*args)
  end

  def vec3(*args)
    Matrix.vec3(*args)
  end

  def vec4(*args)
    Matrix.vec4(*args)
  end

  def mat2(*args)
    Matrix.mat2(*args)
  end

  def mat3(*args)
    Matrix.mat3(*args)
  end

  def mat4(*args)
    Matrix.mat4(*args)
  end
end
