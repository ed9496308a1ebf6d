/*
 * Tests the rules for which paths a game may use. Some functions judge the text alone: form,
 * length and depth. Others look at the disk and judge a path by where its links lead, whether it
 * reaches one of the engine's own files, and whether it is a pipe or socket. A refusal returns 0
 * and leaves its reason as the SDL error, so the tests compare that text as well as the result.
 * The follow_last argument decides whether a link in the last element is followed, as for reading
 * or writing, or judged as the entry itself, as for deleting.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/path_check.h"
#include "test_support.h"

TEST(PathCheck, RelativePathsInsideTheDirectoryPass)
{
    // Only an element that is exactly ".." is refused: "a..b", "c.." and "..." are ordinary names.
    // "a/../b" is refused although it would end inside the directory. The NUL rows give their
    // length explicitly, because a string built from the literal alone would stop at "ok.txt" and
    // pass.
    struct Case {
        std::string path;
        bool ok;
        const char *reason;  // part of the error text when refused
    } cases[] = {
        {"save.txt", true, ""},
        {"data/levels/1.txt", true, ""},
        {"./x.txt", true, ""},
        {"a/./b", true, ""},
        {"..hidden", true, ""},
        {"a..b/c..", true, ""},
        {"dir/...", true, ""},
        {"dir/", true, ""},
        {"", false, "empty"},
        {"/etc/passwd", false, "absolute"},
        {"//x", false, "absolute"},
        {"..", false, "\"..\" element"},
        {"../outside.txt", false, "\"..\" element"},
        {"a/../../b", false, "\"..\" element"},
        {"a/..", false, "\"..\" element"},
        {"a/../b", false, "\"..\" element"},
        {"a\\b.txt", false, "backslash"},
        {"..\\x", false, "backslash"},
        {std::string("ok.txt\0../x", 11), false, "NUL"},
        {std::string("\0", 1), false, "NUL"},
    };
    for (const Case &c : cases) {
        // Clears the error of the previous case, which could otherwise satisfy the search for the
        // reason.
        SDL_ClearError();
        EXPECT_EQ(path_is_safe_relative(c.path.data(), c.path.size()) != 0, c.ok) << c.path;
        if (!c.ok) {
            const std::string error = SDL_GetError();
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
            EXPECT_NE(error.find("Refused the path"), std::string::npos) << error;
        }
    }
}

TEST(PathCheck, ARefusedPathIsShownWholeWithItsNulWritten)
{
    // The length 13 counts 4 bytes for "save", the NUL and 8 for "../x.txt". The message writes
    // the NUL as a backslash and a zero, so the part behind it is not cut off.
    EXPECT_FALSE(path_is_safe_relative("save\0../x.txt", 13));
    EXPECT_STREQ(SDL_GetError(), "Refused the path 'save\\0../x.txt': it holds a NUL byte; paths must be relative "
                                 "and stay inside the game's directories");
    EXPECT_FALSE(path_is_safe_relative("../x", 4));
    EXPECT_STREQ(SDL_GetError(), "Refused the path '../x': it has a \"..\" element; paths must be relative and stay "
                                 "inside the game's directories");
}

TEST(PathCheck, NulTerminatedForm)
{
    EXPECT_TRUE(path_is_safe_relative_cstr("logs/x.txt"));
    EXPECT_FALSE(path_is_safe_relative_cstr("../../../../../outside.txt"));
    EXPECT_FALSE(path_is_safe_relative_cstr(NULL));
    // A null pointer is refused even when the length claims that there are bytes to read.
    EXPECT_FALSE(path_is_safe_relative(NULL, 3));
}

TEST(PathCheck, LinksAreFollowedToWhereTheyLead)
{
    testsupport::TempDir dir;
    // The tree has game and outside side by side, so a link has to climb just one level to leave
    // the game. Relative link targets count from the folder that holds the link.
    dir.write("game/app/main.rb", "x");
    dir.write("outside/x.txt", "x");
    const std::string game = dir.sub("game");
    ASSERT_EQ(symlink("../outside", dir.sub("game/out").c_str()), 0);
    ASSERT_EQ(symlink("app", dir.sub("game/in").c_str()), 0);
    ASSERT_EQ(symlink("../outside/none/../x.txt", dir.sub("game/twisty").c_str()), 0);
    // Cancelling "none/.." as text would give app/main.rb, which is inside. Since none does not
    // exist, the system cannot follow this link, and the check must refuse it as well.
    ASSERT_EQ(symlink("none/../app/main.rb", dir.sub("game/gap").c_str()), 0);
    ASSERT_EQ(symlink("app/main.rb/../main.rb", dir.sub("game/through_file").c_str()), 0);
    // "out" passes with follow_last 0 and fails with 1. "out/x.txt" fails even with 0, because
    // there the link is not the last element and is followed regardless. Elements that do not
    // exist yet, as in app/not/yet/made.rb, are accepted as written.
    struct Case {
        const char *path;
        int follow_last;
        bool inside;
    } cases[] = {
        {"app/main.rb", 1, true},
        {"app/not/yet/made.rb", 1, true},
        {"in/main.rb", 1, true},
        {"in", 1, true},
        {"out", 0, true},  // the link itself is in the game
        {"out", 1, false},
        {"out/x.txt", 0, false},
        {"out/new/x.txt", 1, false},
        {"twisty", 1, false},
        {"gap", 1, false},  // the system cannot go through "none/.." either
        {"through_file", 1, false},  // nor through a file
        {".", 1, true},
        {"./app//main.rb", 1, true},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        EXPECT_EQ(path_resolves_inside(game.c_str(), c.path, c.follow_last) != 0, c.inside)
            << c.path << " " << c.follow_last << ": " << SDL_GetError();
    }
    EXPECT_FALSE(path_resolves_inside(NULL, "x", 1));
    EXPECT_FALSE(path_resolves_inside(game.c_str(), NULL, 1));
    // A game folder that does not exist yet still holds its own paths.
    EXPECT_TRUE(path_resolves_inside(dir.sub("later/game").c_str(), "app/main.rb", 1)) << SDL_GetError();
}

// Runs fn on a thread with a small stack (256 KiB): a resolver that used
// stack per path element would overflow it long before the paths below end.
template <typename Fn>
static void on_small_stack(Fn fn)
{
    // pthread_create takes a plain function and one pointer, so a lambda with captures cannot be
    // passed directly. Job carries its address, and the static run calls it.
    struct Job {
        Fn *fn;
        static void *run(void *self)
        {
            (*static_cast<Job *>(self)->fn)();
            return NULL;
        }
    } job = {&fn};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Has to be set before the thread is created, as the size of a running thread's stack cannot
    // be changed this way.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &Job::run, &job), 0);
    // job and whatever fn captured by reference live on the caller's stack, so this function must
    // not return before the thread has finished.
    pthread_join(thread, NULL);
    pthread_attr_destroy(&attr);
}

using testsupport::repeated;

// Gives the path with its links resolved, or an empty string on failure. The temporary directory
// may itself lie behind a link, and path_resolve returns resolved paths, so expected values must
// start from this form.
static std::string real_dir(const std::string &path)
{
    char *real = realpath(path.c_str(), NULL);
    const std::string out = real ? real : "";
    free(real);
    return out;
}

TEST(PathCheck, DeepPathsResolveInConstantStack)
{
    testsupport::TempDir dir;
    const std::string real = real_dir(dir.path());
    // A folder chain that exists, 1,000 deep, with a link in it.
    const std::string chain = repeated("d/", 1000);
    // Odd lengths end right after a 'd': 1 gives "d", 3 gives "d/d", and so on. Each folder is
    // thus made after its parent, 1,000 in all.
    for (size_t i = 1; i <= chain.size(); i += 2) {
        ASSERT_EQ(mkdir(dir.sub(chain.substr(0, i)).c_str(), 0700), 0);
    }
    ASSERT_EQ(symlink(chain.c_str(), dir.sub("deep").c_str()), 0);
    // 100,000 elements make about 200,000 bytes, far more than the system would accept in a single
    // call.
    const std::string missing = repeated("g/", 100000) + "w.rb";
    // The captured strings stay valid because on_small_stack waits for the thread. A failed ASSERT
    // in here leaves the lambda, not the whole test.
    on_small_stack([&] {
        // Nothing of it exists yet: it resolves as written.
        char *out = path_resolve(dir.sub(missing).c_str(), 1);
        ASSERT_NE(out, nullptr) << SDL_GetError();
        EXPECT_EQ(std::string(out), real + "/" + missing);
        SDL_free(out);
        // Through the existing chain (and the link to it), then as written.
        out = path_resolve(dir.sub("deep/./" + repeated("x/", 3000) + "y").c_str(), 1);
        // The link deep is replaced by its target, the 1,000 folders of chain, and the "."
        // disappears. The 3,000 "x" elements do not exist and are appended as they stand.
        ASSERT_NE(out, nullptr) << SDL_GetError();
        EXPECT_EQ(std::string(out), real + "/" + chain + repeated("x/", 3000) + "y");
        SDL_free(out);
        out = path_resolve(dir.sub(repeated("./", 100000) + "z").c_str(), 1);
        ASSERT_NE(out, nullptr) << SDL_GetError();
        // Each of the 100,000 "./" elements resolves to the directory itself, so only z remains.
        EXPECT_EQ(std::string(out), real + "/z");
        SDL_free(out);
        // Within the system's limit a deep path is simply inside.
        EXPECT_TRUE(path_resolves_inside(dir.path().c_str(), repeated("g/", 1900).c_str(), 1)) << SDL_GetError();
        // Beyond it, the check says why without walking it.
        SDL_ClearError();
        // path_resolve handled this same path above; the length limit belongs to the check, not to
        // the resolver. The 1,900 elements that passed make just 3,800 bytes before the directory
        // is added.
        EXPECT_FALSE(path_resolves_inside(dir.path().c_str(), missing.c_str(), 1));
        EXPECT_NE(std::string(SDL_GetError()).find("longer than the system allows"), std::string::npos)
            << SDL_GetError();
        EXPECT_FALSE(path_check_under(dir.path().c_str(), missing.c_str(), 1));
    });
}

TEST(PathCheck, PathsBeyondTheLimitsAreRefusedWithTheReason)
{
    const std::string name255(255, 'n');
    // The rows sit on both sides of each limit. PATH_ELEMENTS_MAX - 1 folders and a file make 256
    // elements and pass; one more folder fails. Fifteen names of 255 bytes with their slashes are
    // 3,840 bytes, and 255 more make 4,095, the longest allowed; sixteen and an "f" make 4,097.
    // The last row breaks the name limit as well, but the total length is what gets reported.
    struct Case {
        std::string path;
        bool ok;
        const char *reason;
    } cases[] = {
        {repeated("d/", PATH_ELEMENTS_MAX - 1) + "f", true, ""},
        {repeated("d/", PATH_ELEMENTS_MAX) + "f", false, "elements deep, deeper than a path may be (256)"},
        {repeated("./", 1000) + "f", true, ""},  // "." adds no depth
        {"app/" + repeated("g/", 2000) + "w.rb", false, "2002 elements deep"},
        {"data/" + name255, true, ""},
        {"data/" + name255 + "x/f", false, "is 256 bytes long, longer than a name may be (255 bytes)"},
        {repeated(name255 + "/", 15) + std::string(255, 'f'), true, ""},  // 4095 bytes
        {repeated(name255 + "/", 16) + "f", false, "(4097 bytes): it is longer than the system allows (4095 bytes)"},
        {std::string(100000, 'a'), false, "longer than the system allows"},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        // Prints just the start of the path on failure, as some rows are thousands of bytes long.
        EXPECT_EQ(path_is_safe_relative(c.path.data(), c.path.size()) != 0, c.ok) << c.path.substr(0, 80);
        if (!c.ok) {
            const std::string error = SDL_GetError();
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_NE(error.find("Refused the path"), std::string::npos) << error;
            EXPECT_LT(error.size(), 400u) << "the path is shown in part: " << error;
        }
    }
    // Joined to its directory, a path the system cannot open is refused too.
    testsupport::TempDir dir;
    // 15 * 256 + 250 = 4,090 bytes, which passes alone. With a slash and a directory of five bytes
    // or more in front it exceeds 4,095, so path_resolves_inside must measure the joined path.
    const std::string near = repeated(name255 + "/", 15) + std::string(250, 'f');
    ASSERT_TRUE(path_is_safe_relative_cstr(near.c_str()));
    EXPECT_FALSE(path_resolves_inside(dir.path().c_str(), near.c_str(), 1));
    EXPECT_NE(std::string(SDL_GetError()).find("inside " + dir.path()), std::string::npos) << SDL_GetError();
}

// The unit programs are built beside the engine's assets (the build
// directory is the installation directory): that installation's files are
// what the check must refuse.
TEST(PathCheck, TheEnginesOwnFilesAreNoGameFiles)
{
    // /proc/self/exe is Linux's link to the running program, so its folder is found whatever the
    // current directory is.
    char *exe = realpath("/proc/self/exe", NULL);
    ASSERT_NE(exe, nullptr);
    const std::string exe_path = exe;
    free(exe);
    const size_t slash = exe_path.rfind('/');
    const std::string install = exe_path.substr(0, slash);
    const std::string exe_name = exe_path.substr(slash + 1);
    // The parent of the installation serves as a second base: the same files are then reached
    // through the folder's name, and the refusal must not depend on which base is used.
    const std::string above = install.substr(0, install.rfind('/'));
    const std::string install_name = install.substr(install.rfind('/') + 1);
    struct stat st;
    // The refusals below mean something only if the installed files are really there, so the test
    // stops when font.ttf is missing.
    ASSERT_EQ(stat((install + "/font.ttf").c_str(), &st), 0) << "the build installs font.ttf beside " << exe_path;
    testsupport::TempDir game;
    // These two files separate name from identity: font-link.ttf has a different name but leads to
    // the engine's font, while the game's font.ttf shares the name and is another file.
    ASSERT_EQ(symlink((install + "/font.ttf").c_str(), game.sub("font-link.ttf").c_str()), 0);
    game.write("font.ttf", "the game's own");
    struct Case {
        std::string base, path;
        int follow_last;
        bool ok;
        const char *reason;
    } cases[] = {
        {install, exe_name, 1, false, "it is the engine's executable"},
        {install, "./" + exe_name, 0, false, "it is the engine's executable"},
        {above, install_name + "/" + exe_name, 1, false, "it is the engine's executable"},
        {install, "font.ttf", 1, false, "it is one of the engine's own files"},
        {install, "font.ttf", 0, false, "it is one of the engine's own files"},
        {above, install_name + "/font.ttf", 1, false, "it is one of the engine's own files"},
        {install, "console-logo.png", 1, false, "it is one of the engine's own files"},
        {install, "tarnwick-controller.png", 1, false, "it is one of the engine's own files"},
        {install, "docs/docs.css", 1, false, "it is one of the engine's own files"},
        {install, "sprites/sample/blob.png", 1, false, "it is one of the engine's own files"},
        {install, "sounds/sample/land.wav", 1, false, "it is one of the engine's own files"},
        {game.path(), "font-link.ttf", 1, false, "it is one of the engine's own files"},
        // The link itself is the game's: it may go.
        {game.path(), "font-link.ttf", 0, true, ""},
        {game.path(), "font.ttf", 1, true, ""},
        {install, "docs/docs.html", 1, true, ""},
        {install, "sprites/sample/mine.png", 1, true, ""},
        {install, "logs/x.txt", 1, true, ""},
        {install, "app/main.rb", 1, true, ""},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        EXPECT_EQ(path_check_under(c.base.c_str(), c.path.c_str(), c.follow_last) != 0, c.ok)
            << c.base << " " << c.path << " " << c.follow_last << ": " << SDL_GetError();
        // In these rows nothing else can cause a refusal, so path_is_engine_file has to be the
        // exact opposite of path_check_under. The reason is read after both calls and must still
        // be there.
        EXPECT_EQ(path_is_engine_file(c.base.c_str(), c.path.c_str(), c.follow_last) != 0, !c.ok) << c.path;
        if (!c.ok) {
            EXPECT_NE(std::string(SDL_GetError()).find(c.reason), std::string::npos) << SDL_GetError();
        }
    }
    // The other checks still come first.
    EXPECT_FALSE(path_check_under(install.c_str(), "../x", 1));
    EXPECT_NE(std::string(SDL_GetError()).find("\"..\" element"), std::string::npos) << SDL_GetError();
}

// Where the installation directory is (the unit programs are built beside
// the engine's assets).
static std::string installation_dir()
{
    // If the link cannot be read, the path is empty and so is the returned directory; exe is then
    // NULL, which free accepts.
    char *exe = realpath("/proc/self/exe", NULL);
    const std::string exe_path = exe ? exe : "";
    free(exe);
    return exe_path.substr(0, exe_path.rfind('/'));
}

// A hard link is the file it links, whatever its name and folder: the
// engine's installed files stay the engine's through one in the game.
TEST(PathCheck, HardLinksToTheEnginesFilesAreTheEnginesFiles)
{
    const std::string install = installation_dir();
    // Inside the installation (as the sample game's folder is), so the
    // links are on its file system.
    std::string game = install + "/unit-links-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and game holds the real folder name only from here on.
    ASSERT_NE(mkdtemp(&game[0]), nullptr);
    // Removes the folder when the test ends, including an early return from a failed ASSERT. It is
    // created after mkdtemp so that it copies the final name. No TempDir looks after this folder,
    // because it lies in the installation.
    struct Removed {
        std::string path;
        ~Removed() { testsupport::remove_tree(path); }
    } removed = {game};
    ASSERT_EQ(mkdir((game + "/data").c_str(), 0700), 0);
    const struct {
        const char *asset, *link;
    } links[] = {
        {"font.ttf", "data/f.ttf"},
        {"sprites/sample/blob.png", "blob.png"},
        {"sounds/sample/land.wav", "data/land.wav"},
        {"docs/docs.css", "style.css"},
        {"tarnwick-controller.png", "data/pad.png"},
    };
    for (const auto &l : links) {
        // A hard link cannot cross file systems, which is why the folder had to be made next to
        // the assets.
        ASSERT_EQ(link((install + "/" + l.asset).c_str(), (game + "/" + l.link).c_str()), 0) << l.asset;
    }
    ASSERT_EQ(symlink("f.ttf", (game + "/data/f-link.ttf").c_str()), 0);
    {
        // The inner block closes both streams, so the copy is completely written before it is
        // checked. It has the same bytes as font.ttf but is a separate file, so it counts as the
        // game's.
        std::ifstream in(install + "/font.ttf", std::ios::binary);
        std::ofstream(game + "/data/copy.ttf", std::ios::binary) << in.rdbuf();
    }
    // With follow_last 0 the hard link data/f.ttf is still refused, while the symbolic link
    // data/f-link.ttf passes: a hard link is the file, a symbolic link is an entry of its own.
    struct Case {
        std::string path;
        int follow_last;
        const char *asset;  // NULL: the game's own
    } cases[] = {
        {"data/f.ttf", 1, "font.ttf"},
        {"data/f.ttf", 0, "font.ttf"},  // nor may it go
        {"blob.png", 1, "sprites/sample/blob.png"},
        {"blob.png", 0, "sprites/sample/blob.png"},
        {"data/land.wav", 1, "sounds/sample/land.wav"},
        {"style.css", 1, "docs/docs.css"},
        {"data/pad.png", 1, "tarnwick-controller.png"},
        {"data/f-link.ttf", 1, "font.ttf"},
        {"data/f-link.ttf", 0, NULL},  // the symbolic link itself is the game's
        {"data/copy.ttf", 1, NULL},
        {"data/new.ttf", 1, NULL},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        const std::string base = game;
        EXPECT_EQ(path_check_under(base.c_str(), c.path.c_str(), c.follow_last) != 0, c.asset == NULL)
            << c.path << " " << c.follow_last << ": " << SDL_GetError();
        if (c.asset) {
            // The message quotes the path as the game gave it and then the name of the installed
            // asset, so data/f.ttf can be traced to font.ttf.
            EXPECT_EQ(std::string(SDL_GetError()), "Refused the path '" + c.path + "': it is one of the engine's own "
                                                   "files (" + c.asset + ", installed beside its executable), not "
                                                   "the game's");
        }
        EXPECT_EQ(path_is_engine_file(base.c_str(), c.path.c_str(), c.follow_last) != 0, c.asset != NULL) << c.path;
    }
}

// A named pipe or a socket in the game's folder is no file to read or
// write: opening one could wait for its other end for good. Its link (or
// the entry itself) may still be deleted.
TEST(PathCheck, PipesAndSocketsAreRefusedForReadsAndWrites)
{
    testsupport::TempDir dir;
    dir.write("game/data/file.txt", "x");
    const std::string game = dir.sub("game");
    testsupport::SpecialEntry pipe(testsupport::SpecialEntry::PIPE, game + "/pipe.rb");
    testsupport::SpecialEntry sock(testsupport::SpecialEntry::SOCKET, game + "/data/sock.rb");
    // Stops if either entry could not be made; otherwise the refusals below would be tested on
    // names that do not exist, and those pass like data/new.txt.
    ASSERT_TRUE(pipe.ok() && sock.ok());
    ASSERT_EQ(symlink("pipe.rb", (game + "/pipe-link.rb").c_str()), 0);
    // The same entry is refused with follow_last 1 and allowed with 0, directly or through
    // pipe-link.rb. Messages repeat the path as written: "./pipe.rb" keeps its dot, and a link is
    // named by its own name, not its target's.
    struct Case {
        const char *path;
        int follow_last;
        const char *reason;  // NULL: may be used
    } cases[] = {
        {"pipe.rb", 1, "Refused the path 'pipe.rb': it is a named pipe, not a regular file"},
        {"pipe.rb", 0, NULL},
        {"./pipe.rb", 1, "Refused the path './pipe.rb': it is a named pipe, not a regular file"},
        {"pipe-link.rb", 1, "Refused the path 'pipe-link.rb': it is a named pipe, not a regular file"},
        {"pipe-link.rb", 0, NULL},
        {"data/sock.rb", 1, "Refused the path 'data/sock.rb': it is a socket, not a regular file"},
        {"data/sock.rb", 0, NULL},
        {"data/file.txt", 1, NULL},
        {"data", 1, NULL},  // a folder fails as the system fails it
        {"data/new.txt", 1, NULL},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        EXPECT_EQ(path_check_under(game.c_str(), c.path, c.follow_last) != 0, c.reason == NULL)
            << c.path << " " << c.follow_last << ": " << SDL_GetError();
        if (c.reason) {
            EXPECT_STREQ(SDL_GetError(), c.reason);
        }
    }
}

TEST(PathCheck, KindsOfEntriesNoFileServiceOpens)
{
    // Works on mode values alone, so no device nodes have to be created, which normally needs
    // special rights. The permission bits differ between rows and must not influence the answer;
    // regular files, folders and links give NULL.
    const struct {
        mode_t mode;
        const char *kind;
    } cases[] = {
        {S_IFIFO | 0600, "a named pipe"}, {S_IFSOCK | 0755, "a socket"}, {S_IFCHR | 0666, "a character device"},
        {S_IFBLK | 0660, "a block device"}, {S_IFREG | 0644, NULL}, {S_IFDIR | 0700, NULL}, {S_IFLNK | 0777, NULL},
    };
    for (const auto &c : cases) {
        const char *kind = path_special_kind(c.mode);
        // EXPECT_STREQ treats two null pointers as equal, so the ordinary kinds need no branch of
        // their own.
        EXPECT_STREQ(kind, c.kind) << std::oct << c.mode;
        if (c.kind) {
            // The path is used for the message only: dev/x is never created, and the decision
            // comes from the mode passed in.
            EXPECT_EQ(path_refuse_special("dev/x", c.mode), 0);
            EXPECT_EQ(std::string(SDL_GetError()),
                      std::string("Refused the path 'dev/x': it is ") + c.kind + ", not a regular file");
        }
    }
}
