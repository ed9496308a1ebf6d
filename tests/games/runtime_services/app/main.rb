# Runtime services, args and the runtime's shortcuts as a table run inside
# the engine. The test starts the game with extra options and keeps the
# engine's standard input open.

require "app/table.rb"

# Records the draw-binding calls the runtime makes.
def stub_draw_binding
  $draw_calls = []
  draw = $kex.ffi_draw
  [:toggle_cursor, :set_mouse_grab, :toggle_fullscreen, :openurl, :set_system_cursor, :set_cursor,
   :unload_sprite].each do |name|
    draw.define_singleton_method(name) { |*values| $draw_calls << [name, *values]; nil }
  end
end

def console_lines
  console = $kex.console
  $console_lines = []
  unless console.respond_to?(:__table_original_add_text__)
    class << console
      alias_method :__table_original_add_text__, :add_text
      def add_text text, level = -1
        $console_lines << text if $console_lines
        __table_original_add_text__ text, level
      end
    end
  end
  yield
  $console_lines
ensure
  $console_lines = nil
end

class HiddenThing
  include KEX::Private

  def initialize
    @secret = 1
  end

  def visible_method
    2
  end
end

class Widget
  attr_kex
end

def run_table args
  kex = args.kex

  # Shell commands.
  check("exec returns standard output", "hi") { kex.exec("printf %s hi") }
  check("shell_quote of plain text", "'abc'") { kex.shell_quote("abc") }
  check("shell_quote of an empty text", "''") { kex.shell_quote("") }
  check("shell_quote of a single quote", "'a'\\''b'") { kex.shell_quote("a'b") }
  check("shell_quote is also a class method", "'x y'") { KEX::Runtime.shell_quote("x y") }
  check("a quoted argument reaches the command whole", "it's ok") { kex.exec("printf %s " + kex.shell_quote("it's ok")) }
  marker = kex.get_base_dir + "/injected_marker"
  $injection_marker = marker
  check("a quoted injection stays text and runs nothing", ["x'; touch #{marker}; echo '", "no"]) do
    out = kex.exec("printf %s " + kex.shell_quote("x'; touch #{marker}; echo '"))
    [out, kex.exec("test -e #{kex.shell_quote(marker)} && printf yes || printf no")]
  end
  check("the child's standard input is /dev/null", ["", "/dev/null"]) do
    [kex.exec("cat"), kex.exec("readlink /proc/self/fd/0").strip]
  end
  check("the child inherits no descriptor beyond the standard three", []) do
    # ls itself holds one descriptor open on the directory it lists.
    listed = kex.exec("ls /proc/self/fd").split("\n") - ["0", "1", "2"]
    listed.length <= 1 ? [] : listed
  end
  check("exec sets $? to the exit status", [0, 3]) do
    kex.exec("true")
    ok = $?
    kex.exec("exit 3")
    [ok, $?]
  end
  check("system logs the output and returns nil", [nil, true]) do
    result = nil
    texts = logged_texts { result = kex.system("printf %s system-output") }
    [result, texts.include?("system-output")]
  end

  # The command line.
  check("cli_arguments of the real command line", ["blue sky", "1", true]) do
    cli = kex.cli_arguments
    [cli[:tag], cli[:speed], cli[:tarnwick].end_with?("mygame")]
  end
  saved_argv = kex.argv
  [
    ["/x/tarnwick mygame --speed 2 --no-tick", { tarnwick: "mygame", speed: "2", :"no-tick" => nil }],
    ["/x/tarnwick", { tarnwick: "mygame" }],
    ["./tarnwick ./", { tarnwick: "" }],
    ["tarnwick mygame --record --seed 42", { tarnwick: "mygame", record: nil, seed: "42" }],
    ["tarnwick my game --title hello   world", { tarnwick: "my game", title: "hello world" }],
    ["tarnwick mygame --speed 2 --speed 3", { tarnwick: "mygame", speed: "3" }],
    ["game-binary mygame --speed 2", { :"game-binary" => "mygame", speed: "2" }],
    ["", {}],
  ].each do |line, expected|
    check("cli_arguments of #{line.inspect}", expected) do
      kex.argv = line
      kex.instance_variable_set(:@cli_arguments, nil)
      kex.cli_arguments
    end
  end
  kex.argv = saved_argv
  kex.instance_variable_set(:@cli_arguments, nil)
  check("parse_cli_argument turns hyphens into underscores", ["2", nil, :fallback]) do
    line = "tarnwick g --window-scale 2"
    [KEX::Runtime.parse_cli_argument(line, "window_scale"), KEX::Runtime.parse_cli_argument(line, :speed),
     KEX::Runtime.parse_cli_argument(line, :speed, :fallback)]
  end
  check("parse_cli_argument_i", [3, 0, 7]) do
    [KEX::Runtime.parse_cli_argument_i("tarnwick g --speed 3", :speed),
     KEX::Runtime.parse_cli_argument_i("tarnwick g", :speed),
     KEX::Runtime.parse_cli_argument_i("tarnwick g", :speed, 7)]
  end
  check("window options", [2.5, 1.0, 10, -1, 20, -1]) do
    line = "tarnwick g --window_scale 2.5 --window_position_x 10 --window_position_y 20"
    [KEX::Runtime.argv_window_scale(line), KEX::Runtime.argv_window_scale("tarnwick g"),
     KEX::Runtime.argv_window_position_x(line), KEX::Runtime.argv_window_position_x("tarnwick g"),
     KEX::Runtime.argv_window_position_y(line), KEX::Runtime.argv_window_position_y("tarnwick g")]
  end

  # Platform.
  check("platform name", "Linux") { kex.platform }
  [["Linux", true], [:desktop, true], [:linux, true], [:nix, true], ["Windows", false], [:ios, false],
   [:mac, false], ["Mac OS X", false], [:mobile, false]].each do |name, expected|
    check("platform? #{name.inspect}", expected) { kex.platform?(name) }
  end
  check("platform? on a platform without a row", [false, false]) do
    saved = kex.platform
    kex.instance_variable_set(:@platform, "Haiku")
    result = [kex.platform?("Haiku"), kex.platform?(:desktop)]
    kex.instance_variable_set(:@platform, saved)
    result
  end

  # Logging.
  check("log levels", [[:on, :off], :on]) { [kex.log_levels, kex.log_level] }
  check("an unknown log level sets :on", [nil, :on, []]) do
    result = :unset
    texts = logged_texts { result = kex.send(:log_level=, :loud) }
    [result, kex.log_level, texts]
  end
  check("setting :off twice logs the change once", [["* IMPORTANT: Log level has been changed to: [off] from [on]."], :off]) do
    texts = logged_texts { kex.log_level = :off; kex.log_level = :off }
    [texts, kex.log_level]
  end
  check("the Ruby logger is silenced by :off, other senders never log", [[], [], ["plain"]]) do
    a = logged_texts { kex.log "from logger", KEX::Log }
    b = logged_texts { kex.log "from elsewhere", Object }
    c = logged_texts { kex.log "plain" }
    [a, b, c]
  end
  kex.log_level = :on
  check("the level wrappers", [[nil, 0, "s"], ["Engine", 1, "d"], [nil, 2, "i"], [nil, 3, "w"], [nil, 4, "e"],
                               [nil, 2147483646, "u"]]) do
    capture_log do
      kex.log_spam "s"
      kex.log_debug "d", "Engine"
      kex.log_info "i"
      kex.log_warn "w"
      kex.log_error "e"
      kex.log_unfiltered "u"
    end
  end
  check("NULs are removed before logging", ["ab"]) { logged_texts { kex.log_info "a\0b" } }

  # Notifications.
  check("notify! records once and shows non-empty text", [["* NOTIFY: hello"], "hello", 120]) do
    lines = console_lines { kex.notify! "hello", 120; kex.notify! "hello" }
    [lines, kex.instance_variable_get(:@notification_message), kex.instance_variable_get(:@notification_duration)]
  end
  check("an empty notification is recorded without a console line", [[], "", 60]) do
    lines = console_lines { kex.notify_subdued! }
    [lines, kex.instance_variable_get(:@notification_message), kex.instance_variable_get(:@notification_duration)]
  end
  check("notify_extended! repeats only with overwrite", [[], ["* NOTIFY: again"], ["* NOTIFY: again"]]) do
    kex.notify! "again"
    a = console_lines { kex.notify_extended! message: "again" }
    b = console_lines { kex.notify_extended! message: "again", overwrite: true }
    kex.notify! "other"
    c = console_lines { kex.notify_extended! message: "again", duration: 10 }
    [a, b, c]
  end

  # Files.
  check("write, read and append", [true, "x", true, "xy"]) do
    [kex.write_file("rt/a.txt", "x"), kex.read_file("rt/a.txt"), kex.append_file("rt/a.txt", "y"), kex.read_file("rt/a.txt")]
  end
  check("a write the binding refuses raises", [RuntimeError, "* ERROR:\n~$kex.write_file~ for rt/a.txt/b.txt failed.\nThe file could not be written.\n"]) do
    raised { kex.write_file("rt/a.txt/b.txt", "z") }
  end
  check("an append the binding refuses raises", [RuntimeError, "* ERROR:\n~$kex.append_file~ for rt/a.txt/b.txt failed.\nThe file could not be appended to.\n"]) do
    raised { kex.append_file("rt/a.txt/b.txt", "z") }
  end
  check("a root write the binding refuses raises", [RuntimeError, "~$kex.write_file_root~ for logs/puts.txt/x failed: the file could not be written."]) do
    raised { kex.write_file_root("logs/puts.txt/x", "z") }
  end
  check("read_file keeps the exception's class", [TypeError, true]) do
    e = raised { kex.read_file(5) }
    [e[0], e[1].start_with?("* ERROR:\n~$kex.read_file~ for 5 failed.\n")]
  end
  check("read_file of a missing file", nil) { kex.read_file("rt/missing.txt") }
  check("a missing file is no refusal: nothing is logged", [nil, []]) do
    value = :unset
    logs = capture_log { value = kex.read_file("rt/missing.txt") }
    [value, logs]
  end
  # A path no file can have, or one the writers refuse, reads as a missing
  # file does; the path check's reason goes to the engine log. The game
  # has its own etc/, which the virtual file system would take an absolute
  # /etc for.
  kex.write_file("etc/hostname", "the game's own")
  kex.write_file("etc/data.json", "[1]")
  kex.write_file("etc/data.xml", "<a/>")
  safe = "; paths must be relative and stay inside the game's directories"
  absolute = "it is absolute#{safe}"
  [
    ["read_file", "rt/a\0b.txt", nil, "Refused the path 'rt/a\\0b.txt': it holds a NUL byte#{safe}"],
    ["read_file", "\0", nil, "Refused the path '\\0': it holds a NUL byte#{safe}"],
    ["read_file", "../rt.txt", nil, "Refused the path '../rt.txt': it has a \"..\" element#{safe}"],
    ["read_file", "rt\\a.txt", nil, "Refused the path 'rt\\a.txt': it holds a backslash#{safe}"],
    ["read_file", "a" * 5000, nil,
     "Refused the path '#{"a" * 64}...' (5000 bytes): it is longer than the system allows (4095 bytes)"],
    ["read_file", "/etc/hostname", nil, "Refused the path '/etc/hostname': #{absolute}"],
    ["read_file", "/etc/passwd", nil, "Refused the path '/etc/passwd': #{absolute}"],
    ["read_file", "//etc/hostname", nil, "Refused the path '//etc/hostname': #{absolute}"],
    ["read_file", "", nil, "Refused the path '': it is empty#{safe}"],
    ["stat_file", "rt/a\0b.txt", nil, "Refused the path 'rt/a\\0b.txt': it holds a NUL byte#{safe}"],
    ["stat_file", "/etc/hostname", nil, "Refused the path '/etc/hostname': #{absolute}"],
    ["stat_file", "/", nil, "Refused the path '/': #{absolute}"],
    ["stat_file", "../etc", nil, "Refused the path '../etc': it has a \"..\" element#{safe}"],
    ["list_files", "rt\0", [], "Refused the path 'rt\\0': it holds a NUL byte#{safe}"],
    ["list_files", "/etc", [], "Refused the path '/etc': #{absolute}"],
    ["list_files", "/", [], "Refused the path '/': #{absolute}"],
    ["list_files", "etc/..", [], "Refused the path 'etc/..': it has a \"..\" element#{safe}"],
    ["parse_json_file", "/etc/data.json", nil, "Refused the path '/etc/data.json': #{absolute}"],
    ["parse_json_file", "etc/data\0.json", nil, "Refused the path 'etc/data\\0.json': it holds a NUL byte#{safe}"],
    ["parse_xml_file", "/etc/data.xml", nil, "Refused the path '/etc/data.xml': #{absolute}"],
  ].each do |service, path, answer, reason|
    check("#{service} of #{KEX::Runtime.path_text(path)[0, 40]} gives #{answer.inspect} and logs why, once",
          [answer, [["Engine", 3, "~$kex.#{service}~ gives #{answer.inspect}: #{reason}"]], answer, []]) do
      value = again = :unset
      logs = capture_log { value = kex.send(service, path) }
      later = capture_log { again = kex.send(service, path) }
      [value, logs, again, later]
    end
  end
  check("the game's own files read as ever", ["the game's own", true, true, [1], :element]) do
    [kex.read_file("etc/hostname"), kex.stat_file("etc/hostname").is_a?(Hash), kex.list_files("etc").include?("hostname"),
     kex.parse_json_file("etc/data.json"), (kex.parse_xml_file("etc/data.xml") || {})[:type]]
  end
  check("the empty path lists the game's folder", [true, :directory]) do
    [kex.list_files("").include?("etc"), (kex.stat_file("") || {})[:file_type]]
  end
  # A path that is no String is a mistake in the game's code: it raises, as
  # the writers do, whatever the service.
  [:read_file, :stat_file, :list_files, :parse_json_file, :parse_xml_file].each do |service|
    [nil, 5, :etc].each do |path|
      check("#{service} of #{path.inspect} raises TypeError", TypeError) { (raised { kex.send(service, path) } || [])[0] }
    end
  end
  check("refused reads are logged once a path, for at most 30 paths a run",
        [1, 31, "(Too many logs entries like this, not logging it again.)", 0]) do
    kex.instance_variable_set(:@refused_reads_logged, nil)
    same = logged_texts { 40.times { kex.read_file("/rt/same.txt") } }
    kex.instance_variable_set(:@refused_reads_logged, nil)
    texts = logged_texts { 40.times { |i| kex.stat_file("/rt/#{i}.txt") } }
    [same.size, texts.size, texts[-1], logged_texts { kex.list_files("/rt/more") }.size]
  end
  check("writing the mailbox makes the next mailbox check immediate", :force) do
    kex.write_file("rt/mailbox.rb", "")
    kex.instance_variable_get(:@mailbox_if_needed)
  end
  check("stat_file", [1, :regular]) { s = kex.stat_file("rt/a.txt") || {}; [s[:file_size] == 2 ? 1 : s[:file_size], s[:file_type]] }
  check("list_files lists the game's folder", true) { (kex.list_files("rt") || []).include?("a.txt") }
  check("delete_file_if_exist of a missing file", nil) { kex.delete_file_if_exist("rt/none.txt") }
  check("delete_file_if_exist? deletes", [true, nil]) { [kex.delete_file_if_exist?("rt/a.txt"), kex.stat_file("rt/a.txt")] }

  # Directories and identity.
  check("relative game directory", "mygame") { kex.get_relative_game_dir }
  check("game directory path", true) { kex.get_game_dir.end_with?("/mygame") && !kex.get_game_dir.include?("//") }
  check("game directory URL", "file://" + kex.get_game_dir + "/a%20b.txt") { kex.get_game_dir_url("a b.txt") }
  check("game_directory joins without a leading slash", kex.cli_arguments[:tarnwick][1..-1] + "/app/x.rb") do
    kex.game_directory("app/x.rb")
  end
  check("game id", "runtime-services") { kex.get_game_id }
  check("version", "4.5") { kex.version }
  check("runtime serialize keys", [:argv, :platform, :required_files, :reload_list_history]) { kex.serialize.keys }

  # Cursor and window.
  stub_draw_binding
  check("hide and show the cursor once each", [[[:toggle_cursor, false], [:toggle_cursor, true]], true]) do
    kex.hide_cursor
    kex.hide_cursor
    kex.show_cursor
    kex.show_cursor
    [$draw_calls.dup, kex.cursor_shown?]
  end
  check("mouse grab and fullscreen only on changes", [[[:set_mouse_grab, 1], [:set_mouse_grab, 0], [:toggle_fullscreen, true]], true]) do
    $draw_calls.clear
    kex.set_mouse_grab 1
    kex.set_mouse_grab 1
    kex.set_mouse_grab 0
    kex.set_window_fullscreen
    kex.set_window_fullscreen true
    [$draw_calls.dup, kex.window_fullscreen?]
  end
  check("cursor images, system cursors, URLs and sprite reloads are forwarded",
        [[:set_system_cursor, "hand"], [:set_cursor, "sprites/c.png", 0, 0], [:openurl, "https://example.com/a"],
         [:unload_sprite, "sprites/a.png"]]) do
    $draw_calls.clear
    kex.set_system_cursor :hand
    kex.set_cursor "sprites/c.png"
    kex.openurl "https://example.com/a"
    kex.reset_sprite "sprites/a.png"
    $draw_calls.dup
  end

  # Globals and reflection helpers.
  check("global_variables hides the engine's guard", [false, true]) do
    list = global_variables
    [list.include?(:$object_global_variables_method_defined), list.include?(:$kex)]
  end
  $kex_probe = 42
  [["kex_probe", "42"], ["kex_probe; $kex.request_quit", ""], ["", ""], ["9abc", ""], ["$kex_probe", ""],
   ["never_set_anywhere", ""], ["kex_probe.to_s", ""]].each do |name, expected|
    check("__global_variable_get__ #{name.inspect}", expected) { kex.__global_variable_get__(name) }
  end
  check("the quit request was not evaluated", false) { kex.quit_requested? }
  check("KEX::Private hides an object's surface", [[], [], false, nil, nil, [], 2]) do
    h = HiddenThing.new
    [h.methods, h.public_methods, h.respond_to?(:visible_method), h.method(:visible_method), h.singleton_methods,
     h.instance_variables, h.visible_method]
  end

  # Deprecated runtime methods.
  [
    [:current_framerate_raw, [], "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"],
    [:suppress_print_help_when_mouse_clicked, [], "* ERROR: kex.suppress_print_help_when_mouse_clicked has been deprecated. Use kex.log_level which can have the value of :on or :off."],
    [:suppress_framerate_warning, [], "* ERROR: kex.suppress_framerate_warning has been deprecated. Use kex.log_level which can have the value of :on or :off."],
    [:suppress_print_help_when_mouse_clicked=, [true], "* ERROR: kex.suppress_print_help_when_mouse_clicked has been deprecated. Use kex.log_level = :off."],
    [:suppress_framerate_warning=, [true], "* ERROR: kex.suppress_framerate_warning has been deprecated. Use kex.log_level = :off."],
    [:on_ticks, [], "* ERROR: kex.on_ticks has been deprecated. Use kex.scheduled_callbacks instead."],
    [:on_tick, [5], "* ERROR: kex.on_tick TICKCOUNT { BLOCK } has been deprecated. Use kex.schedule_callback TICKCOUNT { BLOCK } instead."],
    [:take_screenshot=, [true], "* ERROR: kex.take_screenshot= has been deprecated. Instead do: args.outputs.screenshots << [0, 0, 1280, 720 'screenshot.png']."],
  ].each do |name, values, message|
    check("deprecated #{name}", [RuntimeError, message]) { raised { kex.send(name, *values) } }
  end

  # Args.
  check("args.tarn and args.game raise", [
    [RuntimeError, "* ERROR:\nArgs#tarn has been deprecated use Args#kex instead (just rename args.tarn to args.kex and you should be good to go).\n\n"],
    [RuntimeError, "* ERROR:\nArgs#game has been deprecated use Args#state instead (just rename args.game to args.state and you should be good to go).\n\n"]]) do
    [raised { args.tarn }, raised { args.game }]
  end
  check("a state attribute called on args points at the state first", [RuntimeError,
    "* ERROR - :score method missing on ~KEX::Args~.\n" \
    "** POSSIBLE SOLUTION - ~args.state.score~ exists.\nDid you forget ~.state~ before ~.score~?\n\n" \
    "The method\n  :score\ndoesn't exist on #{args.inspect}.\n"]) do
    args.state.score = 5
    raised { args.score }
  end
  check("any other missing name on args is an ordinary error", NoMethodError) { (raised { args.no_such_thing_here } || [])[0] }
  check("kex and runtime are the runtime", [true, true]) { [args.kex.equal?($kex), args.runtime.equal?($kex)] }
  check("destructure", true) do
    d = args.destructure
    [args.grid, args.inputs, args.state, args.outputs, args.runtime, args.passes].each_with_index.all? { |o, i| d[i].equal?(o) }
  end
  check("serialize keys", [:state, :temp_state, :inputs, :passes, :outputs, :grid]) { args.serialize.keys }
  check("autocomplete_methods", [:inputs, :outputs, :kex, :state, :geometry, :audio, :grid, :layout, :fn]) { args.autocomplete_methods }
  check("the shortcuts reach the main pass and the inputs", true) do
    [:solids, :static_solids, :sprites, :static_sprites, :labels, :static_labels, :lines, :static_lines,
     :borders, :static_borders, :primitives, :static_primitives].all? { |n| args.send(n).equal?(args.outputs.send(n)) } &&
      args.keyboard.equal?(args.inputs.keyboard) && args.mouse.equal?(args.inputs.mouse) &&
      args.controller_one.equal?(args.inputs.controllers[0]) && args.controller_four.equal?(args.inputs.controllers[3])
  end
  check("no click", [nil, nil]) { [args.click, args.click_at] }
  check("the other members", [KEX::Geometry, KEX::Fn, KEX::Easing, String, { resize_occurred: false }, true, true]) do
    [args.geometry, args.fn, args.easing, args.string, args.events, args.cvars.equal?($cvars), args.wizards.is_a?(KEX::Wizards)]
  end
  check("the landscape layout", [1280, 720, 16, 9, :landscape]) do
    args.layout.serialize.values_at(:w, :h, :ratio_w, :ratio_h, :orientation)
  end
  check("a render target is one pass per name in a tick", [true, true, [255, 255, 255, 0], "glow"]) do
    t = args.render_target(:glow)
    [t.equal?(args.outputs["glow"]), args.passes.include?(t), t.background_color, t.target]
  end
  check("pixel arrays are made on first use", true) { args.pixel_array(:p).equal?(args.pixel_arrays["p"]) }
  check("AttrKEX forwards to args", [true, true, true, 1]) do
    w = Widget.new
    w.args = args
    [w.state.equal?(args.state), w.keyboard.equal?(args.inputs.keyboard), w.kex.equal?($kex), w.new_entity(:thing, { a: 1 }).a]
  end

  # Globals set by the constructor.
  check("globals", true) do
    $runtime.equal?($kex) && $args.equal?(args) && $state.equal?(args.state) && $grid.equal?(args.grid) &&
      $layout.equal?(args.layout) && $fn == KEX::Fn && $geometry == KEX::Geometry && $log == KEX::Log &&
      $replay == KEX::Replay && $cvars.equal?(args.cvars) && $inputs.equal?(args.inputs) &&
      $outputs.equal?(args.outputs) && $console.equal?(kex.console) && $recording.equal?(kex.recording) &&
      $remote_hotload_client.equal?(kex.remote_hotload_client_wrapper) && $wizards.equal?(args.wizards)
  end

  # Runtime state and helpers.
  check("start-up values", [false, 1280, 720, :landscape, -43.0, false, nil]) do
    [kex.production?, kex.logical_width, kex.logical_height, kex.orientation, kex.y_offset, kex.is_vr, kex.device_width]
  end
  check("device_and_render_sizes fills the grid's screen figures", (1..11).to_a + [1.5]) do
    kex.device_and_render_sizes(*(1..11).to_a, 1.5)
    g = args.grid
    [g.allscreen_left, g.allscreen_right, g.allscreen_top, g.allscreen_bottom, g.allscreen_width, g.allscreen_height,
     g.allscreen_offset_x, g.allscreen_offset_y, g.native_width, g.native_height, g.native_scale, g.native_scale_enum]
  end
  check("set_resize_occurred sets the event", [true, false]) do
    kex.set_resize_occurred true
    a = args.events[:resize_occurred]
    kex.set_resize_occurred false
    [a, args.events[:resize_occurred]]
  end
  check("native code reports the frame rates", [Integer, Integer]) { [kex.current_framerate_calc.class, kex.current_framerate_render.class] }
  check("audio is the args' audio table", true) { kex.audio.equal?(args.audio) }
  check("register_cvar converts the type and value", [true, 5, "int"]) do
    [kex.register_cvar("rt.test_value", "a test value", :int, 5), $cvars["rt.test_value"].value, $cvars["rt.test_value"].type]
  end
  check("touch counter", [0, 1, 2]) { kex.reset_touch_count; [kex.increase_touch_count, kex.increase_touch_count, kex.instance_variable_get(:@current_touch_count)] }
  check("queue_key_up keeps Symbols", [:a]) { kex.instance_variable_get(:@key_up_queue).clear; kex.queue_key_up "a"; kex.instance_variable_get(:@key_up_queue) }
  check("export! with comments and a file name", ["logs/exceptions/custom.txt", true]) do
    path = kex.export!("line one\n  line two  ", "logs/exceptions/custom.txt")
    text = kex.ffi_file.read(path) || ""
    [path, text.start_with?("# line one\n# line two\n\nGame State:\n{:state=>")]
  end
  check("inspect texts stay short", [true, true]) { [args.inspect.length < 100, kex.inspect.length < 100] }

  # Nil coercion off (last: it changes nil for the rest of the run).
  check("disable_nil_coersion!", [true, false, false, true, NoMethodError, nil]) do
    kex.disable_nil_coersion!
    args.state.cleared = nil
    [$disable_nil_coersion, nil.respond_to?(:assign_method_missing), false.respond_to?(:feels_like_an_array?),
     args.state.as_hash.has_key?(:cleared), (raised { args.state.never_set.x } || [])[0], kex.disable_nil_coersion!]
  end
end

def tick args
  return if args.tick_count < 1
  run_table_once(backtrace: true) { run_table args }
end

# Shutdown calls quit! once; the file shows that it ran.
class KEX::Runtime
  alias_method :__fixture_quit!, :quit! unless method_defined?(:__fixture_quit!)

  def quit!
    write_file_root "quit_called.txt", "yes"
    __fixture_quit!
  end
end
