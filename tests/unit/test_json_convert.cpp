// JSON to Ruby values through FFI::Misc#parse_json and #parse_json_file on
// a real VM, with the collector running nearly all the time and with an
// allocator that fails.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>

#include "bridge/json_convert.h"
#include "test_support.h"
#include "vm_alloc_support.h"
#include "vm_test_support.h"

namespace {

class Json : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        struct RClass *misc = mrb_define_class_under(mrb, mrb_define_module(mrb, "FFI"), "Misc", mrb->object_class);
        ffi_init_misc_json(mrb, misc);
        ASSERT_EQ(run("$m = FFI::Misc.new; nil"), "nil");
    }
    void TearDown() override { mrb_close(mrb); }

    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }
    // The inspect text of what parse_json gives for the JSON text.
    std::string parse(const std::string &json)
    {
        mrb_value v = json_parse_to_ruby(mrb, json.c_str());
        EXPECT_EQ(mrb->exc, nullptr);
        mrb_value s = mrb_inspect(mrb, v);
        return std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }

    mrb_state *mrb = nullptr;
};

TEST_F(Json, ValuesAndNumbers)
{
    struct Case {
        const char *json;
        const char *expected;
    } cases[] = {
        {"[1, 2.5, 3.0]", "[1, 2.5, 3]"},
        {"{\"b\": [true, false, null], \"a\": \"x\", \"b\": 2}", "{\"b\"=>2, \"a\"=>\"x\"}"},
        {"[1] and more text", "[1]"},
        {"  \"spaced\"  ", "\"spaced\""},
        {"1e300", "1.0e+300"},
        {"-0", "0"},
        {"-12", "-12"},
        {"\"\\u00e9\\ud83d\\ude00\"", "\"\\xc3\\xa9\\xf0\\x9f\\x98\\x80\""}, // UTF-8 bytes
        {"{}", "{}"},
        {"[[], {\"k\": {}}]", "[[], {\"k\"=>{}}]"},
        // cJSON keeps numbers as doubles: 2^53 + 1 arrives rounded.
        {"9007199254740993", "9007199254740992"},
        {"-9223372036854775808", "-9223372036854775808"},
        // Outside the int64 range the number stays a Float (no undefined cast).
        {"9223372036854775808", "9.22337203685478e+18"},
        {"-1e19", "-1.0e+19"},
        {"1.5", "1.5"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.json), c.expected) << c.json;
    }
}

// cJSON ends its strings at a NUL; an escaped one must still keep every
// byte of its string or key, and the strings around it must stay in step.
TEST_F(Json, EscapedNulKeepsEveryByte)
{
    struct Case {
        const char *name;
        const char *json;
        std::string expected; // the inspect text
    } cases[] = {
        {"in a value", "{\"a\": \"x\\u0000yz\"}", "{\"a\"=>\"x\\x00yz\"}"},
        {"in a key", "{\"k\\u0000ey\": 1, \"k\\u0000ez\": 2}", "{\"k\\x00ey\"=>1, \"k\\x00ez\"=>2}"},
        {"a bare string", "\"a\\u0000b\"", "\"a\\x00b\""},
        {"first, last and doubled", "[\"\\u0000a\\u0000\\u0000\"]", "[\"\\x00a\\x00\\x00\"]"},
        {"only NULs", "[\"\\u0000\", \"\\u0000\\u0000\"]", "[\"\\x00\", \"\\x00\\x00\"]"},
        // The other escapes, raw bytes and surrogate pairs beside it decode
        // as cJSON decodes them.
        {"beside other escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00E9\\ud83d\\uDE00\\u20ac\xc3\xa9\"]",
         "[\"\\\"\\\\/\\b\\f\\n\\r\\t\\x00\\xc3\\xa9\\xf0\\x9f\\x98\\x80\\xe2\\x82\\xac\\xc3\\xa9\"]"},
        {"an escaped backslash before u0000 is no NUL", "[\"\\\\u0000\", \"\\u0000\"]", "[\"\\\\u0000\", \"\\x00\"]"},
        {"nor before uZZZZ", "[\"\\\\uZZZZ\"]", "[\"\\\\uZZZZ\"]"},
        // Strings before, after and nested around the NUL stay in step.
        {"strings around it", "{\"a\": [\"b\", {\"c\": \"d\\u0000e\"}], \"f\": \"g\", \"\\u0000\": [\"h\"]}",
         "{\"a\"=>[\"b\", {\"c\"=>\"d\\x00e\"}], \"f\"=>\"g\", \"\\x00\"=>[\"h\"]}"},
        {"a repeated key", "{\"k\": \"1\\u0000\", \"z\": 0, \"k\": \"2\\u00002\"}", "{\"k\"=>\"2\\x002\", \"z\"=>0}"},
        {"text after the first value", "[\"a\\u0000\"] [\"b\\u0000\"", "[\"a\\x00\"]"},
        {"numbers, literals and white space between", "[1, \"x\\u0000\", true, null, -2.5e-1 , \"y\"]",
         "[1, \"x\\x00\", true, nil, -0.25, \"y\"]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.json), c.expected) << c.name << ": " << c.json;
    }
    // Lengths and bytes, as Ruby sees them.
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$doc"), json_parse_to_ruby(mrb, "{\"a\": \"x\\u0000yz\", \"k\\u0000ey\": 1}"));
    EXPECT_EQ(run("[$doc['a'].length, $doc['a'].bytes, $doc.keys[1].bytesize, $doc.keys[1].bytes]"),
              "[4, [120, 0, 121, 122], 4, [107, 0, 101, 121]]");
    EXPECT_EQ(run("$m.parse_json('[\"a\\u0000b\"]')[0].bytes"), "[97, 0, 98]");
}

