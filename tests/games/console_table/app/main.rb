# The developer console's behaviour, as a table run inside the engine: each
# case works on a console of its own (its history in a file of its own),
# so the runtime's console is left alone.
require "app/table.rb"

HISTORY = "logs/console_table_history.txt"

class Probe
  attr_reader :started

  def start
    @started = true
    self
  end
end

class ClickAt
  attr_reader :x, :y

  def initialize x, y
    @x = x
    @y = y
  end
end

class Setter
  attr_writer :speedy
end

def two_args a, b
  a + b
end

def fresh history_text = nil
  $kex.ffi_file.write_root HISTORY, history_text if history_text
  $kex.ffi_file.write_root HISTORY, "" unless history_text
  c = KEX::Console.new
  c.instance_variable_set :@history_fname, HISTORY
  c.load_history
  c
end

def history_file
  $kex.ffi_file.read(HISTORY).to_s
end

# The lines the block prints (puts goes through the engine log).
def printed &block
  logged_texts(&block).flat_map { |text| text.split("\n") }
end

def prompt_of text, width = 40
  p = KEX::Console::Prompt.new font_style: KEX::Console::FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1),
                               text_color: KEX::Console::Color.new([255, 255, 255]), console_text_width: width
  p.current_input_str = text
  p
end

# "FILE:LINE" of the frame that raised in the block.
def raised_at
  yield
  nil
rescue Exception => e
  (e.backtrace || [])[0].to_s.split(":in ")[0]
end

def tick_n console, args, n
  n.times { console.tick args }
end

def log_cases
  check("a line logged three times shows once with its count", ["Console ready.", "hi (3)"]) do
    c = fresh
    3.times { c.add_text "hi" }
    c.log
  end
  check("a repeated three-line text keeps what came before", ["Console ready.", "x", "a", "b", "c (2)"]) do
    c = fresh
    c.add_text "x"
    2.times { c.add_text "a\nb\nc" }
    c.log
  end
  check("the log never holds more than 1001 lines", [1001, "line 1", "last"]) do
    c = fresh
    c.log = (0..1000).map { |i| "line #{i}" }
    c.add_text "last"
    [c.log.length, c.log[0], c.log[-1]]
  end
  check("a level's marker goes before every wrapped line", ["!c!4bad", "!c!4news"]) do
    c = fresh
    c.add_text "bad\nnews", 4
    c.log[-2, 2]
  end
  c = fresh
  colors = {
    "!c!4anything" => c.error_color, "!c!0spam" => c.spam_color, "* A heading" => c.header_color,
    ":a_symbol" => c.code_color, "# a comment" => c.comment_color, "the upload failed" => c.error_color,
    "undefined method foo" => c.error_color, "the symbol :failed" => c.text_color, "plain text" => c.text_color,
    "| table | row |" => c.text_color, "#+begin_src" => c.code_color, "==== rule" => c.header_color
  }
  colors.each do |line, expected|
    check("the colour of #{line.inspect}", expected.to_a) { c.color_for_log_entry(line).to_a }
  end
  check("a subdued info line is half as bright", 127) { c.color_for_log_entry("* INFO: app/main.rb reloaded").to_a[3] }
  check("a second-level heading", [216, 95, 135, 255]) { c.color_for_log_entry("** sub").to_a }
  check("clear empties everything and prints nothing", [:console_silent_eval, [], []]) do
    c = fresh
    c.add_text "x"
    [c.clear, c.log, c.archived_log]
  end
  check("the renamed methods say so", ["* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n",
                                       "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"]) do
    c = fresh
    [raised { c.addtext("x") }[1], raised { c.addsprite({}) }[1]]
  end
  check("a colour's alpha factor and texts", [[1, 2, 3, 127], "KEX::Console::Color {:r=>1, :g=>2, :b=>3, :a=>255}"]) do
    color = KEX::Console::Color.new [1, 2, 3]
    [color.mult_alpha(0.5).to_a, color.to_s]
  end
  check("a sprite with the same id is replaced where it is", [3, 40]) do
    c = fresh
    c.add_sprite id: :pic, path: "a.png", w: 10, h: 10
    c.add_text "after"
    c.add_sprite id: :pic, path: "a.png", w: 40, h: 40
    [c.log.length, c.log[1][:w]]
  end
end

