# Messages for mistakes a game makes, each pointing at what is wrong: a
# value that is not a String where one is needed, a path the file services
# refuse, a setting given a negative number it cannot take, a misspelt
# method on a large object, a setting no cvar takes. The test runs this
# game with
#   --set table.cmdline_uint -1 --set http.max_redirects -3
#   --set nosuch.cmdline=3 --set tools.codesign=/opt/bin/codesign
#   --set log.level=debug
# and metadata/cvars.txt sets save_state.copies, table.file_uint and
# http.connect_timeout_ms to -1 and nosuch.file to 4. The engine registers
# save_state.copies before the game's first tick, so the test reads that
# report in the log.

require "app/table.rb"

def raised_full
  yield
  nil
rescue Exception => e
  [e.class, e.message]
end

REFUSED_DOTS = "Refused the path '../escape.txt': it has a \"..\" element; paths must be relative and stay " \
               "inside the game's directories"
REFUSED_NUL = "Refused the path 'a\\0b.txt': it holds a NUL byte; paths must be relative and stay inside " \
              "the game's directories"

# Native log entries as the runtime is handed them, from the game's boot on:
# the settings no cvar took are told once it has run, before or after the
# first tick as the first passes fall.
def watch_native_log
  $native_log = []
  class << $kex
    alias_method :__table_new_log_entry__, :new_log_entry
    def new_log_entry level, ms, subsystem, text
      $native_log << text
      __table_new_log_entry__ level, ms, subsystem, text
    end
  end
end

def state_cases
  k = $kex
  check "deserialize_state of nil",
        [TypeError, "* ERROR: ~$kex.deserialize_state~ needs a String: the saved text, or the name of the file " \
                    "that holds it. It was given nil (NilClass).\n"],
        raised_full { k.deserialize_state nil }
  check "deserialize_state of a number",
        [TypeError, "* ERROR: ~$kex.deserialize_state~ needs a String: the saved text, or the name of the file " \
                    "that holds it. It was given 5 (Integer).\n"],
        raised_full { k.deserialize_state 5 }
  check "serialize_state with a file name that is no String",
        [TypeError, "* ERROR: ~$kex.serialize_state~ needs the file name as a String. It was given :slot1 " \
                    "(Symbol); nothing was written.\n"],
        raised_full { k.serialize_state :slot1, { a: 1 } }
  check "serialize_state to a path leading out",
        [RuntimeError, "* ERROR:\nThe state could not be written to ../escape.txt: #{REFUSED_DOTS}.\n" \
                       "The previous ../escape.txt, if any, is unchanged.\n"],
        raised_full { k.serialize_state "../escape.txt", { a: 1 } }
  check "serialize_state to a path holding a NUL",
        [RuntimeError, "* ERROR:\nThe state could not be written to a\\0b.txt: #{REFUSED_NUL}.\n" \
                       "The previous a\\0b.txt, if any, is unchanged.\n"],
        raised_full { k.serialize_state "a\0b.txt", { a: 1 } }
end

