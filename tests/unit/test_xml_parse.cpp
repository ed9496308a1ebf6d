// The XML driver's events and failures, and the tree builder over it
// through FFI::Misc#parse_xml and #parse_xml_file on a real VM (with the
// collector running nearly all the time and with an allocator that fails).
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

#include "bridge/xml_parse.h"
#include "bridge/xml_tree.h"
#include "test_support.h"
#include "vm_alloc_support.h"
#include "vm_test_support.h"

namespace {

// ---------------------------------------------------------------- driver

struct Recorder {
    std::vector<std::string> events;
    int cancel_at = -1; // the event index whose callback answers 0
    // Counted apart from the events, so that the event lists compare just the document's content
    // while tests can still require exactly one finish call.
    int finished = 0;
};

// Appends the event and answers whether to go on: 0 when its index equals cancel_at, otherwise 1.
// With cancel_at 2 the third event is recorded and then cancels. The default -1 matches no index,
// so nothing cancels.
static int record(xml_parse_context *ctx, const std::string &event)
{
    Recorder *r = (Recorder *)ctx->user;
    r->events.push_back(event);
    return (int)r->events.size() - 1 != r->cancel_at;
}

// The driver hands over a pointer and a length, not a terminated string, so the length decides and
// NULs would be kept. A null pointer must come with length 0, as the empty literal has no further
// bytes to read.
static std::string view(const char *p, Uint32 n)
{
    return std::string(p ? p : "", n);
}

// The callbacks turn what the context holds at that moment into one line of text. Brackets around
// values make empty text and leading or trailing spaces visible in a failed comparison.
static int on_start(xml_parse_context *c) { return record(c, "start " + view(c->text, c->text_len)); }
static int on_content(xml_parse_context *c) { return record(c, "text [" + view(c->text, c->text_len) + "]"); }
static int on_attr(xml_parse_context *c)
{
    return record(c, "attr " + view(c->name, c->name_len) + "=[" + view(c->text, c->text_len) + "]");
}
static int on_end(xml_parse_context *c) { return record(c, "end"); }
static int on_pi(xml_parse_context *c)
{
    return record(c, "pi " + view(c->name, c->name_len) + " [" + view(c->text, c->text_len) + "]");
}
static int on_doc(xml_parse_context *c) { return record(c, "doc"); }
// Adds no event and ignores cancel_at, so cancelling can be tested at every recorded event without
// touching the finish call.
static int on_finish(xml_parse_context *c)
{
    ((Recorder *)c->user)->finished++;
    return 1;
}

// Holds copies, because the recorder and the context that the results come from are locals of
// drive().
struct DriverRun {
    int ok;
    Sint32 status;
    std::string message;
    std::vector<std::string> events;
    int finished;
    Uint32 line;
};

// Runs the driver once over the bytes of xml with the recording callbacks. The context is zeroed
// first, so fields that aren't set here start as 0 or null. A null message afterwards, as on
// success, becomes the empty string.
static DriverRun drive(const std::string &xml, int cancel_at = -1)
{
    Recorder r;
    r.cancel_at = cancel_at;
    xml_parse_context ctx;
    SDL_zero(ctx);
    ctx.user = &r;
    ctx.on_document_start = on_doc;
    ctx.on_finish = on_finish;
    ctx.on_element_start = on_start;
    ctx.on_content = on_content;
    ctx.on_attribute = on_attr;
    ctx.on_element_end = on_end;
    ctx.on_processing_instruction = on_pi;
    const int ok = parse_xml(xml.data(), xml.size(), &ctx);
    return {ok, ctx.status, ctx.message ? ctx.message : "", r.events, r.finished, ctx.line};
}

// These must match the driver's messages byte for byte, since the tests compare the full text.
static const char *const INCOMPLETE = "XML document is incomplete or malformed";
static const char *const EREF = "Invalid character or entity reference (&whatever;)";
static const char *const ECLOSE = "Close tag does not match open tag (<Tag> .. </OtherTag>)";
static const char *const ESTACK = "Stack overflow (too deeply nested tags or too long element/attribute name)";
static const char *const ESYN = "Syntax error (unexpected byte)";

TEST(XmlDriver, EventsInDocumentOrder)
{
    // The XML declaration and the comments give no event. &lt;&#65; is decoded to "<A", and the
    // CDATA text joins the &amp; after it as one run, "<raw>&". An empty element still gives both
    // a start and an end.
    DriverRun r = drive("<?xml version=\"1.0\"?>\n<!-- before -->\n<?style sheet=\"a\"?>"
                        "<a x=\"1\" y='&lt;&#65;'>hi <!-- inside -->there<b/><![CDATA[<raw>]]>&amp;</a>\n<?after?>");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.finished, 1);
    const std::vector<std::string> expected = {
        "doc", "pi style [sheet=\"a\"]", "start a", "attr x=[1]", "attr y=[<A]",
        // a comment inside a run of text does not split it
        "text [hi there]", "start b", "end", "text [<raw>&]", "end", "pi after []"};
    EXPECT_EQ(r.events, expected);
}

