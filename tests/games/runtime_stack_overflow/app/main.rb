# A runaway recursion in the game's tick: the report and the export show
# the repeated frame once, with its count, and the export holds the game's
# deeply nested state. First a table of the collapsing
# itself; the native quit check reports it once the exception is handled.

require "app/table.rb"

def down n
  down n + 1
end

def collapsing_cases
  collapse = ->(lines) { KEX::Runtime.collapse_repeated_frames lines }
  check("a repeated frame becomes one line with its count", ["a", "b (repeated 3 times)", "c"]) do
    collapse.call %w[a b b b c]
  end
  check("a repeated run of frames is shown once", ["x", "p", "q", "(the 2 frames above repeated 3 times)", "y"]) do
    collapse.call %w[x p q p q p q y]
  end
  check("the run covering most frames wins", ["a (repeated 4 times)", "b"]) { collapse.call %w[a a a a b] }
  check("frames that do not repeat stay", %w[a b a c]) { collapse.call %w[a b a c] }
  check("nothing to collapse", [[], ["a"]]) { [collapse.call([]), collapse.call(["a"])] }
end

def tick args
  if args.tick_count == 0
    collapsing_cases
    # The export walks a deep state as well.
    e = args.state
    10_000.times { e = (e.child = args.state.new_entity(:link)) }
  end
  down 0 if args.tick_count == 1
end

class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    if paused? && !@__fixture_done && Kernel.tick_count == 1
      @__fixture_done = true
      check "the game paused at the recursion", true, paused?
      report_results
    end
    __fixture_quit_requested?
  end
end
