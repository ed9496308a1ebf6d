/*
 * Exercises the cvar registry through its calls: cvars are registered with a type and a default,
 * set as text, locked, looked up and loaded from settings files, and the tests compare the stored
 * values and the exact log messages. The Cvar fixture starts the log before a test, then empties
 * the registry and stops the log after it, so no cvar, pending value or callback leaks into the
 * next test. Reading the log also drains it, so tests often drain it just before the step they
 * check. Text set under an unknown name waits until that name is registered and is then used
 * instead of the default, so in many tests the order of setting and registering is the point.
 */
#include <gtest/gtest.h>

#include <float.h>

#include <string>
#include <vector>

#include "host/cvar.h"
#include "host/log.h"
#include "cvar_test_support.h"
#include "log_test_support.h"
#include "test_support.h"

namespace {

using testsupport::LogEntry;
using testsupport::take_log_entries;

// Compares whole messages, so a wrong value, line number or quote makes the count 0. The tests
// mostly expect 1, which also catches a message that was logged twice.
int count_text(const std::vector<LogEntry> &entries, const std::string &text)
{
    int n = 0;
    for (const LogEntry &e : entries) {
        n += e.text == text;
    }
    return n;
}

// Returns a pointer into the caller's vector, or null if nothing matches. The vector has to be a
// named variable that outlives the pointer; the result of take_log_entries() passed directly would
// be gone at the end of the statement.
const LogEntry *find_text(const std::vector<LogEntry> &entries, const std::string &text)
{
    for (const LogEntry &e : entries) {
        if (e.text == text) {
            return &e;
        }
    }
    return nullptr;
}

// Every test starts with an empty registry and a log holding its entries.
class Cvar : public ::testing::Test {
protected:
    // The storage of the tests' string cvars: cvar_quit in TearDown frees
    // what they hold and clears them, so they outlive the test's body.
    char *s = NULL, *a = NULL, *b = NULL, *str = NULL, *literal = NULL;

    void SetUp() override { ASSERT_EQ(log_init(), 1); }
    void TearDown() override
    {
        // The registry is emptied while the log is still running. Tests that call cvar_quit
        // themselves get a second call here, on a registry that is already empty.
        cvar_quit();
        log_quit();
    }
    // Makes the log ready with spam lines kept, nothing written anywhere.
    void ready_with_spam()
    {
        // The three settings are given before log_ready, so they are in place when the log becomes
        // ready.
        cvar_set("log.level", "spam");
        cvar_set("log.filename", "");
        cvar_set("log.stdout", "false");
        ASSERT_EQ(log_ready(), 1);
        // Drops the messages these steps produced, so the test starts from an empty log.
        take_log_entries();
    }
};

} // namespace

// Covers the plain conversion that cvar_set applies to text with no named source. Odd text is
// accepted and gives some value. Negative text for a uint is the case that is refused, and it has
// its own test.
TEST_F(Cvar, TextConversionsByType)
{
    Sint32 b = -1, i = -1;
    Uint32 u = 1;
    float f = -1.0f;
    ASSERT_EQ(cvar_register_bool("t.bool", "b", &b, 0), 1);
    ASSERT_EQ(cvar_register_int("t.int", "i", &i, 0), 1);
    ASSERT_EQ(cvar_register_uint("t.uint", "u", &u, 0), 1);
    ASSERT_EQ(cvar_register_float("t.float", "f", &f, 0.0f), 1);
    ASSERT_EQ(cvar_register_string("t.string", "s", &s, "start"), 1);

    // A bool is true for "true" in the capitalisations tried here or for a leading number that is
    // not zero, so "12abc" is true while "yes" and "abc" are false. 4294967296 is 2^32, whose low
    // 32 bits are all zero, so cutting it to 32 bits would wrongly give false.
    const struct {
        const char *text;
        Sint32 expect;
    } bools[] = {
        {"Yes", 0}, {"2", 1},  {"TRUE", 1},  {"True", 1}, {"true", 1},  {"false", 0},      {"0", 0},
        {"", 0},    {"42", 1}, {"-1", 1},    {"12abc", 1}, {"abc", 0},  {"4294967296", 1}, {"yes", 0},
    };
    for (const auto &c : bools) {
        EXPECT_EQ(cvar_set("t.bool", c.text), 1);
        EXPECT_EQ(b, c.expect) << "bool from '" << c.text << "'";
    }

    // Reading stops at the first character that does not fit: "12abc" is 12, and "0x10" is 0
    // because it stops at the x. Numbers out of range go to the nearest limit instead of wrapping,
    // so 4294967296 gives 2147483647, not 0.
    const struct {
        const char *text;
        Sint32 expect;
    } ints[] = {
        {"12abc", 12},       {"", 0},  {"-7", -7}, {" 5", 5}, {"abc", 0}, {"0x10", 0},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-2147483648", SDL_MIN_SINT32},
        {"-2147483649", SDL_MIN_SINT32}, {"4294967296", 2147483647},
    };
    for (const auto &c : ints) {
        EXPECT_EQ(cvar_set("t.int", c.text), 1);
        EXPECT_EQ(i, c.expect) << "int from '" << c.text << "'";
    }

    // The upper limit is 4294967295. The last text does not even fit 64 bits and still has to end
    // at that limit. "-0" carries a minus sign but is zero, so it is accepted.
    const struct {
        const char *text;
        Uint32 expect;
    } uints[] = {
        {"7", 7}, {"12abc", 12}, {"", 0}, {"-0", 0}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u},
    };
    for (const auto &c : uints) {
        EXPECT_EQ(cvar_set("t.uint", c.text), 1);
        EXPECT_EQ(u, c.expect) << "uint from '" << c.text << "'";
    }

    // Storage is kept finite: nan becomes 0, while infinity and numbers beyond a float's range
    // become plus or minus FLT_MAX. The other values can be held exactly in binary, so comparing
    // for equality is sound.
    const struct {
        const char *text;
        float expect;
    } floats[] = {
        {"1.5", 1.5f}, {"-0.25", -0.25f}, {"12abc", 12.0f}, {"", 0.0f}, {"nan", 0.0f},
        {"1e39", FLT_MAX}, {"-1e39", -FLT_MAX}, {"inf", FLT_MAX},
    };
    for (const auto &c : floats) {
        EXPECT_EQ(cvar_set("t.float", c.text), 1);
        EXPECT_EQ(f, c.expect) << "float from '" << c.text << "'";
    }

    // Strings are taken as they are, blanks included. Trimming belongs to the settings file
    // reader, as the test for that file shows.
    for (const char *text : {"", "hello world", "  padded  "}) {
        EXPECT_EQ(cvar_set("t.string", text), 1);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, text);
    }
}

