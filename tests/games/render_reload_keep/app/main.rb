require "app/table.rb"

# What the native pass walk is given, tick by tick: [global tick, passes].
class KEX::Runtime
  alias_method :__fixture_passes, :passes unless method_defined?(:__fixture_passes)

  def passes
    list = __fixture_passes
    ($walks ||= []) << [Kernel.global_tick_count, list.length]
    list
  end
end

def tick args
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 200 }
  $kex.mark_ruby_file_for_reload "app/extra.rb" if args.tick_count == 5
  return unless $extra_loaded && Kernel.global_tick_count == $extra_loaded + 10
  run_table_once do
    # The round loads the file at the start of a native tick; that tick's
    # pass skips the game's tick and unpausing clears its passes: it hands
    # over no passes at all, so the screen keeps the last frame drawn.
    reload_tick = $extra_loaded + 1
    walks = $walks.select { |g, _| g == reload_tick }
    check "the reload tick was walked", true, !walks.empty?
    check "the reload tick hands over no passes", [0], walks.map { |_, n| n }.uniq
    # The first walk of every other tick carries the game's passes.
    firsts = {}
    $walks.each { |g, n| firsts[g] ||= n }
    drawn = firsts.select { |g, _| g > 1 && g != reload_tick && g < Kernel.global_tick_count }
    check "the other ticks draw", [], drawn.select { |_, n| n < 1 }.keys
    check "ticks after the reload were seen", true, drawn.keys.any? { |g| g > reload_tick }
  end
end
