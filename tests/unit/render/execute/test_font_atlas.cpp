/*
 * Checks the font atlas end to end against the real DejaVu Sans file: scaling, kerning, measuring,
 * glyph caching, packing into pages, dropping old pages and looking fonts up by path. FontTest
 * loads the font with a software renderer, and its helpers read the glyph cache's own lists, so
 * tests see pages, buckets and counters as well as returned glyphs. The GlyphRecords tests need
 * neither font nor renderer: they feed hand-made rectangles to the packer, where positions can be
 * worked out on paper. The GlyphBound tests drive the frame counter by hand, because what may be
 * dropped depends on the frame in which it was last used. FontMapTest adds a render context on top
 * of FontTest, borrowing its renderer and font.
 */
#include <gtest/gtest.h>
#include <physfs.h>
#include <stb_truetype.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/text_utils.h"
#include "render/execute/font_atlas.h"
#include "render/render_context.h"
#include "test_support.h"

using testsupport::PhysfsDir;

namespace {

// Expected widths and heights depend on this very font, so another font in its place would need a
// new kUnitsPerLine and new literals in the tests.
const char *const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// DejaVu Sans' horizontal header: ascender 1901, descender -483, line gap 0.
const int kUnitsPerLine = 1901 + 483;

std::string dejavu_bytes()
{
    // A file that can't be opened gives an empty string here instead of an error; SetUp's size
    // check then turns that into a readable failure.
    std::ifstream in(kDejaVu, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Uint32 be(const std::string &f, size_t at, int bytes)
{
    // Font files store numbers with the high byte first, so each step shifts the earlier bytes up:
    // 0x07, 0x6D becomes 0x076D = 1901. At most 4 bytes fit the result.
    Uint32 v = 0;
    for (int i = 0; i < bytes; i++) {
        // Without the cast a byte of 0x80 or more could be negative as a char, and its sign bits
        // would overwrite the bytes already gathered.
        v = (v << 8) | (unsigned char)f[at + i];
    }
    return v;
}

// Offset of a table from the font's table directory.
size_t table_offset(const std::string &f, const char *tag)
{
    // The table count is the 16-bit number at byte 4. Records of 16 bytes follow from byte 12: the
    // tag in the first four, the table's offset in the file at 8. For i = 1 the tag is therefore
    // at 28 and the offset at 36.
    const Uint32 tables = be(f, 4, 2);
    for (Uint32 i = 0; i < tables; i++) {
        if (f.compare(12 + i * 16, 4, tag) == 0) {
            return be(f, 12 + i * 16 + 8, 4);
        }
    }
    // 0 means the tag isn't in the directory; no table can start there, since the file's own
    // header does.
    return 0;
}

// A software renderer drawing into a surface, and the DejaVu font copied
// into a mounted folder as "font.ttf".
class FontTest : public ::testing::Test {
protected:
    // The order matters: the font file must be in the mounted folder before fontatlas_new reads
    // it, and the renderer must exist to be handed over. A failed ASSERT leaves this method early,
    // yet TearDown still runs, which is why the pointers start as null.
    void SetUp() override
    {
        bytes_ = dejavu_bytes();
        ASSERT_GT(bytes_.size(), 100000u) << "DejaVu Sans missing at " << kDejaVu;
        dir_.write("font.ttf", bytes_);
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr);
        renderer_ = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        font_ = fontatlas_new(renderer_, "font.ttf");
        ASSERT_NE(font_, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // The font goes first, because its page textures belong to the renderer; the renderer goes
        // next, because it draws into the surface.
        fontatlas_delete(font_);
        if (renderer_) {
            SDL_DestroyRenderer(renderer_);
        }
        SDL_FreeSurface(surface_);
    }
    // The cache belongs to font_, so the pointer is good only while the font lives.
    glyph_cache *cache() { return fontatlas_glyph_cache(font_); }
    int page_count()
    {
        int n = 0;
        for (glyph_page *p = cache()->pages; p; p = p->next) {
            n++;
        }
        return n;
    }
    int entries_for(Uint32 codepoint, int size)
    {
        int n = 0;
        // Equal keys hash to the same bucket, so one chain is enough to find duplicates. Other
        // glyphs may share the chain, hence the comparison of the whole key.
        for (glyph_entry *e = cache()->buckets[glyph_cache_bucket(codepoint, size)]; e; e = e->next) {
            n += e->key == glyph_key(codepoint, size);
        }
        return n;
    }
    int width_of(const char *text, int size)
    {
        // Starting at -1 tells a call that wrote nothing from one that measured a width of 0.
        int w = -1, h = -1;
        fontatlas_calcstringrect(font_, text, size, &w, &h);
        return w;
    }

    PhysfsDir dir_;
    std::string bytes_;
    SDL_Surface *surface_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    fontatlas *font_ = nullptr;
};

} // namespace

TEST_F(FontTest, ScaleAndAscentFollowTheHorizontalHeader)
{
    // 22 pixels over 2384 units is about 0.00923 pixels per unit. The ascent below takes such a
    // scale, not a pixel size: 1901 x 0.5 = 950.5.
    EXPECT_FLOAT_EQ(fontatlas_get_scale(font_, 22.0f), 22.0f / kUnitsPerLine);
    EXPECT_FLOAT_EQ(fontatlas_get_ascent(font_, 0.5f), 1901 * 0.5f);
}

TEST_F(FontTest, LineHeightIsThePixelSize)
{
    // (ascender - descender + line gap) x size / (ascender - descender).
    for (int size : {1, 22, 44, 100}) {
        int w = -1, h = -1;
        fontatlas_calcstringrect(font_, "Hg", size, &w, &h);
        EXPECT_EQ(h, size);
        fontatlas_calcstringrect_uncached(font_, "Hg", size, &w, &h);
        EXPECT_EQ(h, size);
        // Reset, so that the height left by the call before can't satisfy the next check.
        h = -1;
        fontatlas_calcstringrect(font_, "W", size, NULL, &h);  // as labels ask
        EXPECT_EQ(h, size);
    }
}

TEST_F(FontTest, KernedPairIsNarrowerThanItsLetters)
{
    // Scale 1 gives the kerning in font units. A zero on either side stands for no neighbour and
    // must give exactly 0.
    EXPECT_LT(fontatlas_get_kerningadvance(font_, 'A', 'V', 1.0f), 0.0f);
    EXPECT_EQ(fontatlas_get_kerningadvance(font_, 'A', 0, 1.0f), 0.0f);
    EXPECT_EQ(fontatlas_get_kerningadvance(font_, 0, 'V', 1.0f), 0.0f);
    EXPECT_LT(width_of("AV", 22), width_of("A", 22) + width_of("V", 22));
    // Width of the pair: both advances plus the pair's kerning, truncated once.
    const float k = 22.0f / kUnitsPerLine;
    // Each advance loses its fraction before the sum, as in the measuring itself. If a + v were 24
    // and the kerning -1.3, the width would be (int)22.7 = 22; truncating the kerning on its own
    // would give 23.
    const int a = (int)fontatlas_getglyph(font_, 'A', 22)->advance;
    const int v = (int)fontatlas_getglyph(font_, 'V', 22)->advance;
    EXPECT_EQ(width_of("AV", 22), (int)(a + v + fontatlas_get_kerningadvance(font_, 'A', 'V', k)));
}

// A label's kerning in one call: each neighbouring pair as the pair alone.
TEST_F(FontTest, KerningOfARunIsThatOfEachPair)
{
    // Besides real pairs, the run holds a zero in the middle and a value past the last Unicode
    // code point, 0x10FFFF, so the shortcut for whole runs must treat odd input as the single-pair
    // call does.
    const Uint32 text[] = {'A', 'V', 'A', 0, 'T', 'o', 0x10FFFFu + 5};
    const int n = (int)SDL_arraysize(text);
    // n code points have n - 1 neighbouring pairs: seven here, so six results.
    float units[n - 1];
    fontatlas_get_kerning_units(font_, text, n, units);
    for (int i = 0; i + 1 < n; i++) {
        // Exact comparison is intended: both sides are in font units, with no scaling to round
        // differently.
        EXPECT_EQ(units[i], fontatlas_get_kerningadvance(font_, text[i], text[i + 1], 1.0f)) << "pair " << i;
    }
    EXPECT_LT(units[0], 0.0f);  // AV
    EXPECT_LT(units[1], 0.0f);  // VA
    EXPECT_EQ(units[2], 0.0f);  // A and a zero
    EXPECT_EQ(units[3], 0.0f);  // a zero and T
    // A lone code point has no pair: nothing is written.
    float untouched = 7.0f;
    fontatlas_get_kerning_units(font_, text, 1, &untouched);
    EXPECT_EQ(untouched, 7.0f);
}

TEST_F(FontTest, SingleLetterWidthIsItsAdvance)
{
    const int before = width_of("A", 44);  // from the font tables, nothing cached yet
    // From here on 'A' is cached, so the second measurement takes its advance from the cache; both
    // routes have to give the same whole number.
    const glyph *g = fontatlas_getglyph(font_, 'A', 44);
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->advance, 20.0f);
    EXPECT_EQ(before, (int)g->advance);
    EXPECT_EQ(width_of("A", 44), (int)g->advance);
    // Empty and null text both measure as 0 and leave no -1 behind in the width.
    EXPECT_EQ(width_of("", 44), 0);
    EXPECT_EQ(width_of(nullptr, 44), 0);
}

TEST_F(FontTest, SizesAreSeparateEntries)
{
    const glyph *small = fontatlas_getglyph(font_, 'A', 22);
    // small is still read after this call, so adding a glyph must not move or free one made
    // earlier in the same frame.
    const glyph *large = fontatlas_getglyph(font_, 'A', 44);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(small, large);
    EXPECT_EQ(glyph_cache_find(cache(), 'A', 22), small);
    EXPECT_EQ(glyph_cache_find(cache(), 'A', 44), large);
    // The box edges are whole pixels, so doubling the size may miss twice the height by a pixel or
    // two. The advance isn't rounded and gets a far tighter tolerance.
    EXPECT_NEAR(large->h, 2 * small->h, 2);
    EXPECT_NEAR(large->advance, 2 * small->advance, 0.01);
    EXPECT_EQ(cache()->rasterised, 2u);
}

TEST_F(FontTest, FirstGlyphOfAPageLandsOneInFromTheCorner)
{
    // Pages are opened on demand: loading a font makes none.
    EXPECT_EQ(cache()->pages, nullptr);
    const glyph *g = fontatlas_getglyph(font_, 'M', 30);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(page_count(), 1);
    EXPECT_EQ(g->page, cache()->pages->texture);
    EXPECT_NE(g->page, nullptr);
    // Each glyph has one pixel of padding on every side, so the first cell starts at 0, 0 and its
    // pixels at 1, 1.
    EXPECT_EQ(g->x, 1);
    EXPECT_EQ(g->y, 1);
    // x0 to y1 are the glyph's box relative to the pen, while x, y, w and h are its place on the
    // page; the two must agree in size.
    EXPECT_EQ(g->w, (int)(g->x1 - g->x0));
    EXPECT_EQ(g->h, (int)(g->y1 - g->y0));
}

TEST_F(FontTest, PagesAreAtMostOneThousandTwentyFourSquare)
{
    // The software renderer reports no texture limit (read as 2048).
    EXPECT_EQ(cache()->page_width, 1024);
    EXPECT_EQ(cache()->page_height, 1024);
    // A cache without a renderer has no texture limit to ask for, and takes the same page size.
    glyph_cache *bare = glyph_cache_new(nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->page_width, 1024);
    EXPECT_EQ(bare->page_height, 1024);
    glyph_cache_delete(bare);
}

TEST_F(FontTest, BatchPacksTallestFirstLeftToRight)
{
    const Uint32 text[] = {'.', 'x', 'l', 'g', 'A'};
    // All five go in one call, because the sorting works within a batch; letters cached one by one
    // would be packed in the order they came.
    fontatlas_cacheglyphs(font_, 22, text, 5);
    std::vector<const glyph *> glyphs;
    for (Uint32 c : text) {
        glyphs.push_back(glyph_cache_find(cache(), c, 22));
        ASSERT_NE(glyphs.back(), nullptr) << (char)c;
    }
    // Sorting by x recovers the order of packing, as long as all cells lie in one row, which the y
    // checks below confirm.
    std::sort(glyphs.begin(), glyphs.end(), [](const glyph *a, const glyph *b) { return a->x < b->x; });
    EXPECT_EQ(glyphs[0]->x, 1);
    EXPECT_EQ(glyphs[0]->y, 1);
    for (size_t i = 1; i < glyphs.size(); i++) {
        // Each cell starts where the previous one's padding ends, on the top row.
        EXPECT_EQ(glyphs[i]->x, glyphs[i - 1]->x + glyphs[i - 1]->w + 2);
        EXPECT_EQ(glyphs[i]->y, 1);
        // Heights may not rise from left to right, and among equal heights widths may not rise
        // either.
        EXPECT_TRUE(glyphs[i]->h < glyphs[i - 1]->h ||
                    (glyphs[i]->h == glyphs[i - 1]->h && glyphs[i]->w <= glyphs[i - 1]->w));
    }
    EXPECT_EQ(cache()->rasterised, 5u);
}

TEST(GlyphRecords, TallestFirstThenWidest)
{
    std::vector<glyph_record> records(5);
    const int sizes[5][2] = {{4, 10}, {5, 30}, {6, 20}, {9, 30}, {2, 20}};  // w, h
    for (int i = 0; i < 5; i++) {
        records[i].key = glyph_key('a' + i, 22);
        records[i].w = sizes[i][0];
        records[i].h = sizes[i][1];
    }
    glyph_records_sort(records.data(), 5);
    // By height: d and b at 30, c and e at 20, a at 10. Ties go by width: d (9) before b (5), c
    // (6) before e (2).
    const char order[] = {'d', 'b', 'c', 'e', 'a'};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(records[i].key, glyph_key(order[i], 22)) << i;
    }
}