// Defaults have to reach the caller's variable at registration, in the type it was registered
// with.
TEST_F(Cvar, TypedDefaultsAndOwnStorage)
{
    Sint32 i = 0, b = 0;
    Uint32 u = 0;
    float f = 0;
    ASSERT_EQ(cvar_register_int("d.int", "i", &i, -5), 1);
    // 4000000000 is above the largest signed 32-bit number, so a default that went through an int
    // would come out wrong.
    ASSERT_EQ(cvar_register_uint("d.uint", "u", &u, 4000000000u), 1);
    // 0.1 has no exact binary form, so equality with 0.1f below means that the default arrived
    // without any loss of precision.
    ASSERT_EQ(cvar_register_float("d.float", "f", &f, 0.1f), 1);
    ASSERT_EQ(cvar_register_bool("d.bool", "b", &b, 1), 1);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(f, 0.1f);
    EXPECT_EQ(b, 1);

    // Without storage the record keeps the value itself.
    ASSERT_EQ(cvar_register("own.string", CVAR_TYPE_STRING, "own", NULL, "kept"), 1);
    ASSERT_EQ(cvar_register("own.float", CVAR_TYPE_FLOAT, "own", NULL, "2.5"), 1);
    Uint32 type = 0;
    const char *desc = NULL;
    // For a string cvar, cvar_get returns the address of the pointer to the text, not the text.
    // That address still serves after a set, as the next lines show, but *sp has to be read again
    // because the text it points to may be another one.
    char **sp = (char **)cvar_get("own.string", &type, &desc);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(type, (Uint32)CVAR_TYPE_STRING);
    EXPECT_STREQ(desc, "own");
    EXPECT_STREQ(*sp, "kept");
    EXPECT_EQ(cvar_set("own.string", "changed"), 1);
    EXPECT_STREQ(*sp, "changed");
    EXPECT_EQ(*(float *)cvar_get("own.float", NULL, NULL), 2.5f);

    // For an unknown name the outputs are reset. Both still held values from the call above, so
    // leaving them alone would pass off an old type and description as an answer.
    EXPECT_EQ(cvar_get("no.such", &type, &desc), nullptr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(desc, nullptr);
}

// Bad arguments give 0 or null and leave nothing behind in the registry.
TEST_F(Cvar, BadArgumentsFail)
{
    Sint32 v = 0;
    EXPECT_EQ(cvar_register(NULL, CVAR_TYPE_INT, "d", &v, "1"), 0);
    EXPECT_EQ(cvar_register("x.y", CVAR_TYPE_INT, "d", &v, NULL), 0);
    // The types run from 1 to 5, so 0 and 6 are the nearest values on either side that must be
    // refused.
    EXPECT_EQ(cvar_register("x.y", 0, "d", &v, "1"), 0);
    EXPECT_EQ(cvar_register("x.y", 6, "d", &v, "1"), 0);
    // None of the failed registrations above may have left a half-made record under this name.
    EXPECT_EQ(cvar_get("x.y", NULL, NULL), nullptr);
    EXPECT_EQ(cvar_set(NULL, "1"), 0);
    EXPECT_EQ(cvar_set("x.y", NULL), 0);
    EXPECT_EQ(cvar_lock("x.y"), 0);
    EXPECT_EQ(cvar_unlock("x.y"), 0);
    EXPECT_EQ(cvar_islocked("x.y"), 0);
}

TEST_F(Cvar, PendingValueAppliedAtRegistration)
{
    ready_with_spam();
    // Setting an unknown name succeeds, since the cvar may be registered later. Of two values
    // given this way the later one wins.
    EXPECT_EQ(cvar_set("later.int", "4"), 1);
    EXPECT_EQ(cvar_set("later.int", "5"), 1);
    Sint32 v = 0;
    // The waiting "5" is used in place of the default 1. From then on a set writes straight to the
    // variable.
    ASSERT_EQ(cvar_register_int("later.int", "comes later", &v, 1), 1);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(cvar_set("later.int", "6"), 1);
    EXPECT_EQ(v, 6);

    const auto entries = take_log_entries();
    EXPECT_EQ(count_text(entries, "Marked unregistered cvar 'later.int' (value '4') as pending."), 1);
    EXPECT_EQ(count_text(entries, "Marked unregistered cvar 'later.int' (value '5') as pending."), 1);
    // The message names which value was used, so the log tells a pending value from a default.
    const LogEntry *reg = find_text(entries, "Registered cvar \"later.int\" (\"comes later\") [pending value: \"5\"]");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->level, (Uint32)LOG_LEVEL_SPAM);
    EXPECT_EQ(reg->subsystem, "Engine");
    EXPECT_EQ(count_text(entries, "Setting cvar 'later.int' to '6'."), 1);

    // The pending value was used up: a second registration takes its default.
    Sint32 w = 0;
    ASSERT_EQ(cvar_register_int("later.int", "again", &w, 9), 1);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(count_text(take_log_entries(), "Registered cvar \"later.int\" (\"again\") [default value: \"9\"]"), 1);
}

