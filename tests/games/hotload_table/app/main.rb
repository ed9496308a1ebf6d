# The game's require, the reload queue and poller, source backups, the
# benchmark helper and the frame-rate estimate as a table run inside the
# engine. The test compiles app/lib/twin.rb.src into app/lib/twin.rbc
# before the start. Cases that wait for loads run over several ticks.

# The shared table helpers are evaluated in place rather than required:
# these cases check exactly what require queued and watches.
$kex.ffi_mrb.eval $kex.ffi_file.read("app/table.rb")

def events kex, path
  entry = kex.reload_history[path]
  entry ? entry[:history].map { |event| event[:event] } : nil
end

def with_ivars object, values
  saved = {}
  values.each do |name, value|
    saved[name] = object.instance_variable_get(name)
    object.instance_variable_set(name, value)
  end
  yield
ensure
  saved.each { |name, value| object.instance_variable_set(name, value) }
end

def estimate kex, sum, count
  result = nil
  with_ivars(kex, :@tick_speed_sum => sum, :@tick_speed_count => count) { result = kex.current_framerate }
  result
end

def rounded value
  value.is_a?(Float) ? (value * 100).round : value
end

def require_cases args
  kex = args.kex
  check("a missing file raises", [RuntimeError, "app/nope.rb does not exist."]) { raised { require "app/nope.rb" } }
  check("a syntax error raises and queues nothing", [true, true, false, false]) do
    error = raised { require "app/lib/broken.rb" }
    message = error[1]
    [message.start_with?("** Failed to load app/lib/broken.rb.\nline "), message.end_with?("\n\n"),
     kex.instance_variable_get(:@reload_list).include?("app/lib/broken.rb"),
     kex.required_files.include?("app/lib/broken.rb")]
  end
  check("a path with .. is refused", ArgumentError) { raised { require "app/../app/lib/counter.rb" }[0] }
  check("a path with a backslash is refused", ArgumentError) { raised { require "app\\lib\\counter.rb" }[0] }
  check("a path with a . part is refused", ArgumentError) { raised { require "./app/lib/counter.rb" }[0] }
  check("a directory is refused", [RuntimeError, "app/lib is a directory, not a Ruby file."]) do
    raised { require "app/lib" }
  end
  check("the compiled twin is queued instead of the source", [true, false, true]) do
    require "app/lib/twin.rb"
    [kex.required_files.include?("app/lib/twin.rbc"), kex.required_files.include?("app/lib/twin.rb"),
     kex.instance_variable_get(:@reload_list).include?("app/lib/twin.rbc")]
  end
  check("requiring twice within 60 ticks queues once", [[:reload_queued], ["app/lib/counter.rb"]]) do
    require "app/lib/counter.rb"
    require "app/lib/counter.rb"
    [events(kex, "app/lib/counter.rb"), kex.required_files.select { |p| p == "app/lib/counter.rb" }]
  end
  check("a queued path is pending", [true, true, :reload_queued]) do
    [kex.pending_reload?, kex.reload_history_pending.map { |pair| pair[0] }.include?("app/lib/counter.rb"),
     kex.most_recent_reload_history("app/lib/counter.rb")[:event]]
  end
  check("queuing again within 60 ticks is put off", nil) { kex.mark_ruby_file_for_reload "app/lib/counter.rb" }
  require "app/lib/chain_a.rb"
  check("no history for an unknown path", nil) { kex.most_recent_reload_history "app/never.rb" }
end

