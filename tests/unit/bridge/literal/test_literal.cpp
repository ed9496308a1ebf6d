/*
 * Tests the literal reader and writer from two sides: Ruby snippets go through run and are
 * compared by their result text, while the float and error tests call the C API directly. The
 * central rule is the round trip: what write produces must parse back to the same value or write
 * the same text again. Other tests fix the exact error messages, the refusal of cycles and foreign
 * objects, and what rebuild copies. Each test gets its own VM, so Ruby globals and classes last
 * from one run call to the next within a test but not beyond it.
 */
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/string.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/literal/literal.h"
#include "bridge/vm.h"
#include "vm_test_support.h"

namespace {

// A bare VM with the literal methods; the engine library's entity classes
// are absent, so entity Hashes stay plain.
class Literal : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        ffi_init_literal(mrb);
    }
    void TearDown() override
    {
        // The stress flag is a global outside the VM, so a test that sets it would otherwise slow
        // and alter the tests after it.
        vm_gc_stress = 0;
        mrb_close(mrb);
    }
    std::string run(const std::string &code)
    {
        // The result is copied into a std::string before the full collection, so it stays valid.
        // Ruby objects needed by a later run call must be held by a global or constant.
        std::string result = testsupport::vm_run(mrb, code);
        mrb_full_gc(mrb);
        return result;
    }
    std::string float_text(double d)
    {
        char text[48];
        // The text is taken by its returned length, not up to a NUL.
        const size_t n = literal_float_text(mrb, d, text);
        return std::string(text, n);
    }
    // Boxing a double as a VM value may drop low bits, depending on how the VM stores floats.
    // Comparisons therefore use the value after boxing, not the original.
    double held(double d) { return mrb_float(mrb_float_value(mrb, d)); }
};


// Bit patterns spread over every exponent, the held value of each.
std::vector<double> sample_floats(mrb_state *mrb)
{
    // Hand-picked edges: the smallest subnormal (5e-324), the smallest normal
    // (2.2250738585072014e-308), the largest double, and sums such as 0.1 * 3 that need many
    // digits.
    std::vector<double> values = {0.1, 0.5, 1.0 / 3, 2.0 / 3, 0.1 * 3, 3.141592653589793, 1e23, 1e-310, 5e-324,
                                  1.7976931348623157e308, 2.2250738585072014e-308, 1e15, 123456789012345.6, 1e-5};
    // A xorshift generator with a fixed seed, so a failure repeats on the next run. The state must
    // not be zero, or it would stay zero.
    unsigned long long x = 88172645463325252ull;
    while (values.size() < 20000) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double d;
        // Random bits read as a double spread over the exponents, where random values in a range
        // would crowd into a few. Infinities and NaNs are dropped below; the layout test covers
        // them.
        memcpy(&d, &x, sizeof(d));
        if (isfinite(d)) {
            values.push_back(d);
        }
    }
    for (double &d : values) {
        d = mrb_float(mrb_float_value(mrb, d));
    }
    return values;
}

// Unlike ==, this tells -0.0 from 0.0, so a lost sign fails.
bool same_bits(double a, double b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

// The significant digits of a text the writer produced, for "could it be
// shorter": the text with its last digit dropped (rounded), as a double.
int significant_digits(const std::string &text)
{
    int n = 0;
    bool leading = true;
    for (char c : text) {
        if (c == 'e') {
            break;
        }
        if (c >= '1' && c <= '9') {
            leading = false;
        }
        if (c >= '0' && c <= '9' && !leading) {
            n++;
        }
    }
    // Trailing zeros of the layout ("100.0") are not significant.
    const std::string mantissa = text.substr(0, text.find('e'));
    // Walks back from the end, stepping over the point: "100.0" counted 4 digits above, loses
    // three zeros here and gives 1. For a zero the count ends below 1, which the caller's digits >
    // 1 test leaves out.
    for (size_t i = mantissa.size(); i > 0 && (mantissa[i - 1] == '0' || mantissa[i - 1] == '.'); i--) {
        if (mantissa[i - 1] == '0') {
            n--;
        }
    }
    return n;
}

} // namespace

