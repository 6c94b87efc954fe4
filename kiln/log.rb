# NOX::Log: helpers with which games and the layer keep a plain text log of
# their own in "logs/log.txt" under the write root, beside the engine log.
# Each helper also forwards the message to the engine log through Object#log
# (which honours the runtime's log level). Silent in production builds.
# Simulation thread only.
module NOX
  module Log
    FILE_NAME = "logs/log.txt"

    def self.ffi_file
      @ffi_file ||= FFI::File.new
    end

    # The runtime owns the level (:on or :off); before it exists logging is on.
    def self.log_level
      runtime = $nox
      runtime.respond_to?(:log_level) ? runtime.log_level : :on
    end

    def self.production?
      runtime = $nox
      runtime.respond_to?(:production) && runtime.production ? true : false
    end

    # Appends one entry; the tag marks the kind the way the layer's messages
    # do ("* INFO:", "* WARNING:"...). Returns the text written, or nil when
    # nothing was written.
    def self.write(tag, message, subsystem = nil)
      return nil if production?
      text = message.to_s
      line = tag ? "#{tag} #{text}" : text
      log_info(line, subsystem) if log_level == :on
      entry = "[#{Kernel.global_tick_count}, #{Kernel.tick_count}] #{line}"
      entry << "\n" unless entry.end_with?("\n")
      ffi_file.append_root(FILE_NAME, entry)
      entry
    end

    def self.puts(*messages)
      messages = [""] if messages.empty?
      messages.each { |m| write(nil, m) }
      nil
    end

    def self.log(message, subsystem = nil)
      write(nil, message, subsystem)
      nil
    end

    def self.info(message, subsystem = nil)
      write("* INFO:", message, subsystem)
      nil
    end

    def self.warn(message, subsystem = nil)
      write("* WARNING:", message, subsystem)
      nil
    end

    def self.error(message, subsystem = nil)
      write("* ERROR:", message, subsystem)
      nil
    end

    def self.debug(message, subsystem = nil)
      write("* DEBUG:", message, subsystem)
      nil
    end

    # Clears the file (the next entry starts a fresh log).
    def self.clear
      return nil if production?
      ffi_file.write_root(FILE_NAME, "")
      nil
    end
  end
end
