# Kernel extensions: the game and global tick counters and the puts family.
# The counters live on the Kernel module itself so every part of the layer
# and every game reads the same value; they start at -1 ("nothing ran yet").
# Simulation thread only.
module Kernel
  # A reload of this file keeps the running counters.
  @tick_count = -1 if @tick_count.nil?
  @global_tick_count = -1 if @global_tick_count.nil?

  def self.tick_count
    @tick_count
  end

  def self.tick_count=(value)
    @tick_count = value
  end

  def self.global_tick_count
    @global_tick_count
  end

  def self.global_tick_count=(value)
    @global_tick_count = value
  end

  def self.__puts_ffi_file__
    @__puts_ffi_file__ ||= FFI::File.new
  end

  def self.__production__?
    runtime = $nox
    runtime.respond_to?(:production) && runtime.production ? true : false
  end

  # Ruby's puts semantics: arrays print one element per line, nil an empty
  # line, no arguments one empty line.
  def self.__puts_lines__(args, lines)
    if args.empty?
      lines << ""
      return lines
    end
    args.each do |arg|
      if arg.is_a?(Array)
        if arg.empty?
          lines << ""
        else
          __puts_lines__(arg, lines)
        end
      elsif arg.nil?
        lines << ""
      else
        lines << arg.to_s
      end
    end
    lines
  end

  def self.__puts__(args)
    lines = __puts_lines__(args, [])
    unless __production__?
      text = ""
      lines.each do |line|
        text << line
        text << "\n" unless line.end_with?("\n")
      end
      __puts_ffi_file__.append_root("logs/puts.txt", text)
    end
    frames = nil
    if $puts_with_caller
      trace = caller
      frames = trace[1, 3] || trace
    end
    lines.each do |line|
      message = frames ? "#{line}\n#{frames.join("\n")}" : line
      log_info(message)
    end
    nil
  end

  def puts(*args)
    Kernel.__puts__(args)
  end

  def puts6(*args)
    Kernel.__puts__(args) if Kernel.tick_count % 6 == 0
    nil
  end

  def puts60(*args)
    Kernel.__puts__(args) if Kernel.tick_count % 60 == 0
    nil
  end

  def puts600(*args)
    Kernel.__puts__(args) if Kernel.tick_count % 600 == 0
    nil
  end

  def putz(*args)
    Kernel.__puts__(args)
  end

  def putz6(*args)
    puts6(*args)
  end

  def putz60(*args)
    puts60(*args)
  end

  def putz600(*args)
    puts600(*args)
  end
end