// A lock holds against cvar_set until it is lifted, and it can be put back.
TEST_F(Cvar, LockedCvarRefusesSets)
{
    ASSERT_EQ(cvar_register_string("l.str", "locked one", &s, "orig"), 1);
    ASSERT_EQ(cvar_lock("l.str"), 1);
    EXPECT_EQ(cvar_islocked("l.str"), 1);
    take_log_entries();

    // The refusal shows in three ways: a return of 0, the old text left in place, and an error in
    // the log.
    EXPECT_EQ(cvar_set("l.str", "new"), 0);
    EXPECT_STREQ(s, "orig");
    const auto entries = take_log_entries();
    const LogEntry *e = find_text(entries, "Refusing to set locked cvar 'l.str' to 'new'");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, (Uint32)LOG_LEVEL_ERROR);
    EXPECT_EQ(e->subsystem, "Engine");

    ASSERT_EQ(cvar_unlock("l.str"), 1);
    EXPECT_EQ(cvar_islocked("l.str"), 0);
    EXPECT_EQ(cvar_set("l.str", "new"), 1);
    EXPECT_STREQ(s, "new");
    ASSERT_EQ(cvar_lock("l.str"), 1);
    EXPECT_EQ(cvar_set("l.str", "newer"), 0);
    EXPECT_STREQ(s, "new");
}

// Two registrations of one name are both kept. Lookups and sets reach the newer one, and the older
// variable stays at its last value without any notice to its owner.
TEST_F(Cvar, NewerRegistrationShadowsOlder)
{
    Sint32 first = 0, second = 0;
    ASSERT_EQ(cvar_register_int("dup.v", "first", &first, 1), 1);
    ASSERT_EQ(cvar_register_int("dup.v", "second", &second, 2), 1);
    const char *desc = NULL;
    // The returned pointer is the address of the caller's own variable, so comparing addresses
    // tells which record was found.
    EXPECT_EQ(cvar_get("dup.v", NULL, &desc), (void *)&second);
    EXPECT_STREQ(desc, "second");
    EXPECT_EQ(cvar_set("dup.v", "7"), 1);
    EXPECT_EQ(second, 7);
    EXPECT_EQ(first, 1);
}

namespace {
// Keeps copies of the strings, so a recorded call can be read after the callback has returned.
struct Call {
    std::string name, description;
    Uint32 type;
};
// The user pointer is the vector the test passed to cvar_set_register_callback. It must live as
// long as the callback stays set.
void record_call(void *user, const char *name, const char *description, Uint32 type)
{
    ((std::vector<Call> *)user)->push_back({name, description, type});
}
} // namespace

TEST_F(Cvar, CallbackReplaysOldestFirstAndFollowsNewRegistrations)
{
    Sint32 v[10];
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(cvar_register_int(("cb." + std::to_string(i)).c_str(), "n", &v[i], i), 1);
    }
    ASSERT_EQ(cvar_register_string("cb.dup", "older", &a, "x"), 1);
    ASSERT_EQ(cvar_register_string("cb.dup", "newer", &b, "y"), 1);

    std::vector<Call> calls;
    // Setting the callback at once reports what is registered already, here ten ints and the two
    // records of "cb.dup". Later registrations are reported as they happen, so a late listener
    // misses nothing.
    cvar_set_register_callback(record_call, &calls);
    ASSERT_EQ(calls.size(), 12u);
    // Oldest first, so the index of a call equals the number in its name.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(calls[i].name, "cb." + std::to_string(i));
        EXPECT_EQ(calls[i].type, (Uint32)CVAR_TYPE_INT);
    }
    // The last report of a duplicated name is the record lookups see.
    EXPECT_EQ(calls[10].description, "older");
    EXPECT_EQ(calls[11].description, "newer");
    EXPECT_EQ(calls[11].type, (Uint32)CVAR_TYPE_STRING);

    Sint32 w = 0;
    ASSERT_EQ(cvar_register_bool("cb.after", "after", &w, 0), 1);
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_EQ(calls[12].name, "cb.after");
    EXPECT_EQ(calls[12].type, (Uint32)CVAR_TYPE_BOOL);

    // A null callback ends the reports, so the next registration must leave the count at 13.
    cvar_set_register_callback(NULL, NULL);
    ASSERT_EQ(cvar_register_bool("cb.removed", "after", &w, 0), 1);
    EXPECT_EQ(calls.size(), 13u);
}

// A settings file is read line by line, and a bad line does not stop the lines after it.
TEST_F(Cvar, SettingsFileAppliesGoodLinesAndReportsBadOnes)
{
    testsupport::PhysfsDir dir;
    // Blanks around names and values are dropped but those inside a value stay, and the blanks
    // around '=' may be missing, as on the last line. Comments and empty lines count towards the
    // line number: the line without '=' is number 3 and f.str is number 5.
    dir.write("settings.txt",
              "f.int = 3\n"
              "# a comment\n"
              "this line has no equals\n"
              "\n"
              "f.str =   hello world  \n"
              "f.locked = 1\n"
              "f.pending=late\n");
    Sint32 i = 0, locked = 0;
    ASSERT_EQ(cvar_register_int("f.int", "i", &i, 0), 1);
    ASSERT_EQ(cvar_register_string("f.str", "s", &s, ""), 1);
    ASSERT_EQ(cvar_register_bool("f.locked", "l", &locked, 0), 1);
    // A settings file has no special rights: a lock stops it as it stops cvar_set.
    cvar_lock("f.locked");
    take_log_entries();

    load_cvars_from_file("settings.txt");
    EXPECT_EQ(i, 3);
    EXPECT_STREQ(s, "hello world");
    EXPECT_EQ(locked, 0);
    // The file set this name before it existed. The value "late" shows that such a line waits like
    // any other early set.
    ASSERT_EQ(cvar_register("f.pending", CVAR_TYPE_STRING, "p", NULL, "default"), 1);
    EXPECT_STREQ(*(char **)cvar_get("f.pending", NULL, NULL), "late");

    const auto entries = take_log_entries();
    const LogEntry *bad = find_text(entries, "settings.txt: invalid data on line 3, ignored");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->level, (Uint32)LOG_LEVEL_WARN);
    EXPECT_EQ(count_text(entries, "Loading cvars from file 'settings.txt' ..."), 1);
    EXPECT_EQ(count_text(entries, "File 'settings.txt' line 1 setting cvar 'f.int' to '3'"), 1);
    EXPECT_EQ(count_text(entries, "File 'settings.txt' line 5 setting cvar 'f.str' to 'hello world'"), 1);
    EXPECT_EQ(count_text(entries, "Refusing to set locked cvar 'f.locked' to '1'"), 1);
    EXPECT_EQ(count_text(entries, "File 'settings.txt' complete"), 1);
    int warnings = 0;
    for (const LogEntry &e : entries) {
        warnings += e.level == LOG_LEVEL_WARN;
    }
    EXPECT_EQ(warnings, 1) << "comment and blank lines are skipped silently";

    // A missing file does nothing and says nothing.
    load_cvars_from_file("missing.txt");
    EXPECT_TRUE(take_log_entries().empty());
}

