// Keeping a mapping line: one line whatever the joystick's name holds, after
// a line break the file lacked, and a failure that says so.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "input/controller_mappings.h"

namespace {

// Binary mode keeps \r and \n as stored, so the comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call.
void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class MappingFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/tarnwick_mappings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/" + CONTROLLER_MAPPINGS_USER_FILE;
    }

    void TearDown() override
    {
        // The file goes first: a directory has to be empty to be removed.
        std::remove(path.c_str());
        std::remove(dir.c_str());
    }

    std::string dir, path;
};

// Tab, \r, \n and 0x7f each become one space, so "with\r\nbreaks" is kept with two spaces and the
// name cannot split the line.
const char *const kMapping = "03000000111100002222000000000000,Pad\twith\r\nbreaks\x7f,platform:Linux,a:b0,";
const char *const kKept = "03000000111100002222000000000000,Pad with  breaks ,platform:Linux,a:b0,\n";

TEST_F(MappingFile, EachMappingIsOneLineAfterWhatTheFileHeld)
{
    const struct {
        const char *what, *before, *after;
    } cases[] = {
        {"no file yet", nullptr, ""},
        {"an empty file", "", ""},
        {"a file ending with a line break", "old\n", "old\n"},
        {"a file whose last line lacks its break", "old", "old\n"},
    };
    // The second save finds a file that already ends with a line break and must not add an empty
    // line.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        if (c.before) {
            write_text(path, c.before);
        }
        ASSERT_EQ(controller_mapping_save(dir.c_str(), kMapping), 1) << SDL_GetError();
        EXPECT_EQ(read_text(path), std::string(c.after) + kKept);
        ASSERT_EQ(controller_mapping_save(dir.c_str(), kMapping), 1) << SDL_GetError();
        EXPECT_EQ(read_text(path), std::string(c.after) + kKept + kKept);
    }
}

TEST_F(MappingFile, AFileThatCannotBeWrittenIsAFailureWithItsReason)
{
    // A directory where the file should be.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Clears older text, so the file name found below comes from this call.
    SDL_ClearError();
    EXPECT_EQ(controller_mapping_save(dir.c_str(), kMapping), 0);
    EXPECT_NE(std::string(SDL_GetError()).find(CONTROLLER_MAPPINGS_USER_FILE), std::string::npos) << SDL_GetError();
    rmdir(path.c_str());

    EXPECT_EQ(controller_mapping_save(nullptr, kMapping), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("No directory"), std::string::npos) << SDL_GetError();
    EXPECT_EQ(controller_mapping_save(dir.c_str(), nullptr), 0);
}

}  // namespace
