/*
 * Runs one parse per call and keeps its state in a builder and a context on the C stack, linked by
 * ctx.user. The driver's events enter through the xml_on_ callbacks, which hand their bodies to
 * xml_build, and each body changes the tree at b->current. Document start must come first, since
 * it creates the root and the stack that the later bodies use. When the driver returns, xml_result
 * takes the root out and ends the garbage-collector keeps, so it has to follow every parse, failed
 * ones included.
 */
#include "bridge/xml_tree.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bridge/gc_keep.h"
#include "host/file_utils.h"

// Every callback runs its Ruby work through here: a raise must never
// unwind through expat's frames, and mrb_protect_error restores the arena
// after each node (the tree stays reachable through the kept root). A body
// answers false to refuse the event.
static int xml_build(xml_parse_context *ctx, mrb_value (*body)(mrb_state *, void *))
{
    xml_tree_builder *b = (xml_tree_builder *)ctx->user;
    mrb_bool failed = FALSE;
    const mrb_value r = mrb_protect_error(b->mrb, body, ctx, &failed);
    // After a raise, r holds the exception and not an answer, so failed is tested too. Only false
    // refuses: nil passes mrb_false_p, which is why bodies with nothing to report return nil.
    return !failed && !mrb_false_p(r);
}

static xml_tree_builder *builder_of(void *userdata)
{
    return (xml_tree_builder *)((xml_parse_context *)userdata)->user;
}

static mrb_value sym(mrb_state *mrb, const char *name)
{
    return mrb_symbol_value(mrb_intern_cstr(mrb, name));
}

static mrb_value xml_element_new(mrb_state *mrb, mrb_value name)
{
    mrb_value h = mrb_hash_new(mrb);
    mrb_hash_set(mrb, h, sym(mrb, "type"), sym(mrb, "element"));
    mrb_hash_set(mrb, h, sym(mrb, "name"), name);
    mrb_hash_set(mrb, h, sym(mrb, "children"), mrb_ary_new(mrb));
    return h;
}

// Appends a node to the current element's children; false when there is
// no current element (content after the document's end).
static mrb_value xml_append_child(mrb_state *mrb, xml_tree_builder *b, mrb_value node)
{
    if (!mrb_hash_p(b->current)) {
        return mrb_false_value();
    }
    const mrb_value children = mrb_hash_get(mrb, b->current, sym(mrb, "children"));
    if (!mrb_array_p(children)) {
        return mrb_false_value();
    }
    mrb_ary_push(mrb, children, node);
    return mrb_nil_value();
}

static mrb_value xml_document_start_body(mrb_state *mrb, void *userdata)
{
    xml_tree_builder *b = builder_of(userdata);
    // The document node is an element whose name is nil; top-level nodes become its children.
    b->root = xml_element_new(mrb, mrb_nil_value());
    gc_keep(mrb, b->root);
    // Each flag is set only after its gc_keep, so if a later allocation here raises, xml_result
    // releases just what was really kept. The stack needs its own keep because nothing in the tree
    // refers to it.
    b->root_kept = 1;
    b->current = b->root;
    b->stack = mrb_ary_new(mrb);
    gc_keep(mrb, b->stack);
    b->stack_kept = 1;
    mrb_ary_push(mrb, b->stack, b->root);
    return mrb_nil_value();
}

int xml_on_document_start(xml_parse_context *ctx)
{
    return xml_build(ctx, xml_document_start_body);
}

// Installed as on_finish, so it runs after a successful parse as well. Clearing current does no
// harm there, because xml_result reads only root.
int xml_on_error(xml_parse_context *ctx)
{
    // The binding drops a failed document and releases what the build
    // kept once the driver is done.
    xml_tree_builder *b = (xml_tree_builder *)ctx->user;
    b->current = mrb_nil_value();
    return 1;
}