// The file loaded later wins, both for a cvar that exists when the files are read and for one
// registered afterwards.
TEST_F(Cvar, UserSettingsWinOverGameSettings)
{
    testsupport::PhysfsDir dir;
    dir.write("metadata/cvars.txt", "early.v = 1\nlate.v = 1\nonly_game.v = 1\n");
    dir.write("user_cvars.txt", "early.v = 2\nlate.v = 2\n");
    ready_with_spam();
    Sint32 early = 0;
    ASSERT_EQ(cvar_register_int("early.v", "e", &early, 0), 1);
    cvar_set("early.v", "9");   // as the command line would, before the files
    // The order of these two loads is what makes the user's value win. early.v goes 9, 1, 2, and
    // late.v waits as 1 and then as 2. only_game.v is missing from the second file and keeps 1.
    load_cvars_from_file("metadata/cvars.txt");
    load_cvars_from_file("user_cvars.txt");
    Sint32 late = 0, only_game = 0;
    ASSERT_EQ(cvar_register_int("late.v", "l", &late, 0), 1);
    ASSERT_EQ(cvar_register_int("only_game.v", "o", &only_game, 0), 1);
    EXPECT_EQ(early, 2);
    EXPECT_EQ(late, 2);
    EXPECT_EQ(only_game, 1);
    EXPECT_EQ(count_text(take_log_entries(), "Registered cvar \"late.v\" (\"l\") [pending value: \"2\"]"), 1);
}

TEST_F(Cvar, ComponentStringStorageIsNeverFreedUnlessTheRegistryAllocatedIt)
{
    // Storage that starts out as a literal: the registry must not free it.
    literal = (char *)"not from the allocator";
    ASSERT_EQ(cvar_register_string("lit.s", "d", &literal, "copy"), 1);
    EXPECT_STREQ(literal, "copy");
    EXPECT_EQ(cvar_set("lit.s", "again"), 1);
    EXPECT_STREQ(literal, "again");

    // The same variable registered twice: the second registration replaces
    // the registry's own string, and shutdown frees it once.
    ASSERT_EQ(cvar_register_string("lit.s", "d2", &literal, "second"), 1);
    EXPECT_STREQ(literal, "second");
    // Called here and not left to TearDown, so the pointer can be checked. It has to be null
    // afterwards, or the variable would point at freed text.
    cvar_quit();
    EXPECT_EQ(literal, nullptr);
}

// After cvar_quit the registry has to behave as if nothing had ever been registered, set or
// listened for, and it must accept new cvars again.
TEST_F(Cvar, QuitEmptiesEverything)
{
    ASSERT_EQ(cvar_register_string("q.s", "d", &s, "v"), 1);
    cvar_set("q.pending", "held");
    std::vector<Call> calls;
    cvar_set_register_callback(record_call, &calls);
    cvar_quit();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(cvar_get("q.s", NULL, NULL), nullptr);
    EXPECT_EQ(cvar_list_head(), nullptr);
    // Setting the callback replayed the record of "q.s". That call is dropped, so a call found
    // below can only come from after the quit.
    calls.clear();
    Sint32 p = 0;
    // The default 3 is used, not the text "held" that was waiting under this name. That text would
    // have read as 0.
    ASSERT_EQ(cvar_register_int("q.pending", "p", &p, 3), 1);
    EXPECT_EQ(p, 3) << "pending values are gone";
    EXPECT_TRUE(calls.empty()) << "the callback is gone";
}

// Since a newer registration normally hides an older one, a lock that stopped only sets could be
// got round by registering the name again. A lock therefore covers both.
TEST_F(Cvar, LockedCvarCannotBeRegisteredOrShadowedAgain)
{
    Sint32 deployment = 0;
    ASSERT_EQ(cvar_register_bool("t.deployment", "production", &deployment, 0), 1);
    ASSERT_EQ(cvar_lock("t.deployment"), 1);
    take_log_entries();

    // The second registration differs in value and storage, so if it got through, the checks below
    // would find another address, description or value.
    EXPECT_EQ(cvar_register("t.deployment", CVAR_TYPE_BOOL, "shadow", NULL, "true"), 0);
    EXPECT_STREQ(SDL_GetError(), "Refusing to register locked cvar 't.deployment' again");
    const char *desc = NULL;
    EXPECT_EQ(cvar_get("t.deployment", NULL, &desc), (void *)&deployment) << "lookups still find the locked record";
    EXPECT_STREQ(desc, "production");
    EXPECT_EQ(deployment, 0);
    EXPECT_EQ(cvar_islocked("t.deployment"), 1);
    const auto entries = take_log_entries();
    const LogEntry *e = find_text(entries, "Refusing to register locked cvar 't.deployment' again");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, (Uint32)LOG_LEVEL_ERROR);

    // Unlocked, a name may be registered again (the newer record shadows).
    ASSERT_EQ(cvar_unlock("t.deployment"), 1);
    Sint32 other = 0;
    EXPECT_EQ(cvar_register_bool("t.deployment", "again", &other, 1), 1);
    EXPECT_EQ(cvar_get("t.deployment", NULL, NULL), (void *)&other);
}

