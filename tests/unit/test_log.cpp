/*
 * Tests the engine log through its whole life: entries are held from log_init, filtered and given
 * a file by log_ready, and closed off by log_quit. Queued entries are inspected by taking them off
 * the queue, while the written form is checked by handing entries to log_publish and reading the
 * file or a captured descriptor back. Settings come from cvars that must be set before log_ready,
 * since some of them are locked from then on. The later fixture moves the log directory to a tiny
 * tmpfs to see what happens to lines the disk refuses.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build_info.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "full_disk_support.h"
#include "log_test_support.h"
#include "test_support.h"

namespace {

using testsupport::LogEntry;
using testsupport::take_log_entries;

// Drops level and subsystem, so that a whole batch can be compared in one expectation, order
// included.
std::vector<std::string> texts(const std::vector<LogEntry> &entries)
{
    std::vector<std::string> out;
    for (const LogEntry &e : entries) {
        out.push_back(e.text);
    }
    return out;
}

bool has_text(const std::vector<LogEntry> &entries, const std::string &text)
{
    for (const LogEntry &e : entries) {
        if (e.text == text) {
            return true;
        }
    }
    return false;
}

// A final newline adds no empty last element, so "a\n" gives one line, while "a\n\nb" gives three.
// Text after the last newline is kept as a line of its own.
std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) {
            nl = s.size();
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Standard output (or another descriptor) redirected into a file for the
// lifetime of the object.
class StdoutCapture {
public:
    // Flushing first sends text that is already buffered to the old target instead of into the
    // capture. The descriptor is saved with dup so that finish() can put it back, and the file's
    // own descriptor can be closed because fd_ now refers to the same open file.
    explicit StdoutCapture(const std::string &path, int fd = STDOUT_FILENO) : path_(path), fd_(fd)
    {
        fflush(stdout);
        fflush(stderr);
        saved_ = dup(fd_);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd_);
        close(file);
    }
    // Restores the descriptor once, with saved_ == -1 marking that it is done, and returns
    // everything in the file. The flush has to come before dup2, or buffered output would land on
    // the restored descriptor. A second call, such as the destructor's, only reads the file again.
    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            fflush(stderr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        FILE *f = fopen(path_.c_str(), "rb");
        std::string out;
        char buf[4096];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0) {
            out.append(buf, n);
        }
        if (f) {
            fclose(f);
        }
        return out;
    }
    ~StdoutCapture() { finish(); }

private:
    std::string path_;
    int fd_;
    int saved_ = -1;
};

// A real write directory with "logs/" in it, as start-up leaves it, and a
// log holding its entries.
class Log : public ::testing::Test {
protected:
    // As a fixture member it outlives TearDown, so the closing log_quit still has its directory.
    testsupport::PhysfsDir dir;

    void SetUp() override
    {
        PHYSFS_mkdir("logs");
        ASSERT_EQ(log_init(), 1);
    }
    // Tests may already have shut down either part, so both calls have to cope with being
    // repeated. The registry goes first, which means log_quit here runs without its cvars. The
    // terminal override is reset because it would otherwise carry over into the next test.
    void TearDown() override
    {
        cvar_quit();
        log_quit();
        log_set_stdout_tty_override(-1);
    }
    // Ready with a log file and nothing on standard output.
    void ready(const char *level = "debug", const char *filename = "unit.log")
    {
        // Level and file name must be set before log_ready, which locks them; log.stdout stays
        // changeable afterwards. A failed assertion here leaves only this helper, and the test
        // body goes on.
        cvar_set("log.level", level);
        cvar_set("log.filename", filename);
        cvar_set("log.stdout", "false");
        ASSERT_EQ(log_ready(), 1);
    }
};

} // namespace

TEST_F(Log, BannerOpensTheLog)
{
    const auto entries = take_log_entries();
    ASSERT_GE(entries.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(entries[i].level, (Uint32)LOG_LEVEL_UNFILTERED);
        EXPECT_EQ(entries[i].subsystem, "Engine");
    }
    int y, mo, d, h, mi, s;
    char tail;
    // The trailing %c catches anything after the seconds: a result of 6 means all six numbers
    // matched and the text ended there, while extra characters would make it 7.
    EXPECT_EQ(sscanf(entries[0].text.c_str(), "Log started at %d/%d/%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail), 6)
        << entries[0].text;
    EXPECT_EQ(entries[1].text, std::string("This copy of the engine is git hash ") + TARNWICK_GIT_HASH + ", built on " +
                                   TARNWICK_BUILD_DATE + ", at " + TARNWICK_BUILD_TIME);
    EXPECT_EQ(entries[2].text, "Platform: Linux");
}

TEST_F(Log, LineFormsFollowTheSwitches)
{
    ready();
    // Entries taken here are never published, so the banner stays out of the file and the line
    // count below is exact.
    take_log_entries();
    // Times are milliseconds cut down to whole seconds and padded to at least six digits: 12500
    // gives 000012, 59999 gives 000059, and 4294967295 gives the seven digits 4294967. The unknown
    // level 7 gets '?', the same character as debug.
    const struct {
        const char *level_char, *timing, *subsystem;
        log_entry entry;
        const char *line;
    } cases[] = {
        {"true", "true", "true", {LOG_LEVEL_INFO, 12500, "Engine", "text", NULL}, "- 000012 [Engine] text"},
        {"false", "false", "false", {LOG_LEVEL_INFO, 12500, "Engine", "text", NULL}, "text"},
        {"true", "false", "false", {LOG_LEVEL_ERROR, 0, "Engine", "broke", NULL}, "! broke"},
        {"false", "true", "false", {LOG_LEVEL_DEBUG, 1234567, "Engine", "t", NULL}, "001234 t"},
        {"false", "false", "true", {LOG_LEVEL_WARN, 0, "Render", "t", NULL}, "[Render] t"},
        {"true", "true", "true", {LOG_LEVEL_SPAM, 999, "A", "s", NULL}, ". 000000 [A] s"},
        {"true", "true", "true", {LOG_LEVEL_DEBUG, 1000, "A", "d", NULL}, "? 000001 [A] d"},
        {"true", "true", "true", {LOG_LEVEL_WARN, 59999, "A", "w", NULL}, "# 000059 [A] w"},
        {"true", "true", "true", {LOG_LEVEL_UNFILTERED, 0, "A", "u", NULL}, "* 000000 [A] u"},
        {"true", "true", "true", {7, 0, "A", "odd level", NULL}, "? 000000 [A] odd level"},
        {"true", "true", "true", {LOG_LEVEL_INFO, 4294967295u, "A", "late", NULL}, "- 4294967 [A] late"},
        {"true", "true", "true", {LOG_LEVEL_INFO, 0, "A", "", NULL}, "- 000000 [A] "},
    };
    // The three switches are read when an entry is published, so each case can change them with
    // the log already running. The entry is copied because log_publish takes a pointer to a
    // non-const one.
    for (const auto &c : cases) {
        cvar_set("log.level_char", c.level_char);
        cvar_set("log.timing", c.timing);
        cvar_set("log.subsystem", c.subsystem);
        log_entry e = c.entry;
        log_publish(&e);
    }
    take_log_entries();
    // With all three switches off, the line that log_quit adds is the bare text expected at the
    // end of the file.
    cvar_set("log.level_char", "false");
    cvar_set("log.timing", "false");
    cvar_set("log.subsystem", "false");
    log_quit();
    const auto lines = split_lines(dir.read("logs/unit.log"));
    // One line per case plus the closing line.
    ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]) + 1);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(lines[i], cases[i].line);
    }
    EXPECT_EQ(lines.back(), "Logging shutting down");
}

TEST_F(Log, MissingSubsystemAndText)
{
    twk_log_write(NULL, LOG_LEVEL_INFO, NULL);
    log_info(NULL, "%s", "no subsystem");
    twk_log_write("Engine", LOG_LEVEL_NOTHING, "never an entry");
    const auto entries = take_log_entries();
    // Three banner entries come first, so the two written here are at indexes 3 and 4. The call
    // with LOG_LEVEL_NOTHING adds none.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[3].subsystem, "???");
    EXPECT_EQ(entries[3].text, "(null)");
    EXPECT_EQ(entries[4].subsystem, "???");
    EXPECT_EQ(entries[4].text, "no subsystem");
}

TEST_F(Log, LevelFiltersHeldEntriesWhenReady)
{
    // Removes the banner, whose unfiltered entries would pass any threshold but "nothing" and
    // spoil the exact list below.
    take_log_entries();
    log_spam("Engine", "held spam");
    log_debug("Engine", "held debug");
    log_info("Engine", "held info");
    log_warn("Engine", "held warn");
    log_error("Engine", "held error");
    // Until this point every level is held, since the threshold is not yet known. log_ready then
    // removes the held entries below it, and later calls are filtered as they arrive.
    ready("warn");
    log_debug("Engine", "later debug");
    log_info("Engine", "later info");
    log_warn("Engine", "later warn");
    twk_log_write("Game", LOG_LEVEL_INFO, "later info from Ruby");
    log_unfiltered("Engine", "later unfiltered");
    EXPECT_EQ(texts(take_log_entries()),
              (std::vector<std::string>{"held warn", "held error", "later warn", "later unfiltered"}));
}

TEST_F(Log, NothingKeepsNothing)
{
    log_error("Engine", "held error");
    ready("nothing");
    log_error("Engine", "later error");
    log_unfiltered("Engine", "later unfiltered");
    // Even unfiltered entries are dropped at this level, including the banner held since log_init.
    EXPECT_TRUE(take_log_entries().empty());
}

TEST_F(Log, UnknownLevelNameFallsBackWithAnError)
{
    // Level names are case-sensitive: "Warn" is not "warn", so the development default of debug
    // applies.
    ready("Warn");
    const auto entries = take_log_entries();
    bool found = false;
    for (const LogEntry &e : entries) {
        if (e.text == "Cvar log.level value 'Warn' is unknown. Defaulting to 'debug'.") {
            found = true;
            EXPECT_EQ(e.level, (Uint32)LOG_LEVEL_ERROR);
            EXPECT_EQ(e.subsystem, "Engine");
        }
    }
    EXPECT_TRUE(found);
    log_debug("Engine", "debug passes");
    log_spam("Engine", "spam does not");
    EXPECT_EQ(texts(take_log_entries()), (std::vector<std::string>{"debug passes"}));
}

TEST_F(Log, ProductionDefaults)
{
    ASSERT_EQ(register_metadata_cvars(), 1);
    // The deployment flag is locked once registered and has to be unlocked before it can be
    // changed. It moves the fallback level from debug to info and turns standard output off by
    // default.
    cvar_unlock("game_metadata.deployment");
    cvar_set("game_metadata.deployment", "true");
    cvar_set("log.level", "bogus");
    ASSERT_EQ(log_ready(), 1);
    const auto entries = take_log_entries();
    EXPECT_TRUE(has_text(entries, "Cvar log.level value 'bogus' is unknown. Defaulting to 'info'."));
    EXPECT_EQ(*(Sint32 *)cvar_get("log.stdout", NULL, NULL), 0);
    log_debug("Engine", "dropped in production");
    log_info("Engine", "kept");
    EXPECT_EQ(texts(take_log_entries()), (std::vector<std::string>{"kept"}));
}

TEST_F(Log, DevelopmentDefaults)
{
    ASSERT_EQ(register_metadata_cvars(), 1);
    // Pretends that standard output is no terminal, so the expected colour default does not depend
    // on where the tests run.
    log_set_stdout_tty_override(0);
    ASSERT_EQ(log_ready(), 1);
    // A NULL text marks a boolean row, whose storage is read as Sint32 and compared with flag; the
    // other rows are read as char pointers. Only the three string settings are locked after
    // log_ready.
    const struct {
        const char *name;
        Uint32 type;
        const char *text;
        Sint32 flag;
        int locked;
    } expect[] = {
        {"log.filename", CVAR_TYPE_STRING, "hello-SDL.log", 0, 1},
        {"log.level", CVAR_TYPE_STRING, "debug", 0, 1},
        {"log.filter_subsystems", CVAR_TYPE_STRING, "", 0, 1},
        {"log.stdout", CVAR_TYPE_BOOL, NULL, 1, 0},
        {"log.timing", CVAR_TYPE_BOOL, NULL, 1, 0},
        {"log.level_char", CVAR_TYPE_BOOL, NULL, 1, 0},
        {"log.subsystem", CVAR_TYPE_BOOL, NULL, 1, 0},
        {"log.stdout_color", CVAR_TYPE_BOOL, NULL, 0, 0},
    };
    for (const auto &e : expect) {
        Uint32 type = 0;
        void *storage = cvar_get(e.name, &type, NULL);
        ASSERT_NE(storage, nullptr) << e.name;
        EXPECT_EQ(type, e.type) << e.name;
        if (e.text) {
            EXPECT_STREQ(*(char **)storage, e.text) << e.name;
        } else {
            EXPECT_EQ(*(Sint32 *)storage, e.flag) << e.name;
        }
        EXPECT_EQ(cvar_islocked(e.name), e.locked) << e.name;
    }
    EXPECT_EQ(cvar_set("log.level", "spam"), 0);
    {
        // log.stdout is on by default here, so the closing line would otherwise appear in the test
        // runner's own output.
        StdoutCapture quiet(dir.sub("stdout.txt"));
        log_quit();
        EXPECT_NE(quiet.finish().find("[Engine] Logging shutting down\n"), std::string::npos);
    }
    // The default name comes from the game id, inside "logs/".
    EXPECT_NE(dir.read("logs/hello-SDL.log").find("Logging shutting down"), std::string::npos);
    cvar_quit();

    // A terminal turns colour on by default.
    ASSERT_EQ(log_init(), 1);
    log_set_stdout_tty_override(1);
    cvar_set("log.stdout", "false");
    ASSERT_EQ(log_ready(), 1);
    EXPECT_EQ(*(Sint32 *)cvar_get("log.stdout_color", NULL, NULL), 1);
}

TEST_F(Log, FilteredSubsystemsIgnoreCaseAndBlanks)
{
    log_info("render", "held render");
    log_info("Engine", "held engine");
    // The list is split at commas, blanks around a name are trimmed, and empty or repeated items
    // do no harm. Names match whole and without regard to case, so "RENDER" is filtered while
    // "Ren" and "HTTPServer" pass.
    cvar_set("log.filter_subsystems", " Render , ,HTTP,render,");
    ready();
    log_info("RENDER", "later render");
    log_info("http", "later http");
    log_info("HTTPServer", "later server");
    log_info("Ren", "later prefix");
    const auto got = texts(take_log_entries());
    // Entries before these three are the banner and whatever log_ready added. The banner alone
    // guarantees that there are three to step back over.
    const std::vector<std::string> tail(got.end() - 3, got.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"held engine", "later server", "later prefix"}));
    for (const std::string &t : got) {
        EXPECT_EQ(t.find("render"), std::string::npos) << t;
        EXPECT_EQ(t.find("http"), std::string::npos) << t;
    }
}

TEST_F(Log, LimitedCallSiteStopsAfterThirty)
{
    ready("info");
    take_log_entries();
    int site = 0;
    for (int i = 1; i <= 31; i++) {
        log_limited(&site, "Render", LOG_LEVEL_WARN, "repeat %d", i);
    }
    // The counter stops at 30 instead of growing with each call. The queue holds 31 entries:
    // thirty repeats and one notice that carries the level and subsystem of the call site.
    EXPECT_EQ(site, 30);
    const auto entries = take_log_entries();
    ASSERT_EQ(entries.size(), 31u);
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(entries[i].text, "repeat " + std::to_string(i + 1));
    }
    EXPECT_EQ(entries[30].text, "(Too many logs entries like this, not logging it again.)");
    EXPECT_EQ(entries[30].level, (Uint32)LOG_LEVEL_WARN);
    EXPECT_EQ(entries[30].subsystem, "Render");

    // Calls below the threshold still count.
    int quiet = 0;
    for (int i = 0; i < 40; i++) {
        log_limited(&quiet, "Render", LOG_LEVEL_DEBUG, "quiet %d", i);
    }
    EXPECT_EQ(quiet, 30);
    EXPECT_TRUE(take_log_entries().empty());
}

TEST_F(Log, FileNamesAndOpenFailure)
{
    // The log does not create directories: this one has to exist, and "nowhere" below is left out
    // to make the open fail.
    PHYSFS_mkdir("custom");
    cvar_set("log.filename", "custom/named.log");
    ready("debug", "custom/named.log");
    log_info("Engine", "into custom");
    log_quit();
    EXPECT_NE(dir.read("custom/named.log").find("into custom"), std::string::npos);
    cvar_quit();

    ASSERT_EQ(log_init(), 1);
    // log_ready still returns 1 when the file cannot be opened, as the assertion inside ready()
    // requires.
    ready("debug", "nowhere/x.log");
    const auto entries = take_log_entries();
    bool failed = false;
    for (const LogEntry &e : entries) {
        // The reason between the parentheses comes from the file layer, so only the text around it
        // is checked.
        if (e.text.rfind("Failed to open logfile 'nowhere/x.log' (", 0) == 0 && e.text.back() == ')') {
            failed = true;
            EXPECT_EQ(e.level, (Uint32)LOG_LEVEL_ERROR);
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(has_text(entries, "Continuing on without log file, hoping this log info is going elsewhere, too."));
}

TEST_F(Log, StandardOutputEscapesControlCharactersButTheFileKeepsThem)
{
    log_set_stdout_tty_override(0);
    ready();
    cvar_set("log.stdout", "true");
    take_log_entries();
    // Covers each kind of byte: escape, carriage return, DEL and the two-byte control U+009B must
    // appear as \xNN, while tab, newline and the printable é pass through unchanged.
    const std::string raw = "a\x1b[31mred\rb\tc\x7f\xc2\x9bz \xc3\xa9\n!";
    log_entry e = {LOG_LEVEL_INFO, 2000, "Engine", raw.c_str(), NULL};
    StdoutCapture cap(dir.sub("stdout.txt"));
    log_publish(&e);
    cvar_set("log.stdout_color", "true");
    log_publish(&e);
    // An unknown level has no colour, so this line comes out plain although colour is switched on
    // by now.
    log_entry odd = {9, 0, "Engine", "plain", NULL};
    log_publish(&odd);
    const std::string out = cap.finish();
    cvar_set("log.stdout", "false");
    const std::string shown = "- 000002 [Engine] a\\x1B[31mred\\x0Db\tc\\x7F\\xC2\\x9Bz \xc3\xa9\n!";
    EXPECT_EQ(out, shown + "\n" + "\x1b[97m" + shown + "\x1b[m\n" + "? 000000 [Engine] plain\n");
    log_quit();
    // The prefix "- 000002 [Engine] " is 18 bytes and the final newline one more, which makes 19
    // beyond the raw text.
    EXPECT_EQ(dir.read("logs/unit.log").substr(0, raw.size() + 19), "- 000002 [Engine] " + raw + "\n");
}

// Run by the test below in a child process, with standard output on a
// terminal (under script) or on a pipe.
TEST(LogTtyHelper, Emit)
{
    // Without the variable an ordinary run of the whole suite skips this test, which only makes
    // sense with its output captured by the parent.
    if (!getenv("TARNWICK_LOG_TTY_HELPER")) {
        GTEST_SKIP() << "only run as a child of ColourOnlyOnATerminal";
    }
    ASSERT_EQ(log_init(), 1);
    cvar_set("log.filename", "");
    ASSERT_EQ(log_ready(), 1);
    take_log_entries();
    log_warn("Engine", "tty probe");
    log_quit();
    cvar_quit();
}

// Gives the command's standard output, or an empty string if it could not be started. The exit
// status is not passed on, so callers must look for the text they expect.
static std::string run_capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

TEST(LogTty, ColourOnlyOnATerminal)
{
    if (access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    char self[4096];
    // readlink does not terminate the string, hence the byte held back for the '\0' below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The path is in single quotes because the whole command is later put inside double quotes for
    // script.
    const std::string child = std::string("TARNWICK_LOG_TTY_HELPER=1 '") + self + "' --gtest_filter=LogTtyHelper.Emit";
    const std::string coloured = "\x1b[93m# ";

    const std::string piped = run_capture(child);
    ASSERT_NE(piped.find("tty probe"), std::string::npos) << piped;
    EXPECT_EQ(piped.find(coloured), std::string::npos) << "colour on a pipe";

    // script runs the command on a pseudo-terminal, so the child sees a terminal although this
    // process reads from a pipe.
    const std::string on_tty = run_capture("/usr/bin/script -qec \"" + child + "\" /dev/null");
    const size_t at = on_tty.find(coloured);
    ASSERT_NE(at, std::string::npos) << on_tty;
    // Searching on from the colour code shows that the reset belongs to the same output and
    // follows the text directly.
    const size_t probe = on_tty.find("[Engine] tty probe\x1b[m", at);
    EXPECT_NE(probe, std::string::npos) << on_tty;
}

TEST_F(Log, QuitAfterRegistryShutdownReadsNoFreedSettings)
{
    ready();
    cvar_set("log.timing", "false");
    // The log must go on with its own copy of the settings: the line below still lacks its time,
    // as set just before the registry went away.
    cvar_quit();
    log_info("Engine", "after the registry");
    log_quit();
    const std::string text = dir.read("logs/unit.log");
    EXPECT_NE(text.find("- [Engine] after the registry\n"), std::string::npos) << text;
    log_info("Engine", "after quit");
    EXPECT_EQ(log_get_entries(), nullptr);
}

TEST_F(Log, EmergencyQuitWritesWhatWasHeld)
{
    log_info("Engine", "held before the failure");
    cvar_set("log.filename", "emergency.log");
    cvar_set("log.stdout", "false");
    // Stands in for log_ready as well as log_quit: it opens the file named by the cvar, writes the
    // held entries and adds the closing line.
    log_emergency_quit();
    const std::string text = dir.read("logs/emergency.log");
    EXPECT_NE(text.find("held before the failure"), std::string::npos) << text;
    EXPECT_NE(text.find("Logging shutting down"), std::string::npos) << text;
    // Inactive now: both calls do nothing.
    log_emergency_quit();
    log_quit();
}

TEST(LogInactive, CallsBeforeInitAreHarmless)
{
    // These calls need a log that is not initialised, which the other fixtures ensure by shutting
    // it down in TearDown.
    log_emergency_quit();
    log_info("Engine", "ignored");
    int site = 0;
    log_limited(&site, "Engine", LOG_LEVEL_INFO, "ignored");
    EXPECT_EQ(log_get_entries(), nullptr);
    EXPECT_EQ(log_ready(), 0);
    log_quit();
}

// The game id names the log file; one that is no simple identifier cannot
// reach outside "logs/" nor leave the game without a log.
TEST_F(Log, GameIdIsCheckedBeforeItNamesTheLogFile)
{
    // Longer than the 64 characters that the warning quotes before it cuts the id off with "...".
    const std::string long_id(70, 'x');
    const struct {
        std::string gameid;
        const char *file;
        std::string warning;  // empty: none
    } cases[] = {
        {"my-game_2.0", "my-game_2.0.log", ""},
        {"../evil", "game.log", "Game ID '../evil' is not"},
        {"", "game.log", "Game ID '' is not"},
        {".hidden", "game.log", "Game ID '.hidden' is not"},
        {"a/b", "game.log", "Game ID 'a/b' is not"},
        {"a\nb", "game.log", "Game ID 'a?b' is not"},
        {long_id, "game.log", "Game ID '" + std::string(64, 'x') + "...' is not"},
    };
    // The file name is derived inside log_ready, so each case needs a full cycle. SetUp started
    // the first one, and the end of each round starts the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gameid);
        ASSERT_EQ(register_metadata_cvars(), 1);
        cvar_unlock("game_metadata.gameid");
        ASSERT_EQ(cvar_set("game_metadata.gameid", c.gameid.c_str()), 1);
        cvar_lock("game_metadata.gameid");
        cvar_set("log.stdout", "false");
        ASSERT_EQ(log_ready(), 1);
        EXPECT_STREQ(*(char **)cvar_get("log.filename", NULL, NULL), c.file);
        const auto entries = take_log_entries();
        const LogEntry *warning = nullptr;
        for (const LogEntry &e : entries) {
            if (e.text.rfind("Game ID '", 0) == 0) {
                warning = &e;
            }
        }
        if (c.warning.empty()) {
            EXPECT_EQ(warning, nullptr);
        } else {
            ASSERT_NE(warning, nullptr);
            EXPECT_EQ(warning->level, (Uint32)LOG_LEVEL_WARN);
            EXPECT_EQ(warning->text, c.warning + " a simple identifier (letters, digits, '.', '_' and '-'); the log is "
                                                 "written to logs/game.log instead.");
        }
        log_info("Engine", "into the file");
        log_quit();
        EXPECT_NE(dir.read(std::string("logs/") + c.file).find("into the file"), std::string::npos);
        // Most cases share game.log; a file left behind could satisfy the check of a later case.
        PHYSFS_delete((std::string("logs/") + c.file).c_str());
        cvar_quit();
        ASSERT_EQ(log_init(), 1);
    }
}

namespace {

// Publishes count entries "<tag> <i> " padded with dots to width bytes.
void publish_numbered(const std::string &tag, int from, int count, size_t width)
{
    for (int i = from; i < from + count; i++) {
        std::string text = tag + " " + std::to_string(i) + " ";
        // resize would also cut the text, so width must leave room for the tag, the number and the
        // blanks.
        text.resize(width, '.');
        log_entry e = {LOG_LEVEL_INFO, 0, "A", text.c_str(), NULL};
        log_publish(&e);
    }
}

// The numbers of the "<tag> <i> ..." lines of a log file, in file order;
// any other line of that tag that is not whole fails the test.
std::vector<int> numbered_lines(const std::string &text, const std::string &tag, size_t width)
{
    std::vector<int> out;
    const std::string prefix = "- 000000 [A] " + tag + " ";
    for (const std::string &line : split_lines(text)) {
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        // The prefix before the tag is 13 bytes, so a whole line is 13 + width: with tag "first"
        // and width 300, 19 - 5 - 1 + 300 = 313.
        EXPECT_EQ(line.size(), prefix.size() - tag.size() - 1 + width) << "a broken line: " << line;
        out.push_back(atoi(line.c_str() + prefix.size()));
    }
    return out;
}

// Half-open: from is included and to is not, so equal bounds give an empty list.
std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; i++) {
        out.push_back(i);
    }
    return out;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

// Does what a running engine would do with the queue: log_get_entries hands the list over, and it
// must be freed after publishing. The full-disk tests call this before filling the disk so that
// the banner is already in the file.
void publish_pending()
{
    log_entry *list = log_get_entries();
    log_publish(list);
    log_free_entries(list);
}

} // namespace

// The log directory on a small tmpfs that the test fills up.
class LogFullDisk : public Log {
protected:
    testsupport::SmallDisk disk{64 * 1024};

    void SetUp() override
    {
        ASSERT_EQ(disk.error(), "") << "a full disk needs a private tmpfs mount (root or user namespaces)";
        // Must come before Log::SetUp, which creates "logs" in the current write directory. The
        // inherited dir stays off the small disk, so captured output still has room.
        ASSERT_NE(PHYSFS_setWriteDir(disk.path().c_str()), 0);
        Log::SetUp();
    }
    std::string file() { return disk.read("logs/unit.log"); }
};

TEST_F(LogFullDisk, RefusedLinesAreHeldSaidOnceAndWrittenWholeOnceThereIsRoom)
{
    ready();
    publish_pending();
    disk.fill();
    const std::string failure = "Failed to write log file 'logs/unit.log'";
    StdoutCapture err(dir.sub("stderr.txt"), STDERR_FILENO);
    // The file's last page takes a few of these, and most of the one that
    // fills it: that one is cut off again.
    publish_numbered("first", 0, 40, 300);
    const std::string during = file();
    ASSERT_FALSE(during.empty());
    // Ending in a newline shows that the line which only partly fitted was removed again.
    EXPECT_EQ(during.back(), '\n');
    const std::vector<int> written = numbered_lines(during, "first", 300);
    EXPECT_LT(written.size(), 40u);
    EXPECT_EQ(written, range(0, (int)written.size()));

    // Said once: on standard error, and as an error entry the console shows.
    auto entries = take_log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, (Uint32)LOG_LEVEL_ERROR);
    EXPECT_EQ(entries[0].text, failure + "! Its lines are kept in memory (up to 10 MiB) and written when it can take "
                                          "them again. (no space available for writing)");
    // Publishes the error entry as the engine would, which queues it for the file between the two
    // batches. The order checks below rely on that.
    log_entry again = {entries[0].level, 0, "Engine", entries[0].text.c_str(), NULL};
    log_publish(&again);
    publish_numbered("second", 0, 40, 300);
    EXPECT_TRUE(take_log_entries().empty());
    // While older lines are waiting, newer ones may not overtake them, so the file stays exactly
    // as it was.
    EXPECT_EQ(file(), during);

    // With room again, the next write brings everything, in order.
    disk.free_all();
    // Nothing retries by itself here; this one write brings out the backlog. About 81 lines of 314
    // bytes, some 25 KB, fit easily on the 64 KiB disk.
    publish_numbered("third", 0, 1, 300);
    const std::string after = file();
    EXPECT_EQ(numbered_lines(after, "first", 300), range(0, 40));
    EXPECT_EQ(numbered_lines(after, "second", 300), range(0, 40));
    EXPECT_EQ(numbered_lines(after, "third", 300), range(0, 1));
    EXPECT_EQ(count_of(after, failure), 1u);
    EXPECT_LT(after.find("first 39 "), after.find(failure));
    EXPECT_LT(after.find(failure), after.find("second 0 "));
    entries = take_log_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Log file 'logs/unit.log' is written again; no lines were lost.");

    // A later failure is said again.
    disk.fill();
    publish_numbered("fourth", 0, 40, 300);
    // One message for each of the two failures, however many lines were refused in between.
    EXPECT_EQ(count_of(err.finish(), failure), 2u);
    log_quit();
}

TEST_F(LogFullDisk, HeldLinesStopAtTheCapAndTheLossIsCounted)
{
    ready();
    publish_pending();
    disk.fill();
    StdoutCapture err(dir.sub("stderr.txt"), STDERR_FILENO);
    // 12 MiB of lines: the oldest 2 MiB or so do not fit.
    const int count = 12 * 1024;
    // Each line gains 13 bytes of prefix and a newline, so this width makes it exactly 1024 bytes,
    // and 12288 lines make 12 MiB.
    publish_numbered("line", 0, count, 1024 - 14);
    // Takes the failure entry away, so that only the recovery entry is left to be found at the
    // end.
    take_log_entries();
    const std::vector<int> early = numbered_lines(file(), "line", 1024 - 14);
    disk.free_all();
    // The tmpfs is far smaller than what is held: grow it.
    ASSERT_EQ(mount(NULL, disk.path().c_str(), NULL, MS_REMOUNT, "size=16m"), 0) << strerror(errno);
    publish_numbered("last", 0, 1, 100);
    std::vector<int> kept = numbered_lines(file(), "line", 1024 - 14);
    // What the file took at first, then the newest lines that fitted in
    // memory, whole and in order.
    ASSERT_GT(kept.size(), early.size());
    ASSERT_EQ(std::vector<int>(kept.begin(), kept.begin() + (long)early.size()), early);
    const std::vector<int> held(kept.begin() + (long)early.size(), kept.end());
    // The lines kept in memory must be the newest, without a gap up to the last one.
    EXPECT_EQ(held, range(count - (int)held.size(), count));
    // 10 MiB hold at most 10240 lines of 1024 bytes; the lower bound leaves room for 16 fewer.
    EXPECT_GE(held.size(), 10u * 1024u - 16u);
    EXPECT_LE(held.size(), 10u * 1024u);
    const auto entries = take_log_entries();
    ASSERT_EQ(entries.size(), 1u);
    // Lost lines are those missing from the file: if 4 were written at first and 10240 held, 12288
    // - 10244 = 2044 would be reported.
    EXPECT_EQ(entries[0].text, "Log file 'logs/unit.log' is written again; " +
                                   std::to_string(count - (int)kept.size()) +
                                   " older lines did not fit in memory and are lost.");
    err.finish();
    log_quit();
}

TEST_F(LogFullDisk, QuitWithLinesStillRefusedSaysHowManyAreLost)
{
    ready();
    publish_pending();
    disk.fill();
    StdoutCapture err(dir.sub("stderr.txt"), STDERR_FILENO);
    publish_numbered("line", 0, 30, 300);
    // log_quit also writes entries still in the queue, so the failure entry is removed to keep it
    // out of the count of lost lines.
    take_log_entries();
    const std::string before = file();
    log_quit();
    const std::string said = err.finish();
    const size_t kept = numbered_lines(before, "line", 300).size();
    // The held lines and the closing line are lost.
    EXPECT_NE(said.find(std::to_string(30 - kept + 1) +
                        " lines of the engine log could not be written to 'logs/unit.log' and are lost."),
              std::string::npos)
        << said;
    EXPECT_EQ(file(), before);
}