TEST(GlyphRecords, HeightsTenThirtyTwentyPlaceThirtyFirst)
{
    glyph_cache *cache = glyph_cache_new(nullptr);
    ASSERT_NE(cache, nullptr);
    std::vector<glyph_record> records(3);
    const int heights[3] = {10, 30, 20};
    for (int i = 0; i < 3; i++) {
        records[i].key = glyph_key('a' + i, 22);
        records[i].w = 5;
        records[i].h = heights[i];
    }
    glyph_records_sort(records.data(), 3);
    for (const glyph_record &r : records) {
        // Null pixels are accepted: the record gets its rectangle and its cache entry, and nothing
        // is drawn.
        ASSERT_EQ(fontatlas_pack_glyph(cache, &r, nullptr), 1);
    }
    const glyph *ten = glyph_cache_find(cache, 'a', 22);
    const glyph *thirty = glyph_cache_find(cache, 'b', 22);
    const glyph *twenty = glyph_cache_find(cache, 'c', 22);
    ASSERT_TRUE(ten && thirty && twenty);
    EXPECT_EQ(thirty->x, 1);
    EXPECT_EQ(thirty->y, 1);
    // Each cell is 5 + 2 = 7 wide, so the glyphs start at 1, 8 and 15.
    EXPECT_EQ(twenty->x, 8);
    EXPECT_EQ(ten->x, 15);
    EXPECT_EQ(thirty->h, 30);
    glyph_cache_delete(cache);
}

