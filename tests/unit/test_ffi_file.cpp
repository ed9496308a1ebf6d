// FFI::File through a real mruby VM over a real PhysicsFS mount: the game
// directory is mounted and is the write directory, as outside production.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "bridge/engine_state.h"
#include "bridge/ffi_file.h"
#include "test_support.h"
#include "vm_test_support.h"

namespace {

using testsupport::PhysfsDir;
using testsupport::TempDir;

// Drives the file binding from Ruby code and checks the result both through the binding and on
// disk. Googletest builds a fresh fixture for each test, so the directories, the VM and the Ruby
// globals such as $f and $data never carry over. The directories the binding works on go through
// the global g_engine, which outlives the fixture; SetUp must therefore fill it before any Ruby
// code runs and TearDown must clear it.
class FfiFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The copies come from strdup because g_engine holds plain C strings that TearDown, and
        // one test in its body, release with free. The two directory members are constructed
        // before SetUp, so their paths are ready here.
        g_engine.game_dir = strdup(game.path().c_str());
        g_engine.base_dir = strdup(base.path().c_str());
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        ffi_init_file(mrb, mrb_define_module(mrb, "FFI"));
        // The trailing nil gives a fixed text to compare, where the object's own inspect text
        // would vary. If the constructor raises, run returns the exception text and the assertion
        // stops the test before its body.
        ASSERT_EQ(run("$f = FFI::File.new; nil"), "nil");
    }
    void TearDown() override
    {
        // The VM is closed first, while the strings in g_engine and the directories still exist.
        // The directory members are destroyed only after TearDown.
        mrb_close(mrb);
        free(g_engine.game_dir);
        free(g_engine.base_dir);
        // The pointers are reset so that the next user of g_engine never sees freed memory.
        g_engine.game_dir = NULL;
        g_engine.base_dir = NULL;
    }

    // The inspect text of the value, or "Class: message" of the exception.
    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }

    PhysfsDir game;
    TempDir base;
    mrb_state *mrb = nullptr;
};

TEST_F(FfiFile, WriteCreatesDirectoriesAndReadsBack)
{
    EXPECT_EQ(run("$f.write('a/b/c.txt', 'x')"), "true");
    // The helper reads the file from disk, so a write and a read that were wrong in the same way
    // could not hide each other.
    EXPECT_EQ(game.read("a/b/c.txt"), "x");
    // Both created levels must be open to the owner alone, not just the innermost one.
    EXPECT_EQ(testsupport::mode_of(game.sub("a")), 0700u);
    EXPECT_EQ(testsupport::mode_of(game.sub("a/b")), 0700u);
    EXPECT_EQ(run("$f.read('a/b/c.txt')"), "\"x\"");
    EXPECT_EQ(run("$f.path_exists('a/b')"), "true");
    EXPECT_EQ(run("$f.path_exists('a/b/c.txt')"), "true");
}

TEST_F(FfiFile, BytesRoundTripUnchanged)
{
    // The doubled backslashes leave the escapes for Ruby to decode. The data is a, NUL, b, NUL,
    // 0xff and newline, six bytes with two embedded NULs and one byte that is not valid UTF-8.
    EXPECT_EQ(run("$data = \"a\\0b\\0\\xff\\n\"; $f.write('bin.dat', $data)"), "true");
    // The length is given because the constructor from a C string would stop at the first NUL and
    // compare with "a" alone.
    EXPECT_EQ(game.read("bin.dat"), std::string("a\0b\0\xff\n", 6));
    EXPECT_EQ(run("r = $f.read('bin.dat'); [r == $data, r.bytesize]"), "[true, 6]");
}

TEST_F(FfiFile, AppendConcatenatesAndWriteReplaces)
{
    // The first append has no file to extend and must create it; the second must keep what is
    // there.
    EXPECT_EQ(run("[$f.append('log.txt', 'one'), $f.append('log.txt', 'two')]"), "[true, true]");
    EXPECT_EQ(run("$f.read('log.txt')"), "\"onetwo\"");
    EXPECT_EQ(run("$f.write('log.txt', 'new')"), "true");
    EXPECT_EQ(run("$f.read('log.txt')"), "\"new\"");
    // Append makes missing parent directories too, as write does.
    EXPECT_EQ(run("$f.append('deep/er/log.txt', 'z')"), "true");
    EXPECT_EQ(game.read("deep/er/log.txt"), "z");
}