def loaded_cases args
  kex = args.kex
  check("the compiled twin ran", :bytecode) { $twin }
  check("a file required twice ran once", 1) { $counter_loads }
  check("a file required by a loaded file loads in the same round", [true, true]) do
    [$chain_b_at.is_a?(Integer), $chain_a_at == $chain_b_at]
  end
  check("a load goes queued, processing, completed", [:reload_queued, :processing, :reload_completed]) do
    events kex, "app/lib/counter.rb"
  end
  check("every event is a separate record with the tick", [true, true]) do
    history = kex.reload_history["app/lib/counter.rb"][:history]
    [history.all? { |event| event[:path] == "app/lib/counter.rb" && event[:global_at].is_a?(Integer) },
     kex.reload_history["app/lib/counter.rb"][:current] == history[-1]]
  end
  check("nothing is pending after the round", [false, []]) { [kex.pending_reload?, kex.reload_history_pending] }
  check("the main file has completed", true) { kex.main_rb_reload_completed? }
  check("an empty reload list is a new Array", [[], false]) do
    list = kex.get_ruby_reload_list
    [list, list.equal?(kex.instance_variable_get(:@reload_list))]
  end
  check("watched files: core files, then required files in order",
        ["repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb", "app/test.rb", "app/stdin.rb",
         "app/lib/twin.rbc", "app/lib/counter.rb", "app/lib/chain_a.rb", "app/lib/chain_b.rb"]) do
    kex.files_to_reload
  end
  check("the mailbox is checked every 60 ticks, or every 3 when not suppressed", [60, 3]) do
    first = kex.mailbox_timeout
    kex.suppress_mailbox = false
    second = kex.mailbox_timeout
    kex.suppress_mailbox = true
    [first, second]
  end
end

def poller_cases args
  kex = args.kex
  times = kex.instance_variable_get(:@file_mtimes)
  check("the watched files and the mailbox were taken as seen when the game became ready", true) do
    (kex.core_files_to_reload + ["app/mailbox.rb"]).all? { |path| times[path] && times[path][:last] == times[path][:current] }
  end
  check("an unchanged file is not queued", [nil, [:reload_queued, :processing, :reload_completed]]) do
    [kex.reload_if_needed("app/lib/counter.rb"), events(kex, "app/lib/counter.rb")]
  end
  check("with suppress_hotload a change is taken as seen but not loaded", [true, 3, 1]) do
    kex.write_file "app/lib/counter.rb", "$counter_loads = ($counter_loads || 0) + 100 # changed\n"
    kex.suppress_hotload = true
    kex.reload_if_needed "app/lib/counter.rb"
    kex.suppress_hotload = nil
    entry = times["app/lib/counter.rb"]
    [entry[:last] == entry[:current] && entry[:last_size] == entry[:current_size],
     events(kex, "app/lib/counter.rb").length, $counter_loads]
  end
  check("a change to a file loaded too recently stays unseen until it is queued", [true, false]) do
    kex.write_file "app/lib/chain_a.rb", "$chain_a_reloaded = true # reloaded by the poller later\n"
    kex.reload_if_needed "app/lib/chain_a.rb"
    entry = times["app/lib/chain_a.rb"]
    [entry[:last_size] != entry[:current_size], kex.instance_variable_get(:@reload_list).include?("app/lib/chain_a.rb")]
  end
  check("same time and size but new content is a change", [true, true]) do
    kex.write_file "app/lib/racy.rb", "$racy = :a\n"
    kex.init_mtimes "app/lib/racy.rb"
    kex.write_file "app/lib/racy.rb", "$racy = :b\n"
    entry = times["app/lib/racy.rb"]
    stat = kex.ffi_file.stat "app/lib/racy.rb"
    # As if both writes fell into one second.
    entry[:last] = stat[:mod_time]
    entry[:last_size] = stat[:file_size]
    kex.reload_if_needed "app/lib/racy.rb"
    [kex.instance_variable_get(:@reload_list).include?("app/lib/racy.rb"), kex.pending_reload?]
  end
  check("same time, size and content is no change", nil) do
    kex.write_file "app/lib/steady.rb", "$steady = true\n"
    kex.init_mtimes "app/lib/steady.rb"
    kex.reload_if_needed "app/lib/steady.rb"
    events kex, "app/lib/steady.rb"
  end
  check("a non-Ruby path is not reloaded", false) { kex.reload_ruby_file "app/notes.txt" }
  check("writing a mailbox forces the next check", :force) do
    kex.hotload_on_write_file "app/mailbox.rb"
    value = kex.instance_variable_get(:@mailbox_if_needed)
    kex.instance_variable_set(:@mailbox_if_needed, 1)
    value
  end
end

def racy_loaded_cases args
  check("the file with new content was loaded", :b) { $racy }
end

