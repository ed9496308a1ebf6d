# Publishing wizards: console-driven procedures that take a game to a store
# or a device. A wizard is an ordered list of steps (method names); `start`
# runs them until one needs the developer's answer or fails, and leaves the
# command that continues in the console's prompt.

# What a wizard step raises when the developer has to do something: each
# item is a line of outline text or an illustration ({w:, h:, path:}).
class WizardException < Exception
  attr_accessor :console_primitives

  def initialize *console_primitives
    @console_primitives = console_primitives
    super(console_primitives.select { |item| item.is_a?(String) }.join("\n"))
  end
end

class Wizard
  # The identity values of "metadata/game_metadata.txt" and their keys.
  METADATA_KEYS = { dev_id: "devid", dev_title: "devtitle", game_id: "gameid", game_title: "gametitle",
                    version: "version", icon: "icon" }

  def metadata_file_path
    "metadata/game_metadata.txt"
  end

  # The step status: per step its result and its neighbours.
  def init_wizard_status
    @wizard_status = {}
    steps.each_with_index do |step, index|
      status = { result: :not_started }
      status[:next_step] = steps[index + 1] if index + 1 < steps.length
      status[:previous_step] = steps[index - 1] if index > 0
      @wizard_status[step] = status
    end
    @wizard_status
  end

  def wizard_status
    @wizard_status
  end

  # The metadata file's text; a missing file is written blank first.
  def metadata_text
    text = $kex.read_file(metadata_file_path)
    return text unless text.nil?
    write_blank_metadata
    $kex.read_file(metadata_file_path) || ""
  end

  # The identity values of the game's metadata file, read by key.
  def get_metadata
    values = {}
    lines = metadata_lines(metadata_text)
    METADATA_KEYS.each do |value, key|
      found = find_metadata_line(lines, key)
      values[value] = found ? found[:value] : ""
    end
    values
  end

  # Each line of a key = value file as {key:, value:, commented:}; a
  # commented line is one whose first non-blank character is "#", read as
  # the setting it would be without the "#"s. Blank lines, and lines
  # without "=", have no key. Keys compare without case, as the engine
  # reads them; cut_value keeps only the text up to a second "=".
  def metadata_lines text, cut_value = false
    result = []
    text.to_s.split("\n").each_with_index do |line, index|
      body = line.strip
      commented = body.start_with?("#")
      body = body[1..-1].to_s while body.start_with?("#")
      position = body.index("=")
      entry = { key: nil, value: nil, commented: commented, index: index }
      if position
        value = body[(position + 1)..-1].to_s
        value = value.split("=")[0].to_s if cut_value
        entry[:key] = body[0...position].strip.downcase
        entry[:value] = value.strip
      end
      result << entry
    end
    result
  end

  # The line that gives a key its value: the last active one (the engine
  # lets a later line win), else the last commented one.
  def find_metadata_line lines, key
    active = lines.select { |l| l[:key] == key && !l[:commented] }
    return active[-1] unless active.empty?
    commented = lines.select { |l| l[:key] == key }
    commented[-1]
  end

  # Shell commands. The status of the last command is read right after it,
  # so no other command may run in between.
  def run_command command
    output = $kex.exec(command.to_s.strip + " 2>&1")
    [output.to_s, $?.to_i]
  end

  # A command that ended with a non-zero status stops the wizard; its
  # output goes with the message.
  def raise_command_failure command, status, output
    items = ["* ERROR: This command failed (exit status #{status}):", "~#{command.to_s.strip}~"]
    text = output.to_s.strip
    items << text unless text.empty?
    raise WizardException.new(*items)
  end

  def quote text
    KEX::Runtime.shell_quote text
  end

  def tool name
    KEX::ToolPaths.path name
  end

  def console
    $kex.console
  end
end

module KEX
  # The holder of the two publishing wizards ($wizards, args.wizards).
  class Wizards
    attr_accessor :ios, :itch

    def initialize
      @ios = IOSWizard.new
      @itch = ItchWizard.new
    end
  end
end
