// Seeded random numbers: MT19937 against the C++ standard library's
// std::mt19937 (the same published generator), the seeding rules, the draw
// forms and the shuffle procedure, all through a real mruby VM.
#include <gtest/gtest.h>
#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "bridge/ffi.h"
#include "bridge/random.h"
#include "vm_test_support.h"

namespace {

// Each test gets its own VM, because gtest builds a new fixture per test. A test may therefore
// remove constants, reopen classes or reseed the default generator without disturbing the others.
class RandomVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two clock readings enclose both mrb_open and ffi_init_random, so a default seed
        // taken from the clock during setup lies between them. ClockSeedsAddOneOutputOfTheState
        // uses them as its bounds.
        before_init = time(NULL);
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        ffi_init_random(mrb);
        after_init = time(NULL);
    }
    void TearDown() override { mrb_close(mrb); }

    // Runs code and returns the inspect text of its value, or
    // "Class: message" of the exception it raised.
    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }

    // Evaluates code that must yield an Array of Integers. A wrong element records a failure and
    // is stored as -1, which no 32-bit output can equal, so the later elements keep their
    // positions.
    std::vector<int64_t> run_ints(const std::string &code)
    {
        std::vector<int64_t> out;
        mrb_value v = mrb_load_nstring(mrb, code.data(), code.size());
        EXPECT_EQ(mrb->exc, nullptr) << code;
        // Clearing the exception after recording it lets the VM run the remaining cases of a
        // table.
        mrb->exc = NULL;
        if (!mrb_array_p(v)) {
            ADD_FAILURE() << "not an Array: " << code;
            return out;
        }
        for (mrb_int i = 0; i < RARRAY_LEN(v); i++) {
            mrb_value e = RARRAY_PTR(v)[i];
            EXPECT_TRUE(mrb_integer_p(e)) << code << " element " << i;
            out.push_back(mrb_integer_p(e) ? (int64_t)mrb_integer(e) : -1);
        }
        return out;
    }

    // On a wrong type the result is NAN, which fails any later EXPECT_NEAR as well.
    double run_float(const std::string &code)
    {
        mrb_value v = mrb_load_nstring(mrb, code.data(), code.size());
        EXPECT_EQ(mrb->exc, nullptr) << code;
        mrb->exc = NULL;
        EXPECT_TRUE(mrb_float_p(v)) << code;
        return mrb_float_p(v) ? mrb_float(v) : NAN;
    }

    int64_t run_int(const std::string &code)
    {
        mrb_value v = mrb_load_nstring(mrb, code.data(), code.size());
        EXPECT_EQ(mrb->exc, nullptr) << code;
        mrb->exc = NULL;
        // The streamed message is evaluated only when the check fails, so the code and its side
        // effects, such as a reseed, run a second time only then.
        EXPECT_TRUE(mrb_integer_p(v)) << code << " gave " << run("(" + code + ").inspect");
        return mrb_integer_p(v) ? (int64_t)mrb_integer(v) : -1;
    }

    // The first n raw outputs for a seed, widened to 64 bits so that values above 2147483647 stay
    // positive and compare directly with Ruby integers.
    static std::vector<int64_t> oracle(uint32_t seed, size_t n)
    {
        std::mt19937 g(seed);
        std::vector<int64_t> out;
        for (size_t i = 0; i < n; i++) {
            out.push_back((int64_t)g());
        }
        return out;
    }

    mrb_state *mrb = nullptr;
    time_t before_init = 0;
    time_t after_init = 0;
};

// The first outputs for seed 1 and the draws with limit 10 they give.
TEST_F(RandomVm, SeedOneGivesThePublishedVectors)
{
    // Each draw is one output modulo the limit: 1791095845 % 10 is 5 and 4282876139 % 10 is 9.
    EXPECT_EQ(run("srand(1); Array.new(5) { rand(10) }"), "[5, 9, 4, 8, 3]");
    // With a limit of 2^32 the modulo changes nothing, so the raw outputs show. Many tests below
    // use this limit to look at the sequence itself.
    EXPECT_EQ(run("srand(1); Array.new(5) { rand(4294967296) }"),
              "[1791095845, 4282876139, 3093770124, 4005303368, 491263]");
    // The tolerance is tight enough to pin the divisor: dividing by 2^32 instead of 2^32 - 1 would
    // shift the result by about 1e-10.
    EXPECT_NEAR(run_float("srand(1); rand"), 1791095845.0 / 4294967295.0, 1e-12);
    EXPECT_NEAR(run_float("srand(1); rand"), 0.417022, 1e-6);
}

