# Error reports and missing-method help. Without options: a table of
# cases, then quit. With --scenario player or --scenario args the game's
# tick fails at tick 5 (a missing method on a game object, or args used in
# a top-level method that was not given it); a watchdog on the quit check
# (called by native code every tick) then looks at the console and quits.

require "app/table.rb"

module Springy
end

class Player
  include Springy
  attr_accessor :hp

  def initialize hp = 3
    @hp = hp
  end

  def jump
    :jumped
  end

  def self.docs_moves
    "moves docs"
  end
end

class Hinted
end

class Inspected < Player
end

class NeedsTwo < StandardError
  def initialize a, b
    super("#{a} #{b}")
  end
end

# A report needs the receiver's inspect; this one calls a missing method.
class BrokenInspect
  def inspect
    not_there_either
  end
end

class BrokenText
  def to_s
    no_text_here
  end

  def inspect
    no_inspect_here
  end
end

# Stands in for the console's suggestions: the report shows what it gives.
class KEX::Runtime
  def grep_did_you_mean object, name, prefix = ""
    found = object.methods.select { |m| m.to_s.start_with?(name.to_s[0, 3]) && m.to_s != name.to_s }.sort
    return "" if found.empty?
    "Here's a list of methods that kind of look like :#{name}.\n" + found.map { |m| "#{prefix}:#{m}" }.join(", ") + "\n"
  end
end

def raised_full
  yield
  nil
rescue Exception => e
  [e.class, e.message]
end

def uses_args_without_parameter
  args.state.x
end

def with_kex value
  saved = $kex
  $kex = value
  yield
ensure
  $kex = saved
end

def with_ivar object, name, value
  saved = object.instance_variable_get(name)
  object.instance_variable_set(name, value)
  yield
ensure
  object.instance_variable_set(name, saved)
end

