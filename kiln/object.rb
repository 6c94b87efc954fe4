# Core-class extensions every script object gets: the logging shortcuts that
# reach the engine log through FFI::Misc#log, the asynchronous `require`,
# missing-method errors that suggest the method the caller probably meant,
# `serialize`, and readable exception texts. Methods added to Object are few
# on purpose: every name added here is a name that args.state can no longer
# use as a property. Simulation thread only.
class Object
  # Sends one message to the engine log. Levels: 0 spam, 1 debug, 2 info,
  # 3 warn, 4 error, 2147483646 unfiltered. NUL bytes would cut the message
  # short on the native side, so they are removed first.
  def __nox_log__(level, str, subsystem)
    text = str.to_s
    text = text.delete("\0") if text.include?("\0")
    subsystem = subsystem.to_s unless subsystem.nil?
    ($__nox_ffi_misc__ ||= FFI::Misc.new).log(subsystem, level, text)
    nil
  end

  def log_spam(str, subsystem = nil)
    __nox_log__(0, str, subsystem)
  end

  def log_debug(str, subsystem = nil)
    __nox_log__(1, str, subsystem)
  end

  def log_info(str, subsystem = nil)
    __nox_log__(2, str, subsystem)
  end

  def log_warn(str, subsystem = nil)
    __nox_log__(3, str, subsystem)
  end

  def log_error(str, subsystem = nil)
    __nox_log__(4, str, subsystem)
  end

  def log_unfiltered(str, subsystem = nil)
    __nox_log__(2147483646, str, subsystem)
  end

  # Logs at info level when no sender is named, or when the sender is
  # NOX::Log and the runtime's log level is :on.
  def log(obj, sender = nil, subsystem = nil)
    if sender.nil? || (sender == NOX::Log && NOX::Log.log_level == :on)
      __nox_log__(2, obj, subsystem)
    end
    nil
  end

  # Logs a message once per id for the life of the process, framed by blank
  # lines and tagged with its id. Without a message the id is the message.
  def log_once(id, message = nil)
    # Once the runtime exists it logs the message and adds the console hint.
    return $nox.log_once(id, message) if $nox && !$nox.equal?(self) && $nox.respond_to?(:log_once)
    $log_once_ids ||= {}
    return nil if $log_once_ids[id]
    $log_once_ids[id] = true
    log_info("\n#{message.nil? ? id : message}\n\n[Message ID: #{id}]\n")
  end

  # `require` is asynchronous: the file is checked and queued, and its code
  # runs when the engine next loads the reload queue (see NOX::Runtime).
  def require(file)
    raise "~require~ is not available before the runtime exists." unless $nox
    $nox.require(file)
  end

  # A plain-data view of the object for exported state and debugging.
  # Objects that are not plain data describe themselves with to_s.
  def serialize
    to_s
  end

  # The missing-method error names the receiver and, when some of its
  # methods have a similar name, suggests them.
  def method_missing(name, *args, &block)
    raise NoMethodError.new(__missing_method_message__(name), name)
  end

  def __missing_method_message__(name)
    description = begin
      text = inspect.to_s
      text.length > 200 ? "#{text[0, 197]}..." : text
    rescue Exception
      "an instance of #{self.class}"
    end
    message = "undefined method '#{name}' for #{description}"
    suggestions = __similar_method_names__(name)
    unless suggestions.empty?
      message << "\n** Did you mean: #{suggestions.map { |s| "~#{s}~" }.join(", ")}?"
    end
    message
  end

  def __similar_method_names__(name)
    wanted = name.to_s.delete("=?!")
    return [] if wanted.length < 3
    found = []
    methods.each do |m|
      candidate = m.to_s
      next if candidate.start_with?("__")
      bare = candidate.delete("=?!")
      next unless bare.include?(wanted) || (bare.length >= 3 && wanted.include?(bare))
      found << candidate
      break if found.length >= 5
    end
    found.sort
  rescue Exception
    []
  end
end

# Plain values serialise as themselves.
[NilClass, TrueClass, FalseClass, Numeric, String, Symbol, Hash, Array].each do |klass|
  klass.class_eval do
    def serialize
      self
    end
  end
end

class Exception
  # "* EXCEPTION: message" followed by the backtrace, one frame a line; a
  # message of several lines starts on the line after the marker.
  def pretty_message
    text = message.to_s
    lines = backtrace || []
    header = text.include?("\n") ? "* EXCEPTION:\n#{text}" : "* EXCEPTION: #{text}"
    lines.empty? ? header : "#{header}\n#{lines.join("\n")}"
  end
end

# A neutral receiver for evaluating code sent from outside the game (the
# development server's eval route): definitions made there do not land on
# the runtime or on a game object.
class BareDefinitionsContainer
  def evaluate(code)
    instance_eval(code.to_s)
  end
end

# The capitalised spelling of nil, for code ported from other dialects.
NIL = nil
