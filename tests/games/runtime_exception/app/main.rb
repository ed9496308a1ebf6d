# Raises in the game's tick at game tick 12. The runtime must export the
# game state, pause the game and keep running its own steps; a watchdog on
# the quit check (which native code calls every tick) looks 30 global ticks
# later and ends the run.

require "app/table.rb"

def tick args
  args.state.marker = "marker-123"
  $calls = ($calls || 0) + 1
  $last_tick = args.tick_count
  if args.tick_count == 12
    $exception_global = Kernel.global_tick_count
    raise "kaboom at twelve"
  end
end

def watchdog kex
  results = [
    ["the game's tick ran up to tick 12 and no more", [13, 12], [$calls, $last_tick]],
    ["the runtime is paused", true, kex.paused?],
    ["the tick counters stay", [12, 12], [Kernel.tick_count, $args.state.tick_count]],
    ["the global count grew", true, Kernel.global_tick_count >= $exception_global + 30],
    ["the exception's global tick is kept", $exception_global, kex.last_tick_exception_global_at],
    ["inside_tick? stays true after an exception", true, kex.inside_tick?],
    ["the console shows the exception with the reset command", [true, :exception, "$kex.reset seed: #{kex.seed}"],
     [kex.console.visible?, kex.console.show_reason, kex.console.current_input_str]],
  ]
  results.each { |name, expected, actual| check name, expected, actual }
  report_results
end

class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    if $exception_global && !@__fixture_done && Kernel.global_tick_count >= $exception_global + 30
      @__fixture_done = true
      watchdog self
    end
    __fixture_quit_requested?
  end
end