def report_cases
  check "missing method on a Hash without args lists no args",
        [NoMethodError, "* ERROR - :xyzzy? method missing on ~Hash~.\n" \
                        "The method named\n" \
                        "  :xyzzy?\n" \
                        "doesn't exist on\n" \
                        "  [Hash, Enumerable].\n" \
                        "#+begin_src ~Hash#inspect~\n" \
                        "{:a=>1}\n" \
                        "#+end_src ~Hash#inspect~ for :xyzzy? method missing on ~Hash~"],
        raised_full { { a: 1 }.xyzzy? }
  check "with args they are listed", true,
        raised_full { { a: 1 }.xyzzy?(1, 2) }[1].include?("  :xyzzy?\nwith args\n  [1, 2]\ndoesn't exist on\n")
  check "a plain value names its inspect",
        [NoMethodError, "* ERROR - :zap method missing on ~Integer~.\n" \
                        "The method\n" \
                        "  :zap\n" \
                        "with args\n" \
                        "  [\"x\"]\n" \
                        "doesn't exist on 5."],
        raised_full { 5.zap("x") }
  player = Player.new
  message = raised_full { player.jumpp }[1]
  check "the class chain of an object", true, message.include?("doesn't exist on\n  [Player, Springy].\n")
  check "the object's inspect", true,
        message.include?("#+begin_src ~Player#inspect~\n#<Player:0x") && message.include?(" @hp=3>\n#+end_src ~Player#inspect~")
  check "did-you-mean from the runtime, first", true,
        message.start_with?("* ERROR - :jumpp method missing on ~Player~.\n** Did you mean?\n" \
                            "Here's a list of methods that kind of look like :jumpp.\n*** :jump\n\nThe method named\n")
  check "no suggestions without a runtime", false, with_kex(nil) { raised_full { player.jumpp }[1] }.include?("Did you mean")
  check "no suggestions without a console", false,
        with_ivar($kex, :@console, nil) { raised_full { player.jumpp }[1] }.include?("Did you mean")
  check "an extended object shows its module", true,
        raised_full { Player.new.extend(Comparable).jumpp }[1].include?("  [Player, Comparable, Springy].\n")
  check "multiplication by an Enumerable",
        "* ERROR:\nYou attempted to do multiplication on Player. This construct\n" \
        "doesn't support multiplication. What's interesting is the\n" \
        "arguments sent is Enumerable... which implies that you probably\n" \
        "ment to send \"spat args\", but are missing a comma. Look for a\n" \
        "splat operator next to the following instance:\n",
        raised_full { player * [1, 2] }[1].split("#<Player:")[0]

  console = $kex.console
  console.set_command ""
  check "args in a top-level method",
        [NoMethodError, "* ERROR:\nUndefined method args for main. Did you forget to pass in args as a parameter?\n\n"],
        raised_full { uses_args_without_parameter }
  check "leaves a source search in the console prompt", "$kex.grep_source [\".args\", \"\"]", console.current_input_str
  check "another top-level name", [NoMethodError, "* ERROR:\nUndefined method nope_here for main.\n\n"],
        raised_full { nope_here }
  check "the name in the prompt goes through inspect", "$kex.grep_source [\".odd\\\"name\", \"\"]",
        (raised_full { send(:"odd\"name") }; console.current_input_str)
  console.set_command "before"
  check "no prompt without a runtime", ["* ERROR:\nUndefined method nope_here for main.\n\n", "before"],
        [with_kex(nil) { raised_full { nope_here }[1] }, console.current_input_str]
  check "the prompt survives the runtime's report in the same tick", "$kex.grep_source [\".args\", \"\"]",
        (e = begin; uses_args_without_parameter; rescue => x; x; end
         $kex.pretty_print_exception_and_export!(e)
         console.current_input_str)
  $kex.unpause!

  check "a missing method while building the report does not recurse", [NoMethodError, true],
        (r = raised_full { BrokenInspect.new.zap }; [r[0], r[1].start_with?("* ERROR:\n** method_missing: zap\n** instance:       #<BrokenInspect")])
  # Its text fails too: the failure carries the first error, the name and the arguments.
  check "nor when even the receiver's text fails", [NoMethodError, "undefined method 'no_inspect_here', zap, []"],
        raised_full { BrokenText.new.zap }
  check "a nil disarmed after coercion reports for NilClass", true,
        (raised_full { NIL.method_missing(:zz) }[1] || "").include?("doesn't exist on\n  [NilClass].\n")
end

