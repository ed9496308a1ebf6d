# The developer console's cost per engine step: closed (what every game
# pays), and open, fully slid in, with 1,000 commands of history and a
# full log of 1,000 lines. Each case runs its ticks in 5 batches; the line
# gives the median batch's wall time per tick. Run with bench/console.sh.

CLOSED_TICKS = 20_000
OPEN_TICKS = 1_000
BATCHES = 5

def per_tick_ms console, args, ticks
  times = Array.new(BATCHES) do
    t = Time.now
    ticks.times do
      console.tick args
      args.outputs.reserved.clear
    end
    (Time.now - t) * 1000.0 / ticks
  end
  times.sort[BATCHES / 2]
end

def tick args
  return if $done
  $done = true
  closed = KEX::Console.new
  closed_ms = per_tick_ms closed, args, CLOSED_TICKS

  open = KEX::Console.new
  open.instance_variable_set :@history_fname, "logs/console_bench_history.txt"
  open.instance_variable_set :@command_history, Array.new(1000) { |i| "args.state.enemies[#{i}].x += #{i}" }
  1000.times { |i| open.add_text "tick #{i * 60}: the player picked up item #{i % 40} and walked on" }
  open.show
  (open.animation_duration + 1).times { open.tick args }
  args.outputs.reserved.clear
  open_ms = per_tick_ms open, args, OPEN_TICKS
  open.tick args
  drawn = args.outputs.reserved.length
  args.outputs.reserved.clear
  puts format("console bench: closed %.4f ms/tick (%d ticks), open %.4f ms/tick (%d ticks, 1000 history, %d log lines, %d primitives drawn)",
              closed_ms, CLOSED_TICKS, open_ms, OPEN_TICKS, open.log.length, drawn)
  $kex.request_quit
end