TEST(GlyphRecords, OnePixelGlyphTakesAThreeByThreeCell)
{
    glyph_cache *cache = glyph_cache_new(nullptr);
    ASSERT_NE(cache, nullptr);
    glyph_record r = {};
    r.w = r.h = 1;
    const Uint32 dot = 0xFFFFFFFFu;
    for (Uint32 c : {'a', 'b'}) {
        r.key = glyph_key(c, 3);
        ASSERT_EQ(fontatlas_pack_glyph(cache, &r, &dot), 1);
    }
    const glyph *a = glyph_cache_find(cache, 'a', 3);
    const glyph *b = glyph_cache_find(cache, 'b', 3);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->x, 1);
    EXPECT_EQ(a->y, 1);
    // The first cell covers columns 0 to 2, so the second begins at 3 and its pixel lies at 4.
    EXPECT_EQ(b->x, 4);
    EXPECT_EQ(b->y, 1);
    // A page without a texture (no renderer) keeps the rectangle, draws nothing.
    EXPECT_EQ(a->page, nullptr);
    ASSERT_NE(cache->pages, nullptr);
    // Both cells end at the same height, so their skyline segments have to be merged: one segment
    // at y = 3, 3 + 3 = 6 wide, and not two of width 3.
    EXPECT_EQ(cache->pages->skyline->y, 3);
    EXPECT_EQ(cache->pages->skyline->width, 6);
    glyph_cache_delete(cache);
}

TEST(GlyphRecords, FullPageOpensANewOne)
{
    glyph_cache *cache = glyph_cache_new(nullptr);
    ASSERT_NE(cache, nullptr);
    glyph_record r = {};
    r.w = r.h = 1022;  // exactly one page with its padding
    for (Uint32 c : {'a', 'b'}) {
        r.key = glyph_key(c, 900);
        // 1022 + 2 = 1024 fills the page for 'a' to the last pixel, which leaves 'b' no room on
        // it.
        ASSERT_EQ(fontatlas_pack_glyph(cache, &r, nullptr), 1);
    }
    ASSERT_NE(cache->pages, nullptr);
    ASSERT_NE(cache->pages->next, nullptr);
    EXPECT_EQ(cache->pages->next->next, nullptr);
    EXPECT_EQ(glyph_cache_find(cache, 'b', 900)->x, 1);
    EXPECT_EQ(glyph_cache_find(cache, 'b', 900)->y, 1);
    EXPECT_EQ(glyph_cache_find(cache, 'a', 900)->w, 1022);
    // One pixel more no longer fits: cached with no place at all.
    r.key = glyph_key('c', 900);
    r.w = 1023;
    // 1023 + 2 = 1025 is wider than any page. The call still returns 1, because the glyph is
    // cached, and no page is opened for it in vain.
    ASSERT_EQ(fontatlas_pack_glyph(cache, &r, nullptr), 1);
    const glyph *c = glyph_cache_find(cache, 'c', 900);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->w, 0);
    EXPECT_EQ(c->h, 0);
    EXPECT_EQ(cache->pages->next->next, nullptr);
    glyph_cache_delete(cache);
}

TEST(GlyphRecords, BucketIsThomasWangsHash)
{
    // By hand for 'A' (65) at size 22: b = 65 << 16 + 22 = 0x00410016;
    // (b ^ 61) ^ (b >> 16) = 0x0041006A; + (h << 3) = 0x024903BA;
    // ^ (h >> 4) = 0x026D9381; x 0x27D4EB2D = 0xD17E58AD (mod 2^32);
    // ^ (h >> 15) = 0xD17FFA51; & 31 = 17.
    EXPECT_EQ(glyph_cache_bucket('A', 22), 17u);
    // Only the low 16 bits of the size take part.
    EXPECT_EQ(glyph_cache_bucket('A', 22 + 65536), 17u);
    // The code point fills the upper 32 bits and the size the lower. The cast comes before the
    // shift because a 32-bit value can't be shifted by 32.
    EXPECT_EQ(glyph_key('A', 22), ((Uint64)65 << 32) | 22u);
}