TEST_F(RandomVm, TenThousandDrawsMatchStdMt19937)
{
    // The seeds include both ends of the 32-bit range. The generator keeps 624 words of state, so
    // 10000 draws also check the refill many times over.
    const uint32_t seeds[] = {0u, 1u, 5489u, 19650218u, 4294967295u};
    for (uint32_t seed : seeds) {
        const std::string code =
            "r = Random.new(" + std::to_string(seed) + "); Array.new(10000) { r.rand(4294967296) }";
        EXPECT_EQ(run_ints(code), oracle(seed, 10000)) << "seed " << seed;
    }
}

TEST_F(RandomVm, NativeGeneratorMatchesStdMt19937)
{
    mt_state s{};
    // With this marker and no seeding call, the first draw has to seed the state itself.
    s.mti = MT_STATE_UNSEEDED;
    std::mt19937 unseeded;  // std's default seed is the reference 5489
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(mrb_random_genrand_int32(&s), unseeded()) << "draw " << i;
    }
    mrb_random_init_genrand(&s, 42u);
    // An index equal to the word count means that the block is used up, so the next draw refills
    // it. Seeding in the middle of a block, as here after 2000 draws, must therefore restart the
    // sequence cleanly.
    EXPECT_EQ(s.mti, MT_STATE_WORDS);
    std::mt19937 g(42u);
    for (int i = 0; i < 1300; i++) {
        ASSERT_EQ(mrb_random_genrand_int32(&s), g()) << "draw " << i;
    }
    mrb_random_init_genrand(&s, 7u);
    std::mt19937 g7(7u);
    const uint32_t first = g7();
    EXPECT_DOUBLE_EQ(mrb_random_genrand_real1(&s), first / 4294967295.0);
}

// Inverse of the tempering step, so a test can place a chosen output.
static uint32_t untemper(uint32_t y)
{
    // The tempering steps are undone last first. A shift by 18 moves more than half the word, so
    // applying the same step again restores it.
    y ^= y >> 18;
    // This step is its own inverse too, because none of the bits the mask lets through is the
    // source of another one 15 places up.
    y ^= (y << 15) & 0xefc60000U;
    uint32_t x = y;
    // The low 7 bits are already right, and each pass corrects the next 7: 14, 21, 28, then all
    // 32. The fifth pass changes nothing.
    for (int i = 0; i < 5; i++) {
        x = y ^ ((x << 7) & 0x9d2c5680U);
    }
    y = x;
    x = y;
    // The same idea from the top: 11 bits are right at the start, 22 after one pass and all 32
    // after two.
    for (int i = 0; i < 3; i++) {
        x = y ^ (x >> 11);
    }
    return x;
}

TEST_F(RandomVm, RealsCoverTheClosedUnitInterval)
{
    mt_state s{};
    // Index 0 makes the draws read the planted words in order, without a refill that would
    // overwrite them.
    s.mti = 0;
    s.mt[0] = untemper(0u);
    s.mt[1] = untemper(0xffffffffu);
    s.mt[2] = untemper(1791095845u);
    EXPECT_EQ(mrb_random_genrand_real1(&s), 0.0);
    // The largest output, 0xffffffff, divided by 2^32 - 1 is exactly 1.0, so the upper end is
    // included.
    EXPECT_EQ(mrb_random_genrand_real1(&s), 1.0);
    EXPECT_EQ(s.last.real, 1.0);
    // The integer draw gets the third word, which shows that each real draw used up exactly one.
    EXPECT_EQ(mrb_random_genrand_int32(&s), 1791095845u);
}

