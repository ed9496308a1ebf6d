# The iOS wizard ($wizards.ios): builds an iOS application from the game on
# a Mac with Xcode, then installs it on a connected device (env :dev and
# :hotload) or readies it for upload with Transporter (env :prod). Every
# program comes from the tool table, every value in a command line is
# quoted, and a command that fails stops the run with its output.
class IOSWizard < Wizard
  APPLE_DEVELOPER_URL = "https://developer.apple.com"
  MEMBERSHIP_URL = "https://developer.apple.com/account/#/membership"
  IDENTIFIERS_URL = "https://developer.apple.com/account/resources/identifiers/list"
  XCODE_DOWNLOADS_URL = "https://developer.apple.com/download/more/"
  BREW_URL = "https://brew.sh"
  TRANSPORTER_URL = "https://apps.apple.com/app/transporter/id1450874784"

  IOS_METADATA_PATH = "metadata/ios_metadata.txt"
  # The game's folders that go into the bundle.
  GAME_FOLDERS = ["app", "sounds", "sprites", "data", "fonts", "metadata"]

  DEVELOPMENT_STEPS = [
    :check_for_xcode, :check_for_brew, :check_for_certs, :check_for_device, :check_for_dev_profile,
    :determine_team_identifier, :determine_app_name, :determine_app_id, :determine_devcert,
    :clear_tmp_directory, :stage_app, :development_write_info_plist, :write_entitlements_plist,
    :compile_icons, :clear_payload_directory, :create_payload_directory_dev, :create_payload,
    :code_sign_binary, :create_ipa, :deploy
  ]

  PRODUCTION_STEPS = [
    :check_for_xcode, :check_for_brew, :check_for_certs, :check_for_distribution_profile,
    :determine_app_version, :determine_team_identifier, :determine_app_name, :determine_app_id,
    :determine_prodcert, :clear_tmp_directory, :stage_app, :production_write_info_plist,
    :write_entitlements_plist, :compile_icons, :clear_payload_directory, :create_payload_directory_prod,
    :create_payload, :code_sign_binary, :create_ipa, :print_publish_help
  ]

  attr_reader :app_name, :certificate_name

  def initialize
    @opts = {}
    @steps = []
    init_wizard_status
  end

  def steps
    @steps || []
  end

  def restart
    init_wizard_status
    start
  end

  def start opts = nil
    @opts = opts.nil? ? {} : opts
    env = @opts.is_a?(Hash) ? @opts[:env] : nil
    begin
      unless @opts.is_a?(Hash) && KEX::Fn.eq_any?(env, :dev, :prod, :hotload)
        raise WizardException.new(
          "* $wizards.ios.start needs to be provided an environment option.",
          "** For a development with remote hotloading enabled, build type: $wizards.ios.start env: :hotload",
          "** For a development build type: $wizards.ios.start env: :dev",
          "** For production builds type: $wizards.ios.start env: :prod"
        )
      end
      @production_build = env == :prod
      @steps = @production_build ? PRODUCTION_STEPS : DEVELOPMENT_STEPS
      @certificate_name = nil
      @team_id = @app_name = @app_id = @device_id = @provisioning_profile_path = nil
      @entitlement_plist_written = @info_plist_written = @code_sign_completed = false
      # A development build always carries a real version (production's
      # comes from the metadata).
      @app_version = @opts[:version] ? @opts[:version].to_s : (@production_build ? nil : "1.0")
      init_wizard_status
      log_info "Starting iOS Wizard so we can deploy to your device."
      @steps.each do |step|
        send(:"before_#{step}") if respond_to?(:"before_#{step}")
        log_info "Running step ~:#{step}~."
        result = send(step)
        result = :success if result.nil?
        send(:"after_#{step}") if respond_to?(:"after_#{step}")
        @wizard_status[step][:result] = result
        log_info "Running step ~:#{step}~ complete."
      end
    rescue WizardException => e
      show_instructions e
      init_wizard_status
      console.set_command "$wizards.ios.start env: :#{env}"
    rescue Exception => e
      log_error "#{e.class}: #{e.message}"
      log e.__backtrace_to_org__
      init_wizard_status
      console.set_command "$wizards.ios.start env: :#{env}"
    end
    nil
  end

  def show_instructions exception
    console.log = []
    console.archived_log = []
    rule = "=" * console.console_text_width
    log rule
    exception.console_primitives.each { |item| console.add_primitive item }
    log rule
  end

  # Shell commands: the command and its output (standard error merged)
  # are logged; a non-zero status raises with the output.
  def sh command
    command = command.to_s.strip
    log_info command
    output, status = run_command command
    text = output.split("\n").map(&:strip).join("\n")
    log_info text unless text.strip.empty?
    raise_command_failure command, status, text unless status == 0
    output
  end

  def cli_app_exist? name
    output = $kex.exec("which #{quote name}")
    $?.to_i == 0 && !output.strip.empty?
  end

  def connected_devices
    sh("#{quote tool(:idevice_id)} -l").split("\n").map(&:strip).reject(&:empty?)
  end

  # Key = value lines; a value ends at a second "=". Missing keys read as "".
  def ios_metadata
    text = $kex.read_file(IOS_METADATA_PATH)
    if text.nil?
      $kex.write_file IOS_METADATA_PATH, ios_metadata_template
      text = $kex.read_file(IOS_METADATA_PATH) || ""
    end
    key_values text
  end

  def game_metadata
    key_values($kex.read_file(metadata_file_path) || "")
  end

  def key_values text
    values = {}
    metadata_lines(text, true).each do |line|
      values[line[:key].to_sym] = line[:value] if line[:key] && !line[:commented] && !line[:key].empty?
    end
    values
  end

  def ios_metadata_value key
    (ios_metadata[key] || "").to_s.strip
  end

  def ios_metadata_template
    ["# teamid needs to be set to your assigned Team Id which can be found at #{MEMBERSHIP_URL}",
     "teamid=",
     "# appid needs to be set to your application identifier which can be found at #{IDENTIFIERS_URL}",
     "appid=",
     "# appname is the name you want to show up underneath the app icon on the device. Keep it under 10 characters.",
     "appname=",
     "# devcert is the certificate to use for development/deploying to your local device. This is the NAME of the certificate as it's displayed in Keychain Access.",
     "devcert=",
     "# prodcert is the certificate to use for distribution to the app store. This is the NAME of the certificate as it's displayed in Keychain Access.",
     "prodcert="].join("\n")
  end

  # An illustration for the instructions, or nil when its image is missing.
  def get_reserved_sprite file, w, h
    path = ".tarnwick/sprites/wizards/ios/#{file}"
    # The runtime's release mode: the engine's own sources are not files.
    unless $kex.instance_variable_get(:@rcb_release_mode)
      path = "deploy_template/" + path
      $kex.reset_sprite path
    end
    if $kex.stat_file(path).nil?
      log_error "png #{file} not found."
      return nil
    end
    { w: w, h: h, path: path }
  end

  def instructions *items
    WizardException.new(*items.compact)
  end

  # Paths. E is the engine's directory, T the build tree, A the bundle and
  # G the game; all absolute, whatever the working directory.

  def relative_path
    File.expand_path($kex.get_base_dir)
  end

  def tmp_directory
    File.join(relative_path, "tmp", "ios")
  end

  def app_path
    File.join(tmp_directory, "#{@app_name}.app")
  end

  def root_folder
    File.expand_path($kex.get_game_dir)
  end

  def payload_app_path
    File.join(tmp_directory, "ipa_root", "Payload", "#{@app_name}.app")
  end

  def ipa_path
    File.join(tmp_directory, "#{@app_name}.ipa")
  end

  # The bundle's path below E, for the runtime's file writer.
  def app_path_in_base
    "tmp/ios/#{@app_name}.app"
  end

  def provisioning_profile_path
    @opts.is_a?(Hash) && @opts[:env] == :prod ? "profiles/distribution.mobileprovision" : "profiles/development.mobileprovision"
  end

  def app_version
    @app_version
  end

  # Steps.

  def check_for_xcode
    return if cli_app_exist?(tool(:xcodebuild))
    raise instructions(
      "* You need Xcode to use $wizards.ios.start.",
      get_reserved_sprite("xcode.png", 75, 75),
      "** 1. Go to #{APPLE_DEVELOPER_URL} and register.",
      "** 2. Download Xcode 11.3+ from #{XCODE_DOWNLOADS_URL}.",
      "   NOTE: DO NOT install Xcode from the App Store. Use the link above.",
      get_reserved_sprite("xcode-downloads.png", 700, 359),
      "** 3. After installing. Open up Xcode to accept the EULA."
    )
  end

  def check_for_brew
    return if cli_app_exist?(tool(:brew))
    raise instructions(
      "* You need to install Brew.",
      get_reserved_sprite("brew.png", 700, 388),
      "** 1. Go to #{BREW_URL}.",
      "** 2. Copy the command that starts with `/bin/bash -c` on the site.",
      "** 3. Open Terminal and run the command you copied from the website.",
      get_reserved_sprite("terminal.png", 700, 99)
    )
  end

  def check_for_certs
    log_info "Attempting to find certificates on your computer."
    @certificate_name = ios_metadata_value(@production_build ? :prodcert : :devcert)
    log_info "I will be using certificate: '#{@certificate_name}'."
  end

  def check_for_device
    log_info "Looking for device."
    raise device_tool_instructions("libimobiledevice", "brew-install-libimobiledevice.png", 93) unless cli_app_exist?(tool(:idevice_id))
    raise device_tool_instructions("ideviceinstaller", "brew-install-ideviceinstaller.png", 91) unless cli_app_exist?(tool(:ideviceinstaller))
    devices = connected_devices
    if devices.empty?
      raise WizardException.new("* I couldn't find any connected devices. Connect your iOS device to your Mac and try again.")
    end
    @device_id = devices[0]
    log_info "I will be using device with UUID #{@device_id}"
  end

  def device_tool_instructions package, image, height
    instructions(
      "* It doesn't look like you have the libimobiledevice iOS protocol library installed.",
      "** 1. Open Terminal.",
      get_reserved_sprite("terminal.png", 700, 99),
      "** 2. Run: `brew install #{package}`.",
      get_reserved_sprite(image, 500, height)
    )
  end

  def check_for_dev_profile
    check_for_profile "development.mobileprovision"
  end

  def check_for_distribution_profile
    check_for_profile "distribution.mobileprovision"
  end

  def check_for_profile file
    @provisioning_profile_path = provisioning_profile_path
    return if File.exist?(File.join(relative_path, @provisioning_profile_path))
    profiles = File.join(relative_path, "profiles")
    sh "mkdir -p #{quote profiles}"
    $kex.open_with_system profiles
    readme = "Download the mobile provisioning profile and place it here with the name #{file}"
    sh "echo #{quote readme} > #{quote File.join(profiles, 'README.txt')}"
    raise instructions(
      "* I didn't find a mobile provision.",
      "** 1. Go to #{APPLE_DEVELOPER_URL} and click \"Certificates, IDs & Profiles\".",
      "** 2. Add an App Identifier.",
      "** 3. Select the App IDs option from the list.",
      get_reserved_sprite("identifiers.png", 700, 75),
      "** 4. Add your Device next. You can use idevice_id -l to get the UUID of your device.",
      get_reserved_sprite("device-link.png", 365, 69),
      "** 5. Create a Profile. Associate your certs, id, and device.",
      get_reserved_sprite("profiles.png", 300, 122),
      "** 6. Download the mobile provision and save it to 'profiles/#{file}'.",
      get_reserved_sprite("profiles-folder.png", 200, 124)
    )
  end

  def determine_app_version
    log_info "Attempting to retrieve App Version from metadata/ios_metadata.txt."
    @app_version = ios_metadata_value(:version)
    if @app_version.empty?
      log_info "Not found. Attempting to retrieve App Version from metadata/game_metadata.txt."
      @app_version = (game_metadata[:version] || "").to_s.strip
    end
    # The App Store refuses a bundle without a version.
    return unless @app_version.empty?
    raise WizardException.new("* The app needs a version.",
                              "Set version in metadata/ios_metadata.txt or in metadata/game_metadata.txt.")
  end

  def determine_team_identifier
    @team_id = ios_metadata_value(:teamid)
    raise_ios_metadata_required if @team_id.empty?
    log_info "Team Identifer is: #{@team_id}"
  end

  def determine_app_name
    @app_name = ios_metadata_value(:appname)
    raise_ios_metadata_required if @app_name.empty?
    validate_app_name @app_name
    log_info "App name is: #{@app_name}."
  end

  def determine_app_id
    @app_id = ios_metadata_value(:appid)
    raise_ios_metadata_required if @app_id.empty?
    log_info "App Identifier is set to: #{@app_id}"
  end

  def determine_devcert
    @certificate_name = ios_metadata_value(:devcert)
    raise_ios_metadata_required if @certificate_name.empty?
    log_info "Dev Certificate is set to: #{@certificate_name}"
  end

  def determine_prodcert
    @certificate_name = ios_metadata_value(:prodcert)
    raise_ios_metadata_required if @certificate_name.empty?
    log_info "Production (Distribution) Certificate is set to: #{@certificate_name}"
  end

  # The app name names the bundle's folder, its executable and the .ipa.
  def validate_app_name name
    bad = name == "." || name == ".." || name.include?("/") || name.include?("\\") ||
          name.bytes.any? { |byte| byte < 32 || byte == 127 }
    return unless bad
    raise WizardException.new("* The appname #{name.inspect} in metadata/ios_metadata.txt can't name the app.",
                              "Use a name without /, \\ or control characters, other than . and ..")
  end

  def clear_tmp_directory
    sh "rm -rf #{quote tmp_directory}"
  end

  def stage_app
    log_info "Staging."
    sh "mkdir -p #{quote tmp_directory}"
    # "src/." copies the contents, so an existing bundle never gets a
    # nested copy.
    sh "cp -R #{quote File.join(relative_path, 'tarnwick-ios.app') + '/.'} #{quote app_path}"
    unless @app_name == "Runtime"
      sh "mv #{quote File.join(app_path, 'Runtime')} #{quote File.join(app_path, @app_name)}"
    end
    stage_game_folders
  end

  def stage_game_folders
    GAME_FOLDERS.each do |folder|
      source = File.join(root_folder, folder)
      next unless File.directory?(source)
      target = File.join(app_path, folder)
      sh "mkdir -p #{quote target} && cp -R #{quote source + '/.'} #{quote target}"
    end
  end

  def development_write_info_plist
    log_info "Adding Info.plist."
    write_info_plist "11.0"
  end

  def production_write_info_plist
    log_info "Adding Info.plist."
    write_info_plist "14.4"
  end

  def write_info_plist platform_version
    text = info_plist(platform_version).strip
    $kex.write_file_root "#{app_path_in_base}/Info.plist", text
    $kex.write_file_root "tmp/ios/Info.txt", text
    @info_plist_written = true
  end

  def info_plist platform_version
    orientation = $kex.orientation.to_s == "portrait" ? "UIInterfaceOrientationPortrait" : "UIInterfaceOrientationLandscapeRight"
    plist_document plist_lines({
      "BuildMachineOSBuild" => "20D91",
      "CFBundleDevelopmentRegion" => "en",
      "CFBundleDisplayName" => @app_name,
      "CFBundleExecutable" => @app_name,
      "CFBundleIconFiles" => ["AppIcon60x60"],
      "CFBundleIcons" => {
        "CFBundlePrimaryIcon" => { "CFBundleIconFiles" => ["AppIcon60x60"], "CFBundleIconName" => "AppIcon" }
      },
      "CFBundleIcons~ipad" => {
        "CFBundlePrimaryIcon" => {
          "CFBundleIconFiles" => ["AppIcon60x60", "AppIcon76x76", "AppIcon83.5x83.5"], "CFBundleIconName" => "AppIcon"
        }
      },
      "CFBundleIdentifier" => @app_id,
      "CFBundleInfoDictionaryVersion" => @app_version,
      "CFBundleName" => @app_name,
      "CFBundlePackageType" => "APPL",
      "CFBundleShortVersionString" => @app_version,
      "CFBundleSignature" => "????",
      "CFBundleSupportedPlatforms" => ["iPhoneOS"],
      "CFBundleVersion" => @app_version,
      "DTCompiler" => "com.apple.compilers.llvm.clang.1_0",
      "DTPlatformBuild" => "18D46",
      "DTPlatformName" => "iphoneos",
      "DTPlatformVersion" => platform_version,
      "DTSDKBuild" => "18D46",
      "DTSDKName" => "iphoneos14.4",
      "DTXcode" => "0124",
      "DTXcodeBuild" => "12D4e",
      "MinimumOSVersion" => "11.0",
      "UIAppFonts" => [],
      "UIBackgroundModes" => [],
      "UIDeviceFamily" => [1, 2],
      "UILaunchStoryboardName" => "SimpleSplash",
      "UIRequiredDeviceCapabilities" => ["arm64"],
      "UIRequiresFullScreen" => true,
      "UIStatusBarStyle" => "UIStatusBarStyleDefault",
      "UISupportedInterfaceOrientations" => [orientation]
    }, 0)
  end

  def write_entitlements_plist
    log_info "Creating Entitlements.plist"
    entitlements = { "application-identifier" => "#{@team_id}.#{@app_id}" }
    if @production_build
      entitlements["beta-reports-active"] = true
    else
      entitlements["get-task-allow"] = true
    end
    text = plist_document(plist_lines(entitlements, 8)).strip
    $kex.write_file_root "tmp/ios/Entitlements.plist", text
    $kex.write_file_root "tmp/ios/Entitlements.txt", text
    plist = File.join(tmp_directory, "Entitlements.plist")
    sh "#{quote tool(:plutil)} -convert binary1 #{quote plist}"
    sh "#{quote tool(:plutil)} -convert xml1 #{quote plist}"
    @entitlement_plist_written = true
  end

  def plist_document lines
    (['<?xml version="1.0" encoding="UTF-8"?>',
      '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
      '<plist version="1.0">'] + lines + ["</plist>"]).join("\n")
  end

  # A property-list value as lines, indented by eight blanks per level.
  def plist_lines value, indent
    pad = " " * indent
    if value.is_a?(Hash)
      lines = [pad + "<dict>"]
      value.each do |key, item|
        lines << "#{pad}        <key>#{xml_escape key}</key>"
        lines.concat plist_lines(item, indent + 8)
      end
      lines << pad + "</dict>"
    elsif value.is_a?(Array)
      return [pad + "<array/>"] if value.empty?
      lines = [pad + "<array>"]
      value.each { |item| lines.concat plist_lines(item, indent + 8) }
      lines << pad + "</array>"
    elsif value == true || value == false
      [pad + "<#{value}/>"]
    elsif value.is_a?(Integer)
      [pad + "<integer>#{value}</integer>"]
    else
      [pad + "<string>#{xml_escape value}</string>"]
    end
  end

  def xml_escape text
    text = text.to_s.gsub("&") { "&amp;" }.gsub("<") { "&lt;" }.gsub(">") { "&gt;" }
    text.gsub("\"") { "&quot;" }.gsub("'") { "&apos;" }
  end

  def compile_icons
    sh [quote(tool(:actool)),
        "--output-format", "human-readable-text", "--notices", "--warnings",
        "--platform", "iphoneos", "--minimum-deployment-target", "10.3",
        "--target-device", "iphone", "--target-device", "ipad", "--app-icon", "AppIcon",
        "--output-partial-info-plist", quote(File.join(app_path, "AssetCatalog-Info.plist")),
        "--compress-pngs", "--compile", quote(app_path), quote(File.join(app_path, "Assets.xcassets"))].join(" ")
  end

  def clear_payload_directory
    targets = [ipa_path] + GAME_FOLDERS.map { |folder| File.join(app_path, folder) }
    sh "rm -rf " + targets.map { |path| quote path }.join(" ")
  end

  def embed_mobileprovision
    sh "cp #{quote File.join(relative_path, provisioning_profile_path)} #{quote File.join(app_path, 'embedded.mobileprovision')}"
    sh "#{quote tool(:plutil)} -convert binary1 #{quote File.join(app_path, 'Info.plist')}"
  end

  # The bundle already holds the shell, its Info.plist and the compiled
  # icons: only the game's folders are copied again.
  def create_payload_directory_dev
    embed_mobileprovision
    clear_payload_directory
    stage_game_folders
    if @opts[:env] == :hotload
      address = $kex.ffi_misc.get_local_ip_address.to_s.strip
      if address.empty?
        raise WizardException.new("* I couldn't find this machine's network address for remote hot loading.",
                                  "Connect this machine to the network your device uses and try again.")
      end
      log_info "The device will hot load from #{address}."
      sh "mkdir -p #{quote File.join(app_path, 'metadata')}"
      $kex.write_file_root "#{app_path_in_base}/metadata/TARNWICK_REMOTE_HOTLOAD", address
    end
    write_production_marker
  end

  def create_payload_directory_prod
    sh "rm -f #{quote File.join(root_folder, 'app', 'server_ip_address.txt')}"
    embed_mobileprovision
    stage_game_folders
    write_production_marker
  end

  # The engine reads an empty marker as absent, so the marker holds a byte.
  def write_production_marker
    sh "mkdir -p #{quote File.join(app_path, 'metadata')}"
    $kex.write_file_root "#{app_path_in_base}/metadata/TARNWICK_PRODUCTION_BUILD", "1"
  end

  def create_payload
    payload = File.join(tmp_directory, "ipa_root", "Payload")
    sh "mkdir -p #{quote payload}"
    sh "cp -R #{quote app_path + '/.'} #{quote payload_app_path}"
    sh "chmod -R 755 #{quote payload}"
  end

  def code_sign_binary
    log_info "Signing app with #{@certificate_name}."
    entitlements = File.join(tmp_directory, "Entitlements.plist")
    [payload_app_path, File.join(payload_app_path, @app_name)].each do |target|
      sh "#{quote tool(:xattr)} -cr #{quote target}"
      sh "CODESIGN_ALLOCATE=#{quote tool(:codesign_allocate)} #{quote tool(:codesign)} -f -s #{quote @certificate_name} " \
         "--entitlements #{quote entitlements} #{quote target}"
    end
    @code_sign_completed = true
  end

  def create_ipa
    root = File.join(tmp_directory, "ipa_root")
    $kex.write_file_root "tmp/ios/do_zip.sh", "cd #{quote root} && #{quote tool(:zip)} -q -r archive.zip Payload\n"
    sh "sh #{quote File.join(tmp_directory, 'do_zip.sh')}"
    sh "cp #{quote File.join(root, 'archive.zip')} #{quote ipa_path}"
  end

  def deploy
    sh "#{quote tool(:ideviceinstaller)} -i #{quote ipa_path}"
    log_info "Check your device!!"
  end

  def print_publish_help
    transporter = tool(:transporter)
    listing = $kex.exec("ls #{quote transporter}")
    unless $?.to_i == 0 && listing.split("\n").include?("Contents")
      $kex.openurl TRANSPORTER_URL
      raise WizardException.new("* To upload your app, Download Transporter from the App Store #{TRANSPORTER_URL}.")
    end
    artifacts = File.join(tmp_directory, "intermediary_artifacts")
    sh "mkdir -p #{quote artifacts}"
    moved = [app_path, File.join(tmp_directory, "do_zip.sh"), File.join(tmp_directory, "Entitlements.plist"),
             File.join(tmp_directory, "ipa_root")]
    sh "mv #{moved.map { |path| quote path }.join(' ')} #{quote artifacts + '/'}"
    $kex.open_with_system transporter
    $kex.open_with_system tmp_directory + "/"
  end

  def raise_ios_metadata_required
    raise WizardException.new(
      "* mygame/metadata/ios_metadata.txt needs to be filled out.",
      "You need to update metadata/ios_metadata.txt with a valid teamid, appname, appid, devcert, and prodcert.",
      "Instructions for where the values should come from are within metadata/ios_metadata.txt."
    )
  end
end
