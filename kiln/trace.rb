# NOX::Trace: method tracing for debugging. `NOX::Trace.trace!(object)`
# wraps every public method of the object's class so that calls are logged
# with their depth; `untrace_all!` restores the original methods. While
# tracing is on, an exception report names the traced method and the call
# stack. Simulation thread.
module NOX
  module Trace
    def self.traced
      @traced ||= {}
    end

    def self.call_stack
      @call_stack ||= []
    end

    def self.last_traced_method
      @last_traced_method
    end

    def self.call_stack_text
      call_stack.map { |entry| "** #{entry}" }.join("\n")
    end

    def self.trace!(object)
      klass = object.class
      return nil if traced.key?(klass)
      names = klass.instance_methods(false)
      originals = {}
      names.each do |name|
        original = klass.instance_method(name)
        originals[name] = original
        label = "#{klass}##{name}"
        klass.send(:define_method, name) do |*arguments, &block|
          NOX::Trace.enter(label)
          begin
            original.bind(self).call(*arguments, &block)
          ensure
            NOX::Trace.leave
          end
        end
      end
      traced[klass] = originals
      $trace_enabled = true
      $trace_call_depth ||= 0
      nil
    end

    def self.enter(label)
      @last_traced_method = label
      call_stack << label
      $trace_call_depth = call_stack.length
      log_info "#{"  " * (call_stack.length - 1)}-> #{label}" if $trace_puts
    end

    def self.leave
      call_stack.pop
      $trace_call_depth = call_stack.length
    end

    def self.untrace_all!
      traced.each do |klass, originals|
        originals.each do |name, original|
          klass.send(:define_method, name) do |*arguments, &block|
            original.bind(self).call(*arguments, &block)
          end
        end
      end
      traced.clear
      call_stack.clear
      $trace_enabled = false
      nil
    end
  end
end
