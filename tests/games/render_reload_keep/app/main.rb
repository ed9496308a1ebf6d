require "app/table.rb"

# What the native pass walk is given, tick by tick: [global tick, passes,
# whether a reload round completed just before].
class KEX::Runtime
  alias_method :__fixture_passes, :passes unless method_defined?(:__fixture_passes)
  alias_method :__fixture_reload_complete, :reload_complete unless method_defined?(:__fixture_reload_complete)

  def reload_complete
    $round_completed = true
    __fixture_reload_complete
  end

  def passes
    list = __fixture_passes
    ($walks ||= []) << [Kernel.global_tick_count, list.length, $round_completed ? true : false]
    $round_completed = false
    list
  end
end

def tick args
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 200 }
  $kex.mark_ruby_file_for_reload "app/extra.rb" if args.tick_count == 5
  return unless $extra_loaded && Kernel.global_tick_count == $extra_loaded + 10
  run_table_once do
    # The round loads the file at the start of a native tick; its pass (if
    # one runs) skips the game's tick and unpausing clears the passes: the
    # walk after the round hands over no passes at all, so the screen keeps
    # the last frame drawn.
    after_round = $walks.select { |_, _, round| round }
    check "rounds seen (main.rb, extra.rb)", 2, after_round.length
    check "no passes after a round", [0], after_round.map { |_, n, _| n }.uniq
    # The first walk of every tick after the game became ready carries the
    # game's passes, except a tick that completed a round.
    rounds = after_round.map { |g, _, _| g }
    firsts = {}
    $walks.each { |g, n, _| firsts[g] ||= n }
    drawn = firsts.select { |g, _| g > 1 && !rounds.include?(g) && g < Kernel.global_tick_count }
    check "the other ticks draw", [], drawn.select { |_, n| n < 1 }.keys
    check "ticks after the reload were seen", true, drawn.keys.any? { |g| g > rounds.max }
  end
end
