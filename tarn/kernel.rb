# Kernel: the two tick counters, puts routed into the engine log, and the
# public_send the VM lacks.
#
# The counters live on the module itself (Kernel.tick_count). They are not
# copied into every object as instance methods: mruby does not enforce
# private visibility, so an instance `tick_count` would shadow the
# `tick_count` attribute of entities such as args.state.
module Kernel
  # The game's tick count: -1 until the first game tick (and after a reset).
  def self.tick_count
    @tick_count = -1 if @tick_count.nil?
    @tick_count
  end

  def self.tick_count= value
    @tick_count = value
  end

  # The engine's count of passes since the game became ready.
  def self.global_tick_count
    @global_tick_count = -1 if @global_tick_count.nil?
    @global_tick_count
  end

  def self.global_tick_count= value
    @global_tick_count = value
  end

  # Kernel's own constant test; points at Module.const_defined? when that
  # is what the caller probably meant.
  def self.const_defined? name, *rest
    answer = super
    if !answer && Module.const_defined?(name)
      log_once :did_you_mean_module_const_defined?,
               "* INFO: Did you mean to call ~Module::const_defined?~\n" \
               "~Kernel::const_defined?~ was invoked with value ~#{name}~ and\n" \
               "returned ~false~, but ~Module::const_defined?~ returned ~true~.\n" \
               "\n" \
               "Did you mean to call ~Module::const_defined?~ instead of instead of\n" \
               "~Kernel::const_defined?~.\n"
    end
    answer
  end

  # True once the runtime exists with its file and log bindings (the
  # runtime sets $kex before it makes them).
  def self.__runtime_ready__?
    kex = $kex
    return false unless kex
    return false unless kex.respond_to?(:ffi_misc) && kex.ffi_misc
    kex.respond_to?(:ffi_file) && kex.ffi_file ? true : false
  end

  # Sends one line to the engine log at the given level under "Game",
  # through the runtime's logger when it has one, else straight to the
  # native binding.
  def self.__log_through_runtime__ level, text
    kex = $kex
    if kex.respond_to?(:__log__)
      kex.__log__ "Game", level, text
    else
      kex.ffi_misc.log "Game", level, text.to_s.delete("\0")
    end
    nil
  end

  # Appends text to a file under the base directory.
  def self.__append_file_root__ path, text
    kex = $kex
    if kex.respond_to?(:append_file_root)
      kex.append_file_root path, text
    else
      kex.ffi_file.append_root path, text
    end
  end

  # Appends to a file that keeps a copy of log output: the bytes written,
  # or false. When it cannot be written (a read-only installation, a full
  # disk) the output still reaches the engine log, the failure is said once
  # (on standard error too), and the text waits in memory, as much of the
  # newest as the cap of log.ruby_file_max_bytes allows, to go in before
  # the next text for that file. The native append writes all of a text or
  # none of it, so the file never holds half a line.
  def self.__append_log_copy__ path, text
    @__held_log_copies__ ||= {}
    held = @__held_log_copies__[path]
    if held
      held << text
      __cap_held_log_copy__ path, held
      text = held
    end
    __append_file_root__ path, text
    if held
      @__held_log_copies__.delete path
      lost = (@__dropped_log_copy_lines__ || {}).delete(path).to_i
      __log_through_runtime__ lost > 0 ? 3 : 2,
                              "#{path} is written again; " +
                              (lost > 0 ? "#{lost} older lines did not fit in memory (log.ruby_file_max_bytes) " \
                                          "and are lost." : "the lines held meanwhile are in it.")
    end
    (@__unwritable_log_copies__ ||= {}).delete path
    text.bytesize
  rescue StandardError => e
    unless held
      held = text.dup
      __cap_held_log_copy__ path, held
      @__held_log_copies__[path] = held
    end
    @__unwritable_log_copies__ ||= {}
    unless @__unwritable_log_copies__[path]
      @__unwritable_log_copies__[path] = true
      message = "#{path} cannot be written, its lines go to the engine log only and are kept to be written " \
                "later: #{e.message}"
      __say_on_stderr__ message
      __log_through_runtime__ 3, message
    end
    false
  end

  # At quit: one more try for each file with held lines; what still cannot
  # be written is said on standard error.
  def self.__flush_log_copies__
    (@__held_log_copies__ || {}).keys.each do |path|
      held = @__held_log_copies__[path]
      begin
        __append_file_root__ path, held
        @__held_log_copies__.delete path
      rescue StandardError
        lines = held.count("\n") + (@__dropped_log_copy_lines__ || {})[path].to_i
        __say_on_stderr__ "#{lines} line#{lines == 1 ? "" : "s"} for #{path} could not be written and are lost."
      end
    end
    nil
  end

  # The oldest whole lines go once the held text is over the cap: down to
  # three quarters of it, so that the copy this takes is rare. They are
  # counted, to be told when the file takes lines again.
  def self.__cap_held_log_copy__ path, held
    limit = KEX::Log.respond_to?(:__max_bytes__) ? KEX::Log.__max_bytes__ : 10 * 1024 * 1024
    return held if held.bytesize <= limit
    excess = held.bytesize - limit / 4 * 3
    # A character offset: at least as many bytes as that go.
    cut = held.index("\n", excess)
    dropped = cut.nil? ? held : held[0..cut]
    @__dropped_log_copy_lines__ ||= {}
    @__dropped_log_copy_lines__[path] = @__dropped_log_copy_lines__[path].to_i + dropped.count("\n")
    cut.nil? ? held.replace("") : held.replace(held[(cut + 1)..-1])
    held
  end

  def self.__say_on_stderr__ text
    $stderr.puts text
    $stderr.flush
  rescue StandardError
    nil
  end

  def self.__production__?
    kex = $kex
    kex.respond_to?(:production?) && kex.production? ? true : false
  end

  alias_method :original_puts, :puts unless method_defined?(:original_puts)

  # Outside production each call is also appended to "logs/puts.txt"; every
  # argument becomes one engine-log line. Before the runtime exists (during
  # start-up) this is the VM's own puts.
  def puts *args
    if Kernel.__runtime_ready__?
      Kernel.__append_log_copy__ "logs/puts.txt", args.join("\n") + "\n" unless Kernel.__production__?
      callers = $puts_with_caller ? " (" + (caller[0..2] || []).join(", ") + ")" : nil
      args.each do |arg|
        line = arg.to_s
        line = line + callers if callers
        Kernel.__log_through_runtime__ 2, line
      end
    else
      original_puts(*args)
    end

    if $trace_enabled
      $trace_puts ||= []
      indent = " " * (8 * ($trace_call_depth || 0))
      $trace_puts << "\n"
      $trace_puts << args.map { |arg| indent + arg.to_s }.join("\n")
    end

    nil
  end

  def putz *args
    puts(*args)
  end

  def puts6 *args
    Kernel.tick_count.zmod?(6) ? puts(*args) : nil
  end

  def puts60 *args
    Kernel.tick_count.zmod?(60) ? puts(*args) : nil
  end

  def puts600 *args
    Kernel.tick_count.zmod?(600) ? puts(*args) : nil
  end

  def putz6 *args
    puts6(*args)
  end

  def putz60 *args
    puts60(*args)
  end

  def putz600 *args
    puts600(*args)
  end

  def add_caller_to_puts!
    $puts_with_caller = true
  end

  def remove_caller_from_puts!
    $puts_with_caller = false
  end

  # The VM has no public_send (without one, a Hash would answer it as a key
  # reader), and keeps no method from being called from outside, so this
  # is send. A name without a method goes to method_missing directly: the
  # VM hands method_missing stale arguments when send reaches it.
  unless method_defined?(:public_send)
    def public_send name, *args, &block
      return __send__(name, *args, &block) if respond_to?(name, true)
      method_missing name.to_sym, *args, &block
    end
  end
end