TEST_F(Json, MalformedTextGivesNil)
{
    // cJSON reads a \u escape without four hex digits as U+0000 and cuts
    // the string there: such text is refused as the malformed JSON it is.
    const char *bad[] = {"", " ", "[1,", "{", "{\"a\" 1}", "nul", "[1 2]", "\"open", "{\"a\":}", "-", "[01x",
                         "\"ab\\uZZZZcd\"", "[\"x\", \"\\u00G0\"]", "{\"k\\u12 4\": 1}", "[\"\\u\xc8" "000\"]"};
    for (const char *json : bad) {
        EXPECT_EQ(parse(json), "nil") << json;
    }
    // cJSON refuses nesting beyond 1000 levels; 1000 still builds.
    EXPECT_EQ(parse(std::string(1001, '[') + std::string(1001, ']')), "nil");
    mrb_value deep = json_parse_to_ruby(mrb, (std::string(1000, '[') + std::string(1000, ']')).c_str());
    int depth = 0;
    for (mrb_value v = deep; mrb_array_p(v); v = RARRAY_LEN(v) ? mrb_ary_ref(mrb, v, 0) : mrb_nil_value()) {
        depth++;
    }
    EXPECT_EQ(depth, 1000);
}

TEST_F(Json, BindingsTakeCStringsAndFiles)
{
    EXPECT_EQ(run("$m.parse_json('{\"a\": [1, {\"b\": null}]}')"), "{\"a\"=>[1, {\"b\"=>nil}]}");
    EXPECT_EQ(run("$m.parse_json(nil)"), "TypeError: nil cannot be converted to String");

    testsupport::PhysfsDir dir;
    dir.write("data/level.json", "{\"name\": \"one\", \"tiles\": [1, 2, 3]}");
    dir.write("data/broken.json", "{\"name\": ");
    EXPECT_EQ(run("$m.parse_json_file('data/level.json')"), "{\"name\"=>\"one\", \"tiles\"=>[1, 2, 3]}");
    EXPECT_EQ(run("$m.parse_json_file('data/broken.json')"), "nil");
    EXPECT_EQ(run("$m.parse_json_file('data/missing.json')"), "nil");
    EXPECT_EQ(run("$m.parse_json_file('data')"), "nil");
}