def helper_cases
  check "raise_immediately without an exception raises the text",
        [RuntimeError, "** value: 5\n** type: Integer\n** method: :shift_up\n** args: [1]\n** docs: $kex.docs.shift_up\n"],
        raised_full { 5.raise_immediately(nil, :shift_up, [1]) }
  check "raise_immediately with a class that needs other arguments", RuntimeError,
        raised_full { 5.raise_immediately(NeedsTwo, :foo, 1) }[0]
  check "raise_immediately keeps the class of an exception", [NeedsTwo, true],
        (r = raised_full { 5.raise_immediately(NeedsTwo.new(1, 2), :foo, 1) }; [r[0], r[1].start_with?("** value: 5\n")])
  check "the console prompt takes a raise_immediately's docs", "$kex.docs.shift_up",
        (e = begin; 5.raise_immediately(nil, :shift_up, [1]); rescue => x; x; end
         $kex.console.set_command ""
         Kernel.global_tick_count += 1
         $kex.pretty_print_exception_and_export!(e)
         $kex.console.current_input_str)
  $kex.unpause!
  check "the kind-of-okay message", [ArgumentError, true],
        (r = raised_full { 5.raise_error_with_kind_of_okay_message(ArgumentError.new("bad"), :foo, [1]) }
         [r[0], r[1].start_with?("* ERROR:\n** method_missing: foo\n** instance:       5\n** on class:       Integer\n" \
                                 "** with modules:   #{Integer.included_modules}\n** with values:    5\n" \
                                 "** given args:     [1]\n** exception:      bad\n** backtrace:\n")])
  check "raise_with_caller logs and raises", [[RuntimeError, "boom"], ["logged first"]],
        (r = nil; texts = logged_texts { r = raised_full { 1.raise_with_caller("boom", "logged first") } }; [r, texts])
  check "hierarchy of NIL and Kernel", [[NilClass], [Kernel]],
        [NIL.better_class_hierarchy_information, Kernel.better_class_hierarchy_information]
  check "hierarchy of a class", [Class, Player, Springy], Player.better_class_hierarchy_information
  check "instance information", "5 Integer", 5.better_instance_information
  check "caller outline", "* Title\n** a\n** b", __caller_to_org__("Title", ["a", "b"])
  check "engine source files", [true, false, [], []],
        ["tarn/object.rb:12".__kex_ruby_string_contains_source_file_path__?("tarn/object.rb:12"),
         __kex_ruby_string_contains_source_file_path__?("app/main.rb:3"), nil.__kex_ruby_source_files__,
         false.__kex_ruby_source_files__]
  check "caller without the engine's frames", false,
        (lines = __caller_without_noise__; lines == "" || lines.any? { |l| l.include?("object.rb") })
  check "backtrace outline", [true, ""],
        [(begin; raise "x"; rescue => e; e; end).__backtrace_to_org__.start_with?("** Backtrace:\n*** "),
         RuntimeError.new("y").__backtrace_to_org__]
  check "help of a game object", [true, true, false],
        (h = Player.new.help
         [h.start_with?("\nCustomized help is not available for type [Player]. But, here are a list of methods that are available to invoke:\n\n"),
          h.include?("\njump\n"), h.include?("inspect")])
  check "help of a plain object", "\nType $kex.help into the console.\n", Object.new.help
  check "custom methods", [:hp, :hp=, :jump], Player.new.__custom_object_methods__
  check "documentation methods", ["moves docs", "moves docs"], [Player.new.docs_moves, Player.new.doc_moves]
  check "docs of an undocumented class", [true, true, true],
        (d = Player.new.docs
         [d.start_with?("* ERROR: Player does not have any documentation.\nTo add documentation:\n1. "),
          d.include?("** Example\n"), d.include?("class Person")])
  check "an unknown docs_ name is a missing method", NoMethodError, raised_full { Player.new.docs_nothing }[0]
  check "to_s hints once per class", 1,
        logged_texts { Hinted.new.to_s; Hinted.new.to_s }.count { |t| t.include?("The .to_s function for type [Hinted] probably doesn't look too helpful. Trying calling the .help function or .docs function. #<Hinted:0x") }
  check "inspect keeps instance variables and hints once", [true, 1],
        (s = nil
         texts = logged_texts { s = Inspected.new(7).inspect; Inspected.new(8).inspect }
         [s.start_with?("#<Inspected:0x") && s.end_with?(" @hp=7>"),
          texts.count { |t| t.start_with?("* WARNING: Inspected does not support serialization. Returning nil.\n") }])
  check "engine classes do not hint", [], logged_texts { KEX::Help.new.inspect }
  check "serialize of a game object", nil, Player.new.serialize
  check "contract check",
        { contract_methods: [:jump, :fly], implemented_methods: [:jump], not_implemented_methods: [:fly],
          all_methods_implemented: false, exception: nil },
        Player.new.__help_contract_implementation__([:jump, :fly])
  check "the old contract name warns once", 1,
        logged_texts { 2.times { Player.new.__help_contract_implementation([:jump]) } }.count { |t| t.include?("is deprecated use ~__help_contract_implementation__~") }
  check "214 plain methods", 214, __object_methods__.length
end

