# The programs of the developer's machine that the publishing wizards and
# the system opener run, in one table. Each entry has its default (the
# macOS path the tool normally has, or a bare name found through PATH) and
# two overrides, checked in this order: the cvar "tools.<name>" when it is
# not empty, then the environment variable TARNWICK_TOOL_<NAME>. A machine
# without Xcode (or a test with fake tools) points the entries elsewhere.
module KEX
  module ToolPaths
    XCODE_DEVELOPER = "/Applications/Xcode.app/Contents/Developer"

    DEFAULTS = {
      tarnwick_publish: nil, # beside the engine: the base directory is known only at run time
      xcodebuild: "xcodebuild",
      brew: "brew",
      idevice_id: "idevice_id",
      ideviceinstaller: "ideviceinstaller",
      plutil: "/usr/bin/plutil",
      xattr: "xattr",
      codesign: "/usr/bin/codesign",
      codesign_allocate: XCODE_DEVELOPER + "/Toolchains/XcodeDefault.xctoolchain/usr/bin/codesign_allocate",
      actool: XCODE_DEVELOPER + "/usr/bin/actool",
      zip: "zip",
      transporter: "/Applications/Transporter.app",
      open: nil, # the platform's opener
      powershell: "powershell"
    }

    OPENERS = { "Mac OS X" => "open", "Windows" => "powershell" }

    class << self
      def names
        DEFAULTS.keys
      end

      def cvar_name name
        "tools.#{name}"
      end

      def env_name name
        "TARNWICK_TOOL_#{name.to_s.upcase}"
      end

      # The path to run for a tool; raises for a name outside the table.
      def path name
        name = name.to_sym
        raise ArgumentError, "Unknown tool #{name.inspect}; the tools are #{names.inspect}." unless DEFAULTS.key?(name)
        register_cvars
        chosen = $kex.ffi_misc.cvar_get(cvar_name(name)).to_s.strip
        chosen = environment(env_name(name)) if chosen.empty?
        chosen.empty? ? default(name) : chosen
      end

      def default name
        case name
        when :tarnwick_publish
          File.join($kex.get_base_dir, "tarnwick-publish")
        when :open
          OPENERS[$kex.platform] || "xdg-open"
        else
          DEFAULTS[name]
        end
      end

      # The cvars exist from the first look-up on; a value given earlier
      # (on the command line or in a cvars file) waits for the registration.
      def register_cvars
        return if @registered
        @registered = true
        names.each do |name|
          next unless $kex.ffi_misc.cvar_get(cvar_name(name)).nil?
          $kex.register_cvar cvar_name(name),
                             "Path of the #{name} tool (empty: $#{env_name(name)}, else #{default(name)})",
                             "string", ""
        end
      end

      # mruby has no ENV: the shell reads the variable (the name is ours,
      # never outside text).
      def environment variable
        text = $kex.exec("printenv #{KEX::Runtime.shell_quote(variable)}")
        text.chomp("\n")
      end
    end
  end
end