TEST_F(FontTest, CodePointZeroIsNeverCached)
{
    // Zeros at both ends show that they are skipped one by one and don't end the batch.
    const Uint32 text[] = {0, 'A', 0};
    fontatlas_cacheglyphs(font_, 22, text, 3);
    EXPECT_EQ(glyph_cache_find(cache(), 0, 22), nullptr);
    // Asking for the zero directly gives null, and the lookup after it shows that the request left
    // no entry behind.
    EXPECT_EQ(fontatlas_getglyph(font_, 0, 22), nullptr);
    EXPECT_EQ(glyph_cache_find(cache(), 0, 22), nullptr);
    EXPECT_NE(glyph_cache_find(cache(), 'A', 22), nullptr);
    EXPECT_EQ(cache()->rasterised, 1u);
}

TEST_F(FontTest, SameCodePointTwiceIsRasterisedOnce)
{
    const Uint32 a = 'A';
    fontatlas_cacheglyphs(font_, 22, &a, 1);
    const glyph *first = glyph_cache_find(cache(), 'A', 22);
    fontatlas_cacheglyphs(font_, 22, &a, 1);
    // The same address, and not just equal contents: a repeated request must return the existing
    // entry.
    EXPECT_EQ(fontatlas_getglyph(font_, 'A', 22), first);
    EXPECT_EQ(cache()->rasterised, 1u);
    EXPECT_EQ(entries_for('A', 22), 1);
}

namespace {

// Counts SDL's allocations while alive, forwarding to the allocator in place.
struct AllocationCounter {
    // The members are static because SDL takes plain function pointers, so the replacement
    // functions can't carry an object with them. Two counters must not be alive at once: the
    // second would store the counting functions as the originals, and they would then call
    // themselves.
    static inline SDL_malloc_func malloc_fn;
    static inline SDL_calloc_func calloc_fn;
    static inline SDL_realloc_func realloc_fn;
    static inline SDL_free_func free_fn;
    static inline int count;

    AllocationCounter()
    {
        // The functions in place have to be read before they are replaced, since the counting ones
        // forward to them.
        SDL_GetMemoryFunctions(&malloc_fn, &calloc_fn, &realloc_fn, &free_fn);
        count = 0;
        // Frees pass straight through uncounted. Memory that doesn't come from SDL's allocation
        // functions, such as that of std::vector, isn't counted either.
        SDL_SetMemoryFunctions(
            [](size_t n) { count++; return malloc_fn(n); },
            [](size_t n, size_t size) { count++; return calloc_fn(n, size); },
            [](void *p, size_t n) { count++; return realloc_fn(p, n); }, free_fn);
    }
    // Blocks handed out while counting came from the original allocator, so they can still be
    // freed after it is put back.
    ~AllocationCounter() { SDL_SetMemoryFunctions(malloc_fn, calloc_fn, realloc_fn, free_fn); }
};

} // namespace

// Labels cache their glyphs every frame: a batch that is already cached
// must cost no allocation, and one missing glyph anywhere in it is still made.
TEST_F(FontTest, CachedBatchAllocatesNothingAndMissingGlyphsAreStillMade)
{
    const Uint32 warm[] = {'A', 'B'};
    fontatlas_cacheglyphs(font_, 22, warm, 2);
    ASSERT_EQ(cache()->rasterised, 2u);
    {
        // The counter lives in its own block, so only the cached batch is measured and the cases
        // further down run with the normal allocator.
        AllocationCounter counter;
        // Another order, a zero and a repeated letter: none of these may make the batch look as if
        // something were missing.
        const Uint32 again[] = {'B', 0, 'A', 'B'};
        fontatlas_cacheglyphs(font_, 22, again, 4);
        EXPECT_EQ(AllocationCounter::count, 0);
    }
    EXPECT_EQ(cache()->rasterised, 2u);

    struct Case {
        const char *name;
        std::vector<Uint32> text;
        Uint32 fresh;
    } cases[] = {
        {"missing after cached ones", {'A', 'B', 'C'}, 'C'},
        {"missing after a zero", {0, 'D', 'A'}, 'D'},
        {"missing first", {'E', 'A'}, 'E'},
    };
    // The cases build on one another, since glyphs stay cached between them: each text has exactly
    // one letter not seen before, so the counter must rise by exactly one.
    for (const Case &c : cases) {
        const Uint32 before = cache()->rasterised;
        fontatlas_cacheglyphs(font_, 22, c.text.data(), (int)c.text.size());
        EXPECT_EQ(cache()->rasterised, before + 1) << c.name;
        EXPECT_EQ(entries_for(c.fresh, 22), 1) << c.name;
    }
}

TEST_F(FontTest, RepeatedCodePointInOneBatchIsPackedOnce)
{
    // None of the letters is cached when the batch starts, so looking in the cache beforehand
    // can't reveal the repeats; they have to be dropped within the batch.
    const Uint32 text[] = {'o', 'o', 'k', 'o'};
    fontatlas_cacheglyphs(font_, 22, text, 4);
    EXPECT_EQ(cache()->rasterised, 2u);
    EXPECT_EQ(entries_for('o', 22), 1);
    EXPECT_EQ(entries_for('k', 22), 1);
    // The two cells sit side by side; no third cell was packed.
    const glyph *k = glyph_cache_find(cache(), 'k', 22);
    const glyph *o = glyph_cache_find(cache(), 'o', 22);
    ASSERT_TRUE(k && o);
    // 'k' is taller than 'o', so it is packed first although it comes later in the text.
    EXPECT_EQ(k->x, 1);
    EXPECT_EQ(o->x, 1 + k->w + 2);
    const skyline_node *sky = cache()->pages->skyline;
    int segments = 0;
    for (; sky; sky = sky->next) {
        segments++;
    }
    // One segment on top of each cell, whose heights differ, and one for the untouched rest of the
    // page.
    EXPECT_EQ(segments, 3);
}

