"""Recording fakes of the programs the publishing wizards run, for the
wizard tests. Each fake is a small shell script first on PATH (or named by
the tool table's environment variable where the real tool has a fixed
path): it appends one line to a log, its name and every argument separated
by tabs, and exits with the status in FAKE_STATUS_<NAME> (0 when unset).
zip, cp, mv, rm, mkdir, chmod, touch, echo and ls stay the real ones."""
import os
import time

DEVICE_UUID = "00008030-001A2B3C4D5E6F70"

# fake name -> the tool table's variable that points at it (None: found on PATH)
TOOLS = {
    "xcodebuild": None,
    "brew": None,
    "idevice_id": None,
    "ideviceinstaller": None,
    "xattr": None,
    "xdg-open": None,
    "plutil": "TARNWICK_TOOL_PLUTIL",
    "codesign": "TARNWICK_TOOL_CODESIGN",
    "codesign_allocate": "TARNWICK_TOOL_CODESIGN_ALLOCATE",
    "actool": "TARNWICK_TOOL_ACTOOL",
}

# What some fakes do besides logging.
EXTRA = {
    "idevice_id": '[ "$1" = "-l" ] && echo %s' % DEVICE_UUID,
    # The compiled catalogue lands in the bundle, as the real compiler's does.
    "actool": 'prev=""; for a in "$@"; do [ "$prev" = "--compile" ] && : > "$a/Assets.car"; prev="$a"; done',
    "tarnwick-publish": 'echo "packaged the game into builds/ from $(pwd)"',
}


def status_variable(name):
    return "FAKE_STATUS_" + "".join(c.upper() if c.isalnum() else "_" for c in name)


def fake_script(name, log):
    return "\n".join([
        "#!/bin/sh",
        "{ printf '%%s' %s; for a in \"$@\"; do printf '\\t%%s' \"$a\"; done" % name,
        "  [ -n \"${CODESIGN_ALLOCATE:-}\" ] && printf '\\tCODESIGN_ALLOCATE=%s' \"$CODESIGN_ALLOCATE\"",
        "  printf '\\n'; } >> '%s'" % log,
        EXTRA.get(name, ":"),
        "status=${%s:-0}" % status_variable(name),
        "[ \"$status\" = 0 ] || echo \"%s failed on purpose\" >&2" % name,
        "exit \"$status\"",
        "",
    ])


class Fakes:
    """The fakes of one installation: fakes.bin first on PATH, the log at
    fakes.log, inst.extra_env set up. without leaves tools out."""

    def __init__(self, inst, without=(), statuses=None):
        self.inst = inst
        self.bin = os.path.join(inst.root, "_fakebin")
        self.log = os.path.join(inst.root, "_fake_tools.log")
        os.makedirs(self.bin)
        open(self.log, "w").close()
        for name, variable in TOOLS.items():
            if name in without:
                continue
            path = self.write_fake(os.path.join(self.bin, name), name)
            if variable:
                inst.extra_env[variable] = path
        inst.extra_env["PATH"] = self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        for name, status in (statuses or {}).items():
            inst.extra_env[status_variable(name)] = str(status)

    def write_fake(self, path, name):
        with open(path, "w") as f:
            f.write(fake_script(name, self.log))
        os.chmod(path, 0o755)
        return path

    def lines(self):
        """The logged command lines, each a list: the program, then its arguments."""
        with open(self.log) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def wait_for(self, predicate, timeout=30):
        """Polls the log (detached programs such as the opener log late)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.lines()
            if predicate(lines):
                return lines
            time.sleep(0.05)
        return self.lines()


def results(result):
    """The fixture's wizard_results.txt: (prompts, shown items, {key: value})."""
    prompts, shown, values = [], [], {}
    for line in result.read("wizard_results.txt").split("\n"):
        if line.startswith("prompt: "):
            prompts.append(line[len("prompt: "):])
        elif line.startswith("shown: "):
            shown.append(line[len("shown: "):])
        elif ": " in line:
            key, value = line.split(": ", 1)
            values[key] = value
    return prompts, shown, values