// A settings file is read more strictly than a plain set. Text that does not begin with a value of
// the cvar's type leaves the setting as it was, instead of turning it into 0 or false.
TEST_F(Cvar, SettingsFileKeepsTheOldValueOfTextItsCvarCannotTake)
{
    testsupport::PhysfsDir dir;
    // The line's position is the number in its warning. Four kinds of outcome are mixed: text with
    // no value, an empty value, a number with text after it, and good values.
    dir.write("cvars.txt",
              "v.bool = banana\n"
              "v.bool2 = yes\n"
              "v.int = twelve\n"
              "v.uint =\n"
              "v.float = fast\n"
              "v.bool3 = FALSE\n"
              "v.int2 = 12abc\n"
              "v.float2 = -2.5\n"
              "v.string = anything at all\n");
    // The variables whose lines are bad start at values other than 0, so a lenient reading that
    // wrote 0 or false would be noticed.
    Sint32 b = 1, b2 = 1, b3 = 1, i = 7, i2 = 0;
    Uint32 u = 9;
    float f = 1.5f, f2 = 0.0f;
    ASSERT_EQ(cvar_register_bool("v.bool", "b", &b, 1), 1);
    ASSERT_EQ(cvar_register_bool("v.bool2", "b", &b2, 1), 1);
    ASSERT_EQ(cvar_register_bool("v.bool3", "b", &b3, 1), 1);
    ASSERT_EQ(cvar_register_int("v.int", "i", &i, 7), 1);
    ASSERT_EQ(cvar_register_int("v.int2", "i", &i2, 0), 1);
    ASSERT_EQ(cvar_register_uint("v.uint", "u", &u, 9), 1);
    ASSERT_EQ(cvar_register_float("v.float", "f", &f, 1.5f), 1);
    ASSERT_EQ(cvar_register_float("v.float2", "f", &f2, 0.0f), 1);
    ASSERT_EQ(cvar_register_string("v.string", "s", &str, ""), 1);
    take_log_entries();

    load_cvars_from_file("cvars.txt");
    EXPECT_EQ(b, 1);
    EXPECT_EQ(b2, 1);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(u, 9u);
    EXPECT_EQ(f, 1.5f);
    // What the cvar can take still applies, a leading number included.
    EXPECT_EQ(b3, 0);
    EXPECT_EQ(i2, 12);
    EXPECT_EQ(f2, -2.5f);
    EXPECT_STREQ(str, "anything at all");

    const auto entries = take_log_entries();
    const char *warnings[] = {
        "cvars.txt: invalid value 'banana' for bool cvar 'v.bool' on line 1, keeping 'true'",
        "cvars.txt: invalid value 'yes' for bool cvar 'v.bool2' on line 2, keeping 'true'",
        "cvars.txt: invalid value 'twelve' for int cvar 'v.int' on line 3, keeping '7'",
        "cvars.txt: invalid value '' for uint cvar 'v.uint' on line 4, keeping '9'",
        "cvars.txt: invalid value 'fast' for float cvar 'v.float' on line 5, keeping '1.5'",
        "cvars.txt: invalid value '12abc' for int cvar 'v.int2' on line 7, taking '12'",
    };
    // The wording tells the outcome: "keeping" when the old value stays and "taking" when the
    // leading number was used.
    for (const char *w : warnings) {
        const LogEntry *e = find_text(entries, w);
        ASSERT_NE(e, nullptr) << w;
        EXPECT_EQ(e->level, (Uint32)LOG_LEVEL_WARN);
        EXPECT_EQ(e->subsystem, "Engine");
    }
    int warned = 0;
    for (const LogEntry &e : entries) {
        warned += e.level == LOG_LEVEL_WARN;
    }
    // Six of the nine lines warn. FALSE, -2.5 and the string are good values and pass silently.
    EXPECT_EQ(warned, 6);
}

// The text's origin is remembered while it waits, so the stricter rule for files still applies
// when the type becomes known at registration.
TEST_F(Cvar, PendingTextFromASettingsFileIsCheckedAtRegistration)
{
    testsupport::PhysfsDir dir;
    dir.write("user_cvars.txt", "late.bool = on\nlate.int = 5\n");
    ready_with_spam();
    // cvar_set gives no source, so this text follows the lenient rule later: "banana" turns the
    // bool's default of true into false, where a file line would have kept it.
    cvar_set("late.cmdline", "banana");  // as the command line would
    load_cvars_from_file("user_cvars.txt");
    take_log_entries();

    Sint32 b = 0, i = 0, c = 1;
    ASSERT_EQ(cvar_register_bool("late.bool", "b", &b, 1), 1);
    ASSERT_EQ(cvar_register_int("late.int", "i", &i, 1), 1);
    ASSERT_EQ(cvar_register_bool("late.cmdline", "c", &c, 1), 1);
    EXPECT_EQ(b, 1) << "the default stays";
    EXPECT_EQ(i, 5);
    EXPECT_EQ(c, 0) << "text from elsewhere converts as it always has";
    const auto entries = take_log_entries();
    EXPECT_EQ(count_text(entries, "user_cvars.txt: invalid value 'on' for bool cvar 'late.bool' on line 1, keeping 'true'"), 1);
    // The refused text is not reported as the pending value, since the default is what the cvar
    // really holds.
    EXPECT_EQ(count_text(entries, "Registered cvar \"late.bool\" (\"b\") [default value: \"true\"]"), 1);
    EXPECT_EQ(count_text(entries, "Registered cvar \"late.int\" (\"i\") [pending value: \"5\"]"), 1);
}

