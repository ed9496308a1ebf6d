# ctest: LABELS=asan TIMEOUT=300
"""The iOS wizard run end to end on Linux with recording fakes of Xcode's
tools, the signing and property-list tools and the device tools (real zip,
cp, mv, rm, mkdir and chmod): the command lines the fakes saw, the property
lists, the bundle's marker files and a real .ipa. A failing fake or a
missing tool stops the wizard with its instructions and the retry prompt."""
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.dirname(__file__))
import harness
import wizard_fakes

# A name a shell would split, quote-break and an XML writer would break.
APP = "Wiz's & <Co>"
APP_XML = "Wiz&apos;s &amp; &lt;Co&gt;"
APP_ID = "org.fixture.wizard"
TEAM = "TEAM123"
DEV_CERT = "Apple Development: Fixture Dev (ABC123)"
PROD_CERT = "Apple Distribution: Fixture Dev (ABC123)"
IOS_METADATA = "\n".join([
    "# the fixture's signing identity",
    "teamid=" + TEAM,
    "appid=" + APP_ID,
    "appname=" + APP,
    "devcert=" + DEV_CERT,
    "prodcert=" + PROD_CERT,
]) + "\n"
CODESIGN_ALLOCATE = "CODESIGN_ALLOCATE="


def info_plist(version, platform_version):
    """Info.plist as the wizard documents it, line by line."""
    s = " " * 8

    def string(key, value, depth=1):
        return [s * depth + "<key>%s</key>" % key, s * depth + "<string>%s</string>" % value]

    def array(key, values, depth=1, tag="string"):
        lines = [s * depth + "<key>%s</key>" % key]
        if not values:
            return lines + [s * depth + "<array/>"]
        return lines + [s * depth + "<array>"] + [s * (depth + 1) + "<%s>%s</%s>" % (tag, v, tag) for v in values] + \
            [s * depth + "</array>"]

    def icons(key, files):
        return [s + "<key>%s</key>" % key, s + "<dict>", s * 2 + "<key>CFBundlePrimaryIcon</key>", s * 2 + "<dict>"] + \
            array("CFBundleIconFiles", files, 3) + string("CFBundleIconName", "AppIcon", 3) + \
            [s * 2 + "</dict>", s + "</dict>"]

    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
             '<plist version="1.0">', "<dict>"]
    lines += string("BuildMachineOSBuild", "20D91") + string("CFBundleDevelopmentRegion", "en")
    lines += string("CFBundleDisplayName", APP_XML) + string("CFBundleExecutable", APP_XML)
    lines += array("CFBundleIconFiles", ["AppIcon60x60"])
    lines += icons("CFBundleIcons", ["AppIcon60x60"])
    lines += icons("CFBundleIcons~ipad", ["AppIcon60x60", "AppIcon76x76", "AppIcon83.5x83.5"])
    lines += string("CFBundleIdentifier", APP_ID) + string("CFBundleInfoDictionaryVersion", version)
    lines += string("CFBundleName", APP_XML) + string("CFBundlePackageType", "APPL")
    lines += string("CFBundleShortVersionString", version) + string("CFBundleSignature", "????")
    lines += array("CFBundleSupportedPlatforms", ["iPhoneOS"]) + string("CFBundleVersion", version)
    lines += string("DTCompiler", "com.apple.compilers.llvm.clang.1_0") + string("DTPlatformBuild", "18D46")
    lines += string("DTPlatformName", "iphoneos") + string("DTPlatformVersion", platform_version)
    lines += string("DTSDKBuild", "18D46") + string("DTSDKName", "iphoneos14.4") + string("DTXcode", "0124")
    lines += string("DTXcodeBuild", "12D4e") + string("MinimumOSVersion", "11.0")
    lines += array("UIAppFonts", []) + array("UIBackgroundModes", [])
    lines += array("UIDeviceFamily", ["1", "2"], tag="integer")
    lines += string("UILaunchStoryboardName", "SimpleSplash") + array("UIRequiredDeviceCapabilities", ["arm64"])
    lines += [s + "<key>UIRequiresFullScreen</key>", s + "<true/>"]
    lines += string("UIStatusBarStyle", "UIStatusBarStyleDefault")
    lines += array("UISupportedInterfaceOrientations", ["UIInterfaceOrientationLandscapeRight"])
    return "\n".join(lines + ["</dict>", "</plist>"])


