/*
 * Drives cmdline_read with literal argument vectors and checks its return value, the directory and
 * production outputs, the cvars it changes and the warnings it logs. A Registry has to exist
 * before read is called, because its constructor starts the log and registers the cvars that the
 * switches and --set write to. Tests that loop over a table build a new Registry for each row, so
 * every row starts from the registered defaults. Where warnings matter, the log is drained before
 * the read, so that what is taken afterwards belongs to that read alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cmdline.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "cvar_test_support.h"
#include "log_test_support.h"
#include "render/render_context.h"

namespace {

// Compared as whole strings with the SDL error text, so any change of wording in cmdline_read has
// to be made here as well.
const char *const kEvalError =
    "The game directory must be provided as the first argument to ./tarnwick if you want to use --eval.";
const char *const kTestError =
    "The game directory must be provided as the first argument to ./tarnwick if you want to use --test.";

// The cvars that exist when start-up reads the command line: the render
// context's and the game metadata's, registered as start-up does.
struct Registry {
    // References rather than copies: they bind before the constructor body registers anything, yet
    // reading reg.vsync after a read gives the value the command line left behind.
    const Sint32 &fullscreen = renderer_fullscreen;
    const Sint32 &headless = renderer_start_headless;
    const Sint32 &vsync = renderer_vsync;
    Registry()
    {
        log_init();
        register_renderer_cvars();
        register_metadata_cvars();
    }
    ~Registry()
    {
        // Undoes start-up in reverse order. Without it, a row that sets renderer.vsync to false
        // would affect the rows after it.
        cvar_quit();
        log_quit();
    }
};

// What one call left behind. The error is copied into a string because SDL's own buffer changes
// with the next error or clear, while game_dir stays a borrowed pointer.
struct Result {
    int ok;
    const char *game_dir;
    int production;
    std::string error;
};

// Runs cmdline_read on the arguments and gathers its outputs. The argv vector dies on return, but
// game_dir remains usable because it points at one of the caller's strings and not into the
// vector's storage.
Result read(std::vector<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args) {
        // The cast only fits the parameter type. The strings are literals, so cmdline_read must
        // not write through argv.
        argv.push_back((char *)a);
    }
    // Ends the array as main's argv ends, but is not counted: {"tarnwick", "g"} gives a count of 2
    // with argv[2] being NULL.
    argv.push_back(NULL);
    // Start values that no row expects: a row wanting NULL and 0 passes only if cmdline_read
    // really wrote both outputs.
    Result r{0, "unset", -1, ""};
    // SDL keeps its last error until it is cleared, so without this a message from an earlier row
    // could be taken for this one's.
    SDL_ClearError();
    r.ok = cmdline_read((int)args.size(), argv.data(), &r.game_dir, &r.production);
    r.error = SDL_GetError();
    return r;
}

} // namespace

TEST(Cmdline, ArgumentVectors)
{
    // Rows with ok 0 compare only ok and error, so their other columns are fillers; rows with ok 1
    // leave error unchecked. The vsync column is 1 by default and 0 only where a row sets it. In
    // the last row --set takes "--fullscreen" as a name and "g" as its value, so --test finds no
    // directory and the read fails.
    const struct {
        std::vector<const char *> args;
        int ok;
        const char *game_dir;  // NULL: none
        int production, fullscreen, headless, vsync;
        const char *error;
    } cases[] = {
        {{"tarnwick"}, 1, NULL, 0, 0, 0, 1, ""},
        {{"tarnwick", "mygame"}, 1, "mygame", 0, 0, 0, 1, ""},
        {{"tarnwick", "mygame", "--fullscreen", "--set", "renderer.vsync", "false"}, 1, "mygame", 0, 1, 0, 0, ""},
        {{"tarnwick", "g", "--fullscreen", "-windowed"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "--windowed", "---fullscreen", "g"}, 1, "g", 0, 1, 0, 1, ""},
        {{"tarnwick", "g", "--FULLSCREEN"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "g", "--no-tick"}, 1, "g", 0, 0, 1, 1, ""},
        {{"tarnwick", "g", "--test"}, 1, "g", 0, 0, 1, 1, ""},
        {{"tarnwick", "g", "--eval", "code.rb"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "--test", "g"}, 0, NULL, 0, 0, 0, 1, kTestError},
        {{"tarnwick", "--eval", "g"}, 0, NULL, 0, 0, 0, 1, kEvalError},
        {{"tarnwick", "-eval"}, 0, NULL, 0, 0, 0, 1, kEvalError},
        {{"tarnwick", "--no-tick", "test"}, 1, "test", 0, 0, 1, 1, ""},
        {{"tarnwick", "g", "--production"}, 1, "g", 1, 0, 0, 1, ""},
        {{"tarnwick", "production"}, 1, "production", 0, 0, 0, 1, ""},
        // A runtime option's value is a bare argument: the game directory
        // must come first.
        {{"tarnwick", "--speed", "2", "g"}, 1, "2", 0, 0, 0, 1, ""},
        {{"tarnwick", "g", "--speed", "2"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "g", "h"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "-psn_0_12345", "g"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "-", "g"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "g", "--set"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "g", "--set", "renderer.vsync"}, 1, "g", 0, 0, 0, 1, ""},
        {{"tarnwick", "--set", "renderer.vsync", "false", "g"}, 1, "g", 0, 0, 0, 0, ""},
        // Both arguments after set are consumed, whatever they are.
        {{"tarnwick", "--set", "renderer.fullscreen", "true", "--windowed"}, 1, NULL, 0, 0, 0, 1, ""},
        {{"tarnwick", "--set", "renderer.fullscreen", "g"}, 1, NULL, 0, 0, 0, 1, ""},
        {{"tarnwick", "--set", "--fullscreen", "g", "--test"}, 0, NULL, 0, 0, 0, 1, kTestError},
    };
    for (const auto &c : cases) {
        std::string label;
        for (const char *a : c.args) {
            label += std::string(a) + " ";
        }
        // Declared inside the loop and before the read, so the defaults are fresh and the cvars
        // are still registered when the checks below look at them.
        Registry reg;
        const Result r = read(c.args);
        EXPECT_EQ(r.ok, c.ok) << label;
        if (c.ok) {
            if (c.game_dir) {
                // A failed ASSERT leaves the whole test function, so later rows do not run; a
                // failed EXPECT lets the loop go on.
                ASSERT_NE(r.game_dir, nullptr) << label;
                EXPECT_STREQ(r.game_dir, c.game_dir) << label;
            } else {
                EXPECT_EQ(r.game_dir, nullptr) << label;
            }
            EXPECT_EQ(r.production, c.production) << label;
            EXPECT_EQ(reg.fullscreen, c.fullscreen) << label;
            EXPECT_EQ(reg.headless, c.headless) << label;
            EXPECT_EQ(reg.vsync, c.vsync) << label;
        } else {
            EXPECT_EQ(r.error, c.error) << label;
        }
    }
}

TEST(Cmdline, GameDirectoryPointsIntoArgv)
{
    Registry reg;
    // A buffer of the test's own, so that its address can be told from that of any other string
    // with the same text.
    std::string dir = "/games/mine";
    std::vector<char *> argv = {(char *)"tarnwick", &dir[0], NULL};
    const char *game_dir = NULL;
    int production = -1;
    ASSERT_EQ(cmdline_read(2, argv.data(), &game_dir, &production), 1);
    // Compares addresses, not text: the result is argv[1] itself and not a copy, so callers must
    // keep argv's strings alive while they use the directory.
    EXPECT_EQ(game_dir, argv[1]);
}

TEST(Cmdline, LockedMetadataIsRefused)
{
    Registry reg;
    // Drops what start-up logged, leaving only entries from the read below.
    testsupport::take_log_entries();
    const Result r = read({"tarnwick", "g", "--set", "game_metadata.gameid", "x"});
    // A refused set does not fail the command line: the read still succeeds and the locked value
    // keeps its default.
    EXPECT_EQ(r.ok, 1);
    EXPECT_STREQ(g_game_metadata.gameid, "hello-SDL");
    bool refused = false;
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        // Accumulates over all entries, so the refusal may stand anywhere among other messages.
        refused |= e.text == "Refusing to set locked cvar 'game_metadata.gameid' to 'x'";
    }
    EXPECT_TRUE(refused);
}

TEST(Cmdline, SetTakesNameValueAndNameEqualsValue)
{
    // Each row names the one cvar to inspect and its expected text after the read. The name ends
    // at the first '=': "t.path=/opt/a=b/zip" gives the name t.path and the value "/opt/a=b/zip".
    // The row with "=5" inspects a cvar it never names, expecting the default of 64.
    const struct {
        const char *name;
        std::vector<const char *> args;
        const char *cvar;
        const char *value;
        const char *game_dir; // NULL: none
    } cases[] = {
        {"a uint as NAME=VALUE", {"tarnwick", "g", "--set", "renderer.glyph_cache_mb=7"}, "renderer.glyph_cache_mb",
         "7", "g"},
        {"a bool as NAME=VALUE", {"tarnwick", "g", "--set", "renderer.vsync=false"}, "renderer.vsync", "false", "g"},
        {"a string as NAME=VALUE, '=' kept in the value", {"tarnwick", "g", "--set", "t.path=/opt/a=b/zip"}, "t.path",
         "/opt/a=b/zip", "g"},
        {"an empty value", {"tarnwick", "g", "--set", "t.path="}, "t.path", "", "g"},
        {"NAME VALUE as before", {"tarnwick", "g", "--set", "renderer.glyph_cache_mb", "9"},
         "renderer.glyph_cache_mb", "9", "g"},
        {"NAME VALUE for a string", {"tarnwick", "g", "--set", "t.path", "/usr/bin/zip"}, "t.path", "/usr/bin/zip",
         "g"},
        {"NAME=VALUE is one argument: the next is read on its own",
         {"tarnwick", "--set", "renderer.vsync=false", "g"}, "renderer.vsync", "false", "g"},
        {"the later set wins across the forms",
         {"tarnwick", "g", "--set", "renderer.glyph_cache_mb", "9", "--set", "renderer.glyph_cache_mb=11"},
         "renderer.glyph_cache_mb", "11", "g"},
        {"no name before '=': nothing set, one argument taken",
         {"tarnwick", "--set", "=5", "g"}, "renderer.glyph_cache_mb", "64", "g"},
    };
    for (const auto &c : cases) {
        char *path = NULL;  // outlives the registry, which clears it
        Registry reg;
        // The default "unset" differs from the values the rows expect, so even the empty value has
        // to be written for its row to pass.
        ASSERT_EQ(cvar_register_string("t.path", "a string", &path, "unset"), 1);
        const Result r = read(c.args);
        EXPECT_EQ(r.ok, 1) << c.name;
        EXPECT_EQ(testsupport::cvar_value_text(c.cvar), c.value) << c.name;
        if (c.game_dir) {
            ASSERT_NE(r.game_dir, nullptr) << c.name;
            EXPECT_STREQ(r.game_dir, c.game_dir) << c.name;
        } else {
            EXPECT_EQ(r.game_dir, nullptr) << c.name;
        }
    }
}

namespace {

// The warnings logged since the last call.
std::vector<testsupport::LogEntry> warnings()
{
    std::vector<testsupport::LogEntry> out;
    // Taking empties the log, so entries of other levels are discarded here and cannot be looked
    // at afterwards.
    for (const testsupport::LogEntry &e : testsupport::take_log_entries()) {
        if (e.level == LOG_LEVEL_WARN) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace

TEST(Cmdline, UnknownNamesAreReportedOnceTheEngineIsUp)
{
    // Neither misspelt nor unknown names are warned about during the read, since a cvar may still
    // be registered later; the report call further down speaks for those that were not.
    Registry reg;
    testsupport::take_log_entries();
    const Result r = read({"tarnwick", "g", "--set", "renderer.glyph_cach_mb=7", "--set", "nosuch.name", "3",
                           "--set", "renderer.vsync=false", "--set", "=5"});
    EXPECT_EQ(r.ok, 1);
    const auto at_read = warnings();
    // Has to be an ASSERT, because the next check indexes the first entry.
    ASSERT_EQ(at_read.size(), 1u) << "only the set without a name is told at once";
    EXPECT_EQ(at_read[0].text, "command line: '--set =5' names no cvar, ignored");

    cvar_report_unregistered();
    // In command line order. The vsync set is absent because its cvar is registered, and "=5"
    // because it was already told during the read.
    const char *expected[] = {
        "command line: unknown cvar 'renderer.glyph_cach_mb', value '7' unused until a cvar of that name is registered",
        "command line: unknown cvar 'nosuch.name', value '3' unused until a cvar of that name is registered",
    };
    const auto reported = warnings();
    ASSERT_EQ(reported.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(reported[i].text, expected[i]);
        EXPECT_EQ(reported[i].subsystem, "Engine");
    }
    cvar_report_unregistered();
    EXPECT_TRUE(warnings().empty()) << "told once";
    // The value still waits for its registration.
    Uint32 late = 0;
    // The default passed here is 1, so reading 3 shows that the value from the command line was
    // kept through both reports and applied on registration.
    ASSERT_EQ(cvar_register_uint("nosuch.name", "registered late", &late, 1), 1);
    EXPECT_EQ(late, 3u);
}

TEST(Cmdline, UnregisteredNamesWaitForTheirRegistration)
{
    Registry reg;
    // Registry does not register log.level, so both values wait and the later one replaces the
    // earlier. No check of "spam" takes place at this point.
    const Result r = read({"tarnwick", "g", "--set", "log.level", "debug", "--set", "log.level=spam"});
    EXPECT_EQ(r.ok, 1);
    cvar_set("log.filename", "");
    cvar_set("log.stdout", "false");
    ASSERT_EQ(log_ready(), 1);
    // cvar_get returns an untyped pointer to the cvar's storage, which for a string cvar is a char
    // pointer, hence the cast and the extra dereference.
    EXPECT_STREQ(*(char **)cvar_get("log.level", NULL, NULL), "spam");
}

TEST(Cmdline, SetWithoutAValueOrWithNoWholeValueIsTold)
{
    // A malformed value still replaces the default: "7x" keeps its leading digits and gives 7, and
    // "lots" has none and gives 0, not 64. In the "yes" row both sets end in false, so only the
    // warning shows that the first was malformed.
    const struct {
        std::vector<const char *> args;
        const char *cvar;
        const char *value;
        std::vector<std::string> told;
    } cases[] = {
        {{"tarnwick", "g", "--set"}, "renderer.vsync", "true", {"command line: '--set' at the end names no cvar, ignored"}},
        {{"tarnwick", "g", "--set", "renderer.vsync"}, "renderer.vsync", "true",
         {"command line: '--set renderer.vsync' gives no value, ignored"}},
        {{"tarnwick", "g", "--set", "renderer.glyph_cache_mb", "7x"}, "renderer.glyph_cache_mb", "7",
         {"command line: invalid value '7x' for uint cvar 'renderer.glyph_cache_mb', taking '7'"}},
        {{"tarnwick", "g", "--set", "renderer.glyph_cache_mb=lots"}, "renderer.glyph_cache_mb", "0",
         {"command line: invalid value 'lots' for uint cvar 'renderer.glyph_cache_mb', taking '0'"}},
        {{"tarnwick", "g", "--set", "renderer.vsync", "yes", "--set", "renderer.vsync=false"}, "renderer.vsync", "false",
         {"command line: invalid value 'yes' for bool cvar 'renderer.vsync', taking 'false'"}},
        {{"tarnwick", "g", "--set", "renderer.vsync", "false", "--set", "renderer.glyph_cache_mb=9"},
         "renderer.glyph_cache_mb", "9", {}},
    };
    for (const auto &c : cases) {
        std::string label;
        for (const char *a : c.args) {
            label += std::string(a) + " ";
        }
        Registry reg;
        testsupport::take_log_entries();
        const Result r = read(c.args);
        EXPECT_EQ(r.ok, 1) << label;
        EXPECT_EQ(testsupport::cvar_value_text(c.cvar), c.value) << label;
        std::vector<std::string> told;
        for (const testsupport::LogEntry &e : warnings()) {
            EXPECT_EQ(e.subsystem, "Engine") << label;
            told.push_back(e.text);
        }
        // Compares the full list in order, so an extra warning fails the row too, and an empty
        // list demands silence.
        EXPECT_EQ(told, c.told) << label;
    }
}