TEST_F(FontTest, GlyphLargerThanAPageIsRefusedBeforeRasterising)
{
    const glyph *g = fontatlas_getglyph(font_, 'W', 5000);
    // The glyph is still returned, with no place on a page, so the caller gets its advance and
    // needn't treat it as a failure.
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->page, nullptr);
    EXPECT_EQ(g->x, 0);
    EXPECT_EQ(g->y, 0);
    EXPECT_EQ(g->w, 0);
    EXPECT_EQ(g->h, 0);
    EXPECT_GT(g->x1 - g->x0, 1024.0f);  // its box is known all the same
    // Advances grow in step with the size. The tolerance of a pixel allows for float rounding made
    // about 227 times larger by 5000 / 22.
    EXPECT_NEAR(g->advance, 5000.0f / 22.0f * fontatlas_getglyph(font_, 'W', 22)->advance, 1.0f);
    EXPECT_EQ(cache()->rasterised, 1u);  // only the 22-pixel one
    EXPECT_EQ(page_count(), 1);          // opened by the 22-pixel one
    // Its advance still counts when measuring.
    EXPECT_EQ(width_of("W", 5000), (int)g->advance);
}

TEST_F(FontTest, PixelSizesOutOfRangeGiveNothing)
{
    const Uint32 a = 'A';
    // Just below and just above the valid range, a negative size, and both ends of the integer
    // range, where careless arithmetic would overflow.
    for (int size : {0, -5, FONTATLAS_MAX_PIXEL_SIZE + 1, SDL_MAX_SINT32, SDL_MIN_SINT32}) {
        fontatlas_cacheglyphs(font_, size, &a, 1);
        EXPECT_EQ(fontatlas_getglyph(font_, 'A', size), nullptr) << size;
        int w = -1, h = -1;
        fontatlas_calcstringrect(font_, "Hello", size, &w, &h);
        // Both results must be set to 0 and not left at -1, so callers may use them without
        // checking the size first.
        EXPECT_EQ(w, 0) << size;
        EXPECT_EQ(h, 0) << size;
        w = h = -1;
        fontatlas_calcstringrect_uncached(font_, "Hello", size, &w, &h);
        EXPECT_EQ(w, 0) << size;
        EXPECT_EQ(h, 0) << size;
    }
    EXPECT_EQ(cache()->rasterised, 0u);
    EXPECT_EQ(cache()->pages, nullptr);
}

TEST_F(FontTest, CachedAndUncachedMeasuringAgree)
{
    // The texts cover a single letter, kerned pairs, spaces, letters of more than one byte in
    // UTF-8, and a long run in which rounding losses add up.
    const char *texts[] = {"A", "AV", "Hello, world!", "WAVE To ff", u8"\u00fcn\u00efc\u00f8d\u00e9",
                           "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"};
    for (int size : {8, 22, 37, 60}) {
        for (const char *text : texts) {
            std::vector<Uint32> codepoints;
            // utf8codepoint moves p past what it read; its 0 at the end of the text stops the
            // loop.
            for (const char *p = text; Uint32 c = utf8codepoint(&p);) {
                codepoints.push_back(c);
            }
            // First from the font tables alone, then with every glyph cached.
            for (int round = 0; round < 2; round++) {
                int wc = -1, hc = -1, wu = -1, hu = -1;
                fontatlas_calcstringrect(font_, text, size, &wc, &hc);
                fontatlas_calcstringrect_uncached(font_, text, size, &wu, &hu);
                // Whole pixels per glyph against hundredths: the cached width
                // loses less than a pixel per code point, never gains.
                EXPECT_GE(wu, wc) << text << " at " << size;
                // "Hello, world!" has 13 code points, so its two widths may differ by 13 pixels at
                // most.
                EXPECT_LE(wu - wc, (int)codepoints.size()) << text << " at " << size;
                EXPECT_EQ(hc, hu);
                // Caching at the end of the first round is what makes the second one measure from
                // cached glyphs; after the second round it finds nothing left to do.
                fontatlas_cacheglyphs(font_, size, codepoints.data(), (int)codepoints.size());
            }
        }
    }
}

TEST_F(FontTest, MalformedTextMeasuresAsReplacementCharacters)
{
    // The byte FF can't occur in UTF-8, and EF BF BD is the encoding of U+FFFD, the replacement
    // character.
    EXPECT_EQ(width_of("\xff", 22), width_of("\xef\xbf\xbd", 22));
    EXPECT_GT(width_of("\xff", 22), 0);
    // A number beyond Unicode passed in directly must end the same way as malformed text.
    const glyph *bad = fontatlas_getglyph(font_, 0xFFFFFFFFu, 22);
    const glyph *fffd = fontatlas_getglyph(font_, 0xFFFD, 22);
    ASSERT_TRUE(bad && fffd);
    EXPECT_EQ(bad->advance, fffd->advance);
    EXPECT_EQ(bad->w, fffd->w);
}