TEST_F(Literal, FloatTextsReadBackAsTheHeldValueAndAreShortest)
{
    char text[48];
    int count = 0;
    for (double d : sample_floats(mrb)) {
        const std::string t = float_text(d);
        // Through the parser, exactly as a load reads it.
        mrb_value parsed = mrb_funcall(mrb, mrb_obj_value(mrb_module_get_under(mrb, mrb_module_get(mrb, "KEX"), "Literal")),
                                       "parse", 1, mrb_str_new(mrb, t.data(), t.size()));
        ASSERT_EQ(mrb->exc, nullptr) << t;
        ASSERT_TRUE(mrb_float_p(parsed)) << t;
        EXPECT_TRUE(same_bits(mrb_float(parsed), d)) << t << " for " << d;
        // No text one significant digit shorter reads back: neither the
        // held value nor any value it stands for, rounded one digit less.
        const int digits = significant_digits(t);
        if (digits > 1) {
            // Several neighbouring doubles may box to the same held value, so a shorter text of a
            // neighbour would do as well. Above the largest double the neighbour is infinity,
            // which does not match d.
            for (double near : {d, nextafter(d, INFINITY), nextafter(nextafter(d, INFINITY), INFINITY),
                                nextafter(nextafter(nextafter(d, INFINITY), INFINITY), INFINITY)}) {
                // %e prints one digit before the point, so a precision of digits - 2 gives digits
                // - 1 in all: for 123.0, digits is 3 and the candidate is 1.2e+02. The guard above
                // keeps the precision from going negative.
                snprintf(text, sizeof(text), "%.*e", digits - 2, near);
                EXPECT_FALSE(same_bits(held(strtod(text, NULL)), d)) << text << " is shorter than " << t;
            }
        }
        if (++count % 1000 == 0) {
            mrb_full_gc(mrb);
        }
    }
}

TEST_F(Literal, FloatLayoutIsTheVmsWhereItsDigitsSuffice)
{
    // Values whose 15 digits read back: the text is what the VM's inspect
    // writes, as older saves have it.
    for (const char *code : {"1.5", "100.0", "1e15", "1e14", "1e-5", "0.0001", "123.456", "1e22", "-0.0", "-2.5e-300",
                             "0.0", "1e100.to_s.length > 0 ? 1e100 : 0", "12345678.9"}) {
        const std::string inspected = run(code);
        const std::string written = run(std::string("KEX::Literal.write(") + code + ")");
        if (std::string(code).find("1e100") != std::string::npos) {
            // The VM's own printer garbles this one.
            EXPECT_EQ(written, "\"1.0e+100\"");
            continue;
        }
        // run shows a String result in quotes, so the inspected number needs them added to match.
        EXPECT_EQ(written, "\"" + inspected + "\"") << code;
    }
    EXPECT_EQ(run("[KEX::Literal.write(0.0 / 0.0), KEX::Literal.write(1.0 / 0), KEX::Literal.write(-1.0 / 0)]"),
              "[\"NaN\", \"Infinity\", \"-Infinity\"]");
    // NaN never equals itself, so it is checked with nan? instead of by value.
    EXPECT_EQ(run("v = KEX::Literal.parse('[NaN, Infinity, -Infinity]'); [v[0].nan?, v[1], v[2]]"),
              "[true, Infinity, -Infinity]");
    // Older saves wrote Float::MAX rounded up past the largest Float.
    EXPECT_EQ(run("KEX::Literal.parse('[1.79769313486232e+308, -1.0e+400, 1.0e-400]') == [Float::MAX, -Float::MAX, 0.0]"),
              "true");
}