// A negative number in an unsigned cvar would wrap to a huge one: -1 would become 4294967295. It
// is refused whether it comes from a file, the command line, Ruby or a plain cvar_set, and whether
// or not the cvar exists yet.
TEST_F(Cvar, NegativeValuesOfUnsignedCvarsAreRefusedFromEverySource)
{
    testsupport::PhysfsDir dir;
    dir.write("cvars.txt", "n.file = -1\nn.late_file = -4\n");
    ready_with_spam();
    cvar_set_from_source("n.late_cmdline", "-2", "command line");
    cvar_set("n.late_unknown", "-3");
    load_cvars_from_file("cvars.txt");  // n.file is not registered yet either
    Uint32 u = 0, file = 0, late_cmdline = 0, late_unknown = 0;
    // Every cvar has its own default, so a value that ended up in the wrong one would show.
    ASSERT_EQ(cvar_register_uint("n.u", "u", &u, 5), 1);
    ASSERT_EQ(cvar_register_uint("n.file", "f", &file, 6), 1);
    ASSERT_EQ(cvar_register_uint("n.late_cmdline", "c", &late_cmdline, 7), 1);
    ASSERT_EQ(cvar_register_uint("n.late_unknown", "x", &late_unknown, 8), 1);
    EXPECT_EQ(file, 6u);
    EXPECT_EQ(late_cmdline, 7u);
    EXPECT_EQ(late_unknown, 8u);
    EXPECT_EQ(cvar_set("n.u", "-1"), 0);
    EXPECT_STREQ(SDL_GetError(), "Invalid value '-1' for uint cvar 'n.u', keeping '5'");
    // Also refused when the number is far too large to be read, and, on the next line, when blanks
    // stand before the minus sign.
    EXPECT_EQ(cvar_set_from_source("n.u", "-99999999999999999999", "Ruby"), 0);
    EXPECT_EQ(cvar_set_from_source("n.u", "  -7", "command line"), 0);
    EXPECT_EQ(u, 5u);
    // A registered cvar set from a settings file.
    dir.write("more.txt", "n.u = 3\nn.u = -1\n");
    // The first line of this file is good and sets 3. The second is refused and keeps that 3, not
    // the default 5, so "keeping" means the value held at that moment.
    load_cvars_from_file("more.txt");
    EXPECT_EQ(u, 3u);
    // The default itself.
    EXPECT_EQ(cvar_register("n.bad_default", CVAR_TYPE_UINT, "d", NULL, "-1"), 0);
    EXPECT_EQ(cvar_get("n.bad_default", NULL, NULL), nullptr);
    // Signed settings take negative numbers as ever.
    Sint32 i = 0;
    ASSERT_EQ(cvar_register_int("n.i", "i", &i, 1), 1);
    EXPECT_EQ(cvar_set("n.i", "-1"), 1);
    EXPECT_EQ(i, -1);

    const auto entries = take_log_entries();
    // The form depends on the origin: a file gives its name and line, another named source only
    // its name, and a set without a source begins with a capital "Invalid".
    const char *warnings[] = {
        "cvars.txt: invalid value '-1' for uint cvar 'n.file' on line 1, keeping '6'",
        "command line: invalid value '-2' for uint cvar 'n.late_cmdline', keeping '7'",
        "Invalid value '-3' for uint cvar 'n.late_unknown', keeping '8'",
        "Invalid value '-1' for uint cvar 'n.u', keeping '5'",
        "Ruby: invalid value '-99999999999999999999' for uint cvar 'n.u', keeping '5'",
        "command line: invalid value '  -7' for uint cvar 'n.u', keeping '5'",
        "more.txt: invalid value '-1' for uint cvar 'n.u' on line 2, keeping '3'",
    };
    for (const char *w : warnings) {
        const LogEntry *e = find_text(entries, w);
        ASSERT_NE(e, nullptr) << w;
        EXPECT_EQ(e->level, (Uint32)LOG_LEVEL_WARN);
        EXPECT_EQ(e->subsystem, "Engine");
    }
    const LogEntry *e = find_text(entries, "Can't register uint cvar 'n.bad_default' with the default '-1': a uint "
                                           "cannot be negative");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, (Uint32)LOG_LEVEL_ERROR);
    // n.late_file still waits at the end. Its text can only be judged against a type, so no
    // complaint may have been made about it.
    for (const LogEntry &entry : entries) {
        if (entry.level == LOG_LEVEL_WARN) {
            EXPECT_EQ(entry.text.find("'n.late_file'"), std::string::npos) << "never registered, never reported";
        }
    }
}

// A mistyped name would otherwise wait for ever without notice. The report names the values still
// waiting and where each came from.
TEST_F(Cvar, ValuesNoCvarTookAreReportedWithWhereTheyCameFrom)
{
    testsupport::PhysfsDir dir;
    dir.write("cvars.txt", "# settings\nnosuch.file = 4\nknown.file = 5\nboth.places = from the file\n");
    ready_with_spam();
    Sint32 known = 0;
    ASSERT_EQ(cvar_register_int("known.file", "registered first", &known, 0), 1);
    cvar_set_from_source("nosuch.cmdline", "3", "command line");
    cvar_set_from_source("both.places", "from the command line", "command line");
    cvar_set("nosuch.anywhere", "1"); // no origin: nothing to point at
    load_cvars_from_file("cvars.txt");
    cvar_set_from_source("nosuch.ruby", "x", "Ruby");
    Sint32 late = 0;
    cvar_set_from_source("late.cmdline", "8", "command line");
    // Registering takes the waiting value, so nothing is left under this name to report.
    ASSERT_EQ(cvar_register_int("late.cmdline", "registered before the report", &late, 0), 1);
    take_log_entries();

    // The report has to come after the cvars are registered, or it would name settings that are
    // merely early.
    cvar_report_unregistered();
    const auto entries = take_log_entries();
    std::vector<std::string> told;
    for (const LogEntry &e : entries) {
        EXPECT_EQ(e.level, (Uint32)LOG_LEVEL_WARN) << e.text;
        EXPECT_EQ(e.subsystem, "Engine");
        told.push_back(e.text);
    }
    // Oldest first: a name set again keeps its place and names its last source.
    const std::vector<std::string> expected = {
        "command line: unknown cvar 'nosuch.cmdline', value '3' unused until a cvar of that name is registered",
        "cvars.txt: unknown cvar 'both.places' on line 4, value 'from the file' unused until a cvar of that name is "
        "registered",
        "cvars.txt: unknown cvar 'nosuch.file' on line 2, value '4' unused until a cvar of that name is registered",
        "Ruby: unknown cvar 'nosuch.ruby', value 'x' unused until a cvar of that name is registered",
    };
    EXPECT_EQ(told, expected);
    EXPECT_EQ(known, 5);
    EXPECT_EQ(late, 8);
    // Told values still wait for their cvar, but a second report does not repeat them.
    cvar_report_unregistered();
    EXPECT_TRUE(take_log_entries().empty()) << "each value is told once";
}