def backup_cases args
  kex = args.kex
  check("the backup directory", "tmp/src_backup") { kex.backup_directory }
  check("flattened names",
        ["app_main", "app_mainc", "app_lib_x", "app_lib_x"]) do
    ["app/main.rb", "app/main.rbc", "app/lib/x.rb", "app/lib_x.rb"].map { |p| kex.__backup_flat_name__ p }
  end
  check("paths that flatten alike share the latest copy", true) do
    kex.backup_file("app/lib_x.rb")[:path] == kex.backup_file("app/lib/x.rb")[:path]
  end
  saved = kex.backup_load_changes
  check("the change list reads back with String times",
        { "x/y.rb" => { latest_file: "tmp/src_backup/src_backup_x_y.rb", time: "5", key: "x/y.rb" },
          "z.rb" => { latest_file: "tmp/src_backup/src_backup_z.rb", time: "6", key: "z.rb" } }) do
    kex.backup_write_changes({ "x/y.rb" => { time: 5, latest_file: "tmp/src_backup/src_backup_x_y.rb", key: "x/y.rb" },
                               "z.rb" => { time: 6, latest_file: "tmp/src_backup/src_backup_z.rb", key: "z.rb" } })
    kex.backup_load_changes
  end
  check("the change list on disk", "tmp/src_backup/src_backup_x_y.rb, 5, x/y.rb\ntmp/src_backup/src_backup_z.rb, 6, z.rb") do
    kex.read_file "tmp/src_backup/src_backup_changes.txt"
  end
  check("a path with commas reads back whole",
        { latest_file: "tmp/src_backup/src_backup_a,b.rb", time: "12", key: "a,b.rb" }) do
    kex.__backup_parse_change_line__ "tmp/src_backup/src_backup_a,b.rb, 12, a,b.rb"
  end
  kex.backup_write_changes saved
  check("three backups of one file leave one entry naming its latest copy", [1, true, true]) do
    3.times { kex.backup_create "app/lib/counter.rb" }
    changes = kex.backup_load_changes
    entry = changes["app/lib/counter.rb"]
    [changes.keys.select { |key| key == "app/lib/counter.rb" }.length,
     entry[:latest_file] == "tmp/src_backup/src_backup_app_lib_counter.rb",
     kex.read_file(entry[:latest_file]) == kex.read_file("app/lib/counter.rb")]
  end
  check("each backup keeps a timestamped copy", true) do
    names = kex.ffi_file.list "tmp/src_backup/archived"
    names.any? { |name| name.start_with?("src_backup_app_lib_counter_") && name.end_with?(".rb") }
  end
  check("backup files themselves are never backed up", false) do
    kex.backup_create "tmp/src_backup/src_backup_app_main.rb"
    kex.backup_load_changes.has_key?("tmp/src_backup/src_backup_app_main.rb")
  end
  check("a production build writes only the static pages", [false, true]) do
    kex.ffi_file.write_root "tmp/src_backup/src_backup_index.html", ""
    with_ivars(kex, :@production => true) { kex.backup_create "app/lib/chain_b.rb" }
    [kex.backup_load_changes.has_key?("app/lib/chain_b.rb"),
     kex.read_file("tmp/src_backup/src_backup_index.html").include?("<h1>Tarnwick Source Code Backup</h1>")]
  end
  check("the change page escapes paths and names",
        "<ul><li><a href='/src_backup_app_&lt;b&gt;&amp;&#39;x&quot;.rb'>app/&lt;b&gt;&amp;&#39;x&quot;.rb</a></li></ul>") do
    page = kex.__backup_changes_html__({ "app/<b>&'x\".rb" => { time: 1, key: "app/<b>&'x\".rb",
                                                                latest_file: "tmp/src_backup/src_backup_app_<b>&'x\".rb" } })
    page[page.index("<ul>")..(page.index("</ul>") + 4)]
  end
  check("the change page opens the archive through the development server", true) do
    page = kex.read_file "tmp/src_backup/src_backup_changes.html"
    page.start_with?("<html>\n  <head>\n    <title>Tarnwick Source Code Backup</title>\n") &&
      page.include?("method: 'POST'") && page.include?("'Content-Type': 'application/json'") &&
      page.include?("$kex.open_game_dir \"../tmp/src_backup/archived\"") && page.include?("/tarn/eval/") &&
      page.include?("    <h1>Backup Archive</h1>\n") && page.include?("Open Archive on Computer") &&
      page.include?("      Location: file://") && page.include?("    <h1>Recently Changed</h1>\n") &&
      page.end_with?("</ul>  </body>\n</html>\n")
  end
  check("the index page links both change lists", true) do
    page = kex.backup_html
    page.include?("<a itemprop=\"changes\" href=\"/src_backup_changes.txt\">src_backup_changes.txt</a>") &&
      page.include?("<a href=\"/src_backup_changes.html\">src_backup_changes.html</a>") &&
      page.include?("id='content'") && page.include?("itemtype=\"backup-information\"") &&
      page.end_with?("  </body>\n</html>\n")
  end