TEST(XmlDriver, EmptyAttributeValuesAreKept)
{
    // An empty value has no text to collect, yet the attribute must be reported, so that v="" can
    // be told from a missing v.
    DriverRun r = drive("<a v=\"\"/>");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"doc", "start a", "attr v=[]", "end"}));
}

TEST(XmlDriver, FailuresAndTheirTexts)
{
    // Each entity is ten times the one before: a is 10 characters, b 100, and h would be 100
    // million. Refusing the reference avoids that growth both in content and in attribute values.
    const std::string laughs = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                               "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                               "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>";
    struct Case {
        // A std::string and not a C string, because one case has a NUL inside: "<a>", the NUL and
        // "</a>" make the 8 bytes given there.
        std::string xml;
        const char *message;
    } cases[] = {
        {"", INCOMPLETE},
        {"   ", INCOMPLETE},
        {"<a>", INCOMPLETE},
        {"<a><b/>text", INCOMPLETE},
        {"<a><b></a>", ECLOSE},
        {"<a>&nope;</a>", EREF},
        {"<a x='&nope;'/>", EREF},
        {"<a>&#0;</a>", EREF},
        // declared entities are never expanded: a reference fails wherever it is
        {"<!DOCTYPE a [<!ENTITY e \"zz\">]><a>&e;</a>", EREF},
        {"<!DOCTYPE a [<!ENTITY e \"zz\">]><a x=\"&e;\"/>", EREF},
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nope;</a>", EREF},
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a x=\"&nope;\"/>", EREF},
        {laughs + "<l>&h;</l>", EREF},
        {laughs + "<l x=\"&h;\"/>", EREF},
        {"<a/><b/>", ESYN},
        {"text", ESYN},
        {"<a>x</a>trailing", ESYN},
        {std::string("<a>\0</a>", 8), ESYN},
        {"<a x=1/>", ESYN},
        {"<a x='1' x='2'/>", ESYN},
        {"<1a/>", ESYN},
    };
    for (const Case &c : cases) {
        DriverRun r = drive(c.xml);
        EXPECT_EQ(r.ok, 0) << c.xml;
        EXPECT_EQ(r.status, -1) << c.xml;
        EXPECT_EQ(r.message, c.message) << c.xml;
        // The finish callback runs once on failure too, so cleanup placed there can't be skipped
        // by a bad document.
        EXPECT_EQ(r.finished, 1) << c.xml;
    }
    EXPECT_EQ(drive("<a>\n<b>\n</a>").line, 3u);
    EXPECT_EQ(parse_xml("<a/>", 4, NULL), 0);
}

TEST(XmlDriver, EveryStrictPrefixOfADocumentIsIncomplete)
{
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root a=\"1\"><item n='x'>caf\xC3\xA9 &amp; more</item>"
                            "<!-- note --><![CDATA[data]]><?pi stuff?><empty/></root>";
    // The whole document must parse first; otherwise the failures of its prefixes would prove
    // nothing.
    ASSERT_EQ(drive(doc).ok, 1);
    // Starts with the empty string and stops one byte short of the whole. The cuts fall inside
    // tags, the entity, the CDATA section and the two-byte é, and each must count as missing
    // input, not as a syntax error.
    for (size_t n = 0; n < doc.size(); n++) {
        DriverRun r = drive(doc.substr(0, n));
        EXPECT_EQ(r.message, INCOMPLETE) << n << ": " << doc.substr(0, n);
    }
}