namespace {

// Gathers the warnings in the order they were logged and checks the subsystem of each on the way,
// so callers can compare the texts alone.
std::vector<std::string> warning_texts(const std::vector<LogEntry> &entries)
{
    std::vector<std::string> out;
    for (const LogEntry &e : entries) {
        if (e.level == LOG_LEVEL_WARN) {
            EXPECT_EQ(e.subsystem, "Engine") << e.text;
            out.push_back(e.text);
        }
    }
    return out;
}

} // namespace

// One table for what is stored and what is told when text is not exactly a value, across sources,
// types and the moment of registration.
TEST_F(Cvar, TextThatIsNoWholeValueIsToldWithWhereItCameFrom)
{
    // The two PENDING sources set the text before the cvar is registered and the others after it.
    // UNNAMED is a plain cvar_set.
    enum Source { CMDLINE, CMDLINE_PENDING, FILE_LINE, FILE_PENDING, RUBY, UNNAMED };
    const struct {
        Source source;
        Uint32 type;
        const char *default_text;
        // Any value but 0 registers the cvar through cvar_register_uint_at_least. Only uint rows
        // may use it, since the type column then plays no part in registering.
        Uint32 minimum;  // uint cvars: 0 for any
        const char *text;
        const char *value;  // the value taken
        const char *told;   // after "<source>: invalid value '<text>' for <type> cvar '<name>'"; NULL: nothing
    } cases[] = {
        // Trailing text, no number, a number the type cannot hold: read as
        // ever, and told.
        {CMDLINE, CVAR_TYPE_UINT, "64", 0, "notanumber", "0", "taking '0'"},
        {CMDLINE, CVAR_TYPE_UINT, "64", 0, "64x", "64", "taking '64'"},
        {CMDLINE, CVAR_TYPE_UINT, "64", 0, "0x10", "0", "taking '0'"},
        {CMDLINE, CVAR_TYPE_UINT, "64", 0, "99999999999", "4294967295", "taking '4294967295'"},
        {CMDLINE, CVAR_TYPE_INT, "1", 0, "2147483648", "2147483647", "taking '2147483647'"},
        {CMDLINE, CVAR_TYPE_INT, "1", 0, "", "0", "taking '0'"},
        {CMDLINE, CVAR_TYPE_BOOL, "true", 0, "yes", "false", "taking 'false'"},
        {CMDLINE, CVAR_TYPE_BOOL, "false", 0, "1.5", "true", "taking 'true'"},
        {CMDLINE, CVAR_TYPE_FLOAT, "1", 0, "1e39", "3.40282347e+38", "taking '3.40282347e+38'"},
        {CMDLINE, CVAR_TYPE_FLOAT, "1", 0, "nan", "0", "taking '0'"},
        {CMDLINE_PENDING, CVAR_TYPE_INT, "3", 0, "7x", "7", "taking '7'"},
        {CMDLINE_PENDING, CVAR_TYPE_BOOL, "true", 0, "on", "false", "taking 'false'"},
        {FILE_LINE, CVAR_TYPE_UINT, "64", 0, "7x", "7", "taking '7'"},
        {FILE_PENDING, CVAR_TYPE_FLOAT, "1.5", 0, "2.5kg", "2.5", "taking '2.5'"},
        {RUBY, CVAR_TYPE_INT, "1", 0, "3.5", "3", "taking '3'"},
        {UNNAMED, CVAR_TYPE_UINT, "64", 0, "7x", "7", "taking '7'"},
        // A line of a settings file that holds no value keeps the setting.
        {FILE_LINE, CVAR_TYPE_BOOL, "true", 0, "banana", "true", "keeping 'true'"},
        {FILE_PENDING, CVAR_TYPE_INT, "5", 0, "many", "5", "keeping '5'"},
        // A limit that takes no 0 keeps its value from every source,
        // whatever the text reads as under its least value.
        {CMDLINE, CVAR_TYPE_UINT, "64", 1, "0", "64", "keeping '64': it must be at least 1"},
        {CMDLINE, CVAR_TYPE_UINT, "64", 1, "notanumber", "64", "keeping '64': it must be at least 1"},
        {CMDLINE, CVAR_TYPE_UINT, "64", 1, "0x40", "64", "keeping '64': it must be at least 1"},
        {CMDLINE_PENDING, CVAR_TYPE_UINT, "64", 1, "0", "64", "keeping '64': it must be at least 1"},
        {FILE_LINE, CVAR_TYPE_UINT, "16", 1, "0", "16", "keeping '16': it must be at least 1"},
        {FILE_PENDING, CVAR_TYPE_UINT, "16", 1, "0 connections", "16", "keeping '16': it must be at least 1"},
        {RUBY, CVAR_TYPE_UINT, "64", 1, "0", "64", "keeping '64': it must be at least 1"},
        {CMDLINE, CVAR_TYPE_UINT, "64", 1, "5x", "5", "taking '5'"},
        // Whole values, blanks around them aside, are taken without a word.
        {CMDLINE, CVAR_TYPE_UINT, "64", 1, "1", "1", NULL},
        {CMDLINE, CVAR_TYPE_UINT, "64", 0, " 7 ", "7", NULL},
        {CMDLINE, CVAR_TYPE_INT, "1", 0, "-7", "-7", NULL},
        {CMDLINE, CVAR_TYPE_BOOL, "false", 0, "TRUE", "true", NULL},
        {CMDLINE, CVAR_TYPE_BOOL, "false", 0, "42", "true", NULL},
        {FILE_LINE, CVAR_TYPE_FLOAT, "1", 0, "-0.25", "-0.25", NULL},
        {FILE_PENDING, CVAR_TYPE_STRING, "x", 0, "any text 7x", "any text 7x", NULL},
        {RUBY, CVAR_TYPE_UINT, "64", 0, "0", "0", NULL},
    };
    testsupport::PhysfsDir dir;
    // Indexed by the type number, so the order has to follow the CVAR_TYPE values. Types start at
    // 1, which leaves the first entry empty.
    const char *type_names[] = {"", "string", "int", "uint", "float", "bool"};
    int index = 0;
    for (const auto &c : cases) {
        // A new name for each row, so no row finds the record or the waiting text of another in
        // the one registry they share.
        const std::string name = "case." + std::to_string(++index);
        const std::string label = name + " '" + c.text + "'";
        const std::string file = name + ".txt";
        dir.write(file.c_str(), ("# the line after this one\n" + name + " = " + c.text + "\n").c_str());
        // An ASSERT inside a lambda leaves only the lambda, so after a failed registration the
        // loop goes on with the checks of that row.
        const auto register_it = [&] {
            const int ok = c.minimum ? cvar_register_uint_at_least(name.c_str(), "d", NULL,
                                                                   (Uint32)SDL_atoi(c.default_text), c.minimum)
                                     : cvar_register(name.c_str(), c.type, "d", NULL, c.default_text);
            ASSERT_EQ(ok, 1) << label;
        };
        // Decides where the log is drained. Waiting text is judged at registration, so the log has
        // to be empty before that; for the other rows it is emptied after registering and before
        // the set.
        const bool pending = c.source == CMDLINE_PENDING || c.source == FILE_PENDING;
        if (pending) {
            take_log_entries();
            if (c.source == CMDLINE_PENDING) {
                cvar_set_from_source(name.c_str(), c.text, "command line");
            } else {
                load_cvars_from_file(file.c_str());
            }
        }
        register_it();  // a pending value is told here
        if (!pending) {
            take_log_entries();
        }
        const char *origin = "command line";
        if (c.source == CMDLINE) {
            cvar_set_from_source(name.c_str(), c.text, "command line");
        } else if (c.source == FILE_LINE) {
            load_cvars_from_file(file.c_str());
        } else if (c.source == RUBY) {
            cvar_set_from_source(name.c_str(), c.text, "Ruby");
        } else if (c.source == UNNAMED) {
            cvar_set(name.c_str(), c.text);
        }
        if (c.source == FILE_LINE || c.source == FILE_PENDING) {
            origin = file.c_str();
        } else if (c.source == RUBY) {
            origin = "Ruby";
        }
        // The value is read back as text, so one column of the table serves every type.
        EXPECT_EQ(testsupport::cvar_value_text(name.c_str()), c.value) << label;
        const auto told = warning_texts(take_log_entries());
        // Rows without an expected message must be quite silent. A good value that warned would
        // teach users to ignore the warnings.
        if (!c.told) {
            EXPECT_TRUE(told.empty()) << label << ": " << (told.empty() ? "" : told[0]);
            continue;
        }
        std::string expected;
        const std::string what =
            std::string("invalid value '") + c.text + "' for " + type_names[c.type] + " cvar '" + name + "'";
        if (c.source == UNNAMED) {
            expected = "Invalid value '" + std::string(c.text) + "' for " + type_names[c.type] + " cvar '" + name +
                       "', " + c.told;
        } else if (c.source == FILE_LINE || c.source == FILE_PENDING) {
            expected = std::string(origin) + ": " + what + " on line 2, " + c.told;
        } else {
            expected = std::string(origin) + ": " + what + ", " + c.told;
        }
        // Checked with ASSERT, because told[0] on an empty vector would be undefined.
        ASSERT_EQ(told.size(), 1u) << label;
        EXPECT_EQ(told[0], expected) << label;
    }
}