end

def benchmark_cases args
  kex = args.kex
  check("the faster of two callables comes first", [:fast, :slow, false, 2, 0]) do
    result = kex.benchmark iterations: 300, slow: -> { 2000.times { |i| i + 1 } }, fast: -> { nil }, note: "not callable"
    [result[:first_place][:name], result[:second_place][:name], result[:too_small_to_measure],
     result[:times].length, result[:first_place][:difference_time]]
  end
  check("zero iterations are inconclusive", [true, 0, [0.0, 0.0], true, true]) do
    result = nil
    texts = logged_texts { result = kex.benchmark iterations: 0, a: -> { 1 }, b: -> { 2 } }
    [result[:too_small_to_measure], result[:difference_percentage], result[:times].map { |t| t[:time] },
     texts[0].start_with?("\n* BENCHMARK RESULT: inconclusive\n** Caller: app/main.rb:"),
     texts[0].include?("\n** Iterations: 0\n** Average time for experiments were too small. " \
                       "Increase the number of iterations.\n")]
  end
  check("margins from given times", [:a, :b, 60, 300, [0, 60], [0, -300],
                                     true,
                                     "** Iterations: 10\n** Fastest:    a\n** Second:     b\n" \
                                     "** Margin:     60%, 300ms (200ms vs 500ms)\n** Times:\n" \
                                     "*** a: 200ms (0% 0ms).\n*** b: 500ms (60% 300ms).\n"]) do
    fixed = { a: 0.2, b: 0.5 }
    kex.define_singleton_method(:benchmark_single) do |_iterations, name, _callable|
      { name: name, time: fixed[name], time_ms: (fixed[name] * 1000).round }
    end
    result = nil
    texts = logged_texts { result = kex.benchmark iterations: 10, b: -> {}, a: -> {} }
    kex.singleton_class.send :remove_method, :benchmark_single
    text = texts[0]
    [result[:first_place][:name], result[:second_place][:name], result[:difference_percentage],
     result[:difference_time], result[:times].map { |t| t[:difference_percentage] },
     result[:times].map { |t| t[:difference_time] },
     text.start_with?("\n* BENCHMARK RESULT: a is fastest\n** Caller: app/main.rb:"), text[text.index("** Iterations")..-1]]
  end
  check("a single experiment reports its time", ["\n* BENCHMARK RESULT: only completed in 0ms.\n", true]) do
    result = nil
    texts = logged_texts { result = kex.benchmark iterations: 1, only: -> { nil } }
    [texts[0], result[:first_place].equal?(result[:second_place])]
  end
  check("benchmark_single calls the callable the given number of times", [3, [:name, :time, :time_ms], :n]) do
    calls = 0
    result = kex.benchmark_single 3, :n, -> { calls += 1 }
    [calls, result.keys, result[:name]]
  end
  check("iterations are required", ArgumentError) { raised { kex.benchmark a: -> { 1 } }[0] }
  check("an experiment is required", ArgumentError) { raised { kex.benchmark iterations: 3 }[0] }
end

