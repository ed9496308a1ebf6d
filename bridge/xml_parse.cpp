#include "bridge/xml_parse.h"

// Debian's expat is built with DTD support (its expat_config.h says so);
// the header declares the entity-expansion limits only then.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include "host/file_utils.h"

// The failure texts, by the tokenizer's error codes.
#define XML_EEOF (-5)
#define XML_EREF (-4)
#define XML_ECLOSE (-3)
#define XML_ESTACK (-2)
#define XML_ESYN (-1)

static const char *const XML_TEXT_INCOMPLETE = "XML document is incomplete or malformed";
static const char *const XML_TEXT_NO_MEMORY = "Out of memory";
static const char *const XML_TEXT_CANCELLED = "Cancelled";

// Input is fed to expat in pieces of at most this many bytes (its length
// argument is an int).
#define XML_FEED_BYTES (1 << 20)

static const char *xml_error_text(int code)
{
    switch (code) {
    case XML_EEOF: return "Unexpected EOF";
    case XML_EREF: return "Invalid character or entity reference (&whatever;)";
    case XML_ECLOSE: return "Close tag does not match open tag (<Tag> .. </OtherTag>)";
    case XML_ESTACK: return "Stack overflow (too deeply nested tags or too long element/attribute name)";
    case XML_ESYN: return "Syntax error (unexpected byte)";
    default: return "Unknown error";
    }
}

// What an expat error means in the driver's terms.
static const char *xml_expat_error_text(enum XML_Error e)
{
    switch (e) {
    case XML_ERROR_NO_MEMORY:
        return XML_TEXT_NO_MEMORY;
    // The input ended inside the document.
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return XML_TEXT_INCOMPLETE;
    case XML_ERROR_TAG_MISMATCH:
        return xml_error_text(XML_ECLOSE);
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_ENTITY_DECLARED_IN_PE:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return xml_error_text(XML_EREF);
    // An entity that ends inside a piece of markup.
    case XML_ERROR_ASYNC_ENTITY:
    case XML_ERROR_INCOMPLETE_PE:
        return xml_error_text(XML_EEOF);
    default:
        return xml_error_text(XML_ESYN);
    }
}

typedef struct xml_driver {
    XML_Parser parser;
    xml_parse_context *ctx;
    const char *data;
    size_t length;
    // the current run of text, delivered when the next element, end tag or
    // instruction arrives (a comment inside the run does not split it)
    char *text;
    size_t text_len, text_cap;
    int text_pending;
    // bytes the tokenizer's name stack would hold: open element names with
    // their terminators, after its own leading terminator
    size_t open_name_bytes;
    int depth;
    const char *failure;
} xml_driver;

static void xml_fail(xml_driver *d, const char *message)
{
    if (!d->failure) {
        d->failure = message;
    }
    XML_StopParser(d->parser, XML_FALSE);
}

static Uint32 xml_u32(XML_Size v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (Uint32)v;
}

static void xml_note_position(xml_driver *d)
{
    xml_parse_context *ctx = d->ctx;
    ctx->line = xml_u32(XML_GetCurrentLineNumber(d->parser));
    ctx->byte = xml_u32(XML_GetCurrentColumnNumber(d->parser));
    const XML_Index total = XML_GetCurrentByteIndex(d->parser);
    ctx->total = total < 0 ? 0 : xml_u32((XML_Size)total);
}

static int xml_call(xml_driver *d, xml_parse_callback cb)
{
    if (cb && !cb(d->ctx)) {
        xml_fail(d, XML_TEXT_CANCELLED);
        return 0;
    }
    return 1;
}

static int xml_deliver_text(xml_driver *d)
{
    if (!d->text_pending) {
        return 1;
    }
    xml_parse_context *ctx = d->ctx;
    d->text_pending = 0;
    ctx->name = ctx->text;
    ctx->name_len = ctx->text_len;
    ctx->text = d->text;
    ctx->text_len = (Uint32)d->text_len;
    const int ok = xml_call(d, ctx->on_content);
    d->text_len = 0;
    return ok;
}

static int xml_append_text(xml_driver *d, const char *s, size_t n)
{
    if (n > 0xFFFFFFFEu - d->text_len) {
        return 0;
    }
    if (d->text_cap - d->text_len < n + 8) {
        // Doubling keeps long runs linear; the first buffer holds 256 bytes.
        size_t cap = d->text_cap ? d->text_cap : 256;
        while (cap - d->text_len < n + 8) {
            cap *= 2;
        }
        char *grown = (char *)SDL_realloc(d->text, cap);
        if (!grown) {
            return 0;
        }
        d->text = grown;
        d->text_cap = cap;
    }
    SDL_memcpy(d->text + d->text_len, s, n);
    d->text_len += n;
    d->text[d->text_len] = '\0';
    return 1;
}