// A raw NUL byte is no JSON wherever it stands (JSON writes one \u0000):
// nil, as for any other text that does not parse, from a String and from a
// file alike.
TEST_F(Json, RawNulGivesNil)
{
    const std::string cases[] = {
        std::string("[1]\0", 4),
        std::string("[1]\0[2]", 7),
        std::string("[\"a\0\"]", 6),
        std::string("\0[1]", 4),
        std::string("{\"k\0\": 1}", 10),
        std::string("\0", 1),
        std::string("[1, 2] \0", 8),
    };
    testsupport::PhysfsDir dir;
    for (const std::string &json : cases) {
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new(mrb, json.data(), json.size()));
        EXPECT_EQ(run("$m.parse_json($text).inspect"), "\"nil\"") << run("$text.inspect");
        dir.write("data/nul.json", json);
        EXPECT_EQ(run("$m.parse_json_file('data/nul.json').inspect"), "\"nil\"") << run("$text.inspect");
    }
    // Nothing was raised: the VM goes on, and the text without its NUL parses.
    EXPECT_EQ(run("[$m.parse_json('[1]' + 0.chr), $m.parse_json('[1]')]"), "[nil, [1]]");
}

// Also with an escaped NUL in every name, which has the strings decoded
// from the text.
TEST_F(Json, LargeDocumentSurvivesConstantCollection)
{
    for (const char *nul : {"", "\\u0000"}) {
        const std::string tail = *nul ? "\\0" : "";        // in Ruby source
        const std::string shown = *nul ? "\\x00" : "";    // in an inspect text
        std::string json = "[";
        for (int i = 0; i < 1500; i++) {
            json += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"name\": \"item " +
                    std::to_string(i) + nul + "\", \"tags\": [\"t" + std::to_string(i % 7) + "\", 0.5]}";
        }
        json += "]";
        testsupport::gc_nearly_always(mrb);
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value v = json_parse_to_ruby(mrb, json.c_str());
        mrb_gc_register(mrb, v);
        mrb_gc_arena_restore(mrb, ai);
        mrb_full_gc(mrb);
        ASSERT_TRUE(mrb_array_p(v)) << nul;
        ASSERT_EQ(RARRAY_LEN(v), 1500) << nul;
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$doc"), v);
        EXPECT_EQ(run("$doc[1234]"), "{\"id\"=>1234, \"name\"=>\"item 1234" + shown + "\", \"tags\"=>[\"t2\", 0.5]}");
        EXPECT_EQ(run("$doc.map { |h| h['name'] == \"item #{h['id']}" + tail + "\" }.all?"), "true") << nul;
        mrb_gc_unregister(mrb, v);
    }
}

// Lack of memory at any allocation of the conversion gives nil (the cJSON
// tree is freed either way) and leaves a working VM.
TEST(JsonOutOfMemory, EveryFailurePointGivesNilAndTheVmGoesOn)
{
    testsupport::FailingAllocator alloc;
    mrb_state *mrb = mrb_open_allocf(testsupport::failing_allocf, &alloc);
    ASSERT_NE(mrb, nullptr);
    // The second document has its strings decoded from the text.
    const struct {
        const char *json;
        const char *inspect;
    } docs[] = {
        {"{\"a\": [1, 2.5, \"three\", {\"b\": [true, null]}], \"c\": \"a longer string value\"}",
         "{\"a\"=>[1, 2.5, \"three\", {\"b\"=>[true, nil]}], \"c\"=>\"a longer string value\"}"},
        {"{\"a\\u0000\": [1, \"th\\u0000ree\", {\"b\": [true, null]}], \"c\": \"a longer \\n string\\u0000\"}",
         "{\"a\\x00\"=>[1, \"th\\x00ree\", {\"b\"=>[true, nil]}], \"c\"=>\"a longer \\n string\\x00\"}"},
    };
    int nils = 0;
    for (const auto &doc : docs) {
        for (long budget = 0; budget < 200; budget++) {
            const int ai = mrb_gc_arena_save(mrb);
            alloc.budget = budget;
            mrb_value v = json_parse_to_ruby(mrb, doc.json);
            alloc.budget = -1;
            EXPECT_EQ(mrb->exc, nullptr) << budget;
            if (mrb_nil_p(v)) {
                nils++;
            } else {
                mrb_value s = mrb_inspect(mrb, v);
                EXPECT_EQ(std::string(RSTRING_PTR(s), RSTRING_LEN(s)), doc.inspect);
            }
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    EXPECT_GT(nils, 0);
    EXPECT_GT(alloc.failures, 0);
    EXPECT_EQ(testsupport::vm_run(mrb, "[1, 2].map { |x| x * 2 }"), "[2, 4]");
    mrb_close(mrb);
}

} // namespace
