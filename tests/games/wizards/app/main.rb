# Drives the publishing wizards as a developer does from the console: a
# wizard is started, and each command it leaves in the prompt is run (its
# proposed value kept, or edited with --edit key=value). What the wizards
# put into the prompt and show in the console is written to
# "wizard_results.txt" for the test; the fake tools log what they ran.
#
# --scenario itch | ios | table; --env dev | hotload | prod | none (ios).

require "app/table.rb"

$prompts = []
$shown = []

def record_console
  return if $recording_console
  $recording_console = true
  class << $kex.console
    alias_method :__fixture_set_command__, :set_command
    def set_command command, show_reason = nil
      $prompts << command
      __fixture_set_command__ command, show_reason
    end

    alias_method :__fixture_add_primitive__, :add_primitive
    def add_primitive object
      $shown << object
      __fixture_add_primitive__ object
    end
  end
end

def option name
  $kex.cli_arguments[name]
end

# The developer's edit of one proposed value: --edit version=2.0
def edited command
  edit = option(:edit)
  return command unless edit
  key, value = edit.split("=", 2)
  prefix = "$wizards.itch.set_#{key} "
  command.start_with?(prefix) ? prefix + value.inspect : command
end

def write_results extra = []
  lines = $prompts.map { |prompt| "prompt: #{prompt}" }
  $shown.each do |item|
    text = item.is_a?(String) ? item : item.inspect
    text.split("\n").each { |line| lines << "shown: #{line}" }
  end
  lines += extra
  $kex.write_file "wizard_results.txt", lines.join("\n") + "\n"
end

def finish extra = []
  write_results extra
  $kex.request_quit
end

# One answer a tick, as typed at the prompt; done when an answer leaves no
# new command.
def tick_itch
  unless $started
    $started = true
    $wizards.itch.start
    $answered = 0
    return
  end
  return if $finished
  if $prompts.length > $answered && $prompts[-1].start_with?("$wizards.itch.set_")
    $answered = $prompts.length
    eval edited($prompts[-1])
  else
    $finished = true
    finish ["pwned: #{$pwned.inspect}"]
  end
end

def tick_ios
  return if $started
  $started = true
  env = option(:env)
  if env == "none"
    $wizards.ios.start
  else
    $wizards.ios.start env: env.to_sym
  end
  finish ["address: #{$kex.ffi_misc.get_local_ip_address.inspect}", "version: #{$wizards.ios.app_version.inspect}"]
end

def tick_table
  run_table_once do
    tools = KEX::ToolPaths
    check("a tool's default", "xcodebuild") { tools.path(:xcodebuild) }
    check("the packaging tool sits beside the engine", File.join($kex.get_base_dir, "tarnwick-publish")) do
      tools.path(:tarnwick_publish)
    end
    check("the Linux opener", "xdg-open") { tools.path(:open) }
    check("the environment overrides the default", "/env/brew") { tools.path(:brew) }
    check("the cvar overrides the environment", "/cvar/brew") do
      $kex.ffi_misc.cvar_set "tools.brew", "/cvar/brew"
      tools.path(:brew)
    end
    check("every tool has a cvar", true) { tools.names.all? { |name| $cvars.key?("tools.#{name}") } }
    check("an unknown tool", true) { raised { tools.path(:rm) }[0] == ArgumentError }
    check("a missing opener opens nothing and says so", [false, true]) do
      $kex.ffi_misc.cvar_set "tools.open", "/nonexistent/opener"
      opened = nil
      texts = logged_texts { opened = $kex.open_with_system("/tmp") }
      $kex.ffi_misc.cvar_set "tools.open", ""
      [opened, texts.any? { |t| t.include?("the opener /nonexistent/opener is not installed") }]
    end

    ios = $wizards.ios
    [["My Game", nil], ["a/b", WizardException], ["..", WizardException], [".", WizardException],
     ["x\\y", WizardException], ["tab\there", WizardException]].each do |name, error|
      check("app name #{name.inspect}", error) { (raised { ios.validate_app_name name } || [])[0] }
    end
    check("plist strings are escaped", "<string>&lt;A&amp;B&gt; &quot;q&quot; &apos;s&apos;</string>") do
      ios.plist_lines("<A&B> \"q\" 's'", 0)[0]
    end
    check("plist layout", ["        <dict>", "                <key>k</key>", "                <array>",
                           "                        <integer>1</integer>", "                        <true/>",
                           "                </array>", "        </dict>"]) { ios.plist_lines({ "k" => [1, true] }, 8) }
    check("ios metadata values end at a second =", { appname: "Cut", teamid: "", devcert: "Dev Cert" }) do
      ios.key_values("# appname=Commented\nappname = Cut=Off\n\nteamid=\n  devcert =Dev Cert\n")
    end

    itch = $wizards.itch
    check("a value of two lines is refused", ArgumentError) { raised { itch.set_dev_id "a\nb=c" }[0] }
    check("metadata read by key, blanks and case aside", { dev_id: "me", dev_title: "Studio = Co", game_id: "g",
                                                           game_title: "Title", version: "", icon: "i.png" }) do
      $kex.write_file "metadata/game_metadata.txt",
                      "#devid=old\nDevID = me\n# devtitle=example\ndevtitle=Studio = Co\ngameid=g\n" \
                      "gametitle=Old\ngametitle=Title\n#icon=i.png\n"
      itch.get_metadata
    end
    check("a wizard exception's message is its text items", "one\ntwo") do
      WizardException.new("one", { w: 1, h: 1, path: "x.png" }, "two").message
    end
  end
end

def tick args
  record_console
  case option(:scenario)
  when "itch" then tick_itch
  when "ios" then tick_ios
  when "table" then tick_table
  else
    finish ["unknown scenario #{option(:scenario).inspect}"]
  end
end
