/*
 * Tests the process-wide table that keeps, for a sprite path, the site and symbol flag it was
 * first noted with. The tests ask whether a path is still wanted, note it, then read the table
 * back through a helper that copies the answer into a plain struct. The table outlives a single
 * test, so the fixture empties it afterwards.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <string>

#include "render/sprite_origins.h"

namespace {

struct Told {
    int noted;
    std::string site; // "" for none
    int symbol;
};

// The lookup hands out a string that has to be released with SDL_free, so it is copied into the
// result first. A NULL site becomes "".
Told origin_of(const char *path)
{
    char *site = NULL;
    int symbol = -1;
    const int noted = sprite_origin_of(path, &site, &symbol);
    Told told = {noted, site ? site : "", symbol};
    SDL_free(site);
    return told;
}

class SpriteOrigins : public ::testing::Test {
protected:
    void TearDown() override { sprite_origins_quit(); }
};

} // namespace

TEST_F(SpriteOrigins, TheFirstNoteOfAPathStands)
{
    const struct {
        const char *path;
        size_t len;        // of path given to the note
        const char *site;  // NULL: no line
        int symbol;
        const char *asked; // the path asked for afterwards
        Told told;
    } cases[] = {
        {"sprites/a.png", 13, "app/main.rb:3:in tick", 0, "sprites/a.png", {1, "app/main.rb:3:in tick", 0}},
        {"minimap", 7, "app/main.rb:9:in tick", 1, "minimap", {1, "app/main.rb:9:in tick", 1}},
        {"sprites/b.png", 13, NULL, 0, "sprites/b.png", {1, "", 0}},
        // A note names the bytes given: the rest of the text is no part.
        {"sprites/c.pngXYZ", 13, "app/main.rb:5", 0, "sprites/c.png", {1, "app/main.rb:5", 0}},
        {"", 0, "app/main.rb:7", 0, "", {1, "app/main.rb:7", 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(sprite_origin_wanted(c.path, c.len), 1);
        sprite_origin_note(c.path, c.len, c.site, c.symbol);
        EXPECT_EQ(sprite_origin_wanted(c.path, c.len), 0);
        // Later notes change nothing.
        sprite_origin_note(c.path, c.len, "app/other.rb:1", !c.symbol);
        const Told told = origin_of(c.asked);
        EXPECT_EQ(told.noted, c.told.noted);
        EXPECT_EQ(told.site, c.told.site);
        EXPECT_EQ(told.symbol, c.told.symbol);
    }
    // The note gave 13 bytes, which end after ".png", so the longer text was never a key.
    EXPECT_EQ(origin_of("sprites/c.pngXYZ").noted, 0);
    EXPECT_EQ(origin_of("sprites/never.png").noted, 0);
    // Quitting forgets the notes but leaves the table usable. TearDown then quits a second time,
    // which must also work.
    sprite_origins_quit();
    EXPECT_EQ(origin_of("sprites/a.png").noted, 0);
    EXPECT_EQ(sprite_origin_wanted("sprites/a.png", 13), 1);
}

TEST_F(SpriteOrigins, PathsPastTheLimitAreNotWanted)
{
    int kept = 0;
    for (int i = 0; i < 10000; i++) {
        const std::string path = "target_" + std::to_string(i);
        // The first refusal ends the loop; 10000 only bounds it.
        if (!sprite_origin_wanted(path.c_str(), path.size())) {
            break;
        }
        sprite_origin_note(path.c_str(), path.size(), "app/main.rb:1", 1);
        kept++;
    }
    EXPECT_EQ(kept, 4096);
    const std::string past = "target_" + std::to_string(kept);
    // Paths 0 to 4095 are kept, so this is "target_4096". Noting it without asking must not get
    // past the limit either.
    sprite_origin_note(past.c_str(), past.size(), "app/main.rb:2", 1);
    EXPECT_EQ(origin_of(past.c_str()).noted, 0);
    EXPECT_EQ(origin_of("target_0").site, "app/main.rb:1");
    EXPECT_EQ(origin_of("target_4095").site, "app/main.rb:1");
}