def file_cases
  k = $kex
  [:write_file, :append_file].each do |name|
    check "#{name} of a path leading out",
          [ArgumentError, "* ERROR:\n~$kex.#{name}~ for ../escape.txt failed.\n#{REFUSED_DOTS}\n"],
          raised_full { k.__send__ name, "../escape.txt", "x" }
    check "#{name} of a path holding a NUL",
          [ArgumentError, "* ERROR:\n~$kex.#{name}~ for a\\0b.txt failed.\n#{REFUSED_NUL}\n"],
          raised_full { k.__send__ name, "a\0b.txt", "x" }
  end
  # These let the refusal pass as it is.
  [[:write_file_root, "x"], [:append_file_root, "x"], [:delete_file], [:delete_file_if_exist]].each do |name, *data|
    check "#{name} of a path leading out", [ArgumentError, REFUSED_DOTS],
          raised_full { k.__send__ name, "../escape.txt", *data }
    check "#{name} of a path holding a NUL", [ArgumentError, REFUSED_NUL],
          raised_full { k.__send__ name, "a\0b.txt", *data }
  end
  # A path no file can have reads as a missing file; the log says why.
  check "read_file of a path holding a NUL", [nil, ["~$kex.read_file~ gives nil: #{REFUSED_NUL}"]],
        (r = :unset
         texts = logged_texts { r = k.read_file "a\0b.txt" }
         [r, texts])
  check "a path that is no String",
        [TypeError, "* ERROR:\n~$kex.write_file~ for nil failed.\nnil cannot be converted to String\n"],
        raised_full { k.write_file nil, "x" }
  check "the export of a state to a path leading out", [nil, 1],
        (r = nil
         texts = logged_texts { r = k.export! "comment", "../escape.txt" }
         [r, texts.count { |t| t.include?("Export exception: #{REFUSED_DOTS}.\n") }])
  check "the export of a state to a path holding a NUL", 1,
        logged_texts { k.export! "comment", "a\0b.txt" }.count { |t| t.include?("Export exception: #{REFUSED_NUL}.\n") }
end

def cvar_cases
  k = $kex
  check "a negative value from Ruby is refused, the value kept", [true, false, 7, 7],
        (registered = k.register_cvar "table.ruby_uint", "a setting for the table", :uint, 7
         refused = $cvars["table.ruby_uint"].send(:value=, -1)
         [registered, refused, $cvars["table.ruby_uint"].value, k.ffi_misc.cvar_get("table.ruby_uint")])
  check "a negative value through cvar_set too", [false, 7], [k.ffi_misc.cvar_set("table.ruby_uint", "-2"),
                                                              $cvars["table.ruby_uint"].value]
  check "a uint registered with a negative default is refused", [false, nil],
        [k.register_cvar("table.negative_default", "d", :uint, -1), k.ffi_misc.cvar_get("table.negative_default")]
  check "from the command line: the default stays", 7,
        (k.register_cvar "table.cmdline_uint", "d", :uint, 7
         k.ffi_misc.cvar_get "table.cmdline_uint")
  check "from a settings file: the default stays", 7,
        (k.register_cvar "table.file_uint", "d", :uint, 7
         k.ffi_misc.cvar_get "table.file_uint")
  check "engine settings keep theirs", [20, 30000],
        [$cvars["http.max_redirects"].value, $cvars["http.connect_timeout_ms"].value]
  check "save_state.copies = -1 keeps the default: copies are written", true,
        (k.save_state
         k.list_files("").any? { |name| name.start_with?("game_state_") })
  check "0 and 3 are still taken", [0, true],
        ($cvars["save_state.copies"].value = 0
         [$cvars["save_state.copies"].value, $cvars["save_state.copies"].send(:value=, 3)])
end

# What the engine logged natively for the cases above (handed to the
# runtime at the end of each tick).
def native_log_cases
  check "told for Ruby's writers", ["Ruby: invalid value '-1' for uint cvar 'table.ruby_uint', keeping '7'",
                                    "Ruby: invalid value '-2' for uint cvar 'table.ruby_uint', keeping '7'"],
        $native_log.select { |t| t.include?("'table.ruby_uint'") }
  check "told for a negative default", ["Can't register uint cvar 'table.negative_default' with the default '-1': " \
                                        "a uint cannot be negative"],
        $native_log.select { |t| t.include?("'table.negative_default'") }
  # Registered only in the game's tick, after the game became ready: first
  # told as unknown, then refused at the registration.
  check "told for the command line",
        ["command line: unknown cvar 'table.cmdline_uint', value '-1' unused until a cvar of that name is registered",
         "command line: invalid value '-1' for uint cvar 'table.cmdline_uint', keeping '7'"],
        $native_log.select { |t| t.include?("'table.cmdline_uint'") }
  check "told for a settings file",
        ["metadata/cvars.txt: unknown cvar 'table.file_uint' on line 2, value '-1' unused until a cvar of that name " \
         "is registered",
         "metadata/cvars.txt: invalid value '-1' for uint cvar 'table.file_uint' on line 2, keeping '7'"],
        $native_log.select { |t| t.include?("'table.file_uint'") }
  check "screenshots to paths refused, with the path check's reason",
        ["Refusing to write a screenshot: Refused the path '../shot.png': it has a \"..\" element; paths must be " \
         "relative and stay inside the game's directories",
         "Refusing to write a screenshot: Refused the path 'a\\0b.png': it holds a NUL byte; paths must be relative " \
         "and stay inside the game's directories"],
        $native_log.select { |t| t.include?("screenshot") }
  check "nothing written where the NUL would have cut the path", false, $kex.ffi_file.path_exists("a")