def show_cases args
  check("hiding moves the log to the archive", [[], ["Console ready.", "seen"]]) do
    c = fresh
    c.show
    c.add_text "seen"
    c.hide
    [c.log, c.archived_log]
  end
  check("Enter works only once the console is half in", [[false, true], [true, false]]) do
    c = fresh
    c.show
    early = c.slide_progress > 0.5
    tick_n c, args, 30
    [[early, c.slide_progress > 0.5], [c.visible?, c.ready?]]
  end
  check("Enter before the console is half in does nothing", [["1 + 1", []], ["", ["1 + 1"]]]) do
    c = fresh
    c.show
    c.current_input_str = "1 + 1"
    args.inputs.keyboard.key_down.set [:enter]
    c.process_inputs args
    early = [c.current_input_str, c.command_history.dup]
    tick_n c, args, 30
    args.inputs.keyboard.key_down.set [:enter]
    c.process_inputs args
    [early, [c.current_input_str, c.command_history]]
  end
  check("the open console keeps the keys from the game", false) do
    c = fresh
    c.show
    args.inputs.keyboard.key_down.set [:space]
    c.process_inputs args
    !!args.inputs.keyboard.key_down.space
  end
  check("a first toast shows, then hides after its time", [[true, :toast, "$kex.console.hide"], false]) do
    c = fresh
    c.toast :first_toast, "hello"
    shown = [c.visible?, c.show_reason, c.current_input_str]
    tick_n c, args, 400
    [shown, c.visible?]
  end
  check("a toast shown when files are reloaded hides with it, and its id may show again",
        [[false, nil, ""], true]) do
    c = fresh
    c.toast :before_reload, "hello"
    tick_n c, args, 5
    $kex.files_reloaded << "app/main.rb"
    begin
      c.tick args
    ensure
      $kex.files_reloaded.delete "app/main.rb"
    end
    after = [c.visible?, c.show_reason, c.current_input_str]
    tick_n c, args, 70
    c.toast :before_reload, "again"
    [after, c.visible?]
  end
  check("the same id toasts once until files are reloaded", [true, false]) do
    c = fresh
    c.toast :twice, "one"
    first = c.visible?
    c.hide
    c.toast :twice, "two"
    [first, c.visible?]
  end
  check("a toast id must be a Symbol", [true, true]) do
    message = raised { fresh.toast("text", "x") }[1]
    [message.start_with?("* ERROR:"), message.include?("perma_toast")]
  end
  check("a disabled console does not open", false) do
    c = fresh
    c.disable
    c.show
    c.visible?
  end
end

def eval_cases
  check("a one-line command's error is on line 1", ["(eval):1", "(eval):3"]) do
    KEX::ConsoleEvaluator.evaluate "zz_line_local = 1"
    [raised_at { KEX::ConsoleEvaluator.evaluate "raise 'on one'" },
     raised_at { KEX::ConsoleEvaluator.evaluate "a = 1\nb = 2\nraise 'on three'" }]
  end
  check("a command that does not parse is told by its own lines", [[SyntaxError, true, true], [SyntaxError, true]]) do
    one = raised { KEX::ConsoleEvaluator.evaluate "1 +" }
    two = raised { KEX::ConsoleEvaluator.evaluate "x = [1,\n2,\n" }
    [[one[0], one[1].include?("line 1:3:"), one[1].start_with?("(eval) line 1")],
     [two[0], two[1].include?("line 3:")]]
  end
  check("a local typed before is read as a value in the next command", 5) do
    KEX::ConsoleEvaluator.evaluate "zz_ten = 10"
    KEX::ConsoleEvaluator.evaluate "zz_ten /2"
  end
  check("a local set by one command is there in the next", 42) do
    KEX::ConsoleEvaluator.evaluate "zz_table_local = 41"
    KEX::ConsoleEvaluator.evaluate "zz_table_local + 1"
  end
  check("_ holds the last result", 9) do
    KEX::ConsoleEvaluator.evaluate "3 * 3"
    KEX::ConsoleEvaluator.evaluate "_"
  end
  check("a command prints itself and its result", ["-> 20 + 22", "=> 42"]) do
    c = fresh
    c.current_input_str = "20 + 22"
    printed { c.eval_the_set_command }.last(2)
  end
  check("nil prints as nil", ["-> nil", "=> nil"]) do
    c = fresh
    c.current_input_str = "nil"
    printed { c.eval_the_set_command }.last(2)
  end
  check("an error prints as an exception", true) do
    c = fresh
    c.current_input_str = "raise 'table boom'"
    lines = printed { c.eval_the_set_command }
    [lines.any? { |l| l.include?("* EXCEPTION: table boom") }, c.last_command_errored] == [true, true]
  end
  check("a publishing command is not run", [true, true]) do
    c = fresh
    c.current_input_str = "tarnwick-publish --only-package"
    lines = printed { c.eval_the_set_command }
    [lines.include?("-> tarnwick-publish --only-package"),
     lines.any? { |l| l.include?("must be run from a terminal, not from the Tarnwick Console") }]
  end
  check(":q asks the engine to quit", true) do
    saved = $kex.instance_variable_get :@quit_requested
    c = fresh
    c.current_input_str = ":q"
    c.eval_the_set_command
    requested = $kex.instance_variable_get :@quit_requested
    $kex.instance_variable_set :@quit_requested, saved
    requested
  end
  check("a :command calls the console's method, dashes as underscores", [[], :console_silent_eval]) do
    c = fresh
    c.add_text "gone"
    c.current_input_str = ":scroll-to-bottom"
    c.eval_the_set_command
    c.current_input_str = ":clear"
    c.eval_the_set_command
    [c.log, c.clear]
  end
  check("the method of a wrong argument count is taken from the call site", "two_args") do
    e = begin; two_args(1); rescue ArgumentError => x; x; end
    KEX::Console.argument_error_method_name e
  end
  check("a named wrong-count message keeps its name", "foo") do
    KEX::Console.argument_error_method_name ArgumentError.new("'foo': wrong number of arguments (given 1, expected 2)")
  end