TEST_F(FontTest, GlyphPixelsAreWhiteWithCoverageAsAlpha)
{
    const glyph *g = fontatlas_getglyph(font_, 'A', 22);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->page, nullptr);
    // The cell with its padding is copied onto the 64 x 64 surface, so it has to fit there to be
    // read back whole.
    ASSERT_LE(g->w + 2, 64);
    ASSERT_LE(g->h + 2, 64);

    // The same glyph straight from the rasteriser.
    stbtt_fontinfo info;
    // The font info keeps pointing into bytes_ instead of copying it, so bytes_ must stay
    // unchanged while info is in use.
    ASSERT_TRUE(stbtt_InitFont(&info, (const unsigned char *)bytes_.data(), 0));
    const float k = stbtt_ScaleForPixelHeight(&info, 22.0f);
    int bw = 0, bh = 0, xoff = 0, yoff = 0;
    unsigned char *coverage = stbtt_GetCodepointBitmap(&info, k, k, 'A', &bw, &bh, &xoff, &yoff);
    ASSERT_NE(coverage, nullptr);
    // Equal sizes must be certain before the pixel loop, which steps through coverage by bw but
    // takes its limits from g->w and g->h.
    ASSERT_EQ(bw, g->w);
    ASSERT_EQ(bh, g->h);
    EXPECT_EQ(xoff, (int)g->x0);
    EXPECT_EQ(yoff, (int)g->y0);

    // Copy the cell with its padding unblended onto the surface and read it back.
    SDL_SetTextureBlendMode(g->page, SDL_BLENDMODE_NONE);
    const SDL_Rect src = {g->x - 1, g->y - 1, g->w + 2, g->h + 2};
    const SDL_Rect dst = {0, 0, g->w + 2, g->h + 2};
    ASSERT_EQ(SDL_RenderCopy(renderer_, g->page, &src, &dst), 0) << SDL_GetError();
    std::vector<Uint32> out((size_t)dst.w * dst.h);
    // The last argument is the length of a row in bytes: four for each ARGB pixel.
    ASSERT_EQ(SDL_RenderReadPixels(renderer_, &dst, SDL_PIXELFORMAT_ARGB8888, out.data(), dst.w * 4), 0)
        << SDL_GetError();
    // Pages are meant to be drawn blended, so the mode changed for the copy is put back.
    SDL_SetTextureBlendMode(g->page, SDL_BLENDMODE_BLEND);

    int opaque = 0;
    for (int y = 0; y < dst.h; y++) {
        for (int x = 0; x < dst.w; x++) {
            const Uint32 px = out[(size_t)y * dst.w + x];
            // The outermost ring of the copied area is padding, so the glyph itself covers 1 to w
            // and 1 to h.
            const bool inside = x >= 1 && y >= 1 && x <= g->w && y <= g->h;
            // One is taken off both coordinates to step over the padding: the pixel at 1, 1 is
            // coverage[0], and the one below it coverage[bw].
            const Uint32 alpha = inside ? coverage[(y - 1) * bw + (x - 1)] : 0;
            // Coverage 128 is expected as 0x80FFFFFF. Padding is transparent white, 0x00FFFFFF,
            // and not transparent black, which could darken the glyph's edges when the texture is
            // filtered.
            ASSERT_EQ(px, 0x00FFFFFFu | (alpha << 24)) << "at " << x << ", " << y;
            opaque += alpha == 255;
        }
    }
    // Guards against a blank bitmap, for which the comparison above would pass without proving
    // anything.
    EXPECT_GT(opaque, 10);
    stbtt_FreeBitmap(coverage, NULL);
}

TEST_F(FontTest, EmptyGlyphHasAdvanceAndNoPixels)
{
    const glyph *space = fontatlas_getglyph(font_, ' ', 22);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->w, 0);
    EXPECT_EQ(space->h, 0);
    EXPECT_GT(space->advance, 3.0f);
    // A glyph without pixels is cached for its advance alone and doesn't count as rasterised.
    EXPECT_EQ(cache()->rasterised, 0u);
    // Twice the truncated advance, and not the truncated double: an advance of 6.9 would give 12,
    // not 13.
    EXPECT_EQ(width_of("  ", 22), 2 * (int)space->advance);
}

TEST(FontLoad, Errors)
{
    PhysfsDir dir;
    const std::string font = dejavu_bytes();
    dir.write("notes.ttf", "this is not a font at all");
    dir.write("tiny.ttf", "x");
    dir.write("cut.ttf", font.substr(0, font.size() / 2));
    dir.write("head.ttf", font.substr(0, 200));
    // Writing a file inside it makes "fonts" an existing folder, which is needed for the "not a
    // file" case.
    dir.write("fonts/inner.txt", "");
    // Its last table cut short: the font's own tables still parse.
    dir.write("tail.ttf", font.substr(0, table_offset(font, "post") + 10));
    // The last glyph's end pointing far past the glyph data.
    std::string loca = font;
    // The glyph count is the 16-bit number at byte 4 of "maxp"; the one at byte 50 of "head" tells
    // whether "loca" holds 4-byte or 2-byte offsets.
    const size_t glyphs = be(font, table_offset(font, "maxp") + 4, 2);
    const bool long_offsets = be(font, table_offset(font, "head") + 50, 2) != 0;
    // "loca" has one entry more than there are glyphs, and the last gives the end of the last
    // glyph. Its index is therefore the glyph count itself.
    const size_t at = table_offset(font, "loca") + glyphs * (long_offsets ? 4 : 2);
    for (int i = 0; i < (long_offsets ? 4 : 2); i++) {
        // With 4-byte offsets the end becomes 0x7F7F7F7F, more than two thousand million, while
        // all other tables stay intact.
        loca[at + i] = (char)0x7F;
    }
    dir.write("loca.ttf", loca);
    const struct {
        const char *path;
        const char *error;
    } cases[] = {
        {"missing.ttf", "Couldn't load 'missing.ttf': not found"},
        {"fonts", "Couldn't load 'fonts': not a file"},
        {"notes.ttf", "Font 'notes.ttf' is bogus or corrupt"},
        {"tiny.ttf", "Font 'tiny.ttf' is bogus or corrupt"},
        {"cut.ttf", "Font 'cut.ttf' is bogus or corrupt"},
        {"head.ttf", "Font 'head.ttf' is bogus or corrupt"},
        {"tail.ttf", "Font 'tail.ttf' is bogus or corrupt"},
        {"loca.ttf", "Font 'loca.ttf' is bogus or corrupt"},
    };
    for (const auto &c : cases) {
        // Clears the message of the case before, so that a failure which sets no error can't pass
        // on an old one.
        SDL_ClearError();
        EXPECT_EQ(fontatlas_new(nullptr, c.path), nullptr) << c.path;
        EXPECT_STREQ(SDL_GetError(), c.error);
    }
}

TEST(FontLoad, WithoutRendererPagesHaveNoTexture)
{
    PhysfsDir dir;
    dir.write("font.ttf", dejavu_bytes());
    fontatlas *font = fontatlas_new(nullptr, "font.ttf");
    ASSERT_NE(font, nullptr) << SDL_GetError();
    const glyph *g = fontatlas_getglyph(font, 'A', 22);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->page, nullptr);
    // Packing works without a renderer too: the glyph has its place and size, and just the texture
    // is missing.
    EXPECT_EQ(g->x, 1);
    EXPECT_GT(g->w, 0);
    fontatlas_delete(font);
}