// Failing samples are collected in bad, so a mismatch prints the offenders. In the key cases :a=>7
// must read as :a, since taking the = would leave only ">", while :a==>2 is :a= followed by "=>".
TEST_F(Literal, StringsAndSymbolsAsTheVmInspectsThem)
{
    // Every byte, the interpolation look-alikes and multi-byte text.
    EXPECT_EQ(run(R"(
        bad = []
        texts = (0..255).map { |b| [b].pack("C") } +
                ["\#{x}", "\#$x", "\#@x", "#x", "##{'{'}", "a\"b\\c", "\u00e9\u3042", "", "\e[0m"]
        texts.each do |t|
          bad << t unless KEX::Literal.write(t) == t.inspect && KEX::Literal.parse(KEX::Literal.write(t)) == t
        end
        bad)"),
              "[]");
    EXPECT_EQ(run(R"(
        bad = []
        syms = [:a, :a?, :a!, :a=, :A, :A?, :"a?=", :@iv, :@@cv, :$g, :$1, :$~, :"$-w", :"@1", :[], :[]=, :<=>, :==, :===,
                :=~, :!, :!=, :-@, :+@, :**, :<<, :>=, :"foo bar", :"", :"9a", :"\u00e9", :"a-b", :_x, :"$", :"@"]
        syms.each do |s|
          bad << s unless KEX::Literal.write(s) == s.inspect && KEX::Literal.parse(KEX::Literal.write(s)) == s
        end
        bad)"),
              "[]");
    // Keys: the longest name that leaves "=>" after it.
    EXPECT_EQ(run("KEX::Literal.parse('{:<=>1, :a==>2, :===>3, :[]=>4, :!=>5, :>=>6, :a=>7, :[]==>8}') == "
                  "{ :< => 1, :a= => 2, :== => 3, :[] => 4, :! => 5, :> => 6, :a => 7, :[]= => 8 }"),
              "true");
}

TEST_F(Literal, ParseErrorsNameThePlaceAndRunNothing)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"{:a=>Object}", "Object is not saved data (constants and method calls are never run) at line 1, column 6 (byte 5):\n"
                         "  {:a=>Object}\n       ^"},
        {"[1, 2].size", "unexpected '.' after the value at line 1, column 7 (byte 6):\n  [1, 2].size\n        ^"},
        {"[\"#{1}\"]", "string interpolation is not saved data at line 1, column 3 (byte 2):\n  [\"#{1}\"]\n    ^"},
        {"[`ls`]", "unexpected '`' where a value should be at line 1, column 2 (byte 1):\n  [`ls`]\n   ^"},
        {"nil; 1", "nil is followed by ';'; method calls are not saved data at line 1, column 1 (byte 0):\n  nil; 1\n  ^"},
        {"012", "a number with a leading zero is not saved data at line 1, column 1 (byte 0):\n  012\n  ^"},
        {"9223372036854775808", "the Integer 9223372036854775808 is out of range at line 1, column 1 (byte 0):\n"
                                "  9223372036854775808\n  ^"},
        {"{:a 1}", "expected => after a Hash key, found '1' at line 1, column 5 (byte 4):\n  {:a 1}\n      ^"},
        {"[1,\n 2", "expected , or ] in an Array, found end of text at line 2, column 3 (byte 6):\n   2\n    ^"},
        {"\"\\q\"", "unknown escape in a String at line 1, column 2 (byte 1):\n  \"\\q\"\n   ^"},
        {"#<Object:0x1>", "an object's #< text is not saved data at line 1, column 1 (byte 0):\n  #<Object:0x1>\n  ^"},
        {"", "the text ends where a value should be at line 1, column 1 (byte 0):\n  \n  ^"},
        // A long line shows 32 bytes on either side; a tab shows as a space.
        {"[\t1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, Foo, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3]",
         "Foo is not saved data (constants and method calls are never run) at line 1, column 48 (byte 47):\n"
         "  ..., 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, Foo, 2, 2, 2, 2, 2, 2, 2, 2, 2, ...\n"
         "                                     ^"},
    };
    for (const auto &c : cases) {
        mrb_value lit = mrb_obj_value(mrb_module_get_under(mrb, mrb_module_get(mrb, "KEX"), "Literal"));
        mrb_funcall(mrb, lit, "parse", 1, mrb_str_new_cstr(mrb, c.text));
        // Must be fatal: the next line wraps the exception pointer.
        ASSERT_NE(mrb->exc, nullptr) << c.text;
        mrb_value e = mrb_obj_value(mrb->exc);
        // Cleared so that the message call below and the next case start without a pending
        // exception.
        mrb->exc = NULL;
        EXPECT_STREQ(mrb_obj_classname(mrb, e), "KEX::Literal::ParseError");
        mrb_value message = mrb_funcall(mrb, e, "message", 0);
        EXPECT_EQ(std::string(RSTRING_PTR(message), RSTRING_LEN(message)), c.message) << c.text;
    }
    // An argument of the wrong type is a TypeError, not a ParseError.
    EXPECT_EQ(run("KEX::Literal.parse(5)"), "TypeError: saved data must be a String, not Integer");
}