end

def history_cases
  check("history from a file with blank lines and CR LF ends", ["c", "b", "a"]) do
    fresh("a\r\n\r\nb\r\n\n\nc\r\n").command_history
  end
  check("duplicates keep the newest", ["a", "b"]) { fresh("a\nb\na\n").command_history }
  check("each command is appended to the file as it runs", "1 + 1\n2 + 2\n") do
    c = fresh
    ["1 + 1", "2 + 2"].each { |command| c.current_input_str = command; c.eval_the_set_command }
    history_file
  end
  check("a multi-line command stays one entry across runs", [["x = 1\ny = \\2"], 1]) do
    c = fresh
    c.current_input_str = "x = 1\ny = \\2"
    c.eval_the_set_command
    [KEX::Console.new.tap { |n| n.instance_variable_set(:@history_fname, HISTORY); n.load_history }.command_history,
     history_file.split("\n").length]
  end
  check("an appended file that grows past twice the history is rewritten to it", [3, ["g", "f", "e"]]) do
    c = fresh
    c.max_history = 3
    %w[a b c d e f g].each { |command| c.current_input_str = command; c.eval_the_set_command }
    lines = history_file.split("\n")
    reread = fresh(history_file)
    [lines.length, reread.command_history]
  end
  check("Up at an empty history keeps the prompt", "typed") do
    c = fresh
    c.current_input_str = "typed"
    c.__history_back__
    c.current_input_str
  end
  check("Up then Down gives back what was typed", ["old", "typed"]) do
    c = fresh("old\n")
    c.current_input_str = "typed"
    c.__history_back__
    back = c.current_input_str
    c.__history_forward__
    [back, c.current_input_str]
  end
  check("a placed command goes into the prompt and the history", ["$kex.console.hide", "$kex.console.hide\n"]) do
    c = fresh
    c.set_command_silent "$kex.console.hide"
    [c.current_input_str, history_file]
  end
  check("a system command opens its one path through the opener helper",
        "$kex.open_with_system \"/tmp/it's a \\\"dir\\\" $(x)\"") do
    c = fresh
    c.set_system_command $kex.shell_quote("/tmp/it's a \"dir\" $(x)")
    c.current_input_str
  end
end

