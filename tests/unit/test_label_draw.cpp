#include <gtest/gtest.h>
#include <math.h>

#include "host/text_utils.h"
#include "render/execute/font_atlas.h"
#include "render_test_support.h"

using rendertest::Image;
using rendertest::RGBA;

namespace {

const RGBA kBg = {0, 0, 0, 255};

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inked pixels, inclusive
    bool empty() const { return x1 < 0; }
};

Box ink_box(const Image &img)
{
    Box b;
    for (int y = 0; y < img.h; y++) {
        for (int x = 0; x < img.w; x++) {
            const RGBA c = img.at(x, y);
            if (c.r != kBg.r || c.g != kBg.g || c.b != kBg.b) {
                b.x0 = SDL_min(b.x0, x);
                b.y0 = SDL_min(b.y0, y);
                b.x1 = SDL_max(b.x1, x);
                b.y1 = SDL_max(b.y1, y);
            }
        }
    }
    return b;
}

class LabelDraw : public rendertest::RenderTest {
protected:
    Image label(const char *text, int alignment, int vertical_alignment)
    {
        return shoot(kBg, [&](threadstream *s) {
            draw_stream_write_label(s, 400, 400, text, NULL, 0, alignment, 255, 255, 255, 255, vertical_alignment, 1);
        });
    }

    // The label's measured width at pixel size p: the glyph advances plus
    // the pair kerning, as the alignment rule sums them.
    float measured_width(const char *text, int p)
    {
        fontatlas *font = lookup_font(ctx, NULL);
        const float k = fontatlas_get_scale(font, (float)p);
        float width = 0;
        const char *cursor = text;
        Uint32 c = utf8codepoint(&cursor);
        while (c) {
            const Uint32 n = utf8codepoint(&cursor);
            width += fontatlas_getglyph(font, c, p)->advance;
            if (n) {
                width += fontatlas_get_kerningadvance(font, c, n, k);
            }
            c = n;
        }
        return width;
    }
};

// Size step 0 is 22 pixels; with HD off the scale is 1, so logical and
// canvas pixels coincide and x = 400, y = 400 is canvas (400, 320).
TEST_F(LabelDraw, LeftAlignedTopAtYStartsAtTheFirstGlyphsBox)
{
    Image img = label("Hill", 0, 2);
    ASSERT_TRUE(img.ok());
    const Box b = ink_box(img);
    ASSERT_FALSE(b.empty());
    fontatlas *font = lookup_font(ctx, NULL);
    const glyph *h = fontatlas_getglyph(font, 'H', 22);
    ASSERT_NE(h, nullptr);
    const float k = fontatlas_get_scale(font, 22);
    const int ascent = (int)fontatlas_get_ascent(font, k);
    // The pen starts at x 400; the H's box starts its bearing to the right.
    EXPECT_NEAR(b.x0, 400 + h->x0, 1);
    // The top of the label is at canvas y 320; the baseline an ascent
    // lower; the H rises from the baseline by its box.
    EXPECT_NEAR(b.y0, 320 + ascent + h->y0, 1);
    EXPECT_NEAR(b.y1, 320 + ascent + h->y1 - 1, 1);
}

TEST_F(LabelDraw, HorizontalAlignmentShiftsByTheMeasuredWidth)
{
    const Box left = ink_box(label("Wave AV", 0, 2));
    const Box centre = ink_box(label("Wave AV", 1, 2));
    const Box right = ink_box(label("Wave AV", 2, 2));
    ASSERT_FALSE(left.empty());
    const float width = measured_width("Wave AV", 22);
    EXPECT_NEAR(centre.x0, left.x0 - width * 0.5f, 1.0);
    EXPECT_NEAR(right.x0, left.x0 - width, 1.0);
    EXPECT_NEAR(right.x1 - right.x0, left.x1 - left.x0, 1);
    EXPECT_EQ(centre.y0, left.y0);
    EXPECT_EQ(right.y0, left.y0);
}

TEST_F(LabelDraw, VerticalAlignmentShiftsByTheHeightOfW)
{
    const Box top = ink_box(label("Hill", 0, 2));
    const Box middle = ink_box(label("Hill", 0, 1));
    const Box bottom = ink_box(label("Hill", 0, 0));
    int v = 0;
    fontatlas_calcstringrect(lookup_font(ctx, NULL), "W", 22, NULL, &v);
    ASSERT_GT(v, 0);
    EXPECT_EQ(middle.y0, top.y0 - v / 2);
    EXPECT_EQ(bottom.y0, top.y0 - v);
    EXPECT_EQ(middle.x0, top.x0);
    EXPECT_EQ(bottom.x0, top.x0);
}

TEST_F(LabelDraw, LargerSizeStepDrawsTallerText)
{
    const Box small = ink_box(label("H", 0, 2));
    Image img = shoot(kBg, [](threadstream *s) {
        // Size step 11: 22 + 2 * 11 = 44 pixels, twice the height.
        draw_stream_write_label(s, 400, 400, "H", NULL, 11, 0, 255, 255, 255, 255, 2, 1);
    });
    const Box big = ink_box(img);
    const int small_h = small.y1 - small.y0 + 1;
    const int big_h = big.y1 - big.y0 + 1;
    EXPECT_NEAR(big_h, 2 * small_h, 2);
}
}  // namespace