def framerate_cases args
  kex = args.kex
  check("estimates in floating point",
        [60, 60, 60, 3000, 3333, 60, 5800, 2000]) do
    [estimate(kex, nil, nil), estimate(kex, 0, 0), estimate(kex, 0, 50), estimate(kex, 5, 150),
     estimate(kex, 3, 100), estimate(kex, 2, 240), estimate(kex, 1, 58), estimate(kex, 6, 120)].map { |v| rounded v }
  end
  check("delta against the last measurement", [-500, 0]) do
    first = nil
    with_ivars(kex, :@tick_speed_sum => 5, :@tick_speed_count => 150, :@previous_framerate => 35) do
      first = rounded(kex.delta_framerate)
    end
    second = nil
    with_ivars(kex, :@tick_speed_sum => 0, :@tick_speed_count => 0, :@previous_framerate => 60) do
      second = kex.delta_framerate
    end
    [first, second]
  end
  check("below the threshold", [true, false, false, false, false]) do
    cases = [[5, 150, 60, 35, 700], [5, 150, 60, 30, 700], [5, 150, 60, 35, 600], [5, 150, 25, 35, 700],
             [4, 180, 60, 50, 700]]
    cases.map do |sum, count, last, previous, tick|
      answer = nil
      with_ivars(kex, :@tick_speed_sum => sum, :@tick_speed_count => count, :@last_framerate => last,
                      :@previous_framerate => previous) do
        with_tick_count(tick) { answer = kex.framerate_below_threshold? }
      end
      answer
    end
  end
  warning = "* WARNING:\nYour average framerate dropped below 60 fps for two seconds.\n\nThe average FPS was "
  measure = lambda do |extra = {}|
    texts = nil
    last = nil
    previous = nil
    values = { :@tick_speed_sum => 5, :@tick_speed_count => 150, :@last_framerate => 60,
               :@previous_framerate => 35, :@tick_time => Time.now.to_i }.merge(extra)
    with_ivars(kex, values) do
      with_tick_count(700) do
        texts = logged_texts { kex.check_framerate }
        last = kex.instance_variable_get(:@last_framerate)
        previous = kex.instance_variable_get(:@previous_framerate)
      end
    end
    [texts.select { |t| t.start_with?(warning) }.length, last < 40, previous < 35]
  end
  check("a falling rate after the warm-up warns", [1, true, true]) { measure.call }
  check("no warning while the log level is off", [0, true, true]) do
    kex.instance_variable_set(:@log_level, :off)
    begin
      measure.call
    ensure
      kex.instance_variable_set(:@log_level, :on)
    end
  end
  check("no warning while the console is shown", [0, true, true]) do
    kex.console.show
    begin
      measure.call
    ensure
      kex.console.hide
    end
  end
  check("a paused pass resets the estimate", [0, 0, 0]) do
    values = nil
    with_ivars(kex, :@paused => true, :@tick_speed_sum => 5, :@tick_speed_count => 150, :@previous_framerate => 35) do
      kex.check_framerate
      values = [kex.instance_variable_get(:@tick_speed_sum), kex.instance_variable_get(:@tick_speed_count),
                kex.instance_variable_get(:@previous_framerate)]
    end
    values
  end
  # The last measurement before a 30 s pause: after unpausing, the next
  # measurement covers the time since unpausing only.
  check("unpausing restarts the measurement", [1, true]) do
    values = nil
    with_ivars(kex, :@paused => true, :@tick_time => Time.now.to_i - 30, :@tick_speed_sum => 5,
                    :@tick_speed_count => 150) do
      kex.check_framerate
      kex.unpause!
      kex.check_framerate
      values = [kex.instance_variable_get(:@tick_speed_count), kex.instance_variable_get(:@tick_speed_sum) <= 1]
    end
    values
  end
  check("the warning text", [true, true, true]) do
    text = nil
    with_ivars(kex, :@tick_speed_sum => 5, :@tick_speed_count => 150) { text = kex.framerate_warning_message }
    [text.start_with?(warning + "30.00.\n\n** How To Disable Warning\n" \
                      "If this warning is getting annoying put the following in your tick method:\n\n" \
                      "#+begin_src\n  args.kex.log_level = :off\n#+end_src\n\n* INFO: Framerate Diagnostics\n"),
     text.include?("** Additional Help\n"), text.end_with?("\n\n")]
  end
  check("a requested report is logged when the keyboard has focus", [["================================"], true, false]) do
    keyboard = args.inputs.keyboard
    kex.framerate_diagnostics
    keyboard.has_focus = false
    without = logged_texts { kex.check_framerate }
    kex.framerate_diagnostics
    keyboard.has_focus = true
    with = logged_texts { kex.check_framerate }
    keyboard.has_focus = false
    [without, with[0] == "================================" && with[1].start_with?("* INFO: Framerate Diagnostics\n"),
     kex.instance_variable_get(:@framerate_diagnostics_requested)]
  end
  args.outputs.solids << { x: 0, y: 0, w: 1, h: 1 } << { x: 2, y: 0, w: 1, h: 1 }
  args.outputs.static_solids << { x: 4, y: 0, w: 1, h: 1 }
  args.outputs.labels << { x: 0, y: 30, text: "a" } << { x: 0, y: 60, text: "b" } << { x: 0, y: 90, text: "c" }
  $perf_counter_outputs_push_count = 7
  $perf_counter_primitive_is_array = 4
  check("the report's counters and table", [true, true, true, true, true]) do
    text = kex.framerate_get_diagnostics
    [text.start_with?("* INFO: Framerate Diagnostics\n"),
     text.include?("    args.outputs.debug << args.kex.framerate_diagnostics_primitives\n"),
     text.include?("** Draw Calls: ~<<~ Invocation Perf Counter\n") && text.include?("  7 times invoked.\n"),
     text.include?("** Array Primitives\n") && text.include?("  4 Array Primitives.\n") &&
       text.include?("    $kex.warn_array_primitives!\n"),
     text.include?("** Primitive Counts\nHere are the draw counts ordered by lowest to highest z order:\n\n" \
                   "PRIMITIVE   COUNT, STATIC COUNT\n" \
                   "solids:     2, 1\nsprites:    0, 0\nprimitives: 0, 0\nlabels:     3, 0\n" \
                   "lines:      0, 0\nborders:    0, 0\ndebug:      0, 0\nreserved:   0, 0\n")]
  end
  check("the diagnostics primitives",
        [{ x: 0, y: 627, w: 500, h: 93, a: 128, primitive_marker: :solid },
         [5, 715, "More Info via Tarnwick Console: $kex.framerate_diagnostics", :label],
         [5, 700, "FPS: 60.00", :label], [5, 685, "Draw Calls: 7", :label],
         [5, 670, "Array Primitives: 4", :label], [5, 655, "Mouse: #{args.inputs.mouse.point}", :label],
         [255, 255, 255, -2], true]) do
    kex.reset_framerate_calculation
    list = kex.framerate_diagnostics_primitives
    [list[0]] + list[1..5].map { |l| [l[:x], l[:y], l[:text], l.primitive_marker] } +
      [[list[1][:r], list[1][:g], list[1][:b], list[1][:size_enum]], kex.current_framerate_primitives == list]
  end
  check("slow motion below 1 means normal speed", [nil, 1, nil, 1]) do
    [kex.slowmo!(0), kex.instance_variable_get(:@slowmo_factor), kex.slowmo!(-3), kex.instance_variable_get(:@slowmo_factor)]
  end