static mrb_value xml_element_start_body(mrb_state *mrb, void *userdata)
{
    const xml_parse_context *ctx = (const xml_parse_context *)userdata;
    xml_tree_builder *b = builder_of(userdata);
    const mrb_value el = xml_element_new(mrb, mrb_str_new(mrb, ctx->text, ctx->text_len));
    // The element is linked into the tree before current moves to it, so it is reachable from the
    // kept root once the arena is restored.
    if (mrb_false_p(xml_append_child(mrb, b, el))) {
        return mrb_false_value();
    }
    // The parent is saved for the matching end event. For <a><b/></a> the stack grows from [root]
    // to [root, root] at a and [root, root, a] at b; the two ends pop a and then root, leaving
    // [root].
    mrb_ary_push(mrb, b->stack, b->current);
    b->current = el;
    return mrb_nil_value();
}

int xml_on_element_start(xml_parse_context *ctx)
{
    return xml_build(ctx, xml_element_start_body);
}

static int xml_space(char c, int trailing)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (trailing && c == '\0');
}

static mrb_value xml_content_body(mrb_state *mrb, void *userdata)
{
    const xml_parse_context *ctx = (const xml_parse_context *)userdata;
    xml_tree_builder *b = builder_of(userdata);
    const char *s = ctx->text;
    size_t n = ctx->text_len;
    if (b->strip) {
        // As String#strip: NUL counts as space only at the end.
        while (n > 0 && xml_space(s[0], 0)) {
            s++;
            n--;
        }
        while (n > 0 && xml_space(s[n - 1], 1)) {
            n--;
        }
    }
    // With strip, the indentation between two tags ends up empty here and adds no node, yet the
    // parse goes on. Without a current element, even an empty run is refused, as xml_append_child
    // would do.
    if (n == 0) {
        return mrb_hash_p(b->current) ? mrb_nil_value() : mrb_false_value();
    }
    const mrb_value node = mrb_hash_new(mrb);
    mrb_hash_set(mrb, node, sym(mrb, "type"), sym(mrb, "content"));
    mrb_hash_set(mrb, node, sym(mrb, "data"), mrb_str_new(mrb, s, n));
    return xml_append_child(mrb, b, node);
}

int xml_on_content(xml_parse_context *ctx)
{
    return xml_build(ctx, xml_content_body);
}

// The driver sends attributes right after their element's start event, so current is already the
// element they belong to.
static mrb_value xml_attribute_body(mrb_state *mrb, void *userdata)
{
    const xml_parse_context *ctx = (const xml_parse_context *)userdata;
    xml_tree_builder *b = builder_of(userdata);
    if (!mrb_hash_p(b->current)) {
        return mrb_false_value();
    }
    const mrb_value key = sym(mrb, "attributes");
    mrb_value attributes = mrb_hash_get(mrb, b->current, key);
    // The Hash is made at the first attribute; an element without attributes has no such key at
    // all.
    if (!mrb_hash_p(attributes)) {
        attributes = mrb_hash_new(mrb);
        mrb_hash_set(mrb, b->current, key, attributes);
    }
    mrb_hash_set(mrb, attributes, mrb_str_new(mrb, ctx->name, ctx->name_len), mrb_str_new(mrb, ctx->text, ctx->text_len));
    return mrb_nil_value();
}

int xml_on_attribute(xml_parse_context *ctx)
{
    return xml_build(ctx, xml_attribute_body);
}

static mrb_value xml_element_end_body(mrb_state *mrb, void *userdata)
{
    xml_tree_builder *b = builder_of(userdata);
    // Goes back to the parent that xml_element_start_body pushed. An empty stack gives nil, after
    // which the other bodies refuse their events.
    b->current = RARRAY_LEN(b->stack) > 0 ? mrb_ary_pop(mrb, b->stack) : mrb_nil_value();
    return mrb_nil_value();
}

int xml_on_element_end(xml_parse_context *ctx)
{
    return xml_build(ctx, xml_element_end_body);
}