TEST_F(FfiFile, EmptyWritesCreateEmptyFiles)
{
    EXPECT_EQ(run("$f.write('empty.txt', '')"), "true");
    // An existing empty file reads as an empty string, which keeps it apart from a missing one,
    // which reads as nil.
    EXPECT_EQ(run("$f.read('empty.txt')"), "\"\"");
    EXPECT_EQ(run("$f.append('empty2.txt', '')"), "true");
    EXPECT_EQ(run("$f.stat('empty2.txt')[:file_size]"), "0");
    // Writing zero bytes must still drop the three old ones.
    EXPECT_EQ(run("$f.write('empty.txt', 'abc'); $f.write('empty.txt', ''); $f.read('empty.txt')"), "\"\"");
}

TEST_F(FfiFile, RootWritersUseTheBaseDirectory)
{
    EXPECT_EQ(run("$f.write_root('r/root.txt', 'R')"), "true");
    EXPECT_EQ(run("$f.append_root('r/root.txt', 'S')"), "true");
    EXPECT_EQ(base.read("r/root.txt"), "RS");
    // The base directory is not mounted, so a file written there can't be found through the mount.
    EXPECT_EQ(run("$f.path_exists('r/root.txt')"), "false");
    EXPECT_EQ(run("[$f.get_game_dir, $f.get_base_dir] == [" + std::string("'") + game.path() + "', '" + base.path() + "']"),
              "true");
}

TEST_F(FfiFile, FailedWritesReturnFalse)
{
    // A plain file stands where the path needs a directory, so the parent can't be made. That is
    // reported as false, not as an exception, and the file keeps its content.
    game.write("file", "content");
    EXPECT_EQ(run("$f.write('file/inside.txt', 'x')"), "false");
    EXPECT_EQ(run("$f.append('file/inside.txt', 'x')"), "false");
    EXPECT_EQ(game.read("file"), "content");
    // The binding must look at g_engine at each call: the mount is still in place, yet writing
    // fails once the directory is gone. Setting NULL after the free also keeps TearDown from
    // freeing twice, since free(NULL) does nothing.
    free(g_engine.game_dir);
    g_engine.game_dir = NULL;
    EXPECT_EQ(run("$f.write('x.txt', 'x')"), "false");
    EXPECT_EQ(run("$f.get_game_dir"), "nil");
}