end

def tick args
  kex = args.kex
  tick = args.tick_count
  case tick
  when 0
    require_cases args
  when 5
    loaded_cases args
  when 10
    poller_cases args
    backup_cases args
    benchmark_cases args
  when 15
    racy_loaded_cases args
    framerate_cases args
  end

  # The change to chain_a.rb put off at tick 10 is loaded by a later poll,
  # whose tick depends on how many native ticks the 15 ms rule drops; its
  # reload round skips a game tick. So the slow-motion cases, which count
  # game ticks against engine ticks, start only once it has landed.
  if tick > 15 && $slow_base.nil? && ($chain_a_reloaded || tick >= 600)
    $slow_base = tick
    $global_at = {}
    check("a change put off earlier is loaded by the poller", true) { $chain_a_reloaded }
  end
  return unless $slow_base
  t = tick - $slow_base

  # Slow motion kept for t 20 to 40: the game ticks on every second pass.
  kex.slowmo! 2 if t >= 20 && t < 40
  $global_at[t] = Kernel.global_tick_count
  kex.slowmo! 3 if t == 50
  if t == 60 && !$done
    $done = true
    check("slowmo!(2) halves game ticks against engine ticks", 40) { $global_at[40] - $global_at[20] }
    check("normal speed again once slowmo! is no longer called", [1, 1]) do
      [$global_at[45] - $global_at[44], kex.instance_variable_get(:@slowmo_factor)]
    end
    check("slowmo!(3) once slows one cycle", [3, 1]) { [$global_at[51] - $global_at[50], $global_at[52] - $global_at[51]] }
    report_results
  end
end
