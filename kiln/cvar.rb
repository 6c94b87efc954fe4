# Script handle of a console variable. The engine creates one per registered
# cvar in $cvars (keyed by name) once the runtime exists; reading and writing
# go through the engine's cvar table, so the handle never caches a value.
module NOX
  class Cvar
    attr_reader :name, :description, :type

    def initialize(name, description, type)
      @name = name
      @description = description
      @type = type
    end

    def value
      $nox_ffi_misc ||= FFI::Misc.new
      $nox_ffi_misc.cvar_get(@name)
    end

    def value=(val)
      $nox_ffi_misc ||= FFI::Misc.new
      $nox_ffi_misc.cvar_set(@name, val.to_s)
    end

    def locked
      $nox_ffi_misc ||= FFI::Misc.new
      $nox_ffi_misc.cvar_islocked(@name)
    end

    def inspect
      "#<NOX::Cvar #{@name} (#{@type}) = #{value.inspect}>"
    end
  end
end

NOXCvar = NOX::Cvar