TEST(XmlDriver, NameStackOfOpenNames)
{
    // Each open name takes its bytes and a terminator of the 8192.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++) {
            s += "<abc>";
        }
        for (int i = 0; i < depth; i++) {
            s += "</abc>";
        }
        return s;
    };
    // "abc" takes 4 bytes, so 2040 levels need 8160 of the 8192 and fit, while 2100 would need
    // 8400.
    EXPECT_EQ(drive(nested(2040)).ok, 1);
    DriverRun deep = drive(nested(2100));
    EXPECT_EQ(deep.message, ESTACK);
    // Closed elements give their bytes back.
    std::string siblings = "<r>";
    // Each sibling name takes 9 bytes. 3000 of them would be 27000 if closing an element didn't
    // return its space.
    for (int i = 0; i < 3000; i++) {
        siblings += "<abcdefgh/>";
    }
    EXPECT_EQ(drive(siblings + "</r>").ok, 1);
    // 8189 characters is the longest element name that fits; one more fails. Attribute names and
    // instruction targets use the same space, on top of the element that is open around them.
    EXPECT_EQ(drive("<" + std::string(8189, 'n') + "/>").ok, 1);
    EXPECT_EQ(drive("<" + std::string(8190, 'n') + "/>").message, ESTACK);
    EXPECT_EQ(drive("<a " + std::string(8190, 'n') + "='1'/>").message, ESTACK);
    EXPECT_EQ(drive("<a><?" + std::string(8190, 'p') + " x?></a>").message, ESTACK);
}

TEST(XmlDriver, CallbackAnsweringZeroCancels)
{
    const std::string doc = "<a x='1'>t<b/></a>";
    // An uncancelled run gives the number of events, here 7, so the loop cancels at each of them
    // in turn. Index + 1 recorded events then shows that no callback but the finish one ran after
    // the cancel.
    const size_t events = drive(doc).events.size();
    for (int at = 0; at < (int)events; at++) {
        DriverRun r = drive(doc, at);
        EXPECT_EQ(r.ok, 0) << at;
        EXPECT_EQ(r.message, "Cancelled") << at;
        EXPECT_EQ(r.events.size(), (size_t)at + 1) << at;
        EXPECT_EQ(r.finished, 1) << at;
    }
}

// ---------------------------------------------------------------- tree

class XmlTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // The test VM is a plain one, so FFI::Misc is made by hand before the XML methods are
        // added to it.
        struct RClass *misc = mrb_define_class_under(mrb, mrb_define_module(mrb, "FFI"), "Misc", mrb->object_class);
        ffi_init_misc_xml(mrb, misc);
        // The object stays in a global for the later run() calls. The trailing nil keeps its
        // inspect text, which would vary, out of the comparison.
        ASSERT_EQ(run("$m = FFI::Misc.new; nil"), "nil");
    }
    void TearDown() override { mrb_close(mrb); }

    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }
    // The document goes in through a global instead of being pasted into the code, so quotes,
    // backslashes and newlines in it need no escaping.
    std::string tree(const std::string &xml, bool strip = true)
    {
        mrb_value s = mrb_str_new(mrb, xml.data(), xml.size());
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$xml"), s);
        return run(std::string("$m.parse_xml($xml, ") + (strip ? "true" : "false") + ")");
    }

    mrb_state *mrb = nullptr;
};

TEST_F(XmlTree, ElementsContentAndInstructions)
{
    // The outer element without a name stands for the document, so instructions beside the root
    // element have a place. An element without attributes has no :attributes key. With them, the
    // key comes after :children and keeps the document's order, z before a below.
    EXPECT_EQ(tree("<a x=\"1\">hi<b/></a>"),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
              ":data=>\"hi\"}, {:type=>:element, :name=>\"b\", :children=>[]}], :attributes=>{\"x\"=>\"1\"}}]}");
    EXPECT_EQ(tree("<?head one?><r z='2' a='1'/><?tail?>"),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:pi, :name=>\"head\", :data=>\"one\"}, {:type=>:element, "
              ":name=>\"r\", :children=>[], :attributes=>{\"z\"=>\"2\", \"a\"=>\"1\"}}, {:type=>:pi, :name=>\"tail\", "
              ":data=>\"\"}]}");
    // Namespaces aren't resolved: the prefix stays in the name, and xmlns:ns is an ordinary
    // attribute.
    EXPECT_EQ(tree("<ns:a xmlns:ns='u'/>"),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"ns:a\", :children=>[], "
              ":attributes=>{\"xmlns:ns\"=>\"u\"}}]}");
}