def pretty_cases
  kex = $kex
  check "a one-line exception of the runtime", "* EXCEPTION: RuntimeError: boom\n",
        kex.__pretty_print_exception__(RuntimeError.new("boom"))
  check "another receiver adds its class", "* EXCEPTION:\nRuntimeError: boom\nPlayer\n",
        Player.new.__pretty_print_exception__(RuntimeError.new("boom"))
  check "an inner exception", "* EXCEPTION:\nRuntimeError: boom\n* INNER EXCEPTION: inner text\n",
        kex.__pretty_print_exception__(RuntimeError.new("boom"), "inner text")
  check "an engine report stays an outline", "* EXCEPTION:\n* ERROR:\nline two\n",
        kex.__pretty_print_exception__(RuntimeError.new("* ERROR:\nline two"))
  check "it is logged with the global tick", true,
        logged_texts { kex.__pretty_print_exception__(RuntimeError.new("logged")) }.include?("* EXCEPTION: RuntimeError: logged (#{Kernel.global_tick_count})")
  pending = { "app/enemy.rb" => { current: { event: :reload_queued }, history: [] } }
  text = with_ivar(kex, :@reload_list_history, pending) { kex.__pretty_print_exception__(NameError.new("uninitialized constant Enemy")) }
  check "uninitialized constant while files wait for reload", [true, true, true],
        [text.start_with?("* RELOAD EXCEPTION: ~require~ order might not be valid.\n"),
         text.include?("* EXCEPTION: NameError: uninitialized constant Enemy\n** NOTE: See explanation above for a possible fix to this error.\n" \
                       "The full text for this exception is located in =./logs/exceptions/current.txt= and =./logs/log.txt= if you\n" \
                       "do not want to read it within the Console.\n"),
         %w[enemy.rb game.rb main.rb player.rb].all? { |f| text.include?(f) } && text.include?("#+begin_src ruby\n")]
  check "without pending files it is a plain exception", "* EXCEPTION: NameError: uninitialized constant Enemy\n",
        kex.__pretty_print_exception__(NameError.new("uninitialized constant Enemy"))
  reset_report = lambda do |exception_at|
    with_ivar(kex, :@last_reset_global_at, 100) do
      with_ivar(kex, :@last_reset_caller, ["app/main.rb:3:in reset_game"]) do
        with_ivar(kex, :@last_tick_exception_global_at, exception_at) { kex.__pretty_print_exception__(RuntimeError.new("after reset")) }
      end
    end
  end
  near = reset_report.call(102)
  check "an exception two ticks after a reset", [true, true, true],
        [near.start_with?("* EXCEPTION POSSIBLY CAUSED BY CALLING ~kex.reset~: maybe use ~$kex.reset_next_tick~ instead.\n"),
         near.include?("* EXCEPTION THROWN:\nRuntimeError: after reset\n"),
         near.end_with?("* Backtrace ~$kex.reset~ last invocation:\n** app/main.rb:3:in reset_game\n")]
  check "three ticks after it is a plain exception", "* EXCEPTION: RuntimeError: after reset\n", reset_report.call(97)
  $last_method_traced = "trace_original_move__"
  $trace_history = [[:move, [1, 2]], [:stop, []]]
  traced = nil
  texts = logged_texts { traced = kex.__pretty_print_exception__(RuntimeError.new("while tracing")) }
  $last_method_traced = nil
  $trace_history = nil
  check "while a method is traced", ["* ERROR:\n\n** Method: move\n** Call Stack:\n*** move([1, 2])\n*** stop([])\n", true],
        [traced, texts.include?("Trace data exported to logs/trace.txt.")]
end

def watchdog kex
  check "the game is paused", true, kex.paused?
  check "the console shows the exception", [true, :exception], [kex.console.visible?, kex.console.show_reason]
  expected = $kex.cli_arguments[:scenario] == "args" ? "$kex.grep_source [\".args\", \"\"]" : "$kex.reset seed: #{kex.seed}"
  check "the console prompt", expected, kex.console.current_input_str
  report_results
end

class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    if $failed_at && !@__fixture_done && Kernel.global_tick_count >= $failed_at + 10
      @__fixture_done = true
      watchdog self
    end
    __fixture_quit_requested?
  end
end

def tick args
  scenario = $kex.cli_arguments[:scenario]
  unless scenario
    run_table_once do
      report_cases
      helper_cases
      pretty_cases
    end
    return
  end
  args.state.player ||= Player.new
  return unless args.tick_count == 5
  $failed_at = Kernel.global_tick_count
  scenario == "args" ? uses_args_without_parameter : args.state.player.jumpp
end