def prompt_cases
  check("Control+Left goes to the start of the word, then past the period", [4, 3]) do
    p = prompt_of "foo.bar"
    p.move_cursor_left_word
    first = p.cursor_position
    p.move_cursor_left_word
    [first, p.cursor_position]
  end
  check("Control+Right stops at the end of a word", 3) do
    p = prompt_of "foo.bar"
    p.move_cursor_home
    p.move_cursor_right_word
    p.cursor_position
  end
  check("Backspace at the start and Delete at the end change nothing", ["ab", "ab"]) do
    p = prompt_of "ab"
    p.delete
    at_end = p.current_input_str
    p.move_cursor_home
    p.backspace
    [at_end, p.current_input_str]
  end
  check("inserting at the cursor", "aXb") do
    p = prompt_of "ab"
    p.move_cursor_left
    p << "X"
    p.current_input_str
  end
  check("three short names make three columns of width 6",
        ["+------+------+------+", "|    a |   bb | cccc |", "+------+------+------+"]) do
    printed { prompt_of("").pretty_print_strings_as_table %w[a bb cccc] }
  end
  check("a name wider than the console still gets a column", 3) do
    printed { prompt_of("", 10).pretty_print_strings_as_table ["x" * 30] }.length
  end
  check("a short last row blanks the bars between empty cells", "| e |       |   |") do
    printed { prompt_of("", 20).pretty_print_strings_as_table %w[a b c d e] }[-2]
  end
  check("no candidates", ["+--------+", "| (none) |", "+--------+"]) do
    printed { prompt_of("").pretty_print_strings_as_table [] }
  end
  check("Tab on args.sta lists, the next Tab puts the first in place", [true, "args.state"]) do
    p = prompt_of "args.sta"
    listed = printed { p.autocomplete }
    p.autocomplete
    [listed[0] == "* AUTOCOMPLETE CANDIDATES: args.sta..", p.current_input_str]
  end
  check("a setter is put in place with its assignment", "setter.speedy = ") do
    KEX::ConsoleEvaluator.locals[:setter] = Setter.new
    p = prompt_of "setter.speed"
    p.autocomplete
    p.autocomplete
    p.current_input_str
  end
  check("completing never runs a method of the chain", [nil, nil, "$zz_probe.start."]) do
    $zz_probe = Probe.new
    p = prompt_of "$zz_probe.start."
    p.autocomplete
    p.autocomplete
    w = prompt_of "$wizards.ios.start."
    w.autocomplete
    w.autocomplete
    [$zz_probe.started, KEX::ConsoleEvaluator.locals[:zz_never], p.current_input_str]
  end
  check("completion does not evaluate arguments or operators", "KEX::ConsoleEvaluator.locals[:zz_never] = 1; 2.") do
    p = prompt_of "KEX::ConsoleEvaluator.locals[:zz_never] = 1; 2."
    p.autocomplete
    p.autocomplete
    p.current_input_str
  end
  check("a game's state name completes", "args.state.zz_tabbed") do
    $args.state.zz_tabbed = 1
    p = prompt_of "args.state.zz_tab"
    p.autocomplete
    p.autocomplete
    p.current_input_str
  end
end

def menu_cases args
  check("the closed menu offers only its show button", ["show menu"]) do
    c = fresh
    c.show
    c.menu.tick args
    c.menu.buttons.map { |b| b[:text] }
  end
  check("in production only record and replay", ["record gameplay", "start replay"]) do
    saved = $kex.instance_variable_get :@production
    $kex.instance_variable_set :@production, true
    c = fresh
    c.show
    c.menu.tick args
    $kex.instance_variable_set :@production, saved
    c.menu.buttons.map { |b| b[:text] }
  end
  check("a click on a button is the menu's, not the game's", [nil, 11]) do
    c = fresh
    c.show
    c.menu.tick args
    rect = c.menu.buttons[0][:rect]
    args.inputs.mouse.click = ClickAt.new(rect[:x] + 1, rect[:y] + 1)
    c.menu.tick args
    seen = args.inputs.mouse.click
    c.menu.tick args
    [seen, c.menu.buttons.length]
  end
  check("the shown menu has its eleven buttons", 11) do
    c = fresh
    c.show
    c.menu.show_menu_clicked
    c.menu.tick args
    c.menu.buttons.length
  end
end

def tick args
  # The main file's first load is no reload, whichever way the first
  # native ticks fell.
  check("the main file's first load is not among the files reloaded at tick 0", [0, []]) do
    [args.tick_count, $kex.files_reloaded.dup]
  end unless $table_done
  run_table_once backtrace: true do
    log_cases
    show_cases args
    eval_cases
    history_cases
    prompt_cases
    menu_cases args
  end
end