TEST_F(XmlTree, StripDropsWhiteSpaceBetweenElements)
{
    const std::string doc = "<a>\n  <b> x </b>\n</a>";
    // Stripping works on each run of text: one of white space alone disappears, and " x " is
    // trimmed to "x". Without it every newline and indent between elements becomes a :content
    // child.
    EXPECT_EQ(tree(doc, true),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:element, "
              ":name=>\"b\", :children=>[{:type=>:content, :data=>\"x\"}]}]}]}");
    EXPECT_EQ(tree(doc, false),
              "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>[{:type=>:content, "
              ":data=>\"\\n  \"}, {:type=>:element, :name=>\"b\", :children=>[{:type=>:content, :data=>\" x \"}]}, "
              "{:type=>:content, :data=>\"\\n\"}]}]}");
}

TEST_F(XmlTree, FailuresGiveNil)
{
    // Malformed text gives nil without an exception, whatever the driver's message was. An
    // argument that isn't a string raises, as the nil case further down shows.
    const char *bad[] = {"", "<a>", "<a></b>", "<a>&x;</a>", "<a/><b/>"};
    for (const char *xml : bad) {
        EXPECT_EQ(tree(xml), "nil") << xml;
    }
    std::string deep;
    for (int i = 0; i < 3000; i++) {
        // The names need 3000 * 2 = 6000 bytes, which fit the name stack. The document fails
        // because no element is closed, with thousands of unfinished elements to give up.
        deep += "<e>";
    }
    EXPECT_EQ(tree(deep), "nil");
    EXPECT_EQ(run("$m.parse_xml(nil, true)"), "TypeError: nil cannot be converted to String");
    // Bytes after a NUL are still read (and the NUL itself is an error).
    EXPECT_EQ(run("$m.parse_xml(\"<a/>\\0\", true)"), "nil");
}

TEST_F(XmlTree, FileForm)
{
    testsupport::PhysfsDir dir;
    dir.write("data/map.xml", "<map w='2'><row>1 2</row></map>");
    EXPECT_EQ(run("$m.parse_xml_file('data/map.xml', true)[:children][0][:children][0][:children]"),
              "[{:type=>:content, :data=>\"1 2\"}]");
    EXPECT_EQ(run("$m.parse_xml_file('data/missing.xml', true)"), "nil");
    // A directory can't be read as a file and gives nil, just like a missing path.
    EXPECT_EQ(run("$m.parse_xml_file('data', false)"), "nil");
}

TEST_F(XmlTree, LargeDocumentSurvivesConstantCollection)
{
    std::string xml = "<list>";
    for (int i = 0; i < 1500; i++) {
        xml += "<item id='" + std::to_string(i) + "'>text " + std::to_string(i) + "<sub/></item>";
    }
    xml += "</list>";
    // Set before the document enters the VM, so the parse itself runs under constant collection. A
    // hash or string that the builder left unprotected would be freed or reused, and the checks
    // below would find wrong values.
    testsupport::gc_nearly_always(mrb);
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$xml"), mrb_str_new(mrb, xml.data(), xml.size()));
    // The tree is kept in a global so that it survives the explicit collection and the second
    // run() can go through every item.
    EXPECT_EQ(run("$doc = $m.parse_xml($xml, true); GC.start; $doc[:children][0][:children].length"), "1500");
    EXPECT_EQ(run("$doc[:children][0][:children].each_with_index.all? { |e, i| e[:attributes]['id'] == i.to_s && "
                  "e[:children][0][:data] == \"text #{i}\" && e[:children][1][:name] == 'sub' }"),
              "true");
}