end

class Roomy
  def initialize
    @rows = Array.new(200) { |i| "row #{i}" }
  end
end

class Wordy
  def to_s
    "w" * 3000
  end
end

class Tall
  def inspect
    "#<Tall\n  first\n  second>"
  end
end

def missing_method_cases args
  20.times { |i| args.outputs.solids << { x: i, y: i, w: 10, h: 10, r: 255, g: 0, b: 0 } }
  message = raised_full { args.outputs.solid }[1]
  lines = message.split("\n")
  check "the suggestion comes first", ["* ERROR - :solid method missing on ~KEX::Outputs~.",
                                       "** Did you mean?",
                                       "Here's a list of methods that kind of look like :solid.",
                                       "*** :solids, *** :solids=",
                                       "",
                                       "The method named",
                                       "  :solid",
                                       "doesn't exist on",
                                       "  [KEX::Outputs].",
                                       "#+begin_src ~KEX::Outputs#inspect~"], lines[0, 10]
  inspect = args.outputs.inspect
  check "then the inspect on one line, cut",
        ["#{inspect[0, 100]}... (#{inspect.length - 100} more characters)",
         "#+end_src ~KEX::Outputs#inspect~ for :solid method missing on ~KEX::Outputs~", 12],
        [lines[10], lines[11], lines.length]
  roomy = Roomy.new
  text = roomy.inspect
  check "any large object", "#{text[0, 100]}... (#{text.length - 100} more characters)",
        raised_full { roomy.zapp }[1].split("\n")[-2]
  check "an inspect of several lines: its first, cut", "#<Tall... (18 more characters)",
        raised_full { Tall.new.zapp }[1].split("\n")[-2]
  big = { text: "x" * 3000 }
  check "a large Hash", "{:text=>\"#{"x" * 91}... (2911 more characters)",
        raised_full { big.zapp? }[1].split("\n")[-2]
  check "a long String: its inspect cut, the suggestions before it",
        "* ERROR - :sizee method missing on ~String~.\n** Did you mean?\n" \
        "Here's a list of methods that kind of look like :sizee.\n*** :size\n\nThe method\n  :sizee\n" \
        "doesn't exist on \"#{"y" * 99}... (2902 more characters).",
        raised_full { ("y" * 3000).sizee }[1]
  check "large arguments are cut too", "  [\"#{"z" * 98}... (2904 more characters)",
        raised_full { roomy.zapp("z" * 3000) }[1].split("\n")[4]
  check "the multiplication help names a large receiver in one line", true,
        raised_full { Wordy.new * [1, 2] }[1].include?("splat operator next to the following instance:\n" \
                                                        "#{"w" * 100}... (2900 more characters) Wordy.\n")
end

def boot args
  watch_native_log
end

def tick args
  case args.tick_count
  when 1
    args.outputs.screenshots << { x: 0, y: 0, w: 10, h: 10, path: "../shot.png" }
    args.outputs.screenshots << { x: 0, y: 0, w: 10, h: 10, path: "a\0b.png" }
    state_cases
    file_cases
    cvar_cases
    missing_method_cases args
  when 5
    native_log_cases
    report_results
  end
end
