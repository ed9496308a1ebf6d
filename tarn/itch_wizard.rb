# The wizard for the itch game store ($wizards.itch): collects the game's
# six identity values from the developer, one prompt at a time, writes them
# into "metadata/game_metadata.txt" and runs the packaging tool.
class ItchWizard < Wizard
  DASHBOARD_URL = "https://itch.io/dashboard"

  # value, file key, blank-file line, line for a key the file lacks, prompt.
  ROWS = [
    [:dev_id, "devid", "#devid=myname", "#devid=myname",
     "* PROMPT: Please provide your username for Itch."],
    [:dev_title, "devtitle", "#devtitle=My Name", "#devtitle=My Name",
     "* PROMPT: Please provide developer's/company's name that you want displayed."],
    [:game_id, "gameid", "#gameid=mygame", "#gameid=gameid",
     "* PROMPT: Please provide the id for you game. This is the id you specified when you set up a new game page on Itch."],
    [:game_title, "gametitle", "#gametitle=My Game", "#gametitle=Game Name",
     "* PROMPT: Please provide the display name for your game. (This can include spaces)"],
    [:version, "version", "#version=0.1", "#version=0.1",
     "* PROMPT: Please provide the version for your game."],
    [:icon, "icon", "#icon=metadata/icon.png", "#icon=metadata/icon.png",
     "* PROMPT: Please provide icon path for your game."]
  ]

  attr_accessor :dev_id, :dev_title, :game_id, :game_title, :version, :icon

  def initialize
    reset
  end

  def steps
    [:check_metadata, :deploy]
  end

  def reset
    @dev_id = nil
    @dev_title = nil
    @game_id = nil
    @game_title = nil
    @version = nil
    @icon = nil
    init_wizard_status
  end

  def restart
    reset
    start
  end

  def start
    log "================"
    log "* INFO: Starting Itch Wizard."
    steps.each do |step|
      log_info "Running Itch Wizard Step: ~$wizards.itch.#{step}~"
      begin
        result = send(step)
      rescue Exception => e
        log_error "Step #{step} failed."
        log_error e.message
        console.set_command "$wizards.itch.start"
        return nil
      end
      result = :success if result.nil?
      @wizard_status[step][:result] = result
      if result != :success
        log_info "Exiting wizard. :#{result}"
        return nil
      end
    end
    nil
  end

  def check_metadata
    text = metadata_text
    log "* INFO: Contents of #{metadata_file_path}:"
    log "#+begin_src txt"
    text.split("\n").each { |line| log "  #{line}" }
    log "#+end_src"

    from_file = get_metadata
    ROWS.each do |value, _key, _blank, _unset, prompt|
      next unless instance_variable_get("@#{value}").nil?
      log prompt
      # inspect makes a literal of the file's text: nothing in it runs when
      # the developer runs the proposed command.
      console.set_command "$wizards.itch.set_#{value} #{from_file[value].inspect}"
      return :"need_#{value}"
    end
    :success
  end

  def deploy
    command = package_command
    log "* Running tarnwick-publish: #{command}"
    base = $kex.get_base_dir
    builds = File.join(base, "builds")
    if $kex.platform == "Mac OS X"
      $kex.openurl DASHBOARD_URL
      rm = "rm -rf #{quote builds}"
      output, status = run_command rm
      raise_command_failure rm, status, output unless status == 0
    end
    package = "cd #{quote base} && #{quote command} --only-package"
    output, status = run_command package
    log builds
    log "#+begin_src"
    log output
    log "#+end_src"
    raise_command_failure package, status, nil unless status == 0
    if $kex.platform == "Mac OS X"
      $kex.open_with_system builds + "/"
    elsif $kex.platform == "Windows"
      $kex.open_with_system base
      $kex.openurl DASHBOARD_URL
    end
    :success
  end

  def set_dev_id value
    store :dev_id, value
    start
  end

  def set_dev_title value
    store :dev_title, value
    start
  end

  def set_game_id value
    store :game_id, value
    start
  end

  def set_game_title value
    store :game_title, value
    start
  end

  def set_version value
    store :version, value
    start
  end

  def set_icon value
    store :icon, value
    write_metadata
    start
  end

  def write_blank_metadata
    $kex.write_file metadata_file_path, ROWS.map { |row| row[2] }.join("\n")
  end

  # Each given value replaces the line that gives its key a value (or the
  # commented line that stands for it), in place; every other line, unknown
  # keys and comments included, stays as it is. A key the file lacks is
  # added at the end. The runtime's writer replaces the file atomically.
  def write_metadata
    text = $kex.read_file(metadata_file_path) || ROWS.map { |row| row[2] }.join("\n")
    lines = text.split("\n")
    parsed = metadata_lines(text)
    ROWS.each do |value, key, _blank, unset_line, _prompt|
      given = instance_variable_get("@#{value}")
      found = find_metadata_line(parsed, key)
      if given.nil?
        lines << unset_line if found.nil?
      elsif found
        lines[found[:index]] = "#{key}=#{given}"
      else
        lines << "#{key}=#{given}"
      end
    end
    $kex.write_file metadata_file_path, lines.join("\n") + "\n"
  end

  def package_command
    tool :tarnwick_publish
  end

  # A value is one line of the metadata file: a line break would add lines.
  def store name, value
    text = value.to_s.strip
    if text.include?("\n") || text.include?("\r")
      raise ArgumentError, "The #{name} must be one line of text (given #{value.inspect})."
    end
    instance_variable_set "@#{name}", text
  end
end