// Each seed expression, the seed it stores (what the next srand returns) and
// the 32-bit seed whose sequence it produces.
TEST_F(RandomVm, SeedRulesAndClamps)
{
    struct Case {
        const char *seed;
        const char *stored;
        uint32_t equivalent;
    };
    // The sign is dropped and fractions are cut, so -2.9 stores 2. The stored seed is 64 bits wide
    // but the sequence uses its low 32 bits: 4294967297 is 2^32 + 1 and draws like seed 1. Values
    // too large, and the most negative integer, which has no positive counterpart, clamp to 2^63 -
    // 1, whose low 32 bits are all ones.
    const Case cases[] = {
        {"1", "1", 1u},
        {"-1", "1", 1u},
        {"2.9", "2", 2u},
        {"-2.9", "2", 2u},
        {"0.5", "0", 0u},
        {"4294967297", "4294967297", 1u},
        {"-4294967297", "4294967297", 1u},
        {"9223372036854775807", "9223372036854775807", 0xffffffffu},
        {"-9223372036854775807 - 1", "9223372036854775807", 0xffffffffu},
        {"1e30", "9223372036854775807", 0xffffffffu},
        {"-1e30", "9223372036854775807", 0xffffffffu},
        {"Float::INFINITY", "9223372036854775807", 0xffffffffu},
        {"-Float::INFINITY", "9223372036854775807", 0xffffffffu},
        {"Float::NAN", "0", 0u},
    };
    for (const Case &c : cases) {
        const std::string seed = c.seed;
        // The same rules are checked through the global srand and through Random.new, and the
        // stored seed is read back by the next srand call.
        EXPECT_EQ(run_ints("srand(" + seed + "); Array.new(5) { rand(4294967296) }"), oracle(c.equivalent, 5))
            << "seed " << seed;
        EXPECT_EQ(run("srand(" + seed + "); srand(3)"), c.stored) << "seed " << seed;
        EXPECT_EQ(run("r = Random.new(" + seed + "); r.srand"), c.stored) << "seed " << seed;
    }
}

TEST_F(RandomVm, SrandReturnsThePreviousSeed)
{
    // srand(6) hands back 5, srand(7) hands back 6, and the call without an argument hands back 7
    // before taking a clock seed.
    EXPECT_EQ(run("r = Random.new(5); [r.srand(6), r.srand(7), r.srand]"), "[5, 6, 7]");
    // Random.srand and the global srand act on one shared default generator, so each sees the seed
    // the other left.
    EXPECT_EQ(run("Random.srand(11); srand(12)"), "11");
    EXPECT_EQ(run("srand(13); Random.srand(14)"), "13");
}

// A seed taken from the clock is the Unix time plus one output of the
// generator being seeded; a fresh state's first output is 3499211612.
TEST_F(RandomVm, ClockSeedsAddOneOutputOfTheState)
{
    const int64_t fresh_output = 3499211612;
    // This has to be the first call on the default generator, since it returns the seed given
    // during setup and replaces it.
    const int64_t default_seed = run_int("srand(1)");
    EXPECT_GE(default_seed, (int64_t)before_init + fresh_output);
    EXPECT_LE(default_seed, (int64_t)after_init + fresh_output);

    // The clock may tick between the readings, so the seed is checked against a range and not one
    // value.
    time_t t0 = time(NULL);
    const int64_t new_seed = run_int("Random.new.srand(1)");
    time_t t1 = time(NULL);
    EXPECT_GE(new_seed, (int64_t)t0 + fresh_output);
    EXPECT_LE(new_seed, (int64_t)t1 + fresh_output);

    // After seeding with 1 the next output is 1791095845.
    t0 = time(NULL);
    EXPECT_EQ(run("srand(1); srand"), "1");
    // Returns the clock seed stored by the srand without an argument just above.
    const int64_t reseeded = run_int("srand(2)");
    t1 = time(NULL);
    EXPECT_GE(reseeded, (int64_t)t0 + 1791095845);
    EXPECT_LE(reseeded, (int64_t)t1 + 1791095845);
    // The clock seed's low 32 bits are what the sequence uses.
    const std::vector<int64_t> got =
        run_ints("r = Random.new(1); r.srand; d = Array.new(3) { r.rand(4294967296) }; [r.srand(1)] + d");
    // The first element is the clock seed and the rest are draws. The script draws before it reads
    // the seed, because reading it through srand(1) reseeds the generator. The size is asserted
    // before got[0] is used.
    ASSERT_EQ(got.size(), 4u);
    const std::vector<int64_t> drawn(got.begin() + 1, got.end());
    EXPECT_EQ(drawn, oracle((uint32_t)(got[0] & 0xffffffff), 3));
}

