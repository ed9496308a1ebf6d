# boot raises: the runtime reports it like a tick exception (export,
# pause) and the game is ready all the same, so unpausing runs its tick.

require "app/table.rb"

def boot args
  raise "boot went wrong"
end

def tick args
  $tick_calls = ($tick_calls || 0) + 1
end

class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    global = Kernel.global_tick_count
    if load_status == :ready && global >= 20 && !@__fixture_unpaused
      @__fixture_unpaused = true
      exported = ffi_file.read("logs/exceptions/current.txt") || ""
      $before_unpause = [paused?, $tick_calls, exported.include?("boot went wrong"), exported.include?("Game State:\n")]
      unpause!
    end
    if @__fixture_unpaused && global >= 30 && !@__fixture_done
      @__fixture_done = true
      results = [
        ["paused after the boot exception, its report exported", [true, nil, true, true], $before_unpause],
        ["the game ticks once unpaused", true, ($tick_calls || 0) > 0],
      ]
      results.each { |name, expected, actual| check name, expected, actual }
      report_results
    end
    __fixture_quit_requested?
  end
end