TEST_F(Literal, WriterRefusesWhatWouldNotLoadBackAndShowsItOtherwise)
{
    // The path leads to the repeated reference: key :k, then index 1 of that array. Passing true
    // makes write raise; without it, the next case shows the cycle as [...].
    EXPECT_EQ(run("a = [1]; a << a; KEX::Literal.write({ k: a }, true)"),
              "KEX::Literal::WriteError: the data refers back to itself (at [:k][1]); a cycle cannot be saved");
    EXPECT_EQ(run("a = [1]; a << a; KEX::Literal.write({ k: a })"), "\"{:k=>[1, [...]]}\"");
    // Thing stays defined in this VM, and the non-strict case below uses it again.
    EXPECT_EQ(run("class Thing; def inspect; '#<Thing>'; end; end; KEX::Literal.write({ 'k' => [Thing.new] }, true)"),
              "KEX::Literal::WriteError: Thing has no literal form (at [\"k\"][0]): #<Thing>");
    EXPECT_EQ(run("KEX::Literal.write([Thing.new, { [1] => 2 }])"), "\"[#<Thing>, {[1]=>2}]\"");
    // The same object twice is no cycle.
    EXPECT_EQ(run("s = [1]; KEX::Literal.write([s, s], true)"), "\"[[1], [1]]\"");
    // The limit counts the text before the dots: "[1, 2, 3, " is 10 characters. A text within the
    // limit comes back whole, without dots.
    EXPECT_EQ(run("KEX::Literal.excerpt((1..100).to_a, 10)"), "\"[1, 2, 3, ...\"");
    EXPECT_EQ(run("KEX::Literal.excerpt([1, 2], 100)"), "\"[1, 2]\"");
}

// Under the stress mode the walks collect fully at their first steps and at
// every 1024th: what they build or hold must stay reachable throughout.
TEST_F(Literal, DeepMixedDataRoundTripsUnderGcStress)
{
    vm_gc_stress = 1;
    // Builds a chain 3000 levels deep. Children alternate between Array and Hash, and the Hashes
    // also use Arrays as keys, so the walks must keep keys as well as values reachable.
    const std::string build = R"(
        root = []
        node = root
        3000.times do |i|
          child = i % 2 == 0 ? [] : {}
          if node.is_a?(Array)
            node << "s#{i}" << i * 0.5 << child
          else
            node["k#{i}"] = :v
            node[[i, "key"]] = child
          end
          node = child
        end
        root)";
    // The globals keep the data and its text alive through the collection that ends each run call.
    // The length check shows that the whole chain was written.
    EXPECT_EQ(run("$deep = " + build + "; $text = KEX::Literal.write($deep, true); $text.length > 30000"), "true");
    EXPECT_EQ(run("KEX::Literal.write(KEX::Literal.parse($text), true) == $text"), "true");
    EXPECT_EQ(run("KEX::Literal.write(KEX::Literal.rebuild(KEX::Literal.parse($text)), true) == $text"), "true");
}

TEST_F(Literal, RebuildWithoutEntitiesCopiesArraysAndKeepsHashes)
{
    // Arrays are new objects at both levels, yet the Hash inside is the very same object, so
    // changing it through the copy changes the original too.
    EXPECT_EQ(run("h = { entity_id: 1 }; a = [h, [2]]; b = KEX::Literal.rebuild(a); "
                  "[b == a, b.equal?(a), b[0].equal?(h), b[1].equal?(a[1]), KEX::Literal.rebuild(h).equal?(h)]"),
              "[true, false, true, false, true]");
    // Unlike write, rebuild does not report a cycle as such: it descends until the depth limit
    // raises.
    EXPECT_EQ(run("a = [1]; a << a; KEX::Literal.rebuild(a)"),
              "RuntimeError: the data is nested deeper than 100000 levels");
}