// Events the driver never sends in that order still fail cleanly: content
// or an element after the document was popped is refused.
TEST_F(XmlTree, EventsAfterTheDocumentEndAreRefused)
{
    // The builder is filled and its callbacks are called by hand, in an order that no document
    // produces.
    xml_tree_builder b = {mrb_nil_value(), mrb_nil_value(), mrb_nil_value(), mrb, 1, 0, 0};
    xml_parse_context ctx;
    SDL_zero(ctx);
    ctx.user = &b;
    ASSERT_EQ(xml_on_document_start(&ctx), 1);
    ctx.text = "a";
    ctx.text_len = 1;
    EXPECT_EQ(xml_on_element_start(&ctx), 1);
    // The first end closes "a", the second the document itself, and the third finds nothing left
    // to close and still answers 1.
    EXPECT_EQ(xml_on_element_end(&ctx), 1);
    EXPECT_EQ(xml_on_element_end(&ctx), 1);
    EXPECT_EQ(xml_on_element_end(&ctx), 1); // the stack is empty: current is nil
    EXPECT_EQ(xml_on_content(&ctx), 0);
    EXPECT_EQ(xml_on_element_start(&ctx), 0);
    ctx.name = "n";
    ctx.name_len = 1;
    EXPECT_EQ(xml_on_attribute(&ctx), 0);
    EXPECT_EQ(xml_on_processing_instruction(&ctx), 0);
    // Refusal is only the answer 0, which makes the driver cancel; no Ruby exception is left
    // pending.
    EXPECT_EQ(mrb->exc, nullptr);
    // No driver run finishes this builder, so its registered values are released here. Otherwise
    // they would stay alive until the VM closes.
    mrb_gc_unregister(mrb, b.root);
    mrb_gc_unregister(mrb, b.stack);
}

// Lack of memory at any allocation of the build gives nil or the whole
// document (never a crash or a leaked parser) and leaves a working VM.
TEST(XmlOutOfMemory, EveryFailurePointGivesNilAndTheVmGoesOn)
{
    // The budget starts at -1, so opening the VM can't fail. The allocator must outlive the VM,
    // which still frees through it in mrb_close.
    testsupport::FailingAllocator alloc;
    mrb_state *mrb = mrb_open_allocf(testsupport::failing_allocf, &alloc);
    ASSERT_NE(mrb, nullptr);
    const std::string xml = "<a x='1' y='2'>one<b>two</b><?p d?><c/></a>";
    const std::string whole = "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", :children=>["
                              "{:type=>:content, :data=>\"one\"}, {:type=>:element, :name=>\"b\", :children=>[{:type=>"
                              ":content, :data=>\"two\"}]}, {:type=>:pi, :name=>\"p\", :data=>\"d\"}, {:type=>:element, "
                              ":name=>\"c\", :children=>[]}], :attributes=>{\"x\"=>\"1\", \"y\"=>\"2\"}}]}";
    // mrb_protect_error takes a plain function and one user pointer, so the lambda may not capture
    // and gets its input through this struct.
    struct Job {
        const std::string *xml;
    } job = {&xml};
    auto body = [](mrb_state *m, void *ud) {
        const Job *j = (const Job *)ud;
        return xml_parse_to_ruby(m, j->xml->data(), j->xml->size(), 1);
    };
    int nils = 0;
    // Budget 0 fails the first allocation, budget 5 the sixth, and so on, which moves the failure
    // through the build one allocation at a time.
    for (long budget = 0; budget < 300; budget++) {
        const int ai = mrb_gc_arena_save(mrb);
        alloc.budget = budget;
        mrb_bool failed = FALSE;
        mrb_value v = mrb_protect_error(mrb, body, &job, &failed);
        // Lifted before anything else, because mrb_inspect and the collection below allocate too
        // and aren't what is being tested.
        alloc.budget = -1;
        if (failed || mrb_nil_p(v)) {
            nils++;
        } else {
            mrb_value s = mrb_inspect(mrb, v);
            EXPECT_EQ(std::string(RSTRING_PTR(s), RSTRING_LEN(s)), whole) << budget;
        }
        // Drops the protection of this round's values, so the full collection frees them and the
        // next round starts from a similar heap. A damaged object would also tend to show up here.
        mrb_gc_arena_restore(mrb, ai);
        mrb_full_gc(mrb);
    }
    // Guards against an empty test: if no allocation had failed, the loop would pass without
    // having tested anything.
    EXPECT_GT(nils, 0);
    EXPECT_GT(alloc.failures, 0);
    // Nothing the failed builds kept is still registered with the collector.
    mrb_value roots = mrb_gv_get(mrb, mrb_intern_lit(mrb, "_gc_root_"));
    // mruby keeps values registered with mrb_gc_register in the array of this global. It is nil if
    // nothing was ever registered; otherwise it must be empty again.
    EXPECT_TRUE(mrb_nil_p(roots) || RARRAY_LEN(roots) == 0);
    EXPECT_EQ(testsupport::vm_run(mrb, "$x = [1, 2].map { |x| x * 2 }"), "[2, 4]");
    mrb_close(mrb);
}

} // namespace
