/*
 * Checks that the game_metadata cvars are registered with their defaults, filled from the metadata
 * file and the marker files, and kept locked against ordinary sets, and that titles are turned
 * into usable directory names. The fixture starts the log, registers the cvars and throws away the
 * start-up entries, so a test sees just what its own calls log. A typical test then writes a file
 * through dir, calls load_metadata and compares its return value, g_game_metadata and the log
 * entries. Taking the entries also empties the log store, which lets one test load several times
 * and count messages separately for each load.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "log_test_support.h"
#include "test_support.h"

namespace {

using testsupport::LogEntry;
using testsupport::take_log_entries;

// Counts exact matches of both level and full text; the combined comparison adds 0 or 1 for each
// entry. Tests expect a count of 1, so a message logged twice fails just as a missing one does.
int count(const std::vector<LogEntry> &entries, Uint32 level, const std::string &text)
{
    int n = 0;
    for (const LogEntry &e : entries) {
        n += e.level == level && e.text == text;
    }
    return n;
}

const char *const kMetadataFile = "metadata/game_metadata.txt";

// dir is constructed before SetUp runs and destroyed after TearDown, so the directory outlives
// both the cvars and the log. Each test gets a new fixture object and therefore a new directory
// without a metadata file.
class Metadata : public ::testing::Test {
protected:
    testsupport::PhysfsDir dir;
    void SetUp() override
    {
        // The log comes up first so that registration can already write to it. A failed assertion
        // here skips the test body, but TearDown still runs.
        ASSERT_EQ(log_init(), 1);
        ASSERT_EQ(register_metadata_cvars(), 1);
        // Drops whatever start-up logged; without this, MissingFileLeavesTheDefaultsSilently could
        // not expect an empty list.
        take_log_entries();
    }
    void TearDown() override
    {
        // Taken down in the reverse of the set-up order, so the log is still there while the cvars
        // go.
        cvar_quit();
        log_quit();
    }
    void all_locked()
    {
        for (cvar *c = cvar_list_head(); c; c = c->next) {
            // rfind with position 0 can match only at the start of the name, so this is a prefix
            // test. Cvars outside the game_metadata group are passed over and may be unlocked.
            if (std::string(c->name).rfind("game_metadata.", 0) == 0) {
                EXPECT_EQ(cvar_islocked(c->name), 1) << c->name;
            }
        }
    }
};

} // namespace

TEST_F(Metadata, NineteenLockedCvarsWithTheirDefaults)
{
    // The rows stand in registration order, which the test checks too. A non-null value marks a
    // string cvar; a NULL value means that number is compared instead, for ints and bools alike.
    const struct {
        const char *key;
        Uint32 type;
        const char *value;  // strings
        Sint32 number;      // int and bool
        const char *help;
    } expect[] = {
        {"devid", CVAR_TYPE_STRING, "tarnwick", 0, "Developer ID (simple identifier)"},
        {"devtitle", CVAR_TYPE_STRING, "Unnamed Studio", 0, "Actual developer name"},
        {"gameid", CVAR_TYPE_STRING, "hello-SDL", 0, "Game ID (simple identifier)"},
        {"gametitle", CVAR_TYPE_STRING,
         "Update metadata/game_metadata.txt in your mygame directory to change this title.", 0, "Actual game name"},
        {"version", CVAR_TYPE_STRING, "1.0", 0, "Game's version number"},
        {"icon", CVAR_TYPE_STRING, "metadata/icon.png", 0, "Game's icon filename"},
        {"readme", CVAR_TYPE_STRING, "", 0, "Game's README filename"},
        {"deployment", CVAR_TYPE_BOOL, NULL, 0, "True if this is a production build"},
        {"compile_ruby", CVAR_TYPE_BOOL, NULL, 0, "True if production builds cook Ruby source code"},
        {"packageid", CVAR_TYPE_STRING, "", 0, "Package ID in reverse-domain format"},
        {"vrmode", CVAR_TYPE_INT, NULL, 0, "VR mode"},
        {"hd", CVAR_TYPE_BOOL, NULL, 0, "True if hd rendering should be used."},
        {"allscreen", CVAR_TYPE_BOOL, NULL, 0,
         "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must "
         "be set for allscreen to be respected."},
        {"allscreen_max_scale", CVAR_TYPE_INT, NULL, 100,
         "Provides the maximum scale allowed 16:9 safe area for game."},
        {"scale_quality", CVAR_TYPE_INT, NULL, 0,
         "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, "
         "scalequality=1 is linear, scalequality=2 is antialiased."},
        {"highdpi", CVAR_TYPE_BOOL, NULL, 0, "If set to true, game will be rendered with High DPI."},
        {"orientation", CVAR_TYPE_STRING, "landscape", 0, "Valid values are landscape and portrait"},
        {"sprites_directory", CVAR_TYPE_STRING, "sprites", 0,
         "The directory that will recursively searched for texture atlases."},
        {"remote_hotload", CVAR_TYPE_BOOL, NULL, 0, "True if remote hotloading should be enabled in build."},
    };
    // Registered in table order: the list runs newest first.
    std::vector<std::string> names;
    for (cvar *c = cvar_list_head(); c; c = c->next) {
        // Inserting at the front reverses the walk: the oldest cvar, devid, is visited last and so
        // ends up at names[0], next to expect[0].
        names.insert(names.begin(), c->name);
    }
    // Must stop the test on failure, because the loop below indexes names up to 18. It also shows
    // that nothing else has registered a cvar by this point.
    ASSERT_EQ(names.size(), 19u);
    for (size_t i = 0; i < 19; i++) {
        const std::string name = std::string("game_metadata.") + expect[i].key;
        EXPECT_EQ(names[i], name);
        Uint32 type = 0;
        const char *help = NULL;
        void *storage = cvar_get(name.c_str(), &type, &help);
        // Fatal because the storage is dereferenced a few lines further down.
        ASSERT_NE(storage, nullptr) << name;
        EXPECT_EQ(type, expect[i].type) << name;
        EXPECT_STREQ(help, expect[i].help) << name;
        EXPECT_EQ(cvar_islocked(name.c_str()), 1) << name;
        if (expect[i].value) {
            // The storage of a string cvar holds a pointer to the text, hence the extra level of
            // indirection. Bool and int cvars both hold a Sint32.
            EXPECT_STREQ(*(char **)storage, expect[i].value) << name;
        } else {
            EXPECT_EQ(*(Sint32 *)storage, expect[i].number) << name;
        }
    }
    // The component-facing storage is the cvars' storage.
    EXPECT_EQ(cvar_get("game_metadata.gameid", NULL, NULL), (void *)&g_game_metadata.gameid);
    EXPECT_EQ(cvar_get("game_metadata.hd", NULL, NULL), (void *)&g_game_metadata.hd);
}

TEST_F(Metadata, KeysInAnyCaseSetTheirCvars)
{
    // Mixes key cases, spaces on either side of '=', none at all, a comment, a blank line and TRUE
    // in capitals. The version key comes twice, first as 2.1 and at the end as 2.2.
    dir.write(kMetadataFile,
              "# The game\n"
              "DevID = studio\n"
              "DEVTITLE = The Studio\n"
              "GameId=space-game\n"
              "GameTitle = Space Game\n"
              "version= 2.1\n"
              "\n"
              "HD=true\nallscreen=TRUE\nhighdpi=true\norientation=portrait\nvrmode=1\n"
              "Allscreen_Max_Scale = 150\nscale_quality=2\ncompile_ruby=true\n"
              "icon=metadata/ship.png\nreadme=README.md\nsprites_directory=art\n"
              "version = 2.2\n");
    EXPECT_EQ(load_metadata(kMetadataFile), 1);
    const game_metadata_values &m = g_game_metadata;
    EXPECT_STREQ(m.devid, "studio");
    EXPECT_STREQ(m.devtitle, "The Studio");
    EXPECT_STREQ(m.gameid, "space-game");
    EXPECT_STREQ(m.gametitle, "Space Game");
    EXPECT_STREQ(m.version, "2.2") << "the last line wins";
    EXPECT_EQ(m.hd, 1);
    EXPECT_EQ(m.allscreen, 1);
    EXPECT_EQ(m.highdpi, 1);
    EXPECT_STREQ(m.orientation, "portrait");
    EXPECT_EQ(m.vrmode, 1);
    EXPECT_EQ(m.allscreen_max_scale, 150);
    EXPECT_EQ(m.scale_quality, 2);
    EXPECT_EQ(m.compile_ruby, 1);
    EXPECT_STREQ(m.icon, "metadata/ship.png");
    EXPECT_STREQ(m.readme, "README.md");
    EXPECT_STREQ(m.sprites_directory, "art");
    // The file gives no packageid, so it is built as "org." + devid + "." + gameid, here from
    // studio and space-game.
    EXPECT_STREQ(m.packageid, "org.studio.space-game");
    EXPECT_EQ(m.deployment, 0);
    all_locked();
    const auto entries = take_log_entries();
    for (const LogEntry &e : entries) {
        // Relies on the levels being ordered by severity: entries below a warning are fine, a
        // warning or worse means that a valid line was not accepted.
        EXPECT_LT(e.level, (Uint32)LOG_LEVEL_WARN) << e.text;
    }
}

TEST_F(Metadata, MissingRequiredKeysAreReportedAndDefaultsKept)
{
    // Two of the five required keys are given. The load returns 0, yet the values that were
    // present are still applied, so a caller must not read 0 as "nothing changed".
    dir.write(kMetadataFile, "gameid = rocket\ngametitle = Rocket\n");
    EXPECT_EQ(load_metadata(kMetadataFile), 0);
    EXPECT_EQ(count(take_log_entries(), LOG_LEVEL_ERROR,
                    "Metadata file does not have all required fields! Missing: devid, devtitle, version (their "
                    "defaults are used)"),
              1);
    EXPECT_STREQ(g_game_metadata.gameid, "rocket");
    EXPECT_STREQ(g_game_metadata.gametitle, "Rocket");
    EXPECT_STREQ(g_game_metadata.devid, "tarnwick");
    EXPECT_STREQ(g_game_metadata.devtitle, "Unnamed Studio");
    EXPECT_STREQ(g_game_metadata.version, "1.0");
    // The derived id mixes sources: devid is still the default tarnwick, while gameid comes from
    // the file.
    EXPECT_STREQ(g_game_metadata.packageid, "org.tarnwick.rocket");
    all_locked();
}

TEST_F(Metadata, TheErrorNamesEachMissingRequiredKey)
{
    // Missing keys are listed in a fixed order, not in the order of the file: the third row has
    // DevId, GAMETITLE and version, and the error names devtitle, then gameid. An empty file
    // misses all five, unlike an absent file, which logs nothing.
    const struct {
        const char *file;
        const char *missing; // nullptr: nothing is missing, no error
    } cases[] = {
        {"", "devid, devtitle, gameid, gametitle, version"},
        {"devid=a\ndevtitle=A\ngameid=b\ngametitle=B\n", "version"},
        {"DevId=a\nGAMETITLE=B\nversion=1\n", "devtitle, gameid"},
        // A key that only looks like a required one counts for nothing.
        {"devid=a\ndevtitle=A\ngame_id=b\ngametitle=B\nversion=1\n", "gameid"},
        {"devid=a\ndevtitle=A\ngameid=b\ngametitle=B\nversion=1\n", nullptr},
    };
    // The cases share one registration, so what one load has seen must not count for the next. The
    // second file has a gameid, for example, and the third must still report it as missing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        dir.write(kMetadataFile, c.file);
        EXPECT_EQ(load_metadata(kMetadataFile), c.missing ? 0 : 1);
        std::vector<std::string> errors;
        for (const LogEntry &e : take_log_entries()) {
            if (e.level == LOG_LEVEL_ERROR) {
                errors.push_back(e.text);
            }
        }
        if (c.missing) {
            // Fatal because errors[0] is read next. Exactly one error is expected however many
            // keys are missing.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], std::string("Metadata file does not have all required fields! Missing: ") +
                                     c.missing + " (their defaults are used)");
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST_F(Metadata, PackageIdFromTheFileIsKept)
{
    // Without its last line this file would give org.a.b; an explicit packageid takes precedence
    // over the derived one.
    dir.write(kMetadataFile, "devid=a\ndevtitle=A\ngameid=b\ngametitle=B\nversion=1\npackageid = com.example.b\n");
    EXPECT_EQ(load_metadata(kMetadataFile), 1);
    EXPECT_STREQ(g_game_metadata.packageid, "com.example.b");
}

TEST_F(Metadata, MissingFileLeavesTheDefaultsSilently)
{
    // An absent file returns 0 like an incomplete one, but it is told apart by its silence and by
    // packageid, which stays empty because nothing is derived.
    EXPECT_EQ(load_metadata(kMetadataFile), 0);
    EXPECT_STREQ(g_game_metadata.packageid, "");
    EXPECT_STREQ(g_game_metadata.gameid, "hello-SDL");
    EXPECT_TRUE(take_log_entries().empty());
    all_locked();
}

TEST_F(Metadata, DefaultIdentityDerivesItsPackageId)
{
    // A file that exists but sets nothing is enough to trigger the derivation, here wholly from
    // the default devid and gameid.
    dir.write(kMetadataFile, "\n");
    EXPECT_EQ(load_metadata(kMetadataFile), 0);
    EXPECT_STREQ(g_game_metadata.packageid, "org.tarnwick.hello-SDL");
}

TEST_F(Metadata, UnknownKeysAndBadLinesAreWarnedAndSkipped)
{
    // The second line has no '=' and is reported by its number, counted from 1. The five required
    // keys are all present around it.
    dir.write(kMetadataFile,
              "devid=a\n"
              "this is not a setting\n"
              "devtitle=A\ngameid=b\ngametitle=B\nversion=1\n"
              "Colour = blue\n"
              "deployment=true\n"
              "remote_hotload=true\n");
    // Warnings do not make the load fail: the result is 1 because no required key is missing.
    EXPECT_EQ(load_metadata(kMetadataFile), 1);
    const auto entries = take_log_entries();
    EXPECT_EQ(count(entries, LOG_LEVEL_WARN, "Invalid metadata on line 2, ignored"), 1);
    EXPECT_EQ(count(entries, LOG_LEVEL_WARN, "Unknown game metadata key 'Colour', ignoring"), 1);
    // deployment and remote_hotload are registered cvars, yet the metadata file may not set them
    // and they are treated like unknown keys. They are set by load_marker_files, tested further
    // down.
    EXPECT_EQ(count(entries, LOG_LEVEL_WARN, "Unknown game metadata key 'deployment', ignoring"), 1);
    EXPECT_EQ(count(entries, LOG_LEVEL_WARN, "Unknown game metadata key 'remote_hotload', ignoring"), 1);
    EXPECT_EQ(g_game_metadata.deployment, 0);
    EXPECT_EQ(g_game_metadata.remote_hotload, 0);
    // Skipping an unknown key must not create a cvar for it.
    EXPECT_EQ(cvar_get("game_metadata.colour", NULL, NULL), nullptr);
}

TEST_F(Metadata, ReadingAgainStartsFromTheDefaults)
{
    // The return values are ignored in this test because both files lack required keys and give 0.
    dir.write(kMetadataFile, "hd=true\npackageid=x.y\n");
    load_metadata(kMetadataFile);
    EXPECT_EQ(g_game_metadata.hd, 1);
    dir.write(kMetadataFile, "gameid=g\n");
    load_metadata(kMetadataFile);
    // The second file mentions neither hd nor packageid, so both are back at their defaults before
    // it is applied: hd is 0, and the empty packageid is derived anew instead of staying x.y.
    EXPECT_EQ(g_game_metadata.hd, 0);
    EXPECT_STREQ(g_game_metadata.packageid, "org.tarnwick.g");
}

TEST_F(Metadata, LockedAfterLoading)
{
    dir.write(kMetadataFile, "gameid=g\n");
    load_metadata(kMetadataFile);
    // The load has just logged an error about missing keys; it is cleared away so that the entries
    // taken later come from cvar_set.
    take_log_entries();
    EXPECT_EQ(cvar_set("game_metadata.gameid", "other"), 0);
    EXPECT_STREQ(g_game_metadata.gameid, "g");
    EXPECT_EQ(count(take_log_entries(), LOG_LEVEL_ERROR, "Refusing to set locked cvar 'game_metadata.gameid' to 'other'"),
              1);
}

// Uses no fixture, since each case needs its own directory and a new registration. The loop body
// therefore repeats the set-up and tear-down steps.
TEST(MetadataMarkers, SizeAndOptionDecide)
{
    // deployment becomes 1 when the production marker has at least one byte or the option is set;
    // remote_hotload depends on its own marker alone. An empty marker counts as none: {0, 0, 0}
    // gives 0 and 0, while {0, 1, -1} gives deployment 1 through the option.
    const struct {
        int production_size;  // -1: no file
        int option;
        int hotload_size;
        Sint32 deployment, remote_hotload;
    } cases[] = {
        {-1, 0, -1, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, -1, 1, 0}, {0, 1, -1, 1, 0},
        {-1, 1, 1, 1, 1},  {-1, 0, 1, 0, 1}, {5, 0, 0, 1, 0},
    };
    for (const auto &c : cases) {
        testsupport::PhysfsDir dir;
        ASSERT_EQ(log_init(), 1);
        ASSERT_EQ(register_metadata_cvars(), 1);
        // The guard keeps -1 from reaching the string constructor, where it would convert to an
        // enormous length. Size 0 still writes an empty file.
        if (c.production_size >= 0) {
            dir.write("metadata/TARNWICK_PRODUCTION_BUILD", std::string(c.production_size, 'x'));
        }
        if (c.hotload_size >= 0) {
            dir.write("metadata/TARNWICK_REMOTE_HOTLOAD", std::string(c.hotload_size, '1'));
        }
        // Succeeds even when neither marker exists, since an absent marker is a normal state.
        EXPECT_EQ(load_marker_files(c.option), 1);
        const std::string label = "production " + std::to_string(c.production_size) + " option " +
                                  std::to_string(c.option) + " hotload " + std::to_string(c.hotload_size);
        EXPECT_EQ(g_game_metadata.deployment, c.deployment) << label;
        EXPECT_EQ(g_game_metadata.remote_hotload, c.remote_hotload) << label;
        EXPECT_EQ(cvar_islocked("game_metadata.deployment"), 1) << label;
        EXPECT_EQ(cvar_islocked("game_metadata.remote_hotload"), 1) << label;
        // Ends the registration inside the loop, so the next case starts from defaults and not
        // from the flags set here.
        cvar_quit();
        log_quit();
    }
}

TEST(MetadataPrefDir, NamesCannotLeaveThePreferenceDirectory)
{
    // Leading dots are dropped, then '/', '\\', ':' and control characters become '_', and a name
    // left empty becomes "_". For "../../etc" the first two dots go and "/../etc" turns into
    // "_.._etc": the inner dots are harmless without a separator. Bytes of UTF-8 letters pass
    // unchanged.
    const struct {
        const char *title;
        const char *name;
    } cases[] = {
        {"My Game", "My Game"},
        {"Unnamed Studio", "Unnamed Studio"},
        {"a/b\\c:d", "a_b_c_d"},
        {"..hidden", "hidden"},
        {".", "_"},
        {"...", "_"},
        {"", "_"},
        {NULL, "_"},
        {"../../etc", "_.._etc"},
        {"/etc", "_etc"},
        {"Studio.Name.", "Studio.Name."},
        {"tab\there\n", "tab_here_"},
        {"Jeu \xc3\xa9t\xc3\xa9", "Jeu \xc3\xa9t\xc3\xa9"},
    };
    for (const auto &c : cases) {
        // The result is a new string owned by the caller, even for a NULL title, and is released
        // with SDL_free.
        char *name = metadata_pref_dir_name(c.title);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name) << (c.title ? c.title : "(null)");
        SDL_free(name);
    }
}
