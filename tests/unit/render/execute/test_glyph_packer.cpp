/*
 * Feeds lists of cells to a skyline packer and checks whether each one is placed or refused, where
 * its top-left corner lands and what skyline remains. A packing_case becomes one run of the
 * parameterised test, which places its cells in order on one skyline, so an expected corner
 * depends on the cells before it. segments_of turns the linked skyline into a vector, which lets
 * one comparison cover the whole list. y counts down from the top of the page, and a segment's y
 * is the first free row below it.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "render/execute/glyph_packer.h"

namespace {

typedef std::tuple<int, int, int> segment;  // x, y, width

std::vector<segment> segments_of(const skyline_node *sky)
{
    std::vector<segment> out;
    for (; sky; sky = sky->next) {
        out.emplace_back(sky->x, sky->y, sky->width);
    }
    return out;
}

struct cell {
    int w, h;
    int x, y;  // expected top-left corner; -1 when it must not fit
};

struct packing_case {
    // Becomes the test's name suffix, so it has to be unique here and made of letters, digits and
    // underscores.
    const char *name;
    int page_w, page_h;
    std::vector<cell> cells;
    std::vector<segment> skyline_after;
};

class Packing : public ::testing::TestWithParam<packing_case> {};

} // namespace

TEST_P(Packing, PlacesEachCellAndLeavesTheSkyline)
{
    const packing_case &c = GetParam();
    skyline_node *sky = glyph_packer_skyline_new(c.page_w);
    ASSERT_NE(sky, nullptr);
    for (size_t i = 0; i < c.cells.size(); i++) {
        const cell &want = c.cells[i];
        // -7 is neither a corner on the page nor the -1 marker, so an output left unwritten shows
        // up as a mismatch.
        Sint32 x = -7, y = -7;
        const glyph_packer_result r = glyph_packer_place(&sky, c.page_w, c.page_h, want.w, want.h, &x, &y);
        if (want.x < 0) {
            EXPECT_EQ(r, GLYPH_PACKER_FULL) << "cell " << i;
        } else {
            ASSERT_EQ(r, GLYPH_PACKER_PLACED) << "cell " << i;
            EXPECT_EQ(x, want.x) << "cell " << i;
            EXPECT_EQ(y, want.y) << "cell " << i;
        }
    }
    EXPECT_EQ(segments_of(sky), c.skyline_after);
    glyph_packer_skyline_free(sky);
}

// With bottoms at 10, 20 and 10, a 10 x 5 cell could rest on the 50 wide or the 30 wide segment;
// it goes to x 70, on the narrower one, and ends at y 15. A refused cell must leave the skyline
// alone: below height 60 a cell 50 high would end at 110 and fails, and the next, 40 high, still
// lands at y 60.
INSTANTIATE_TEST_SUITE_P(
    Skyline, Packing,
    ::testing::Values(
        packing_case{"first_cell_at_the_corner", 100, 100, {{12, 7, 0, 0}}, {{0, 7, 12}, {12, 0, 88}}},
        // A 1 x 1 glyph padded by one pixel on each side.
        packing_case{"one_pixel_glyph_takes_three", 100, 100, {{3, 3, 0, 0}, {3, 3, 3, 0}},
                     {{0, 3, 6}, {6, 0, 94}}},
        packing_case{"lowest_bottom_edge_wins",
                     100,
                     100,
                     {{40, 30, 0, 0}, {40, 10, 40, 0}, {20, 25, 80, 0}},
                     {{0, 30, 40}, {40, 10, 40}, {80, 25, 20}}},
        packing_case{"equal_bottoms_prefer_the_narrower_segment",
                     100,
                     100,
                     {{50, 10, 0, 0}, {20, 20, 50, 0}, {30, 10, 70, 0}, {10, 5, 70, 10}},
                     {{0, 10, 50}, {50, 20, 20}, {70, 15, 10}, {80, 10, 20}}},
        packing_case{"partly_covered_segment_is_shortened",
                     100,
                     100,
                     {{10, 10, 0, 0}, {5, 20, 10, 0}, {12, 10, 15, 0}},
                     {{0, 10, 10}, {10, 20, 5}, {15, 10, 12}, {27, 0, 73}}},
        packing_case{"spanning_segments_rest_on_the_highest",
                     100,
                     100,
                     {{10, 10, 0, 0}, {5, 20, 10, 0}, {90, 5, 10, 20}},
                     {{0, 10, 10}, {10, 25, 90}}},
        packing_case{"equal_heights_merge", 100, 100, {{10, 10, 0, 0}, {90, 10, 10, 0}}, {{0, 10, 100}}},
        packing_case{"full_page_refuses",
                     100,
                     100,
                     {{100, 60, 0, 0}, {100, 50, -1, -1}, {100, 40, 0, 60}, {1, 1, -1, -1}},
                     {{0, 100, 100}}},
        packing_case{"cell_larger_than_the_page", 100, 100, {{101, 1, -1, -1}, {1, 101, -1, -1}},
                     {{0, 0, 100}}},
        packing_case{"cell_never_runs_past_the_right_edge",
                     100,
                     100,
                     {{90, 50, 0, 0}, {20, 10, 0, 50}},
                     {{0, 60, 20}, {20, 50, 70}, {90, 0, 10}}}),
    [](const ::testing::TestParamInfo<packing_case> &info) { return std::string(info.param.name); });

TEST(Skyline, NewPageIsOneSegmentAtTheTop)
{
    skyline_node *sky = glyph_packer_skyline_new(1024);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(segments_of(sky), (std::vector<segment>{{0, 0, 1024}}));
    glyph_packer_skyline_free(sky);
}