// An instruction is a leaf: it has no children and never becomes current. One that precedes the
// first element lands directly under the root.
static mrb_value xml_instruction_body(mrb_state *mrb, void *userdata)
{
    const xml_parse_context *ctx = (const xml_parse_context *)userdata;
    xml_tree_builder *b = builder_of(userdata);
    const mrb_value node = mrb_hash_new(mrb);
    mrb_hash_set(mrb, node, sym(mrb, "type"), sym(mrb, "pi"));
    mrb_hash_set(mrb, node, sym(mrb, "name"), mrb_str_new(mrb, ctx->name, ctx->name_len));
    mrb_hash_set(mrb, node, sym(mrb, "data"), mrb_str_new(mrb, ctx->text, ctx->text_len));
    return xml_append_child(mrb, b, node);
}

int xml_on_processing_instruction(xml_parse_context *ctx)
{
    return xml_build(ctx, xml_instruction_body);
}

static void xml_context_init(xml_parse_context *ctx, xml_tree_builder *b, mrb_state *mrb, int strip)
{
    // These must be set before the driver runs, because xml_result reads them even when document
    // start was never called.
    b->root = b->current = b->stack = mrb_nil_value();
    b->mrb = mrb;
    b->strip = strip;
    b->root_kept = b->stack_kept = 0;
    SDL_zerop(ctx);
    ctx->user = b;
    ctx->on_document_start = xml_on_document_start;
    ctx->on_finish = xml_on_error;
    ctx->on_element_start = xml_on_element_start;
    ctx->on_content = xml_on_content;
    ctx->on_attribute = xml_on_attribute;
    ctx->on_element_end = xml_on_element_end;
    ctx->on_processing_instruction = xml_on_processing_instruction;
}

// After the driver is done: the document (or nil after a failure), handed
// to the caller's arena before the build's own keeps are released.
static mrb_value xml_result(mrb_state *mrb, xml_tree_builder *b, int ok)
{
    const mrb_value root = ok ? b->root : mrb_nil_value();
    mrb_gc_protect(mrb, root);
    // Root is already in the arena, or is not wanted after a failure, so both keeps can go. The
    // flags show how far document start got.
    if (b->stack_kept) {
        gc_release(mrb, b->stack);
    }
    if (b->root_kept) {
        gc_release(mrb, b->root);
    }
    b->root = b->current = b->stack = mrb_nil_value();
    b->root_kept = b->stack_kept = 0;
    return root;
}

mrb_value xml_parse_to_ruby(mrb_state *mrb, const char *data, size_t length, int strip)
{
    xml_tree_builder b;
    xml_parse_context ctx;
    xml_context_init(&ctx, &b, mrb, strip);
    const int ok = parse_xml(data, length, &ctx);
    return xml_result(mrb, &b, ok);
}

static mrb_value misc_parse_xml(mrb_state *mrb, mrb_value)
{
    const char *data;
    mrb_int len;
    mrb_bool strip;
    // Wrong arguments raise here, before anything is kept. The length goes along with the pointer,
    // so a NUL in the string does not shorten the input.
    mrb_get_args(mrb, "sb", &data, &len, &strip);
    return xml_parse_to_ruby(mrb, data, (size_t)len, strip);
}

static mrb_value misc_parse_xml_file(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_bool strip;
    mrb_get_args(mrb, "zb", &path, &strip);
    xml_tree_builder b;
    xml_parse_context ctx;
    xml_context_init(&ctx, &b, mrb, strip);
    // An unreadable file returns 0 without a single callback; both keep flags are then still 0 and
    // the result is nil.
    const int ok = parse_xml_file(path, &ctx);
    return xml_result(mrb, &b, ok);
}

void ffi_init_misc_xml(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "parse_xml", misc_parse_xml, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "parse_xml_file", misc_parse_xml_file, MRB_ARGS_REQ(2));
}
