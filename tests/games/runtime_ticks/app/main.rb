# The tick flow over many ticks: state that persists, the tick counters,
# boot, scheduled callbacks, resets, slow motion. Everything is recorded
# in globals (the state is emptied by resets) and checked at the end.

require "app/table.rb"

$phase = :a
$boot_calls = []
$reset_calls = 0
$counters = []
$records_a = []
$callback_runs = []
$ticks_b = []
$ticks_c = []
$slowmo_globals = []
$after_slowmo_globals = []

def boot args
  $boot_calls << [Kernel.tick_count, Kernel.global_tick_count, $kex.load_status, args.state.tick_count, $kex.inside_tick?]
end

# Called by every reset; a reset asked for while one runs does nothing.
def reset
  $reset_calls += 1
  $nested_reset = $kex.__reset__
end

def tick args
  t = args.tick_count
  $inside = $kex.inside_tick?
  send "tick_#{$phase}", args, t
  $last_tick_seen = t
end

def tick_a args, t
  args.state.counter ||= 0
  args.state.counter += 1
  $counters << args.state.counter
  $records_a << [Kernel.tick_count, args.state.tick_count, t, Kernel.global_tick_count]
  if t == 0
    $reset_at_zero = $kex.reset
    $after_reset_zero = [args.tick_count, args.state.counter]
    $kex.schedule_callback(5) { $callback_runs << [Kernel.tick_count, $args.state.tick_count, $last_tick_seen, $phase] }
    $second_schedule = begin
                         $kex.schedule_callback(5) {}
                         nil
                       rescue => e
                         e.message
                       end
    $no_block = begin
                  $kex.schedule_callback(7)
                  nil
                rescue => e
                  e.class
                end
    $exists = [args.outputs.is_a?(KEX::Outputs), args.inputs.is_a?(KEX::Inputs), args.grid.is_a?(KEX::Grid),
               args.kex.equal?($kex), $kex.load_status, $kex.paused?, args.events[:resize_occurred]]
  end
  if t == 1
    args.temp_state.note = "x"
    $temp_during = args.temp_state.as_hash.has_key?(:note)
  end
  $temp_next = args.temp_state.as_hash.has_key?(:note) if t == 2
  if t == 59
    $reset_result = $kex.reset
    $after_reset = [args.tick_count, Kernel.tick_count, args.state.as_hash.has_key?(:counter), $reset_calls,
                    $kex.last_reset_global_at, !$kex.last_reset_caller.empty?]
    $phase = :b
  end
end

def tick_b args, t
  $ticks_b << [t, Kernel.global_tick_count]
  args.audio = 5 if t == 3
  $audio_after_replacement = args.audio if t == 4
  if t == 10
    $kex.reset_next_tick
    $phase = :c
  end
end

def tick_c args, t
  $ticks_c << [t, Kernel.global_tick_count]
  if t == 2
    $last_reset_after_next_tick = [$reset_calls, $kex.last_reset_global_at]
    $phase = :d
  end
end

# Slow motion at factor 2 for six game ticks, then back to normal.
def tick_d args, t
  args.kex.slowmo! 2
  $slowmo_globals << Kernel.global_tick_count
  $phase = :e if $slowmo_globals.length == 6
end

def tick_e args, t
  $after_slowmo_globals << Kernel.global_tick_count
  finish if $after_slowmo_globals.length == 3
end

def finish
  check "boot runs once when the game becomes ready", [[-1, -1, :ready, -1, false]], $boot_calls
  check "the state counter grows over 60 ticks", (1..60).to_a, $counters
  check "tick counters agree and the global count grows with them",
        (0..59).map { |i| [i, i, i, i] }, $records_a
  check "the members exist", [true, true, true, true, :ready, false, false], $exists
  check "inside_tick? during the tick", true, $inside
  check "a reset at tick 0 does nothing", [nil, [0, 1]], [$reset_at_zero, $after_reset_zero]
  check "scheduling a tick twice raises",
        "Callback has already been scheduled for tick 5. If you meant to do this, execute $kex.scheduled_callbacks.clear first.",
        $second_schedule
  check "scheduling without a block raises", ArgumentError, $no_block
  check "temp_state is emptied after the tick", [true, false], [$temp_during, $temp_next]
  check "a reset inside the tick", [nil, [-1, -1, false, 1, 59, true], nil], [$reset_result, $after_reset, $nested_reset]
  check "after the reset the tick count restarts and the global count goes on",
        (0..10).map { |i| [i, 60 + i] }, $ticks_b
  check "reset_next_tick resets at the start of the next game tick", [[0, 72], [1, 73], [2, 74]], $ticks_c
  check "the scheduled reset ran outside the game's tick", [2, 59], $last_reset_after_next_tick
  check "the callback runs just before tick 5 every time the count passes 5",
        [[5, 5, 4, :a], [5, 5, 4, :b], [5, 5, 4, :d]], $callback_runs
  check "an audio table replaced by a non-Hash is repaired after the tick", {}, $audio_after_replacement
  check "the white pixel target is made when the game becomes ready",
        [1280, 1280, [{ x: 0, y: 0, w: 1280, h: 1280, r: 255, g: 255, b: 255 }]], $pixel_target
  check "slow motion at factor 2 runs the game's tick every second pass", [75, 77, 79, 81, 83, 85], $slowmo_globals
  check "without slowmo! the next tick returns to every pass", [87, 88, 89], $after_slowmo_globals
  report_results
end

# Native code asks quit_requested? after every native tick: right after the
# game became ready the pixel target of that tick is still there.
class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    if load_status == :ready && $pixel_target.nil?
      target = $args.render_targets["pixel"]
      $pixel_target = target ? [target.w, target.h, target.solids.dup] : :missing
    end
    __fixture_quit_requested?
  end
end
