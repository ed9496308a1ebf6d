#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/path_check.h"
#include "test_support.h"

TEST(PathCheck, RelativePathsInsideTheDirectoryPass)
{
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
    EXPECT_FALSE(path_is_safe_relative(NULL, 3));
}

TEST(PathCheck, LinksAreFollowedToWhereTheyLead)
{
    testsupport::TempDir dir;
    dir.write("game/app/main.rb", "x");
    dir.write("outside/x.txt", "x");
    const std::string game = dir.sub("game");
    ASSERT_EQ(symlink("../outside", dir.sub("game/out").c_str()), 0);
    ASSERT_EQ(symlink("app", dir.sub("game/in").c_str()), 0);
    ASSERT_EQ(symlink("../outside/none/../x.txt", dir.sub("game/twisty").c_str()), 0);
    ASSERT_EQ(symlink("none/../app/main.rb", dir.sub("game/gap").c_str()), 0);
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
