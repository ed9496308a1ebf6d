# Ruby-side logging of every object. Only what the core extensions call
# exists so far; each line goes to the engine log at info level.
class Object
  # stand-in for the Ruby logger's log (KEX::Log.puts)
  def log *args
    ready = Kernel.__runtime_ready__?
    args.each { |arg| ready ? Kernel.__log_through_runtime__(2, arg.to_s) : original_puts(arg) }
    nil
  end

  # stand-in for the Ruby logger's log_important (KEX::Log.puts_important)
  def log_important *args
    log(*args)
  end

  # stand-in for the Ruby logger's log_info (KEX::Log.puts_info)
  def log_info *args
    rest = args.length > 1 ? " " + args[1..-1].inspect : ""
    log(("* INFO: " + args[0].to_s + rest).strip)
  end

  # stand-in for the Ruby logger's log_once (KEX::Log.puts_once): one message per id
  def log_once *ids, message
    $__log_once_ids__ ||= {}
    id = ids.to_s
    return nil if $__log_once_ids__[id]
    $__log_once_ids__[id] = true
    log message
  end

  # stand-in for the Ruby logger's log_once_info (KEX::Log.puts_once_info): one info message per id
  def log_once_info *ids, message
    $__log_once_info_ids__ ||= {}
    id = ids.to_s
    return nil if $__log_once_info_ids__[id]
    $__log_once_info_ids__[id] = true
    log_info message
  end
end

module KEX
  # stand-in for the Ruby-side logger module ($log)
  module Log
  end
end