def entitlements(production):
    s = " " * 8
    extra = "beta-reports-active" if production else "get-task-allow"
    return "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
        '<plist version="1.0">', s + "<dict>",
        s * 2 + "<key>application-identifier</key>", s * 2 + "<string>%s.%s</string>" % (TEAM, APP_ID),
        s * 2 + "<key>%s</key>" % extra, s * 2 + "<true/>",
        s + "</dict>", "</plist>"])


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class IOSWizard(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        self.prepare()

    def prepare(self):
        """The game, its signing identity, the engine's application shell,
        the profiles and Transporter in the current installation."""
        root = self.inst.root
        self.game = self.inst.add_game("wizards")
        self.write(os.path.join(self.game, "metadata", "ios_metadata.txt"), IOS_METADATA)
        # The engine's iOS application shell, with a template Info.plist the
        # wizard's own must replace.
        shell = os.path.join(root, "tarnwick-ios.app")
        self.write(os.path.join(shell, "Runtime"), "#!/bin/sh\necho runtime\n")
        self.write(os.path.join(shell, "Info.plist"), "<plist>the shell's template</plist>\n")
        self.write(os.path.join(shell, "Assets.xcassets", "AppIcon.appiconset", "Contents.json"), "{}\n")
        self.write(os.path.join(shell, "SimpleSplash.storyboardc", "Info.plist"), "splash\n")
        self.write(os.path.join(root, "profiles", "development.mobileprovision"), "development profile\n")
        self.write(os.path.join(root, "profiles", "distribution.mobileprovision"), "distribution profile\n")
        self.write(os.path.join(self.game, "app", "server_ip_address.txt"), "192.0.2.1\n")
        self.transporter = os.path.join(root, "_apps", "Transporter.app")
        os.makedirs(os.path.join(self.transporter, "Contents"))
        self.inst.extra_env["TARNWICK_TOOL_TRANSPORTER"] = self.transporter
        self.tmp = os.path.join(root, "tmp", "ios")
        self.bundle = os.path.join(self.tmp, APP + ".app")
        self.payload = os.path.join(self.tmp, "ipa_root", "Payload", APP + ".app")
        self.ipa = os.path.join(self.tmp, APP + ".ipa")

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def run_ios(self, env, without=(), statuses=None, args=()):
        fakes = wizard_fakes.Fakes(self.inst, without=without, statuses=statuses)
        result = self.inst.run([self.game, "--scenario", "ios", "--env", env] + list(args), timeout=90)
        self.assertExit(result, 0)
        prompts, shown, values = wizard_fakes.results(result)
        return result, fakes, prompts, shown, values

    def expected_commands(self, production, certificate):
        """What the fakes see, in order, for a full run."""
        entitlements = os.path.join(self.tmp, "Entitlements.plist")
        allocate = "CODESIGN_ALLOCATE=" + self.inst.extra_env["TARNWICK_TOOL_CODESIGN_ALLOCATE"]
        lines = [] if production else [["idevice_id", "-l"]]
        lines += [
            ["plutil", "-convert", "binary1", entitlements],
            ["plutil", "-convert", "xml1", entitlements],
            ["actool", "--output-format", "human-readable-text", "--notices", "--warnings", "--platform", "iphoneos",
             "--minimum-deployment-target", "10.3", "--target-device", "iphone", "--target-device", "ipad",
             "--app-icon", "AppIcon", "--output-partial-info-plist", os.path.join(self.bundle, "AssetCatalog-Info.plist"),
             "--compress-pngs", "--compile", self.bundle, os.path.join(self.bundle, "Assets.xcassets")],
            ["plutil", "-convert", "binary1", os.path.join(self.bundle, "Info.plist")],
        ]
        for target in (self.payload, os.path.join(self.payload, APP)):
            lines += [["xattr", "-cr", target],
                      ["codesign", "-f", "-s", certificate, "--entitlements", entitlements, target, allocate]]
        if not production:
            lines.append(["ideviceinstaller", "-i", self.ipa])
        return lines

    def check_bundle(self, bundle, production, hotload_address=None):
        """The bundle's files: the shell with the renamed executable, the
        game's folders, the wizard's plist, the profile and the markers."""
        game_files = set()
        for folder in ("app", "sounds", "sprites", "metadata"):
            game_files |= {os.path.join(folder, f) for f in files_below(os.path.join(self.game, folder))}
        if production:
            game_files.discard(os.path.join("app", "server_ip_address.txt"))
        expected = game_files | {
            APP, "Info.plist", "Assets.car", "embedded.mobileprovision",
            os.path.join("Assets.xcassets", "AppIcon.appiconset", "Contents.json"),
            os.path.join("SimpleSplash.storyboardc", "Info.plist"),
            os.path.join("metadata", "TARNWICK_PRODUCTION_BUILD"),
        }
        if hotload_address:
            expected.add(os.path.join("metadata", "TARNWICK_REMOTE_HOTLOAD"))
        self.assertEqual(files_below(bundle), expected)
        self.assertEqual(self.read(os.path.join(bundle, "Info.plist")), self.read(os.path.join(self.tmp, "Info.txt")))
        self.assertEqual(self.read(os.path.join(bundle, "embedded.mobileprovision")),
                         "distribution profile\n" if production else "development profile\n")
        # The engine switches production on only for a marker that holds something.
        self.assertGreater(os.path.getsize(os.path.join(bundle, "metadata", "TARNWICK_PRODUCTION_BUILD")), 0)
        if hotload_address:
            self.assertEqual(self.read(os.path.join(bundle, "metadata", "TARNWICK_REMOTE_HOTLOAD")), hotload_address)
        return expected

    def check_ipa(self, bundle_files):
        with zipfile.ZipFile(self.ipa) as ipa:
            names = {n for n in ipa.namelist() if not n.endswith("/")}
            self.assertEqual(names, {"Payload/%s.app/%s" % (APP, f) for f in bundle_files})
            self.assertEqual(ipa.read("Payload/%s.app/Info.plist" % APP).decode(),
                             self.read(os.path.join(self.tmp, "Info.txt")))

    def test_dev_build_is_installed(self):
        result, fakes, prompts, shown, values = self.run_ios("dev")
        self.assertEqual((prompts, shown), ([], []), result.describe())
        self.assertEqual(fakes.lines(), self.expected_commands(False, DEV_CERT))
        self.assertEqual(self.read(os.path.join(self.tmp, "Info.txt")), info_plist("1.0", "11.0"))
        self.assertEqual(self.read(os.path.join(self.tmp, "Entitlements.txt")), entitlements(False))
        self.assertEqual(self.read(os.path.join(self.tmp, "Entitlements.plist")), entitlements(False))
        self.check_ipa(self.check_bundle(self.bundle, False))
        self.assertEqual(self.read(os.path.join(self.tmp, "do_zip.sh")),
                         "cd '%s' && 'zip' -q -r archive.zip Payload\n" % os.path.join(self.tmp, "ipa_root"))
        log = result.log_text()
        self.assertIn("I will be using device with UUID " + wizard_fakes.DEVICE_UUID, log)
        self.assertIn("Check your device!!", log)
        self.assertIn("* INFO: Running step ~:deploy~ complete.", log)
        # The game's own file stays in a development build.
        self.assertTrue(os.path.exists(os.path.join(self.game, "app", "server_ip_address.txt")))

    def test_hotload_build_names_this_machine(self):
        result, fakes, prompts, shown, values = self.run_ios("hotload")
        if values["address"] == "nil":
            self.skipTest("this machine has no network address")
        self.assertEqual((prompts, shown), ([], []), result.describe())
        self.assertEqual(fakes.lines(), self.expected_commands(False, DEV_CERT))
        # A real default version, never a placeholder.
        self.assertEqual(values["version"], '"1.0"')
        self.assertEqual(self.read(os.path.join(self.tmp, "Info.txt")), info_plist("1.0", "11.0"))
        self.check_ipa(self.check_bundle(self.bundle, False, hotload_address=values["address"].strip('"')))

    def test_prod_build_is_readied_for_transporter(self):
        # The signing tool named by its cvar instead of the environment.
        codesign = os.path.join(self.inst.root, "_fakebin", "codesign")
        result, fakes, prompts, shown, values = self.run_ios("prod", args=["--set", "tools.codesign", codesign])
        self.assertEqual((prompts, shown), ([], []), result.describe())
        # The opener runs detached: its lines may land after the engine quit.
        lines = fakes.wait_for(lambda ls: len([l for l in ls if l[0] == "xdg-open"]) == 2)
        commands = [line for line in lines if line[0] != "xdg-open"]
        self.assertEqual(commands, self.expected_commands(True, PROD_CERT))
        self.assertEqual(sorted(line for line in lines if line[0] == "xdg-open"),
                         sorted([["xdg-open", self.transporter], ["xdg-open", self.tmp + "/"]]))
        # The version comes from the game's metadata (ios_metadata.txt has none).
        self.assertEqual(self.read(os.path.join(self.tmp, "Info.txt")), info_plist("0.3", "14.4"))
        self.assertEqual(self.read(os.path.join(self.tmp, "Entitlements.txt")), entitlements(True))
        artifacts = os.path.join(self.tmp, "intermediary_artifacts")
        self.assertEqual(sorted(os.listdir(artifacts)), sorted([APP + ".app", "do_zip.sh", "Entitlements.plist", "ipa_root"]))
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         sorted([APP + ".ipa", "Info.txt", "Entitlements.txt", "intermediary_artifacts"]))
        self.check_ipa(self.check_bundle(os.path.join(artifacts, APP + ".app"), True))
        self.assertFalse(os.path.exists(os.path.join(self.game, "app", "server_ip_address.txt")))
        self.assertNotIn("ideviceinstaller", [line[0] for line in lines])

    def test_failures_show_instructions_and_the_retry_prompt(self):
        cases = [
            # (name, env, tools left out, fake statuses, what the console shows first, must not be logged)
            ("failing signer", "dev", (), {"codesign": 1}, "* ERROR: This command failed (exit status 1):",
             "Running step ~:create_ipa~"),
            ("failing install", "dev", (), {"ideviceinstaller": 2}, "* ERROR: This command failed (exit status 2):",
             "Check your device!!"),
            ("failing device list", "dev", (), {"idevice_id": 1}, "* ERROR: This command failed (exit status 1):",
             "Running step ~:check_for_dev_profile~"),
            ("no Xcode", "dev", ("xcodebuild",), {}, "* You need Xcode to use $wizards.ios.start.",
             "Running step ~:check_for_brew~"),
            ("no brew", "prod", ("brew",), {}, "* You need to install Brew.", "Running step ~:check_for_certs~"),
            ("no libimobiledevice", "hotload", ("idevice_id",), {},
             "* It doesn't look like you have the libimobiledevice iOS protocol library installed.",
             "Running step ~:check_for_dev_profile~"),
        ]
        for name, env, without, statuses, first, absent in cases:
            with self.subTest(name):
                self.inst = self.installation()
                self.prepare()
                result, fakes, prompts, shown, _ = self.run_ios(env, without=without, statuses=statuses)
                self.assertEqual(prompts, ["$wizards.ios.start env: :" + env], result.describe())
                self.assertTrue(shown and shown[0] == first, shown)
                log = result.log_text()
                self.assertIn("=" * 80, log)
                self.assertNotIn(absent, log)
                if statuses:
                    failed = list(statuses)[0]
                    self.assertIn(failed + " failed on purpose", "\n".join(shown))
                    # The failed command line follows as code.
                    self.assertTrue(shown[1].startswith("~") and failed in shown[1], shown)

    def test_instructions(self):
        xcode = ["* You need Xcode to use $wizards.ios.start.",
                 "** 1. Go to https://developer.apple.com and register.",
                 "** 2. Download Xcode 11.3+ from https://developer.apple.com/download/more/.",
                 "   NOTE: DO NOT install Xcode from the App Store. Use the link above.",
                 "** 3. After installing. Open up Xcode to accept the EULA."]
        metadata = ["* mygame/metadata/ios_metadata.txt needs to be filled out.",
                    "You need to update metadata/ios_metadata.txt with a valid teamid, appname, appid, devcert, "
                    "and prodcert.",
                    "Instructions for where the values should come from are within metadata/ios_metadata.txt."]
        environment = ["* $wizards.ios.start needs to be provided an environment option.",
                       "** For a development with remote hotloading enabled, build type: $wizards.ios.start env: :hotload",
                       "** For a development build type: $wizards.ios.start env: :dev",
                       "** For production builds type: $wizards.ios.start env: :prod"]
        cases = [
            # (name, env, prepare the installation, tools left out, shown, prompt)
            ("no environment", "none", None, (), environment, "$wizards.ios.start env: :"),
            ("no Xcode", "dev", None, ("xcodebuild",), xcode, "$wizards.ios.start env: :dev"),
            ("no ios metadata", "dev", "no_metadata", (), metadata, "$wizards.ios.start env: :dev"),
            ("no profile", "prod", "no_profile", (), None, "$wizards.ios.start env: :prod"),
            ("no Transporter", "prod", "no_transporter", (), [
                "* To upload your app, Download Transporter from the App Store "
                "https://apps.apple.com/app/transporter/id1450874784."], "$wizards.ios.start env: :prod"),
            ("unsafe app name", "dev", "bad_name", (), [
                '* The appname "../x" in metadata/ios_metadata.txt can\'t name the app.',
                "Use a name without /, \\ or control characters, other than . and .."], "$wizards.ios.start env: :dev"),
        ]
        for name, env, change, without, shown_expected, prompt in cases:
            with self.subTest(name):
                self.inst = self.installation()
                self.prepare()
                ios_metadata = os.path.join(self.game, "metadata", "ios_metadata.txt")
                if change == "no_metadata":
                    os.unlink(ios_metadata)
                elif change == "no_profile":
                    os.unlink(os.path.join(self.inst.root, "profiles", "distribution.mobileprovision"))
                elif change == "no_transporter":
                    os.rmdir(os.path.join(self.transporter, "Contents"))
                elif change == "bad_name":
                    self.write(ios_metadata, IOS_METADATA.replace("appname=" + APP, "appname=../x"))
                result, fakes, prompts, shown, _ = self.run_ios(env, without=without)
                self.assertEqual(prompts, [prompt], result.describe())
                log = result.log_text()
                if change == "no_profile":
                    self.assertEqual(shown[0], "* I didn't find a mobile provision.")
                    self.assertIn("** 6. Download the mobile provision and save it to "
                                  "'profiles/distribution.mobileprovision'.", shown)
                    self.assertEqual(self.read(os.path.join(self.inst.root, "profiles", "README.txt")),
                                     "Download the mobile provisioning profile and place it here with the name "
                                     "distribution.mobileprovision\n")
                    opened = fakes.wait_for(lambda ls: ["xdg-open", os.path.join(self.inst.root, "profiles")] in ls)
                    self.assertIn(["xdg-open", os.path.join(self.inst.root, "profiles")], opened)
                else:
                    self.assertEqual(shown, shown_expected)
                if change == "no_metadata":
                    template = self.read(ios_metadata).split("\n")
                    self.assertEqual([line for line in template if not line.startswith("#")],
                                     ["teamid=", "appid=", "appname=", "devcert=", "prodcert="])
                if name == "no Xcode":
                    self.assertIn("* ERROR: png xcode.png not found.", log)
                if change == "bad_name":
                    self.assertFalse(os.path.exists(os.path.join(self.inst.root, "tmp", "x.app")))
                if change == "no_transporter":
                    self.assertNotIn("Running step ~:print_publish_help~ complete.", log)
                    self.assertFalse(os.path.exists(os.path.join(self.tmp, "intermediary_artifacts")))
                else:
                    self.assertNotIn("Running step ~:stage_app~", log)


if __name__ == "__main__":
    harness.main()