TEST_F(FfiFile, MissingPaths)
{
    struct Case {
        const char *code, *expected;
    };
    // Each query has its own answer for an absent entry: nil, -1, false or an empty array. Reading
    // a directory, or a path that climbs out with "..", gives the same quiet answer, unlike the
    // writers, which raise.
    const Case cases[] = {
        {"$f.read('missing.txt')", "nil"},
        {"$f.stat('missing.txt')", "nil"},
        {"$f.mtime('missing.txt')", "-1"},
        {"$f.path_exists('missing.txt')", "false"},
        {"$f.list('missing')", "[]"},
        {"$f.list('../..')", "[]"},
        {"$f.read('dir')", "nil"},
        {"$f.read('../outside.txt')", "nil"},
    };
    // The directory must exist before the loop, or reading 'dir' would only repeat the missing
    // file case.
    game.write("dir/f.txt", "x");
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

TEST_F(FfiFile, MtimeAndStatDescribeTheEntry)
{
    game.write("dir/f.txt", "12345");
    struct stat st;
    // The system's own stat supplies the expected time, so the test does not depend on the clock.
    ASSERT_EQ(stat(game.sub("dir/f.txt").c_str(), &st), 0);
    EXPECT_EQ(run("$f.mtime('dir/f.txt')"), std::to_string((long long)st.st_mtime));
    // A Ruby hash keeps insertion order, so this fixes the order of the keys as well as their
    // names.
    EXPECT_EQ(run("$f.stat('dir/f.txt').keys"),
              "[:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type]");
    // The path is held in p because equal? tests identity: the hash must carry the very string
    // passed in, not a copy. The access and creation times are checked only for their type.
    EXPECT_EQ(run("p = 'dir/f.txt'; s = $f.stat(p); [s[:path].equal?(p), s[:file_size], s[:mod_time], s[:readonly], "
                  "s[:file_type], s[:access_time].is_a?(Integer), s[:create_time].is_a?(Integer), s.class]"),
              "[true, 5, " + std::to_string((long long)st.st_mtime) + ", false, :regular, true, true, Hash]");
    EXPECT_EQ(run("$f.stat('dir')[:file_type]"), ":directory");
}

TEST_F(FfiFile, ListMergesMountedDirectories)
{
    TempDir second;
    second.write("shared/from_second.txt", "2");
    second.write("shared/both.txt", "2");
    game.write("shared/from_game.txt", "1");
    game.write("shared/both.txt", "1");
    game.write("shared/sub/deeper.txt", "1");
    // The last argument appends the mount, so the game directory is searched first.
    ASSERT_NE(PHYSFS_mount(second.path().c_str(), NULL, 1), 0);
    // A name found in both mounts is listed once, and a subdirectory appears by name without its
    // contents. The result is sorted because the listing order is not part of what is tested.
    EXPECT_EQ(run("$f.list('shared').sort"), "[\"both.txt\", \"from_game.txt\", \"from_second.txt\", \"sub\"]");
    EXPECT_EQ(run("$f.list('shared/sub')"), "[\"deeper.txt\"]");
    game.write("void/.keep", "");
    EXPECT_EQ(run("$f.list('void')"), "[\".keep\"]");
    EXPECT_EQ(run("$f.read('shared/from_second.txt')"), "\"2\"");
}

TEST_F(FfiFile, DeleteRemovesOrRaisesThePhysfsError)
{
    game.write("gone.txt", "x");
    game.write("full/inside.txt", "x");
    // The directory is made directly because game.write would leave a file inside it.
    mkdir(game.sub("empty_dir").c_str(), 0700);
    EXPECT_EQ(run("$f.delete('gone.txt')"), "nil");
    EXPECT_EQ(run("$f.path_exists('gone.txt')"), "false");
    EXPECT_EQ(run("$f.delete('empty_dir')"), "nil");
    EXPECT_EQ(run("$f.delete('gone.txt')"), "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND");
    EXPECT_EQ(run("$f.delete('full')"), "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY");
    EXPECT_EQ(game.read("full/inside.txt"), "x");
    // Here a climbing path comes back as a PhysicsFS error under RuntimeError, while delete_game
    // refuses it with ArgumentError.
    EXPECT_EQ(run("$f.delete('../x')"), "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_BAD_FILENAME");
}

TEST_F(FfiFile, WritersRefuseUnsafePathsWithTheReason)
{
    // The paths are pasted into double-quoted Ruby strings, so the four backslashes in this source
    // become two in the Ruby code and one in the path.
    const struct {
        const char *path, *reason;
    } cases[] = {
        {"../../../../../outside.txt", "it has a \"..\" element"},
        {"a/../../x.txt", "it has a \"..\" element"},
        {"/tmp/abs.txt", "it is absolute"},
        {"a\\\\b.txt", "it holds a backslash"},
        {"", "it is empty"},
    };
    const char *writers[] = {"write", "append", "write_root", "append_root", "delete_game"};
    for (const char *m : writers) {
        for (const auto &c : cases) {
            // The delete method takes only the path, the others also need content. For write and
            // the second case this builds $f.write("a/../../x.txt", 'x').
            const std::string call = std::string("$f.") + m + "(\"" + c.path + "\"" +
                                     (std::string(m) == "delete_game" ? "" : ", 'x'") + ")";
            const std::string got = run(call);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(got.rfind("ArgumentError: Refused the path", 0), 0u) << call << " gave " << got;
            EXPECT_NE(got.find(c.reason), std::string::npos) << call << " gave " << got;
        }
    }
    // Nothing was created beside or above the directories.
    EXPECT_EQ(run("$f.list('').sort"), "[]");
    struct stat st;
    EXPECT_NE(stat((base.path() + "/../outside.txt").c_str(), &st), 0);
    EXPECT_NE(stat("/tmp/abs.txt", &st), 0);
}

// A pipe or a socket in the game's folder reads as nil, as a file that
// cannot be read, and the reason is kept for the runtime to say; the
// writers refuse it with the reason. The pipe has its two ends open here,
// so a binding that opened it would read or write it rather than wait.
TEST_F(FfiFile, PipesAndSocketsReadAsNilWithTheReasonAndAreNotWritten)
{
    game.write("file.txt", "text");
    testsupport::SpecialEntry pipe(testsupport::SpecialEntry::PIPE, game.sub("pipe.rb"), true);
    testsupport::SpecialEntry sock(testsupport::SpecialEntry::SOCKET, game.sub("sock.rb"));
    ASSERT_TRUE(pipe.ok() && sock.ok());
    // This ending belongs to refusals about the form of the path; those about the kind of entry
    // stop before it.
    const std::string safe = "; paths must be relative and stay inside the game's directories";
    // The reason describes the latest read only: a good read clears it, and so does a missing
    // file, which counts as absent and not refused. Reads drop a leading slash, so '/file.txt' is
    // found and '/../x' is reported as '../x', whereas the writers refuse an absolute path.
    const struct {
        const char *code;
        std::string expected;
    } cases[] = {
        {"[$f.read('pipe.rb'), $f.last_read_error]",
         "[nil, \"Refused the path 'pipe.rb': it is a named pipe, not a regular file\"]"},
        {"[$f.read('sock.rb'), $f.last_read_error]",
         "[nil, \"Refused the path 'sock.rb': it is a socket, not a regular file\"]"},
        {"[$f.read('file.txt'), $f.last_read_error]", "[\"text\", nil]"},
        {"[$f.read('pipe.rb'), $f.read('missing.txt'), $f.last_read_error]", "[nil, nil, nil]"},
        {"[$f.read('../x'), $f.last_read_error]",
         "[nil, \"Refused the path '../x': it has a \\\"..\\\" element" + safe + "\"]"},
        {"[$f.read('/../x'), $f.last_read_error]",
         "[nil, \"Refused the path '../x': it has a \\\"..\\\" element" + safe + "\"]"},
        {"[$f.read('/missing.txt'), $f.last_read_error]", "[nil, nil]"},
        {"[$f.read('/file.txt'), $f.last_read_error]", "[\"text\", nil]"},
        {"$f.write('pipe.rb', 'x')",
         "ArgumentError: Refused the path 'pipe.rb': it is a named pipe, not a regular file"},
        {"$f.append('pipe.rb', 'x')",
         "ArgumentError: Refused the path 'pipe.rb': it is a named pipe, not a regular file"},
        {"$f.write('sock.rb', 'x', true)",
         "ArgumentError: Refused the path 'sock.rb': it is a socket, not a regular file"},
        {"$f.game_path_refusal('pipe.rb')", "\"Refused the path 'pipe.rb': it is a named pipe, not a regular file\""},
        {"$f.stat('pipe.rb')[:file_type]", ":other"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
    struct stat st;
    // lstat examines the entry itself without opening it, so the check can't disturb the pipe.
    ASSERT_EQ(lstat(game.sub("pipe.rb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
    // It may go, as any entry of the game's folder.
    EXPECT_EQ(run("$f.delete_game('pipe.rb')"), "true");
}

TEST_F(FfiFile, DurableWriteReplacesLikeWrite)
{
    // The optional third argument selects the durable way of writing. The steps cover creating a
    // file with it, replacing that file without it, and then replacing it with it again.
    EXPECT_EQ(run("[$f.write('save.txt', 'one', true), $f.write('save.txt', 'two', false), $f.read('save.txt')]"),
              "[true, true, \"two\"]");
    EXPECT_EQ(run("$f.write('save.txt', 'three', true); $f.read('save.txt')"), "\"three\"");
}

TEST_F(FfiFile, GameListAndDeleteNameTheWrittenDirectory)
{
    // A second mount stands for the installation directory behind the
    // game: its names are readable but are not the game's.
    TempDir install;
    install.write("data/install_only.txt", "i");
    install.write("font.ttf", "f");
    ASSERT_NE(PHYSFS_mount(install.path().c_str(), NULL, 1), 0);
    // From here the binding can tell the game's own mount from the others, which list_game and
    // delete_game depend on, while list still merges them all.
    ffi_file_set_game_mounts(game.path().c_str(), NULL);
    EXPECT_EQ(run("$f.write('data/a.txt', 'a')"), "true");
    EXPECT_EQ(run("$f.list_game('data')"), "[\"a.txt\"]");
    EXPECT_EQ(run("$f.list('data').sort"), "[\"a.txt\", \"install_only.txt\"]");
    EXPECT_EQ(run("$f.list_game('').include?('font.ttf')"), "false");
    EXPECT_EQ(run("$f.list_game('missing')"), "[]");
    EXPECT_EQ(run("$f.delete_game('data/a.txt')"), "true");
    EXPECT_EQ(run("[$f.read('data/a.txt'), $f.list_game('data')]"), "[nil, []]");
    EXPECT_EQ(run("$f.delete_game('data/a.txt')"), "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND");
    // With true as second argument a missing entry gives false instead of an exception. A name
    // that exists only in the other mount counts as missing too, and its file must survive.
    EXPECT_EQ(run("$f.delete_game('data/a.txt', true)"), "false");
    EXPECT_EQ(run("$f.delete_game('data/install_only.txt', true)"), "false");
    EXPECT_EQ(install.read("data/install_only.txt"), "i");
    game.write("full/inside.txt", "x");
    EXPECT_EQ(run("$f.delete_game('full')"), "RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY");
    // A directory can go once it is empty; run reports the value of the last call.
    EXPECT_EQ(run("$f.delete_game('full/inside.txt'); $f.delete_game('full')"), "true");
    // This setting lives outside the fixture and TearDown does not clear it, so the test must do
    // so itself.
    ffi_file_set_game_mounts(NULL, NULL);
}

TEST_F(FfiFile, DeleteErrorTexts)
{
    struct Case {
        int code;
        const char *text;
    };
    // Zero means no error and has no name of its own, so it gets the general text. So do 30 and
    // -1, the values just past the last known code and below the first.
    const Case cases[] = {
        {PHYSFS_ERR_OK, "Unknown error occurred in delete_file."},
        {PHYSFS_ERR_OTHER_ERROR, "Error occurred in delete_file: PHYSFS_ERR_OTHER_ERROR"},
        {PHYSFS_ERR_NO_WRITE_DIR, "Error occurred in delete_file: PHYSFS_ERR_NO_WRITE_DIR"},
        {PHYSFS_ERR_PERMISSION, "Error occurred in delete_file: PHYSFS_ERR_PERMISSION"},
        {PHYSFS_ERR_APP_CALLBACK, "Error occurred in delete_file: PHYSFS_ERR_APP_CALLBACK"},
        {30, "Unknown error occurred in delete_file."},
        {-1, "Unknown error occurred in delete_file."},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(ffi_file_delete_error_text(c.code), c.text) << c.code;
    }
    // The codes 1 to 29 by number, as the messages name them.
    const char *by_number[] = {
        "OTHER_ERROR", "OUT_OF_MEMORY", "NOT_INITIALIZED", "IS_INITIALIZED",
        "ARGV0_IS_NULL", "UNSUPPORTED", "PAST_EOF", "FILES_STILL_OPEN",
        "INVALID_ARGUMENT", "NOT_MOUNTED", "NOT_FOUND", "SYMLINK_FORBIDDEN",
        "NO_WRITE_DIR", "OPEN_FOR_READING", "OPEN_FOR_WRITING", "NOT_A_FILE",
        "READ_ONLY", "CORRUPT", "SYMLINK_LOOP", "IO",
        "PERMISSION", "NO_SPACE", "BAD_FILENAME", "BUSY",
        "DIR_NOT_EMPTY", "OS_ERROR", "DUPLICATE", "BAD_PASSWORD",
        "APP_CALLBACK",
    };
    // The codes start at 1 and the array at 0, hence the shift: code 11 takes by_number[10],
    // NOT_FOUND.
    for (int code = 1; code <= 29; code++) {
        EXPECT_EQ(std::string(ffi_file_delete_error_text(code)),
                  std::string("Error occurred in delete_file: PHYSFS_ERR_") + by_number[code - 1])
            << code;
    }
}

TEST_F(FfiFile, ArgumentChecks)
{
    // These methods reject a NUL byte while converting the argument, before any path rule applies,
    // and nil is a type error, not an empty path.
    const char *path_methods[] = {"mtime", "path_exists", "read", "list", "delete", "stat"};
    for (const char *m : path_methods) {
        const std::string name = m;
        EXPECT_EQ(run("$f." + name + "(5)"), "TypeError: Integer cannot be converted to String") << name;
        EXPECT_EQ(run("$f." + name + "(nil)"), "TypeError: nil cannot be converted to String") << name;
        EXPECT_EQ(run("$f." + name + "(\"a\\0b\")"), "ArgumentError: string contains null byte") << name;
    }
    const char *writers[] = {"write", "append", "write_root", "append_root"};
    for (const char *m : writers) {
        const std::string name = m;
        EXPECT_EQ(run("$f." + name + "(:p, 'x')"), "TypeError: Symbol cannot be converted to String") << name;
        // The writers accept the string and then refuse it as a path, so the message names the
        // path, with the NUL shown as \0.
        EXPECT_EQ(run("$f." + name + "(\"p\\0q\", 'x')"),
                  "ArgumentError: Refused the path 'p\\0q': it holds a NUL byte; paths must be relative and stay "
                  "inside the game's directories")
            << name;
        // The path is valid here, so only the content can be at fault.
        EXPECT_EQ(run("$f." + name + "('p', 12)"), "TypeError: Integer cannot be converted to String") << name;
    }
    // The failed calls must not leave an empty file 'p' behind, so the content has to be checked
    // before the file is created.
    EXPECT_EQ(run("$f.list('.').include?('p')"), "false");
}

} // namespace
