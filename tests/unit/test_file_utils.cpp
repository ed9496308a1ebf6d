/*
 * Checks the file services of host/file_utils.h against real directories on disk: loading,
 * splitting into lines, replacing, appending, deleting, reading under a base folder and clearing
 * old temporaries. A test builds a fixture, calls a service by relative path, then looks at the
 * return value, the SDL error text and what lstat or a fresh read finds on disk. Services that
 * take just a name run inside a PhysfsDir, while the ones with a base argument get the fixture's
 * disk path. State outlives single calls here: the SDL error is cleared before checks that must
 * see a new message, and the process umask is put back by the tests that set it. A replacement
 * umask() in this executable also counts changes, and small helpers fork children where a test
 * needs an ended PID or fewer rights.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "host/file_utils.h"
#include "host/path_check.h"
#include "full_disk_support.h"
#include "test_support.h"

using testsupport::PhysfsDir;

namespace {

// The entries of a directory whose names do not start with ".".
int visible_entries(const std::string &dir)
{
    int entries = 0;
    DIR *d = opendir(dir.c_str());
    // A directory that can't be opened gives no entries, so the result is 0 just as for an empty
    // one.
    while (struct dirent *e = d ? readdir(d) : NULL) {
        // The comparison adds 1 or 0. Skipping names with a leading dot leaves out "." and "..",
        // while a leftover such as "s.txt.tmp-12-0" is counted, because a temporary's name starts
        // with that of its file.
        entries += e->d_name[0] != '.';
    }
    if (d) {
        closedir(d);
    }
    return entries;
}

} // namespace

TEST(Loadfile, ReadsWholeFileWithTerminator)
{
    PhysfsDir dir;
    // The explicit size keeps the bytes after the embedded NUL; built from the literal alone, the
    // string would end after "ab".
    dir.write("a.bin", std::string("ab\0cd", 5));
    dir.write("empty.txt", "");
    // Starts at a value no case expects, so a length that loadfile failed to set would show.
    size_t len = 99;
    char *data = (char *)loadfile("a.bin", &len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(data, 5), std::string("ab\0cd", 5));
    // The terminator lies just past the reported length: 5 bytes of content, a sixth byte of zero.
    // Text callers may rely on it, binary callers go by len.
    EXPECT_EQ(data[5], '\0');
    SDL_free(data);

    data = (char *)loadfile("empty.txt", &len);
    ASSERT_NE(data, nullptr);
    // An empty file is a success with a real buffer holding just the terminator, which is how
    // callers tell it from a missing file's null.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(data[0], '\0');
    SDL_free(data);

    // Nonzero beforehand, to prove that a failed load resets the length rather than leaving the
    // caller's old value.
    len = 7;
    EXPECT_EQ(loadfile("missing.txt", &len), nullptr);
    EXPECT_EQ(len, 0u);
    // A directory is no file, though the system opens it like an empty one.
    dir.write("sub/x.txt", "x");
    EXPECT_EQ(loadfile("sub", &len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(PathQueries, ModTimeAndExistence)
{
    PhysfsDir dir;
    dir.write("sub/file.txt", "x");
    EXPECT_EQ(lastmodtime("missing"), -1);
    struct stat st;
    // The disk's own stat gives the expected time, so the test needs no fixed clock value; the
    // cast matches the 64-bit type lastmodtime is compared in.
    ASSERT_EQ(stat(dir.sub("sub/file.txt").c_str(), &st), 0);
    EXPECT_EQ(lastmodtime("sub/file.txt"), (Sint64)st.st_mtime);
    // Existence covers directories too, unlike loadfile, which gives null for one.
    EXPECT_EQ(path_exists("sub"), 1);
    EXPECT_EQ(path_exists("sub/file.txt"), 1);
    EXPECT_EQ(path_exists("nope"), 0);
}

// A break separates lines rather than ending them, so n breaks give n + 1 lines: "a\r\nb\rc\n" has
// three breaks and yields four lines, the last one empty. "\r\n" counts once, but in "x\r\r\ny"
// the first "\r" stands alone and the "\r\n" after it is a second break, which leaves an empty
// line between x and y.
TEST(SplitTextfile, LineBreakKinds)
{
    PhysfsDir dir;
    struct Case {
        const char *content;
        // Given separately because content may hold a NUL, where strlen would stop short.
        size_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\rc\n", 7, {"a", "b", "c", ""}},
        {"", 0, {""}},
        {"one", 3, {"one"}},
        {"\n\n", 2, {"", "", ""}},
        {"x\r\r\ny", 5, {"x", "", "y"}},
        {"ab\0cd\nef", 8, {"ab", "ef"}},  // a NUL ends its line early
    };
    for (const Case &c : cases) {
        dir.write("t.txt", std::string(c.content, c.size));
        unsigned int count = 0;
        char **lines = split_textfile_into_lines("t.txt", &count);
        ASSERT_NE(lines, nullptr);
        // Stops the test on a wrong count, since the loop below indexes both tables by it.
        ASSERT_EQ(count, c.lines.size()) << c.content;
        for (unsigned int i = 0; i < count; i++) {
            EXPECT_EQ(lines[i], c.lines[i]) << "line " << i << " of " << c.content;
        }
        // One slot past the last line holds NULL, so the table can be walked without the count.
        EXPECT_EQ(lines[count], nullptr);
        free_split_textfile(lines);
    }
}

TEST(SplitTextfile, GrowsPastInitialTable)
{
    PhysfsDir dir;
    std::string text;
    for (int i = 0; i < 3000; i++) {
        // The last line gets no break; with one, the split would report 3001 lines, the extra one
        // empty.
        text += (i == 2999) ? "z" : "z\n";
    }
    dir.write("big.txt", text);
    unsigned int count = 0;
    char **lines = split_textfile_into_lines("big.txt", &count);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(count, 3000u);
    EXPECT_STREQ(lines[2999], "z");
    // The closing NULL must still be there after the table has had to hold 3000 lines.
    EXPECT_EQ(lines[3000], nullptr);
    free_split_textfile(lines);
}

TEST(SplitTextfile, MissingFile)
{
    PhysfsDir dir;
    // A stale count must not survive a failed split, or a caller looping on it would index a null
    // table.
    unsigned int count = 5;
    EXPECT_EQ(split_textfile_into_lines("missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
    // Freeing null has to be harmless, so callers can free the result without testing it first.
    free_split_textfile(nullptr);
}

// Neither a nor a/b exists beforehand; the write makes both on the way to the file, open to their
// owner alone.
TEST(FileWrite, CreatesNestedPrivateDirectories)
{
    testsupport::TempDir dir;
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "a/b/c.txt", "hello", 5), 1);
    EXPECT_EQ(dir.read("a/b/c.txt"), "hello");
    EXPECT_EQ(testsupport::mode_of(dir.sub("a")), 0700u);
    EXPECT_EQ(testsupport::mode_of(dir.sub("a/b")), 0700u);
}

// The first append makes both the folder and the file, the second adds to the end, giving "abab".
// The replace then drops all four bytes instead of overwriting just the first.
TEST(FileWrite, AppendTwiceAndReplace)
{
    testsupport::TempDir dir;
    ASSERT_EQ(appendfile_write_override(dir.path().c_str(), "log/x.txt", "ab", 2), 1);
    ASSERT_EQ(appendfile_write_override(dir.path().c_str(), "log/x.txt", "ab", 2), 1);
    EXPECT_EQ(dir.read("log/x.txt"), "abab");
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "log/x.txt", "z", 1), 1);
    EXPECT_EQ(dir.read("log/x.txt"), "z");
}

// A null pointer is accepted when the length is 0. A replace with nothing still makes an empty
// file, whereas an append of nothing leaves the existing 4 bytes alone.
TEST(FileWrite, EmptyWritesCreateOrKeep)
{
    testsupport::TempDir dir;
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "e.txt", NULL, 0), 1);
    EXPECT_EQ(dir.read("e.txt"), "");
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "k.txt", "keep", 4), 1);
    ASSERT_EQ(appendfile_write_override(dir.path().c_str(), "k.txt", NULL, 0), 1);
    EXPECT_EQ(dir.read("k.txt"), "keep");
}

TEST(FileWrite, ReplaceLeavesNoTemporaryAndKeepsMode)
{
    testsupport::TempDir dir;
    dir.write("s.txt", "old");
    // chmod sets the mode exactly, whatever the umask. A new file renamed over the old one would
    // bring its own mode, so the writer has to carry 0640 across.
    chmod(dir.sub("s.txt").c_str(), 0640);
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "s.txt", "new", 3), 1);
    EXPECT_EQ(dir.read("s.txt"), "new");
    EXPECT_EQ(testsupport::mode_of(dir.sub("s.txt")), 0640u);
    // One entry is s.txt itself; a temporary left behind would make it two.
    EXPECT_EQ(visible_entries(dir.path()), 1);
}

TEST(FileWrite, FailedReplaceKeepsOldContent)
{
    testsupport::TempDir dir;
    dir.write("ro/s.txt", "old");
    // A directory that refuses new entries makes the replacement fail
    // before the old file is touched.
    if (geteuid() == 0) {
        // Has to be decided before the chmod below: for root the 0500 folder would accept the new
        // entry and the write would succeed.
        GTEST_SKIP() << "root ignores directory permissions";
    }
    chmod(dir.sub("ro").c_str(), 0500);
    // A non-fatal check, so the folder's permissions are restored below even when it fails.
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "ro/s.txt", "new", 3), 0);
    // Without write permission on the folder an ordinary user could not remove s.txt from it
    // afterwards.
    chmod(dir.sub("ro").c_str(), 0700);
    EXPECT_EQ(dir.read("ro/s.txt"), "old");
}

// An existing directory is neither replaced nor opened for appending; both writers report 0.
TEST(FileWrite, TargetIsDirectoryFails)
{
    testsupport::TempDir dir;
    mkdir(dir.sub("d").c_str(), 0700);
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "d", "x", 1), 0);
    EXPECT_EQ(appendfile_write_override(dir.path().c_str(), "d", "x", 1), 0);
}

TEST(FileWrite, NewFileModeFollowsTheUmask)
{
    testsupport::TempDir dir;
    // A mask that differs from the common 022, so the modes below can't come out right by a fixed
    // 0644: 0666 with the bits of 027 removed is 0640.
    const mode_t saved = umask(027);
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "n.txt", "x", 1), 1);
    ASSERT_EQ(appendfile_write_override(dir.path().c_str(), "a.txt", "x", 1), 1);
    // One call does two jobs: it restores the saved mask and returns the one in force until then,
    // which must still be 027 after both writes.
    EXPECT_EQ(umask(saved), 027u) << "the process umask is left as it was";
    EXPECT_EQ(testsupport::mode_of(dir.sub("n.txt")), 0640u);
    EXPECT_EQ(testsupport::mode_of(dir.sub("a.txt")), 0640u);
}

// The umask is process-wide: a change, however brief, gives the wrong mode
// to files that other threads create meanwhile (the main thread writes
// screenshots while the simulation thread writes game files), and two
// writers overlapping can lose it for good. This executable's own umask
// stands in for the C library's and counts the changes made while watched.
static std::atomic<bool> watching_umask{false};
// Counts calls that asked for a mask other than the current one while watching was on. Atomic,
// like the flag, because umask() may be called from any thread.
static std::atomic<int> umask_changes{0};

// Having the C library's name and linkage, this definition takes the calls of the file code linked
// into the test executable. It still sets the mask for real, so the other tests that use umask()
// behave as usual.
extern "C" mode_t umask(mode_t mask)
{
    // Goes straight to the kernel, since calling umask() by name here would recurse.
    const mode_t old = (mode_t)syscall(SYS_umask, mask);
    // Setting the mask already in force is not a change. The usual way to read it, umask(0) and
    // then umask(old), counts twice under 022: once to 0 and once back.
    if (watching_umask && mask != old) {
        umask_changes++;
    }
    return old;
}

TEST(FileWrite, WritesNeverChangeTheProcessUmask)
{
    testsupport::TempDir dir;
    dir.write("old.txt", "old");
    // Done before watching starts, so it isn't counted. A known nonzero mask also makes sure that
    // a brief umask(0) inside a writer would register as a change.
    const mode_t saved = umask(022);
    umask_changes = 0;
    watching_umask = true;
    // The three calls take different ways through the writers: a new file, a file that exists, and
    // an append that must first make its folder.
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "new.txt", "x", 1), 1);
    EXPECT_EQ(storefile_write_override(dir.path().c_str(), "old.txt", "x", 1), 1);
    EXPECT_EQ(appendfile_write_override(dir.path().c_str(), "more/log.txt", "x", 1), 1);
    // Watching ends before the mask is restored, or the test would count its own call.
    watching_umask = false;
    umask(saved);
    EXPECT_EQ(umask_changes.load(), 0);
    // 0666 without the bits of 022 gives 0644: the mode follows the umask even though nothing
    // changed it to find out.
    EXPECT_EQ(testsupport::mode_of(dir.sub("new.txt")), 0644u);
}

TEST(FileWrite, UnsafePathsAreRefusedBeforeAnythingIsMade)
{
    testsupport::TempDir dir;
    // The base is one level below the fixture, so "../outside.txt" would land in the fixture,
    // where the lstat below can look for it.
    const std::string game = dir.sub("game");
    mkdir(game.c_str(), 0700);
    // These climb out at once, climb out after entering a folder, start at the root, contain a
    // backslash, or are empty. Each is refused by its text alone, with no need for the named
    // folders to exist.
    const char *paths[] = {"../outside.txt", "sub/../../outside.txt", "/tmp/tarnwick-abs.txt", "a\\b.txt", ""};
    for (const char *p : paths) {
        // Cleared for each path, so the message found below can't be one left by the path before.
        SDL_ClearError();
        EXPECT_EQ(storefile_write_override(game.c_str(), p, "x", 1), 0) << p;
        EXPECT_EQ(appendfile_write_override(game.c_str(), p, "x", 1), 0) << p;
        EXPECT_EQ(storefile_write_durable(game.c_str(), p, "x", 1), 0) << p;
        EXPECT_NE(std::string(SDL_GetError()).find("Refused the path"), std::string::npos) << p;
    }
    struct stat st;
    EXPECT_NE(lstat(dir.sub("outside.txt").c_str(), &st), 0);
    EXPECT_NE(lstat("/tmp/tarnwick-abs.txt", &st), 0);
    // "sub/../../outside.txt" would need sub on the way; its absence shows that the check comes
    // before any folder is made.
    EXPECT_NE(lstat(dir.sub("game/sub").c_str(), &st), 0);
}

TEST(FileWrite, ReplacingThroughASymlinkKeepsTheLink)
{
    testsupport::TempDir dir;
    dir.write("game/real/target.txt", "old");
    // An unusual mode, which a file newly made under a umask of 022 would not have, so finding it
    // again means it was copied from the old target.
    chmod(dir.sub("game/real/target.txt").c_str(), 0604);
    ASSERT_EQ(symlink("real/target.txt", dir.sub("game/link.txt").c_str()), 0);
    // Both kinds of replace go through the same link, the durable one second, so it also starts
    // from the file the plain one put in place.
    for (int durable = 0; durable <= 1; durable++) {
        const std::string text = durable ? "durable" : "plain";
        const int ok = durable ? storefile_write_durable(dir.sub("game").c_str(), "link.txt", text.data(), text.size())
                               : storefile_write_override(dir.sub("game").c_str(), "link.txt", text.data(), text.size());
        ASSERT_EQ(ok, 1) << SDL_GetError();
        struct stat st;
        ASSERT_EQ(lstat(dir.sub("game/link.txt").c_str(), &st), 0);
        // A rename onto the link's own name would turn link.txt into a regular file and leave the
        // target with its old text.
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(dir.read("game/real/target.txt"), text);
        EXPECT_EQ(testsupport::mode_of(dir.sub("game/real/target.txt")), 0604u);
    }
    // Only the file, its folder and the link: no temporary left in either folder.
    int entries = 0;
    for (const char *sub : {"game/real", "game"}) {
        DIR *d = opendir(dir.sub(sub).c_str());
        while (struct dirent *e = readdir(d)) {
            entries += e->d_name[0] != '.';
        }
        closedir(d);
    }
    EXPECT_EQ(entries, 3);

    // A dangling link: writing through it creates what it names.
    ASSERT_EQ(symlink("real/new.txt", dir.sub("game/dangling.txt").c_str()), 0);
    ASSERT_EQ(storefile_write_override(dir.sub("game").c_str(), "dangling.txt", "n", 1), 1);
    EXPECT_EQ(dir.read("game/real/new.txt"), "n");
}

// Links that lead out of the directory written under: every writer refuses
// them before anything is made, and nothing outside changes.
TEST(FileWrite, LinksLeadingOutsideAreRefused)
{
    testsupport::TempDir dir;
    dir.write("outside/victim.txt", "keep");
    dir.write("game/app/main.rb", "main");
    const std::string game = dir.sub("game");
    const std::string outside = dir.sub("outside");
    // A relative target is resolved from the folder that holds the link: app/victim.rb needs
    // "../../" to leave game, while linked, directly in game, needs a single "../".
    struct Link {
        const char *name, *target;
    } links[] = {
        {"app/victim.rb", "../../outside/victim.txt"},
        {"app/abs.rb", nullptr},  // absolute link to the victim
        {"linked", "../outside"},
        {"app/dangling.rb", "../../outside/new.txt"},
        {"chain1", "chain2"},
        {"chain2", "../outside/victim.txt"},
        {"loop1", "loop2"},
        {"loop2", "loop1"},
    };
    for (const Link &l : links) {
        // The absolute target depends on the fixture's path, known just at run time, so a null
        // entry in the table is filled in here.
        const std::string target = l.target ? l.target : outside + "/victim.txt";
        ASSERT_EQ(symlink(target.c_str(), dir.sub("game/" + std::string(l.name)).c_str()), 0) << l.name;
    }
    // The paths cover a link as the last element, a linked folder on the way, targets that don't
    // exist yet, a link to a link, and a loop. The loop has its own reason because it never
    // resolves to a place that could be inside or outside.
    struct Case {
        const char *path;
        const char *reason;  // part of the error text
    } cases[] = {
        {"app/victim.rb", "outside"},
        {"app/abs.rb", "outside"},
        {"linked/victim.txt", "outside"},
        {"linked/new.txt", "outside"},
        {"linked/deeper/new.txt", "outside"},
        {"app/dangling.rb", "outside"},
        {"chain1", "outside"},
        {"loop1", "symbolic links"},
    };
    for (const Case &c : cases) {
        // The same refusal is expected of the plain replace, the durable replace and the append,
        // so none of them can skip the link check unnoticed.
        for (int writer = 0; writer < 3; writer++) {
            SDL_ClearError();
            const int ok = writer == 0   ? storefile_write_override(game.c_str(), c.path, "bad", 3)
                           : writer == 1 ? storefile_write_durable(game.c_str(), c.path, "bad", 3)
                                         : appendfile_write_override(game.c_str(), c.path, "bad", 3);
            EXPECT_EQ(ok, 0) << c.path << " writer " << writer;
            const std::string error = SDL_GetError();
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
        }
    }
    EXPECT_EQ(dir.read("outside/victim.txt"), "keep");
    struct stat st;
    for (const char *made : {"outside/new.txt", "outside/deeper"}) {
        // "linked/deeper/new.txt" would have needed a new folder outside, so deeper must be absent
        // as well as the file.
        EXPECT_NE(lstat(dir.sub(made).c_str(), &st), 0) << made;
    }
    // What stays inside is written as before, also through a folder reached by a link.
    ASSERT_EQ(symlink("app", dir.sub("game/code").c_str()), 0);
    // code leads to app, which lies inside game, so the missing folder new is made in the link's
    // target, as game/app/new.
    EXPECT_EQ(storefile_write_override(game.c_str(), "code/new/x.rb", "x", 1), 1) << SDL_GetError();
    EXPECT_EQ(dir.read("game/app/new/x.rb"), "x");
    // The game folder itself named through a link.
    ASSERT_EQ(symlink("game", dir.sub("game_link").c_str()), 0);
    EXPECT_EQ(storefile_write_override(dir.sub("game_link").c_str(), "app/main.rb", "v2", 2), 1) << SDL_GetError();
    EXPECT_EQ(dir.read("game/app/main.rb"), "v2");
}

// Runs fn in a child process without root's right to write any file (as
// the unprivileged user "nobody" when the tests run as root); its result is
// the child's exit status.
static int in_unprivileged_child(int (*fn)(const std::string &), const std::string &arg)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user ID has been given up, the process no longer has the
        // right to change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(99);
        }
        // _exit ends the child without atexit handlers or a flush of copied stdio buffers, so it
        // neither repeats the parent's output nor goes on with the remaining tests.
        _exit(fn(arg));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 98 stands for a child that did not exit normally, such as one ended by a signal, and 99 for
    // one that couldn't drop its rights. Neither is 0, so a caller that expects 0 fails in both
    // cases.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Runs in the child, where a failed gtest check would not reach the parent's results, so the
// outcome is folded into an exit status: 0 when both replaces were refused and the last error
// names the permission, otherwise 1.
static int replace_read_only(const std::string &dir)
{
    const int plain = storefile_write_override(dir.c_str(), "ro.txt", "new", 3);
    const int durable = storefile_write_durable(dir.c_str(), "ro.txt", "new", 3);
    const int reason = std::string(SDL_GetError()).find("Permission denied") != std::string::npos;
    return (plain == 0 && durable == 0 && reason) ? 0 : 1;
}

// Renaming over a file needs write permission on its folder alone, and the folder grants that to
// everyone. The refusal must therefore come from the file's own 0444 mode, as it would if the file
// were opened for writing.
TEST(FileWrite, ReadOnlyFileIsRefusedLikeAPlainWrite)
{
    testsupport::TempDir dir;
    chmod(dir.path().c_str(), 0777);  // the directory itself would allow a rename
    dir.write("ro.txt", "keep");
    chmod(dir.sub("ro.txt").c_str(), 0444);
    EXPECT_EQ(in_unprivileged_child(replace_read_only, dir.path()), 0);
    EXPECT_EQ(dir.read("ro.txt"), "keep");
    EXPECT_EQ(testsupport::mode_of(dir.sub("ro.txt")), 0444u);
}

TEST(FileDelete, FilesAndEmptyDirectoriesWithPhysfsCodes)
{
    testsupport::TempDir dir;
    dir.write("a.txt", "x");
    dir.write("full/b.txt", "x");
    mkdir(dir.sub("empty").c_str(), 0700);
    // The order matters: a.txt is listed twice, and the second delete must report that the file
    // the first one removed is not found.
    struct Case {
        const char *path;
        int ok, code;
    } cases[] = {
        {"a.txt", 1, PHYSFS_ERR_OK},
        {"a.txt", 0, PHYSFS_ERR_NOT_FOUND},
        {"empty", 1, PHYSFS_ERR_OK},
        {"full", 0, PHYSFS_ERR_DIR_NOT_EMPTY},
        {"../x", 0, PHYSFS_ERR_BAD_FILENAME},
        {"/etc/hostname", 0, PHYSFS_ERR_BAD_FILENAME},
        {"missing/deeper.txt", 0, PHYSFS_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // Matches none of the expected codes, so a call that leaves the code unset fails,
        // including on success, where PHYSFS_ERR_OK has to be stored.
        int code = -1;
        EXPECT_EQ(file_delete_override(dir.path().c_str(), c.path, &code), c.ok) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
    }
    EXPECT_EQ(dir.read("full/b.txt"), "x");
}

// A delete acts on the directory entry, not on what it points to. link.txt may go although its
// target is outside, because the entry itself lies in game; linked/victim.txt is refused because
// its folder part leads out.
TEST(FileDelete, ALinkGoesButNothingOutsideItsFolder)
{
    testsupport::TempDir dir;
    dir.write("outside/victim.txt", "keep");
    mkdir(dir.sub("game").c_str(), 0700);
    ASSERT_EQ(symlink("../outside/victim.txt", dir.sub("game/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside", dir.sub("game/linked").c_str()), 0);
    int code = -1;
    EXPECT_EQ(file_delete_override(dir.sub("game").c_str(), "linked/victim.txt", &code), 0);
    EXPECT_EQ(code, PHYSFS_ERR_BAD_FILENAME);
    EXPECT_EQ(file_delete_override(dir.sub("game").c_str(), "link.txt", &code), 1) << SDL_GetError();
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell a removed link from
    // a dangling one.
    EXPECT_NE(lstat(dir.sub("game/link.txt").c_str(), &st), 0);
    EXPECT_EQ(dir.read("outside/victim.txt"), "keep");
}

TEST(FileReadUnder, InsideOnlyWithMissingToldApart)
{
    testsupport::TempDir dir;
    dir.write("game/app/main.rb", "main");
    dir.write("game/empty.txt", "");
    dir.write("secret.txt", "secret");
    ASSERT_EQ(symlink("../secret.txt", dir.sub("game/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("app/main.rb", dir.sub("game/in.rb").c_str()), 0);
    const std::string game = dir.sub("game");
    // missing is 1 where there is no file to read, which includes the directory app, and 0 for
    // both a success and a refusal. A caller needs the returned pointer as well to tell those two
    // apart.
    struct Case {
        const char *path;
        const char *text;  // NULL: refused or missing
        int missing;
    } cases[] = {
        {"app/main.rb", "main", 0}, {"in.rb", "main", 0},       {"empty.txt", "", 0},   {"app/none.rb", nullptr, 1},
        {"app", nullptr, 1},        {"out.txt", nullptr, 0},    {"../secret.txt", nullptr, 0},
        {"/etc/hostname", nullptr, 0},
    };
    for (const Case &c : cases) {
        size_t len = 99;
        int missing = -1;
        char *text = (char *)file_read_under(game.c_str(), c.path, &len, &missing);
        if (c.text) {
            ASSERT_NE(text, nullptr) << c.path << ": " << SDL_GetError();
            // Built from the reported length, so a wrong len fails here even if the bytes are
            // right; the terminator after it is checked separately.
            EXPECT_EQ(std::string(text, len), c.text) << c.path;
            EXPECT_EQ(text[len], '\0');
        } else {
            EXPECT_EQ(text, nullptr) << c.path;
            EXPECT_EQ(len, 0u) << c.path;
        }
        EXPECT_EQ(missing, c.missing) << c.path;
        SDL_free(text);
    }
}

namespace {

// The PID of a process that has ended (and been reaped).
long ended_pid()
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    // Until it is reaped, an ended child remains a zombie whose PID still exists, and a test for a
    // running process could take it for alive.
    waitpid(child, NULL, 0);
    return (long)child;
}

// Builds the name pattern the cleaning code looks for: "save.txt", 1234 and "-7" give
// "save.txt.tmp-1234--7". The counter is text so that tests can also pass malformed ones such as
// "1x".
std::string temp_name(const std::string &base, long pid, const std::string &counter)
{
    return base + ".tmp-" + std::to_string(pid) + "-" + counter;
}

// Uses lstat so that a symbolic link counts as present by itself, whether or not its target
// exists.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(FileWrite, ReplaceDeletesTemporariesKilledWritesLeftBesideTheFile)
{
    testsupport::TempDir dir;
    const long gone = ended_pid();
    dir.write("save.txt", "old");
    // A leftover goes when its name is exactly the target's name, the suffix, a PID and a
    // whole-number counter, and that PID no longer runs. Each kept entry breaks one of these
    // conditions, except the one with this process's own PID, which counts as running.
    struct Case {
        std::string name;
        bool kept;
        const char *why;
    } cases[] = {
        {temp_name("save.txt", gone, "3"), false, "its process has ended"},
        {temp_name("save.txt", gone, "-7"), false, "the counter had wrapped"},
        {temp_name("save.txt", 1, "0"), true, "its process is running"},
        {temp_name("save.txt", (long)getpid(), "900"), true, "this process may be writing it"},
        {temp_name("other.txt", gone, "1"), true, "it belongs to another file"},
        {temp_name("save.txt", gone, "1x"), true, "not a name the writer makes"},
        {"save.txt.tmp-" + std::to_string(gone), true, "no counter"},
        {"save.txt.tmp--4", true, "no PID"},
        {temp_name("xsave.txt", gone, "1"), true, "a longer file name"},
    };
    for (const Case &c : cases) {
        dir.write(c.name, "partial");
    }
    // Only files are temporaries.
    const std::string as_dir = temp_name("save.txt", gone, "8");
    const std::string as_link = temp_name("save.txt", gone, "9");
    // The directory and the link carry names that would qualify for deletion, so just their type
    // can save them.
    mkdir(dir.sub(as_dir).c_str(), 0700);
    ASSERT_EQ(symlink("save.txt", dir.sub(as_link).c_str()), 0);

    // This single replace both writes the new text and clears the leftovers; no separate clean-up
    // call is made.
    ASSERT_EQ(storefile_write_override(dir.path().c_str(), "save.txt", "new", 3), 1);
    EXPECT_EQ(dir.read("save.txt"), "new");
    for (const Case &c : cases) {
        EXPECT_EQ(exists(dir.sub(c.name)), c.kept) << c.name << ": " << c.why;
    }
    EXPECT_TRUE(exists(dir.sub(as_dir)));
    EXPECT_TRUE(exists(dir.sub(as_link)));

    // Appends make no temporaries and touch none.
    dir.write(temp_name("log.txt", gone, "1"), "partial");
    ASSERT_EQ(appendfile_write_override(dir.path().c_str(), "log.txt", "x", 1), 1);
    EXPECT_TRUE(exists(dir.sub(temp_name("log.txt", gone, "1"))));
}

TEST(FileWrite, StartUpSweepDeletesStaleTemporariesUnderTheDirectory)
{
    testsupport::TempDir dir;
    // A separate fixture, so the linked folder can't also be reached by walking dir itself.
    testsupport::TempDir outside;
    const long gone = ended_pid();
    // The last suffix decides: in "a.tmp-1-2.tmp-PID-5" the ended PID counts, not the running
    // process 1 named in the inner part. Unlike the clean-up during a replace, the sweep also
    // deletes names with this process's PID, so it belongs before the first write.
    struct Case {
        std::string rel;
        bool kept;
        const char *why;
    } cases[] = {
        {temp_name("game_state.txt", gone, "1"), false, "its process has ended"},
        {"data/levels/" + temp_name("l1.txt", gone, "2"), false, "in a sub-directory"},
        {temp_name("a.tmp-1-2", gone, "5"), false, "a temporary of a file whose name looks like one"},
        // Nothing of this process is being written yet: its PID is an
        // earlier process's.
        {temp_name("s.txt", (long)getpid(), "0"), false, "an earlier process had this PID"},
        {temp_name("t.txt", 1, "0"), true, "its process is running"},
        {".tmp-" + std::to_string(gone) + "-1", true, "no file name before it"},
        {"notes.txt", true, "an ordinary file"},
    };
    for (const Case &c : cases) {
        dir.write(c.rel, "x");
    }
    // A symlinked directory is not walked.
    outside.write(temp_name("far.txt", gone, "1"), "x");
    ASSERT_EQ(symlink(outside.path().c_str(), dir.sub("linked").c_str()), 0);

    // The result is the number of files deleted, here the four entries marked as not kept. The
    // second argument asks for sub-directories as well.
    EXPECT_EQ(file_remove_stale_temporaries(dir.path().c_str(), 1), 4);
    for (const Case &c : cases) {
        EXPECT_EQ(exists(dir.sub(c.rel)), c.kept) << c.rel << ": " << c.why;
    }
    EXPECT_TRUE(exists(outside.sub(temp_name("far.txt", gone, "1"))));
    // With nothing stale left a second sweep deletes nothing, and a missing or null directory
    // gives the same 0 rather than an error value.
    EXPECT_EQ(file_remove_stale_temporaries(dir.path().c_str(), 1), 0);
    EXPECT_EQ(file_remove_stale_temporaries(dir.sub("missing").c_str(), 1), 0);
    EXPECT_EQ(file_remove_stale_temporaries(NULL, 1), 0);
}

TEST(FileWrite, StartUpSweepGoesAsDeepAsAWriteCanAndNoDeeper)
{
    testsupport::TempDir dir;
    const long gone = ended_pid();
    // As many nested folders as a path may have elements; a file placed in the innermost one is
    // therefore one element too deep.
    const std::string folder = testsupport::repeated("d/", PATH_ELEMENTS_MAX);
    // Deepest file a write can make: PATH_ELEMENTS_MAX elements.
    const std::string deepest = folder.substr(0, folder.size() - 2) + temp_name("x.txt", gone, "1");
    // All the folders plus the file name make PATH_ELEMENTS_MAX + 1 elements, while deepest drops
    // one "d/" (two characters) to make room for its file.
    const std::string deeper = folder + temp_name("y.txt", gone, "1");
    // 80 characters are 40 repetitions of "d/", a level between the top and the limit.
    const std::string middle = folder.substr(0, 80) + temp_name("m.txt", gone, "1");
    const std::string top = temp_name("t.txt", gone, "1");
    // Ties the two test paths to the check the writers use, so the sweep's depth is tested at the
    // same boundary as theirs.
    ASSERT_TRUE(path_is_safe_relative_cstr(deepest.c_str())) << SDL_GetError();
    ASSERT_FALSE(path_is_safe_relative_cstr(deeper.c_str()));
    for (const std::string &rel : {deepest, deeper, middle, top}) {
        dir.write(rel, "partial");
    }
    // Only the folder itself.
    EXPECT_EQ(file_remove_stale_temporaries(dir.path().c_str(), 0), 1);
    EXPECT_FALSE(exists(dir.sub(top)));
    EXPECT_TRUE(exists(dir.sub(middle)));
    EXPECT_EQ(file_remove_stale_temporaries(dir.path().c_str(), 1), 2);
    EXPECT_FALSE(exists(dir.sub(middle)));
    EXPECT_FALSE(exists(dir.sub(deepest)));
    EXPECT_TRUE(exists(dir.sub(deeper))) << "no write can have left it there";
}

TEST(FileWrite, AppendOnAFullDiskWritesNothingOrEverything)
{
    // A tiny disk of its own can be filled without touching the machine's real one. Its error text
    // is empty when the mount worked.
    testsupport::SmallDisk disk(64 * 1024);
    ASSERT_EQ(disk.error(), "") << "a full disk needs a private tmpfs mount (root or user namespaces)";
    const std::string base = disk.path();
    // Folder and file are made while there is still room, so the later failure concerns the data
    // alone.
    ASSERT_EQ(appendfile_write_override(base.c_str(), "logs/puts.txt", "line 1\n", 7), 1);
    disk.fill();
    // The file's page has room left after its 7 bytes, so part of a long
    // line fits before the disk refuses the rest.
    const std::string line(10000, 'x');
    // 10001 bytes, with the line break. The joined string is a temporary, but it lives until the
    // call has returned.
    EXPECT_EQ(appendfile_write_override(base.c_str(), "logs/puts.txt", (line + "\n").data(), line.size() + 1), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("No space left on device"), std::string::npos) << SDL_GetError();
    // Part of the line could have been stored before the disk ran out, so the append has to bring
    // the file back to its earlier 7 bytes.
    EXPECT_EQ(disk.read("logs/puts.txt"), "line 1\n");
    // Short lines that fit still go in; once the ballast is gone, the long
    // one too.
    ASSERT_EQ(appendfile_write_override(base.c_str(), "logs/puts.txt", "line 2\n", 7), 1);
    disk.free_all();
    ASSERT_EQ(appendfile_write_override(base.c_str(), "logs/puts.txt", (line + "\n").data(), line.size() + 1), 1);
    // The second copy of the long line is the only one in the file, after both short lines: the
    // failed append left neither bytes nor a gap.
    EXPECT_EQ(disk.read("logs/puts.txt"), "line 1\nline 2\n" + line + "\n");
}

TEST(FileWrite, ReplaceOnAFullDiskKeepsTheOldFileAndLeavesNoTemporary)
{
    testsupport::SmallDisk disk(64 * 1024);
    ASSERT_EQ(disk.error(), "") << "a full disk needs a private tmpfs mount (root or user namespaces)";
    const std::string base = disk.path();
    ASSERT_EQ(storefile_write_override(base.c_str(), "game_state.txt", "{:old=>1}", 9), 1);
    disk.fill();
    // Too large for the filled disk, so the replacement fails while its data is being written,
    // before it could take the old file's place.
    const std::string state(20000, 'y');
    EXPECT_EQ(storefile_write_override(base.c_str(), "game_state.txt", state.data(), state.size()), 0);
    EXPECT_EQ(disk.read("game_state.txt"), "{:old=>1}");
    // The one visible entry is game_state.txt; a half-written temporary would be a second and
    // would keep holding scarce space.
    EXPECT_EQ(visible_entries(base), 1);
}

// A named pipe or a socket where the game has a file: every native read and
// write refuses it with the reason and leaves it as it is. The held pipe has
// both its ends open here, so a service that opened it would not wait but
// read or write it; the others would make such a service wait for good.
TEST(FileServices, PipesAndSocketsAreRefusedWithoutWaiting)
{
    PhysfsDir dir;
    dir.write("data/file.txt", "x");
    using testsupport::SpecialEntry;
    SpecialEntry held(SpecialEntry::PIPE, dir.sub("held.rb"), true);
    SpecialEntry pipe(SpecialEntry::PIPE, dir.sub("pipe.rb"));
    SpecialEntry sock(SpecialEntry::SOCKET, dir.sub("data/sock.rb"));
    ASSERT_TRUE(held.ok() && pipe.ok() && sock.ok());
    // The same directory serves the services that take a base and those that take just a name, so
    // one relative path fits all of them in the loops below.
    const std::string base = dir.path();
    const struct {
        const char *service;
        // Adapts the differing signatures to one question. The lambdas hold base by reference, so
        // it has to outlive this table.
        std::function<bool(const char *)> refuses;  // true when it refused (and did nothing)
    } services[] = {
        {"replace", [&](const char *p) { return !storefile_write_override(base.c_str(), p, "x", 1); }},
        {"durable replace", [&](const char *p) { return !storefile_write_durable(base.c_str(), p, "x", 1); }},
        {"append", [&](const char *p) { return !appendfile_write_override(base.c_str(), p, "x", 1); }},
        {"read under", [&](const char *p) {
             int missing = -1;
             char *text = (char *)file_read_under(base.c_str(), p, NULL, &missing);
             SDL_free(text);
             // A null result is not enough: missing must be 0, since a pipe is there but refused,
             // and a caller must not treat it as an absent file.
             return !text && missing == 0;
         }},
        {"loadfile", [&](const char *p) {
             char *text = (char *)loadfile(p, NULL);
             SDL_free(text);
             return !text;
         }},
        {"lines", [&](const char *p) {
             char **lines = split_textfile_into_lines(p, NULL);
             free_split_textfile(lines);
             return !lines;
         }},
    };
    // held.rb comes first, so a service that opens pipes fails a check there before it reaches
    // pipe.rb, where it could wait for good.
    const struct {
        const char *path, *kind;
        mode_t type;
    } entries[] = {
        {"held.rb", "a named pipe", S_IFIFO},
        {"data/sock.rb", "a socket", S_IFSOCK},
        {"pipe.rb", "a named pipe", S_IFIFO},
    };
    for (const auto &e : entries) {
        for (const auto &s : services) {
            SDL_ClearError();
            EXPECT_TRUE(s.refuses(e.path)) << s.service << " " << e.path;
            // The whole text is compared, so every service must give the same wording, with the
            // path as the caller wrote it rather than the path on disk.
            EXPECT_EQ(std::string(SDL_GetError()),
                      std::string("Refused the path '") + e.path + "': it is " + e.kind + ", not a regular file")
                << s.service << " " << e.path;
            struct stat st;
            ASSERT_EQ(lstat(dir.sub(e.path).c_str(), &st), 0);
            // S_IFMT keeps just the type bits. A replace that renamed a new file over the entry
            // would turn it into a regular file.
            EXPECT_EQ(st.st_mode & S_IFMT, e.type) << s.service << " " << e.path << ": left as it was";
        }
    }
    EXPECT_EQ(dir.read("data/file.txt"), "x");
    // The three are data, held.rb and pipe.rb; the socket lies inside data and isn't counted here.
    EXPECT_EQ(visible_entries(dir.path()), 3) << "no temporary left";
}

// The one open of a game's file on disk: never waiting, and the file it
// gives reads and writes as a plain open's would.
TEST(FileServices, OpenRegularRefusesWithoutWaitingAndGivesABlockingFile)
{
    testsupport::TempDir dir;
    dir.write("file.txt", "abc");
    using testsupport::SpecialEntry;
    SpecialEntry pipe(SpecialEntry::PIPE, dir.sub("pipe"));
    SpecialEntry sock(SpecialEntry::SOCKET, dir.sub("sock"));
    ASSERT_TRUE(pipe.ok() && sock.ok());
    // A plain open of a pipe waits for the other end, for reading as well as for writing, so both
    // directions are tried. O_CREAT and O_TRUNC must not change the refusal, and new.txt shows
    // that O_CREAT still makes a file that isn't there.
    const struct {
        const char *name;
        int flags;
        const char *reason;  // NULL: opens
    } cases[] = {
        {"pipe", O_RDONLY, "Refused the path 'pipe': it is a named pipe, not a regular file"},
        {"pipe", O_WRONLY, "Refused the path 'pipe': it is a named pipe, not a regular file"},
        {"pipe", O_WRONLY | O_APPEND | O_CREAT, "Refused the path 'pipe': it is a named pipe, not a regular file"},
        {"sock", O_RDONLY, "Refused the path 'sock': it is a socket, not a regular file"},
        {"sock", O_WRONLY | O_CREAT | O_TRUNC, "Refused the path 'sock': it is a socket, not a regular file"},
        {"file.txt", O_RDONLY, NULL},
        {"new.txt", O_WRONLY | O_CREAT, NULL},
    };
    for (const auto &c : cases) {
        int refused = -1;
        SDL_ClearError();
        // The first argument is the path opened on disk, the second the name used in the refusal
        // text.
        const int fd = file_open_regular(dir.sub(c.name).c_str(), c.name, c.flags, 0600, &refused);
        EXPECT_EQ(fd >= 0, c.reason == NULL) << c.name << ": " << SDL_GetError();
        EXPECT_EQ(refused, c.reason ? 1 : 0) << c.name;
        if (c.reason) {
            EXPECT_STREQ(SDL_GetError(), c.reason);
        } else if (fd >= 0) {
            // The open must not wait, yet the descriptor handed out must not stay in non-blocking
            // mode, so that later reads and writes behave as usual.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
            // Close-on-exec keeps the descriptor from passing to programs this process starts.
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
            close(fd);
        }
    }
    int refused = -1;
    EXPECT_LT(file_open_regular(dir.sub("none/x").c_str(), "none/x", O_RDONLY, 0, &refused), 0);
    // 0 marks an ordinary failure to open, so callers can tell a file that isn't there from one
    // that was turned down.
    EXPECT_EQ(refused, 0);
    // errno has to survive the making of the SDL error text, because callers may still look at it
    // for the cause.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(std::string(SDL_GetError()).find("Couldn't open " + dir.sub("none/x")), std::string::npos);
    // Through the virtual file system, where reads of the game's files go.
    PhysfsDir game;
    // Made inside the mounted directory, so the virtual name pipe.png leads to this entry on disk.
    SpecialEntry vfs_pipe(SpecialEntry::PIPE, game.sub("pipe.png"));
    game.write("ok.png", "png");
    ASSERT_TRUE(vfs_pipe.ok());
    EXPECT_EQ(file_open_regular_vfs("pipe.png", &refused), nullptr);
    EXPECT_EQ(refused, 1);
    EXPECT_STREQ(SDL_GetError(), "Refused the path 'pipe.png': it is a named pipe, not a regular file");
    PHYSFS_File *f = file_open_regular_vfs("ok.png", &refused);
    ASSERT_NE(f, nullptr);
    // refused was 1 after the pipe, so 0 here shows that a successful open sets it too.
    EXPECT_EQ(refused, 0);
    PHYSFS_close(f);
    // A name the virtual file system doesn't have also gives null, and again refused stays 0 to
    // set it apart from the pipe.
    EXPECT_EQ(file_open_regular_vfs("none.png", &refused), nullptr);
    EXPECT_EQ(refused, 0);
}