TEST(GlyphBound, LeastRecentlyUsedPagesGoPastTheBound)
{
    // Without a renderer pages are 1024 x 1024 (4 MiB each, textures or
    // not); 'W' at 1000 px and more takes a page of its own. The bound
    // holds two pages.
    const Uint32 saved = renderer_glyph_cache_mb;
    // The bound is a global shared by all fonts, in MiB, so the old value is put back at the end
    // of the test.
    renderer_glyph_cache_mb = 8;
    const Uint64 page = 1024 * 1024 * 4;
    PhysfsDir dir;
    dir.write("font.ttf", dejavu_bytes());
    fontatlas *font = fontatlas_new(nullptr, "font.ttf");
    ASSERT_NE(font, nullptr) << SDL_GetError();
    glyph_cache *cache = fontatlas_glyph_cache(font);
    // The byte count isn't tied to one font, so the test compares differences from this starting
    // value.
    const Uint64 before = fontatlas_page_bytes();
    // Asks the cache directly, because fontatlas_getglyph would make a missing glyph and so hide
    // that it had been dropped.
    auto cached = [&](int size) { return glyph_cache_find(cache, 'W', size) != nullptr; };
    Uint32 frame = 1000;

    fontatlas_set_frame(++frame);
    // A copy and not a pointer: this entry is dropped later in the test, and its values are still
    // needed for comparison.
    const glyph first = *fontatlas_getglyph(font, 'W', 1000);
    fontatlas_set_frame(++frame);
    ASSERT_NE(fontatlas_getglyph(font, 'W', 1010), nullptr);
    EXPECT_EQ(cache->page_count, 2u);
    EXPECT_EQ(fontatlas_page_bytes() - before, 2 * page);

    // 1000 is used again; a third size drops the page of 1010, used longest ago.
    fontatlas_set_frame(++frame);
    // This puts the use of 1000 in frame 1003, while 1010 stays at 1002 and is now the oldest.
    // Without this line, 1000 would be the page to go.
    ASSERT_NE(fontatlas_getglyph(font, 'W', 1000), nullptr);
    ASSERT_NE(fontatlas_getglyph(font, 'W', 1020), nullptr);
    EXPECT_TRUE(cached(1000));
    EXPECT_FALSE(cached(1010));
    EXPECT_TRUE(cached(1020));
    EXPECT_EQ(cache->page_count, 2u);

    // One frame that needs three pages gets them: pages used in the
    // current frame are never dropped.
    fontatlas_set_frame(++frame);
    // 1030 and 1040 can each push out a page of an earlier frame. At 1050 both remaining pages
    // belong to the current frame, so a third is opened beyond the bound.
    for (int size : {1030, 1040, 1050}) {
        ASSERT_NE(fontatlas_getglyph(font, 'W', size), nullptr) << size;
    }
    EXPECT_EQ(cache->page_count, 3u);
    EXPECT_FALSE(cached(1000));
    EXPECT_FALSE(cached(1020));

    // The next frame is back within the bound, and a dropped glyph is made
    // again as it was.
    fontatlas_set_frame(++frame);
    const glyph *again = fontatlas_getglyph(font, 'W', 1000);
    ASSERT_NE(again, nullptr);
    // Three pages were left over, so making room for a new one within the bound of two means
    // dropping two at once; the page of 1050 is the one that stays.
    EXPECT_EQ(cache->page_count, 2u);
    EXPECT_EQ(fontatlas_page_bytes() - before, 2 * page);
    EXPECT_TRUE(cached(1050));
    EXPECT_EQ(again->w, first.w);
    EXPECT_EQ(again->h, first.h);
    EXPECT_EQ(again->x0, first.x0);
    EXPECT_EQ(again->advance, first.advance);

    fontatlas_delete(font);
    // Deleting the font must give back the bytes of all its pages, or the shared count would creep
    // up and leave other fonts less room.
    EXPECT_EQ(fontatlas_page_bytes(), before);
    renderer_glyph_cache_mb = saved;
}

TEST(GlyphBound, FoundGlyphsNeverNameDroppedOnes)
{
    // Drawing finds ASCII glyphs through a table per size; a glyph dropped
    // from the cache must not be found there afterwards.
    const Uint32 saved = renderer_glyph_cache_mb;
    renderer_glyph_cache_mb = 8;
    PhysfsDir dir;
    dir.write("font.ttf", dejavu_bytes());
    fontatlas *font = fontatlas_new(nullptr, "font.ttf");
    ASSERT_NE(font, nullptr) << SDL_GetError();
    const Uint32 w[] = {'W'};
    const glyph *found[1] = {};
    Uint32 frame = 2000;

    fontatlas_set_frame(++frame);
    // Finding doesn't make glyphs: it reports 0 and leaves it to the caller to cache what is
    // missing.
    EXPECT_EQ(fontatlas_find_glyphs(font, 1010, w, 1, found), 0) << "nothing cached yet";
    const glyph *made = fontatlas_getglyph(font, 'W', 1010);
    ASSERT_NE(made, nullptr);
    // This successful search matters for what follows: the glyph can now be remembered in the
    // table, which is the entry that must not outlive it.
    ASSERT_EQ(fontatlas_find_glyphs(font, 1010, w, 1, found), 1);
    EXPECT_EQ(found[0], made);

    // Two more sizes in later frames push the page of 1010 out.
    for (int size : {1020, 1030}) {
        // Size 1010 was used in frame 2001, 1020 comes in 2002 and 1030 in 2003. The last needs a
        // third page, and the one of 1010 is the oldest.
        fontatlas_set_frame(++frame);
        ASSERT_NE(fontatlas_getglyph(font, 'W', size), nullptr) << size;
    }
    ASSERT_EQ(glyph_cache_find(fontatlas_glyph_cache(font), 'W', 1010), nullptr);
    fontatlas_set_frame(++frame);
    EXPECT_EQ(fontatlas_find_glyphs(font, 1010, w, 1, found), 0);
    made = fontatlas_getglyph(font, 'W', 1010);
    ASSERT_EQ(fontatlas_find_glyphs(font, 1010, w, 1, found), 1);
    // The new glyph may lie at another address, so the table has to name this one and not the one
    // it held before.
    EXPECT_EQ(found[0], made);

    fontatlas_size at = {};
    ASSERT_EQ(fontatlas_size_of(font, 1010, &at), 1);
    // The values gathered for a size must equal those from the separate calls, or drawing and
    // measuring would disagree.
    EXPECT_FLOAT_EQ(at.scale, fontatlas_get_scale(font, 1010.0f));
    int line = 0;
    fontatlas_calcstringrect(font, "W", 1010, nullptr, &line);
    EXPECT_EQ(at.line_height, line);
    EXPECT_EQ(fontatlas_size_of(font, 0, &at), 0);

    fontatlas_delete(font);
    renderer_glyph_cache_mb = saved;
}