// A script may set the same bad value in every tick. The log must not fill up with it, while the
// caller still gets its error each time.
TEST_F(Cvar, TheSameInvalidValueIsToldOnceInARow)
{
    ASSERT_EQ(cvar_register_uint_at_least("limit", "d", NULL, 64, 1), 1);
    ASSERT_EQ(cvar_register("plain", CVAR_TYPE_INT, "d", NULL, "1"), 1);
    take_log_entries();
    // The sets of the two cvars alternate, and still each warns only once. The repeat is therefore
    // judged for each cvar by itself, not against the last warning in the log.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(cvar_set_from_source("limit", "0", "Ruby"), 0);
        EXPECT_STREQ(SDL_GetError(), "Ruby: invalid value '0' for uint cvar 'limit', keeping '64': it must be at "
                                     "least 1")
            << "every refusal says why";
        // The text was odd but its leading number was taken, so this returns 1, while the refused
        // set above returns 0.
        EXPECT_EQ(cvar_set_from_source("plain", "2x", "Ruby"), 1);
    }
    // Another bad text ends the run, so "2x" is told again after "3x" although it was told before.
    EXPECT_EQ(cvar_set_from_source("plain", "3x", "Ruby"), 1);
    EXPECT_EQ(cvar_set_from_source("plain", "2x", "Ruby"), 1);
    const std::vector<std::string> expected = {
        "Ruby: invalid value '0' for uint cvar 'limit', keeping '64': it must be at least 1",
        "Ruby: invalid value '2x' for int cvar 'plain', taking '2'",
        "Ruby: invalid value '3x' for int cvar 'plain', taking '3'",
        "Ruby: invalid value '2x' for int cvar 'plain', taking '2'",
    };
    EXPECT_EQ(warning_texts(take_log_entries()), expected);
}
