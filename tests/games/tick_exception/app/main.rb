# Raises in one tick; the engine must report it, pause the game and keep
# running its own steps.
def tick args
  $ticks = ($ticks || 0) + 1
  raise "boom at tick five" if $ticks == 5
end

# The paused game's tick is no longer called, so the quit comes from the
# runtime's quit check, which native code calls every tick.
class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    if !@__fixture_done && Kernel.global_tick_count >= 30
      @__fixture_done = true
      puts "still ticking at 30"
      request_quit
    end
    __fixture_quit_requested?
  end
end
