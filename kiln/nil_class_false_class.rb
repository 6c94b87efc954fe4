# Nil punning for args.state. Reading a missing (or nil) property of a
# NOX::OpenEntity arms nil (and false) for one chained call by storing the
# owner's hash and the property name in $__nil_punning_hash__ and
# $__nil_punning_key__. An unknown method then called on nil creates the
# property as a new entity and forwards the call to it, so
# `args.state.player.x = 10` and `args.state.a.b.c ||= 1` work on an empty
# state. Any other read or write of an entity disarms it again. With
# $nil_punning_disabled set, nil behaves as plain Ruby.
# Simulation thread only.
module NilClassFalseClass
  NOT_PUNNED_OPERATORS = { :* => true, :- => true, :/ => true, :+ => true }

  # Arms nil with a property of the entity hash `hash`.
  def assign_method_missing(hash, key)
    return nil if $nil_punning_disabled
    $__nil_punning_hash__ = hash
    $__nil_punning_key__ = key
    nil
  end

  def unassign_method_missing
    $__nil_punning_hash__ = nil
    $__nil_punning_key__ = nil
    nil
  end

  def nil_punning_armed?
    !$__nil_punning_hash__.nil?
  end

  def method_missing(name, *args, &block)
    hash = $__nil_punning_hash__
    return super if hash.nil? || $nil_punning_disabled
    key = $__nil_punning_key__

    if block || args.length > 2 || NOT_PUNNED_OPERATORS[name]
      unassign_method_missing
      log_warn("* Warning: Method invoked with block.\n" \
               "** Property: ~#{key.inspect}~\n** Method: ~#{name}~ with #{args.length} argument(s)#{block ? " and a block" : ""}.\n" \
               "The property is nil. Nil punning does not apply to calls with a block, with more than two\n" \
               "arguments, or to ~+ - * /~, so the call returned nil. Give the property a value first.")
      return nil
    end

    unless name == :[] || name == :[]=
      counts = hash[:__thrash_count__]
      counts = hash[:__thrash_count__] = {} unless counts.is_a?(Hash)
      per_property = (counts[key] ||= {})
      count = (per_property[name] || 0) + 1
      per_property[name] = count
      if count > 5 && hash[key].nil?
        unassign_method_missing
        raise "* ERROR:\nThe method #{name} was invoked on #{key} within args.state, but #{key} has\n" \
              "a value of nil. The temporary coersion of this nil value, has reached it's\n" \
              "invocation limit (it happened more than 5 times). Give ~#{key}~ a value before\n" \
              "calling ~#{name}~ on it, for example ~args.state.#{key} ||= ...~."
      elsif count == 4 && hash[key].nil?
        log_warn("* WARNING: Method invocation on a nil value detected.\n" \
                 "~#{name}~ has been invoked on the nil property ~#{key}~ of args.state #{count} times.\n" \
                 "Nil punning creates the property each time; give it a value to avoid the repeated coercion.")
      end
    end

    unassign_method_missing

    if name.to_s == "#{key}="
      hash[key] = args[0]
      return args[0]
    end

    if name == :[] && !args[0].is_a?(Symbol) && hash[key].nil?
      log_error("* ERROR: Ambiguous indexor invocation.\n" \
                "~#{key}[#{args[0].inspect}]~ was called while ~#{key}~ is nil. It is not clear whether ~#{key}~\n" \
                "should be an Array or a Hash, so it is not created. Initialise it first, for example\n" \
                "~args.state.#{key} ||= []~ or ~args.state.#{key} ||= {}~.")
      return super
    end

    value = hash[key]
    if value.nil?
      value = NOX::OpenEntity.new(key)
      hash[key] = value
    end
    NilClassFalseClass.forward(value, name, args, block)
  end

  # Calls `name` on `receiver`. Debian's interpreter garbles the arguments
  # when `send` reaches method_missing, so a method the receiver does not
  # define is handed to its method_missing directly.
  def self.forward(receiver, name, args, block)
    if receiver.class.method_defined?(name)
      receiver.__send__(name, *args, &block)
    else
      receiver.method_missing(name, *args, &block)
    end
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
end

$nil_punning_disabled = false if $nil_punning_disabled.nil?