// Whether a name of n bytes still fits on the tokenizer's stack.
static int xml_name_fits(const xml_driver *d, size_t n)
{
    return d->open_name_bytes + n + 1 < XML_NAME_STACK_BYTES;
}

// expat expands entities in attribute values before the start handler sees
// them; the raw start tag shows whether any reference other than a
// character reference or one of the five predefined entities was there.
static int xml_start_tag_references_ok(const xml_driver *d)
{
    const XML_Index at = XML_GetCurrentByteIndex(d->parser);
    const int count = XML_GetCurrentByteCount(d->parser);
    if (at < 0 || count <= 0 || (size_t)at > d->length || (size_t)count > d->length - (size_t)at) {
        return 0;
    }
    static const char *const predefined[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    const char *s = d->data + at;
    for (int i = 0; i < count; i++) {
        if (s[i] != '&') {
            continue;
        }
        const char *ref = s + i + 1;
        const size_t left = (size_t)(count - i - 1);
        if (left > 0 && ref[0] == '#') {
            continue;
        }
        int known = 0;
        for (const char *name : predefined) {
            const size_t n = SDL_strlen(name);
            if (left >= n && SDL_memcmp(ref, name, n) == 0) {
                known = 1;
                break;
            }
        }
        if (!known) {
            return 0;
        }
    }
    return 1;
}

static void XMLCALL xml_on_start(void *user, const XML_Char *name, const XML_Char **atts)
{
    xml_driver *d = (xml_driver *)user;
    if (d->failure) {
        return;
    }
    xml_note_position(d);
    if (!xml_deliver_text(d)) {
        return;
    }
    const size_t n = SDL_strlen(name);
    if (!xml_name_fits(d, n)) {
        xml_fail(d, xml_error_text(XML_ESTACK));
        return;
    }
    d->open_name_bytes += n + 1;
    d->depth++;
    // Only attributes written in the tag: defaults from a document type
    // declaration are not part of the document here.
    const int specified = XML_GetSpecifiedAttributeCount(d->parser);
    if (specified > 0 && !xml_start_tag_references_ok(d)) {
        xml_fail(d, xml_error_text(XML_EREF));
        return;
    }
    xml_parse_context *ctx = d->ctx;
    ctx->text = name;
    ctx->text_len = (Uint32)n;
    if (!xml_call(d, ctx->on_element_start)) {
        return;
    }
    for (int i = 0; i + 1 < specified; i += 2) {
        const size_t an = SDL_strlen(atts[i]);
        const size_t vn = SDL_strlen(atts[i + 1]);
        if (!xml_name_fits(d, an)) {
            xml_fail(d, xml_error_text(XML_ESTACK));
            return;
        }
        if (vn > 0xFFFFFFFEu) {
            xml_fail(d, XML_TEXT_NO_MEMORY);
            return;
        }
        ctx->name = atts[i];
        ctx->name_len = (Uint32)an;
        ctx->text = atts[i + 1];
        ctx->text_len = (Uint32)vn;
        if (!xml_call(d, ctx->on_attribute)) {
            return;
        }
    }
}

static void XMLCALL xml_on_end(void *user, const XML_Char *name)
{
    xml_driver *d = (xml_driver *)user;
    if (d->failure) {
        return;
    }
    xml_note_position(d);
    if (!xml_deliver_text(d)) {
        return;
    }
    const size_t n = SDL_strlen(name) + 1;
    d->open_name_bytes = d->open_name_bytes > n ? d->open_name_bytes - n : 1;
    d->depth--;
    xml_call(d, d->ctx->on_element_end);
}

static void XMLCALL xml_on_text(void *user, const XML_Char *s, int len)
{
    xml_driver *d = (xml_driver *)user;
    if (d->failure || len <= 0) {
        return;
    }
    xml_note_position(d);
    d->text_pending = 1;
    if (!xml_append_text(d, s, (size_t)len)) {
        xml_fail(d, XML_TEXT_NO_MEMORY);
    }
}

static void XMLCALL xml_on_instruction(void *user, const XML_Char *target, const XML_Char *data)
{
    xml_driver *d = (xml_driver *)user;
    if (d->failure) {
        return;
    }
    xml_note_position(d);
    if (!xml_deliver_text(d)) {
        return;
    }
    const size_t tn = SDL_strlen(target);
    const size_t dn = data ? SDL_strlen(data) : 0;
    if (!xml_name_fits(d, tn)) {
        xml_fail(d, xml_error_text(XML_ESTACK));
        return;
    }
    if (dn > 0xFFFFFFFEu) {
        xml_fail(d, XML_TEXT_NO_MEMORY);
        return;
    }
    xml_parse_context *ctx = d->ctx;
    ctx->name = target;
    ctx->name_len = (Uint32)tn;
    ctx->text = data ? data : "";
    ctx->text_len = (Uint32)dn;
    xml_call(d, ctx->on_processing_instruction);
}

// Everything expat has no other handler for: the declaration, comments,
// the document type, and - because this handler is set - references to
// entities declared there, which expat then passes here unexpanded.
static void XMLCALL xml_on_other(void *user, const XML_Char *s, int len)
{
    xml_driver *d = (xml_driver *)user;
    if (d->failure) {
        return;
    }
    if (d->depth > 0 && len > 0 && s[0] == '&') {
        xml_note_position(d);
        xml_fail(d, xml_error_text(XML_EREF));
    }
}

static int xml_finish(xml_driver *d, const char *failure)
{
    xml_parse_context *ctx = d->ctx;
    if (d->parser) {
        xml_note_position(d);
        XML_ParserFree(d->parser);
        d->parser = NULL;
    }
    SDL_free(d->text);
    d->text = NULL;
    ctx->status = failure ? -1 : 1;
    ctx->message = failure;
    if (ctx->on_finish) {
        ctx->on_finish(ctx);
    }
    return failure ? 0 : 1;
}

int parse_xml(const char *data, size_t length, xml_parse_context *ctx)
{
    if (!ctx) {
        return 0;
    }
    ctx->status = 0;
    ctx->message = NULL;
    ctx->line = ctx->byte = ctx->total = 0;
    ctx->text = ctx->name = NULL;
    ctx->text_len = ctx->name_len = 0;

    xml_driver d;
    SDL_zero(d);
    d.ctx = ctx;
    d.data = data ? data : "";
    d.length = data ? length : 0;
    d.open_name_bytes = 1;
    if (ctx->on_document_start && !ctx->on_document_start(ctx)) {
        return xml_finish(&d, XML_TEXT_CANCELLED);
    }
    if (d.length > 0xFFFFFFFEu) {
        return xml_finish(&d, XML_TEXT_NO_MEMORY);
    }
    // Bytes are read as UTF-8 whatever the document declares, and no
    // external entity is ever loaded (no handler for them is installed).
    d.parser = XML_ParserCreate("UTF-8");
    if (!d.parser) {
        return xml_finish(&d, XML_TEXT_NO_MEMORY);
    }
    XML_SetUserData(d.parser, &d);
    XML_SetElementHandler(d.parser, xml_on_start, xml_on_end);
    XML_SetCharacterDataHandler(d.parser, xml_on_text);
    XML_SetProcessingInstructionHandler(d.parser, xml_on_instruction);
    XML_SetDefaultHandler(d.parser, xml_on_other);
    // Attribute values are the one place expat still expands declared
    // entities (and the start tag is refused afterwards): keep that work
    // small by checking the expansion factor from the first 64 KiB on.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(d.parser, 64 * 1024);

    size_t offset = 0;
    enum XML_Status st = XML_STATUS_OK;
    do {
        const size_t left = d.length - offset;
        const size_t n = left < XML_FEED_BYTES ? left : XML_FEED_BYTES;
        const int last = offset + n == d.length;
        st = XML_Parse(d.parser, d.data + offset, (int)n, last ? XML_TRUE : XML_FALSE);
        offset += n;
    } while (st == XML_STATUS_OK && offset < d.length);

    const char *failure = d.failure;
    if (!failure && st != XML_STATUS_OK) {
        failure = xml_expat_error_text(XML_GetErrorCode(d.parser));
    }
    return xml_finish(&d, failure);
}

int parse_xml_file(const char *path, xml_parse_context *ctx)
{
    if (!ctx) {
        return 0;
    }
    size_t len = 0;
    char *data = (char *)loadfile(path, &len);
    if (!data) {
        ctx->status = -1;
        ctx->message = "Couldn't load file";
        return 0;
    }
    const int ok = parse_xml(data, len, ctx);
    SDL_free(data);
    return ok;
}