TEST(GlyphBound, GlyphsLargerThanAPageAreBoundedToo)
{
    glyph_cache *cache = glyph_cache_new(nullptr);
    ASSERT_NE(cache, nullptr);
    glyph_record r = {};
    r.w = r.h = 2000;
    // All 3000 glyphs of the first loop are used in one frame.
    fontatlas_set_frame(1);
    for (Uint32 size = 1; size <= 3000; size++) {
        // Just the size in the key changes, which gives 3000 different entries; the rectangle
        // stays 2000 x 2000, too large for a page, so the limit on page bytes doesn't hold them
        // back.
        r.key = glyph_key('a', (int)size);
        ASSERT_EQ(fontatlas_pack_glyph(cache, &r, nullptr), 1);
    }
    EXPECT_LE(cache->pageless, 3000u);
    fontatlas_set_frame(2);
    for (Uint32 size = 3001; size <= 6000; size++) {
        r.key = glyph_key('a', (int)size);
        ASSERT_EQ(fontatlas_pack_glyph(cache, &r, nullptr), 1);
    }
    // Those of the earlier frame went once the limit was reached.
    EXPECT_LE(cache->pageless, 3000u);
    // 6000 entries were added in all. The first, from the earlier frame, must be gone, and the
    // newest must still be there.
    EXPECT_EQ(glyph_cache_find(cache, 'a', 1), nullptr);
    EXPECT_NE(glyph_cache_find(cache, 'a', 6000), nullptr);
    glyph_cache_delete(cache);
}

TEST(FontLoad, NullsAreHarmless)
{
    int w = -1, h = -1;
    fontatlas_calcstringrect(nullptr, "A", 22, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // Null is allowed for the results as well as for the font, and so is a null text with a count
    // of 3 below.
    fontatlas_calcstringrect_uncached(nullptr, "A", 22, nullptr, nullptr);
    EXPECT_EQ(fontatlas_getglyph(nullptr, 'A', 22), nullptr);
    fontatlas_cacheglyphs(nullptr, 22, nullptr, 3);
    fontatlas_delete(nullptr);
    font_map_delete(nullptr);
    // Without a context there is no default font to fall back on, so the answer is null.
    EXPECT_EQ(lookup_font(nullptr, "font.ttf"), nullptr);
}

namespace {

class FontMapTest : public FontTest {
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        ctx_.renderer = renderer_;
        // The context borrows the renderer and the font; the base class still deletes both.
        ctx_.default_font = font_;
        ctx_.fonts = font_map_allocate();
        ctx_.cache_lock = SDL_CreateMutex();
        ASSERT_NE(ctx_.fonts, nullptr);
        ASSERT_NE(ctx_.cache_lock, nullptr);
    }
    void TearDown() override
    {
        // The fonts loaded through the map go before the base class destroys the renderer they
        // were given. The default font is deleted separately, so the map must not delete it too.
        font_map_delete(ctx_.fonts);
        SDL_DestroyMutex(ctx_.cache_lock);
        FontTest::TearDown();
    }
    render_context ctx_ = {};
};

} // namespace

TEST_F(FontMapTest, NoPathIsTheDefaultFont)
{
    EXPECT_EQ(lookup_font(&ctx_, nullptr), font_);
}

TEST_F(FontMapTest, FontIsLoadedOnceAndKept)
{
    dir_.write("fonts/other.ttf", bytes_);
    fontatlas *other = lookup_font(&ctx_, "fonts/other.ttf");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, font_);
    // Gone from disk: the loaded font is still the answer, the file is not read.
    unlink(dir_.sub("fonts/other.ttf").c_str());
    EXPECT_EQ(lookup_font(&ctx_, "fonts/other.ttf"), other);
    // The same text in another buffer finds the same entry.
    std::string copy = "fonts/other.ttf";
    EXPECT_EQ(lookup_font(&ctx_, copy.c_str()), other);
}

TEST_F(FontMapTest, FailedPathFallsBackAndIsNotRetried)
{
    EXPECT_EQ(lookup_font(&ctx_, "fonts/late.ttf"), font_);
    // The file now exists and would load, so getting the default font again shows that the failure
    // itself was remembered. The same holds below for a file that was there but wasn't a font.
    dir_.write("fonts/late.ttf", bytes_);
    EXPECT_EQ(lookup_font(&ctx_, "fonts/late.ttf"), font_);
    dir_.write("bad.ttf", "garbage");
    EXPECT_EQ(lookup_font(&ctx_, "bad.ttf"), font_);
    dir_.write("bad.ttf", bytes_);
    EXPECT_EQ(lookup_font(&ctx_, "bad.ttf"), font_);
    // A path never tried before still loads.
    dir_.write("fonts/fresh.ttf", bytes_);
    fontatlas *fresh = lookup_font(&ctx_, "fonts/fresh.ttf");
    EXPECT_NE(fresh, font_);
    EXPECT_NE(fresh, nullptr);
}

TEST_F(FontMapTest, ManyPathsShareBucketsWithoutMixingUp)
{
    // More paths than buckets, so several land in one bucket.
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        names.push_back("missing/" + std::to_string(i) + ".ttf");
    }
    dir_.write("found.ttf", bytes_);
    // Loaded before the 300 failing paths and asked for again after them, so an entry lost or
    // mixed up while the chains grow would show.
    fontatlas *found = lookup_font(&ctx_, "found.ttf");
    for (const std::string &n : names) {
        EXPECT_EQ(lookup_font(&ctx_, n.c_str()), font_);
    }
    EXPECT_EQ(lookup_font(&ctx_, "found.ttf"), found);
    EXPECT_NE(found, font_);
}

TEST_F(FontMapTest, CallerMayHoldTheCacheLock)
{
    dir_.write("held.ttf", bytes_);
    // An SDL mutex may be locked again by the thread that already holds it, so lookup_font can
    // take the same lock inside without blocking for ever.
    SDL_LockMutex(ctx_.cache_lock);
    fontatlas *held = lookup_font(&ctx_, "held.ttf");
    SDL_UnlockMutex(ctx_.cache_lock);
    EXPECT_NE(held, nullptr);
    EXPECT_NE(held, font_);
}

TEST_F(FontMapTest, NoMapMeansTheDefaultFont)
{
    // All other fields are null, the map and the lock among them, so the lookup has to return
    // before using either.
    render_context bare = {};
    bare.default_font = font_;
    EXPECT_EQ(lookup_font(&bare, "font.ttf"), font_);
}
