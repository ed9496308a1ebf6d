#include <gtest/gtest.h>

#include <string>

#include "host/path_check.h"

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

TEST(PathCheck, NulTerminatedForm)
{
    EXPECT_TRUE(path_is_safe_relative_cstr("logs/x.txt"));
    EXPECT_FALSE(path_is_safe_relative_cstr("../../../../../outside.txt"));
    EXPECT_FALSE(path_is_safe_relative_cstr(NULL));
    EXPECT_FALSE(path_is_safe_relative(NULL, 3));
}