TEST_F(RandomVm, DrawForms)
{
    struct Case {
        const char *code;
        const char *expected;
    };
    // A limit that is missing, nil or zero after truncation gives a Float, so 0.9 does too.
    // Otherwise the limit is cut to an integer and its sign dropped: 2.9 becomes 2, and 1791095845
    // % 2 is 1. A limit above 2^32 still uses a single output, so rand(2^40) returns it unchanged.
    // Floats may reach 1.0, hence the <= in their range check.
    const Case cases[] = {
        {"rand.class", "Float"},
        {"rand(nil).class", "Float"},
        {"rand(0).class", "Float"},
        {"rand(0.0).class", "Float"},
        {"rand(0.9).class", "Float"},
        {"Array.new(50) { rand(1) }.uniq", "[0]"},
        {"srand(3); a = Array.new(9) { rand(10) }; srand(3); a == Array.new(9) { rand(-10) }", "true"},
        {"srand(3); a = Array.new(9) { rand(10) }; srand(3); a == Array.new(9) { rand(10.7) }", "true"},
        {"srand(1); rand(2.9)", "1"},
        {"srand(1); rand(1099511627776)", "1791095845"},
        {"srand(1); rand(-9223372036854775807 - 1)", "1791095845"},
        {"Random.srand(1); Random.rand(10)", "5"},
        {"srand(1); Random::DEFAULT.rand(10)", "5"},
        {"Random::DEFAULT.srand(1); rand(10)", "5"},
        {"srand(1); r = Random.new(1); [r.rand(10), rand(10), r.rand(10)]", "[5, 5, 9]"},
        {"Array.new(1000) { rand(7) }.all? { |x| x >= 0 && x < 7 }", "true"},
        {"Array.new(1000) { rand }.all? { |x| x >= 0.0 && x <= 1.0 }", "true"},
        {"Random::DEFAULT.class", "Random"},
        {"Kernel.rand(1)", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

TEST_F(RandomVm, BadArgumentsRaise)
{
    struct Case {
        const char *code;
        const char *expected;
    };
    // nil is not among these arguments, because rand(nil) draws a Float and shuffle(nil) falls
    // back to the default generator.
    const Case cases[] = {
        {"rand('10')", "TypeError: can't convert String to Integer"},
        {"rand(1..6)", "TypeError: can't convert Range to Integer"},
        {"rand(:a)", "TypeError: can't convert Symbol to Integer"},
        {"srand('1')", "TypeError: can't convert String to Integer"},
        {"srand(true)", "TypeError: can't convert true to Integer"},
        {"Random.new([])", "TypeError: can't convert Array to Integer"},
        {"Random.new(1).rand({})", "TypeError: can't convert Hash to Integer"},
        {"[1, 2].shuffle(5)", "TypeError: wrong argument type Integer (expected Random)"},
        {"[1, 2].shuffle!(Object.new)", "TypeError: wrong argument type Object (expected Random)"},
        {"[1, 2].freeze.shuffle!", "FrozenError: can't modify frozen Array"},
        {"Random.allocate.rand", "TypeError: uninitialized Random"},
        // Last: replaces the class for good.
        {"Object.send(:remove_const, :Random); Random = Class.new; rand", "NameError: uninitialized constant Random::DEFAULT"},
    };
    // A failed call draws nothing.
    EXPECT_EQ(run("srand(1); rand('x') rescue nil; rand(10)"), "5");
    // The table runs after the draw check above, since its last case leaves a Random without
    // DEFAULT and rand fails from then on.
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

TEST_F(RandomVm, KernelRandNeedsRandomToBeAClass)
{
    // The global functions look Random up when called, so replacing the constant affects them at
    // once. The value 5 stays in place for the next two checks, which cover srand and a shuffle
    // without a generator.
    EXPECT_EQ(run("Object.send(:remove_const, :Random); Random = 5; rand"),
              "TypeError: constant look-up for non class/module");
    EXPECT_EQ(run("srand(1)"), "TypeError: constant look-up for non class/module");
    EXPECT_EQ(run("[1, 2].shuffle"), "TypeError: constant look-up for non class/module");
}

// The reference shuffle: from the last index down to 1, swap with the index
// (one output) modulo the full length.
static std::vector<int64_t> model_shuffle(uint32_t seed, int len, int64_t *next_output)
{
    std::mt19937 g(seed);
    std::vector<int64_t> a;
    for (int i = 0; i < len; i++) {
        a.push_back(i);
    }
    // Lengths 0 and 1 draw nothing, so the next output is then the first one of the seed.
    if (len >= 2) {
        for (int i = len - 1; i > 0; i--) {
            // The modulus is the full length and not i + 1, so j can lie above i. For seed 1 and
            // length 3, 1791095845 % 3 is 1 and swaps indexes 2 and 1; then 4282876139 % 3 is 2
            // and swaps 1 and 2 back, leaving [0, 1, 2].
            const int j = (int)(g() % (uint32_t)len);
            std::swap(a[i], a[j]);
        }
    }
    *next_output = (int64_t)g();
    return a;
}

TEST_F(RandomVm, ShuffleConsumesOneOutputPerSwapAndUsesTheFullLength)
{
    // Length 700 takes 699 outputs, more than the 624 words of state, so a refill falls inside the
    // shuffle.
    const int lengths[] = {0, 1, 2, 3, 5, 10, 700};
    for (uint32_t seed : {1u, 99u}) {
        for (int len : lengths) {
            int64_t next = 0;
            std::vector<int64_t> expected = model_shuffle(seed, len, &next);
            // The output that follows the shuffle is compared too, so drawing one too many or too
            // few fails even when the order is right.
            expected.push_back(next);
            const std::string n = std::to_string(len), s = std::to_string(seed);
            EXPECT_EQ(run_ints("srand(" + s + "); a = Array.new(" + n + ") { |i| i }; a.shuffle!; a + [rand(4294967296)]"),
                      expected)
                << "seed " << seed << " length " << len;
            EXPECT_EQ(run_ints("r = Random.new(" + s + "); a = Array.new(" + n + ") { |i| i }.shuffle(r); a + [r.rand(4294967296)]"),
                      expected)
                << "seed " << seed << " length " << len;
        }
    }
}

TEST_F(RandomVm, TwoElementShuffleSwapsOnEvenOutput)
{
    // Two elements need one step, at index 1. An even output picks index 0 and swaps; an odd one
    // picks index 1 and leaves the order, as seed 1 does with 1791095845.
    for (uint32_t seed = 1; seed <= 8; seed++) {
        std::mt19937 g(seed);
        const bool even = g() % 2 == 0;
        EXPECT_EQ(run("srand(" + std::to_string(seed) + "); [:a, :b].shuffle"), even ? "[:b, :a]" : "[:a, :b]")
            << "seed " << seed;
    }
}

TEST_F(RandomVm, ShuffleCopiesAndShuffleBangReturnsItsReceiver)
{
    // Sorting the copy back to the original shows that no element was lost or doubled.
    EXPECT_EQ(run("a = Array.new(20) { |i| i }; b = a.shuffle; [a == Array.new(20) { |i| i }, b.sort == a, b.equal?(a)]"),
              "[true, true, false]");
    EXPECT_EQ(run("a = [1, 2, 3]; a.shuffle!.equal?(a)"), "true");
    // A generator passed in leaves the default one untouched.
    EXPECT_EQ(run("srand(1); [1, 2, 3, 4].shuffle(Random.new(5)); rand(10)"), "5");
    // With nil the default generator is used: four elements take three outputs, so the first
    // output can no longer come next.
    EXPECT_EQ(run("srand(1); [1, 2, 3, 4].shuffle(nil); rand(4294967296) == 1791095845"), "false");
}

TEST_F(RandomVm, CopiesContinueTheSameSequence)
{
    // The draw before dup matters: a copy that carried only the seed would start again from the
    // first output.
    EXPECT_EQ(run("r = Random.new(9); r.rand; c = r.dup; Array.new(3) { r.rand(1000) } == Array.new(3) { c.rand(1000) }"),
              "true");
    // The copy keeps its own state, so drawing from the original leaves the seed of the clone at
    // 9.
    EXPECT_EQ(run("r = Random.new(9); c = r.clone; r.rand; c.srand"), "9");
}

TEST_F(RandomVm, NothingOfTheVmsOwnGeneratorRemains)
{
    // A Random or Array#sample that mrb_open has already defined must be gone once ffi_init_random
    // has run.
    EXPECT_EQ(run("Random.respond_to?(:bytes)"), "false");
    EXPECT_EQ(run("Random.new(1).respond_to?(:bytes)"), "false");
    EXPECT_EQ(run("[1].respond_to?(:sample)"), "false");
    EXPECT_EQ(run("Random.constants"), "[:DEFAULT]");
}

// Defining the generator again (or after the engine library) replaces the
// generator but keeps an Array#sample written in Ruby.
TEST_F(RandomVm, RedefiningKeepsARubySample)
{
    run("class Array; def sample; :ruby_sample; end; end");
    // The fixture has already defined the generator once, so this is the second definition in the
    // same VM, made after sample was written in Ruby.
    ffi_init_random(mrb);
    EXPECT_EQ(run("[1].sample"), ":ruby_sample");
    EXPECT_EQ(run("srand(1); Array.new(5) { rand(10) }"), "[5, 9, 4, 8, 3]");
}

} // namespace
