#include "host/cvar.h"

#include <float.h>
#include <limits.h>
#include <math.h>

#include "host/file_utils.h"
#include "host/log.h"
#include "host/text_utils.h"

// Registered cvars, newest first.
static cvar *cvar_head = NULL;
// Pending values, newest first. The sentinel's next field is the list head,
// so unlinking the first entry is the same two assignments as any other.
static pending_cvar pending_sentinel = {NULL, NULL, NULL, NULL, NULL, 0, 0};
static cvar_register_callback register_callback = NULL;
static void *register_callback_user = NULL;

static const char *cvar_type_name(Uint32 type)
{
    switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
    default: return NULL;
    }
}

static char *cvar_strdup(const char *s)
{
    char *copy = SDL_strdup(s ? s : "");
    if (!copy) {
        SDL_OutOfMemory();
    }
    return copy;
}

// Out-of-range text saturates at the type's bounds rather than wrapping, so
// "4294967296" for a uint is its maximum and "-1" is 0.
static Sint32 cvar_parse_int(const char *text)
{
    const long v = SDL_strtol(text, NULL, 10);
    if (v > (long)SDL_MAX_SINT32) {
        return SDL_MAX_SINT32;
    }
    if (v < (long)SDL_MIN_SINT32) {
        return SDL_MIN_SINT32;
    }
    return (Sint32)v;
}

static Uint32 cvar_parse_uint(const char *text)
{
    const Sint64 v = SDL_strtoll(text, NULL, 10);
    if (v < 0) {
        return 0;
    }
    if (v > (Sint64)SDL_MAX_UINT32) {
        return SDL_MAX_UINT32;
    }
    return (Uint32)v;
}

static float cvar_parse_float(const char *text)
{
    const double v = SDL_strtod(text, NULL);
    if (isnan(v)) {
        return 0.0f;
    }
    if (v > (double)FLT_MAX) {
        return FLT_MAX;
    }
    if (v < -(double)FLT_MAX) {
        return -FLT_MAX;
    }
    return (float)v;
}

static Sint32 cvar_parse_bool(const char *text)
{
    return (SDL_strtol(text, NULL, 10) != 0 || SDL_strcasecmp(text, "true") == 0) ? 1 : 0;
}

// How text reads as a value of a cvar's type, by the conversions above.
typedef enum cvar_reading {
    CVAR_READING_WHOLE,      // all of it is a value of the type (blanks around it aside)
    CVAR_READING_PARTIAL,    // a number with more text after it: the number is taken
    CVAR_READING_NONE,       // no value at all: it reads as 0 (false)
    CVAR_READING_SATURATED,  // a number the type cannot hold: its bound is taken
    CVAR_READING_NEGATIVE,   // a negative number for a uint
} cvar_reading;

static int cvar_only_blanks(const char *text)
{
    while (*text && SDL_isspace((unsigned char)*text)) {
        text++;
    }
    return *text == '\0';
}

static cvar_reading cvar_read_text(Uint32 type, const char *text)
{
    char *end = NULL;
    switch (type) {
    case CVAR_TYPE_INT:
    case CVAR_TYPE_UINT: {
        const Sint64 v = SDL_strtoll(text, &end, 10);
        if (end == text) {
            return CVAR_READING_NONE;
        }
        if (type == CVAR_TYPE_UINT && v < 0) {
            return CVAR_READING_NEGATIVE;
        }
        // strtoll saturates at its own bounds, which lie past both types'.
        const int held = type == CVAR_TYPE_INT ? (v >= SDL_MIN_SINT32 && v <= SDL_MAX_SINT32)
                                               : v <= (Sint64)SDL_MAX_UINT32;
        if (!held) {
            return CVAR_READING_SATURATED;
        }
        break;
    }
    case CVAR_TYPE_FLOAT: {
        const double v = SDL_strtod(text, &end);
        if (end == text) {
            return CVAR_READING_NONE;
        }
        if (isnan(v) || v > (double)FLT_MAX || v < -(double)FLT_MAX) {
            return CVAR_READING_SATURATED;
        }
        break;
    }
    case CVAR_TYPE_BOOL:
        if (SDL_strcasecmp(text, "true") == 0 || SDL_strcasecmp(text, "false") == 0) {
            return CVAR_READING_WHOLE;
        }
        SDL_strtoll(text, &end, 10);
        if (end == text) {
            return CVAR_READING_NONE;
        }
        break;
    default:
        return CVAR_READING_WHOLE;
    }
    return cvar_only_blanks(end) ? CVAR_READING_WHOLE : CVAR_READING_PARTIAL;
}

// Whether a number the text holds is one the type can take: a uint is never
// negative (saturating "-1" to 0 would quietly mean "none" to many settings).
static int cvar_text_in_range(Uint32 type, const char *text)
{
    return cvar_read_text(type, text) != CVAR_READING_NEGATIVE;
}

// Tells that a value is not a whole value of its cvar, and what the cvar
// holds now (the tail: "keeping '5'", "taking '7'"), naming where the value
// came from: a settings file and its line, another source, or none. Words
// the cvar was last told with are not told again, so a game that sets one
// bad value every tick does not fill the log. A refusal also goes to SDL's
// error string, every time.
static void cvar_tell(cvar *c, const char *origin, unsigned int line, const char *text, const char *tail,
                      int refused)
{
    char message[1024];
    const char *type_name = cvar_type_name(c->type);
    if (origin && line > 0) {
        SDL_snprintf(message, sizeof(message), "%s: invalid value '%s' for %s cvar '%s' on line %u, %s", origin, text,
                     type_name, c->name, line, tail);
    } else if (origin) {
        SDL_snprintf(message, sizeof(message), "%s: invalid value '%s' for %s cvar '%s', %s", origin, text,
                     type_name, c->name, tail);
    } else {
        SDL_snprintf(message, sizeof(message), "Invalid value '%s' for %s cvar '%s', %s", text, type_name, c->name,
                     tail);
    }
    if (refused) {
        SDL_SetError("%s", message);
    }
    if (c->told && SDL_strcmp(c->told, message) == 0) {
        return;
    }
    SDL_free(c->told);
    c->told = SDL_strdup(message);
    log_warn("Engine", "%s", message);
}

// The current value of a cvar as text, for messages.
static void cvar_value_text(const cvar *c, char *out, size_t size)
{
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        const char *s = *(char *const *)c->storage;
        SDL_strlcpy(out, s ? s : "", size);
        break;
    }
    case CVAR_TYPE_INT:
        SDL_snprintf(out, size, "%d", (int)*(const Sint32 *)c->storage);
        break;
    case CVAR_TYPE_UINT:
        SDL_snprintf(out, size, "%u", (unsigned)*(const Uint32 *)c->storage);
        break;
    case CVAR_TYPE_FLOAT:
        SDL_snprintf(out, size, "%.9g", (double)*(const float *)c->storage);
        break;
    case CVAR_TYPE_BOOL:
        SDL_strlcpy(out, *(const Sint32 *)c->storage ? "true" : "false", size);
        break;
    default:
        SDL_strlcpy(out, "", size);
    }
}

// Whether the string in this record's storage was allocated by the registry.
// A component's variable may start out pointing at anything (a literal, say);
// it becomes the registry's only once a record has written it.
static int cvar_owns_storage_string(const cvar *rec)
{
    for (const cvar *c = cvar_head; c; c = c->next) {
        if (c != rec && c->type == CVAR_TYPE_STRING && c->storage == rec->storage) {
            return 1;
        }
    }
    return 0;
}

// Writes text into the record's storage by its type. `initial` marks the
// first write of a registration, when the storage's old content may not be
// the registry's to free.
static int cvar_apply_value(cvar *c, const char *text, int initial)
{
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        char *copy = cvar_strdup(text);
        if (!copy) {
            return 0;
        }
        char **slot = (char **)c->storage;
        if (!initial || cvar_owns_storage_string(c)) {
            SDL_free(*slot);
        }
        *slot = copy;
        return 1;
    }
    case CVAR_TYPE_INT:
        *(Sint32 *)c->storage = cvar_parse_int(text);
        return 1;
    case CVAR_TYPE_UINT:
        *(Uint32 *)c->storage = cvar_parse_uint(text);
        return 1;
    case CVAR_TYPE_FLOAT:
        *(float *)c->storage = cvar_parse_float(text);
        return 1;
    case CVAR_TYPE_BOOL:
        *(Sint32 *)c->storage = cvar_parse_bool(text);
        return 1;
    default:
        SDL_SetError("Cvar '%s' has unknown type %u", c->name, (unsigned)c->type);
        return 0;
    }
}

// Whether text may go into the cvar (reading: how it reads); otherwise
// tells why not and that the cvar keeps its value (keeping; NULL: the
// current one). Refused are a negative number for a uint, text holding no
// value at all from a settings file (whose line names the setting to
// change), and a number under the cvar's least value (a limit of 0 that
// would leave its component doing nothing). Other text that is no whole
// value goes in as the conversions read it.
static int cvar_may_take(cvar *c, cvar_reading reading, const char *text, const char *origin, unsigned int line,
                         const char *keeping)
{
    const int under_minimum = c->type == CVAR_TYPE_UINT && c->minimum > 0 && reading != CVAR_READING_NEGATIVE &&
                              cvar_parse_uint(text) < c->minimum;
    if (reading != CVAR_READING_NEGATIVE && !(reading == CVAR_READING_NONE && origin && line > 0) &&
        !under_minimum) {
        return 1;
    }
    char current[64];
    if (!keeping) {
        cvar_value_text(c, current, sizeof(current));
        keeping = current;
    }
    char tail[160];
    if (under_minimum) {
        SDL_snprintf(tail, sizeof(tail), "keeping '%s': it must be at least %u", keeping, (unsigned)c->minimum);
    } else {
        SDL_snprintf(tail, sizeof(tail), "keeping '%s'", keeping);
    }
    cvar_tell(c, origin, line, text, tail, 1);
    return 0;
}

// After text that is no whole value went in: tells what the cvar took.
static void cvar_tell_taken(cvar *c, cvar_reading reading, const char *text, const char *origin, unsigned int line)
{
    if (reading == CVAR_READING_WHOLE) {
        return;
    }
    char taken[64];
    cvar_value_text(c, taken, sizeof(taken));
    char tail[96];
    SDL_snprintf(tail, sizeof(tail), "taking '%s'", taken);
    cvar_tell(c, origin, line, text, tail, 0);
}

static int cvar_set_value(cvar *c, const char *text, const char *origin, unsigned int origin_line)
{
    if (c->locked) {
        log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", c->name, text);
        SDL_SetError("Refusing to set locked cvar '%s' to '%s'", c->name, text);
        return 0;
    }
    const cvar_reading reading = cvar_read_text(c->type, text);
    if (!cvar_may_take(c, reading, text, origin, origin_line, NULL) || !cvar_apply_value(c, text, 0)) {
        return 0;
    }
    cvar_tell_taken(c, reading, text, origin, origin_line);
    return 1;
}

static cvar *cvar_find(const char *name)
{
    for (cvar *c = cvar_head; c; c = c->next) {
        if (SDL_strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return NULL;
}

static pending_cvar *cvar_find_pending(const char *name)
{
    for (pending_cvar *p = pending_sentinel.next; p; p = p->next) {
        if (SDL_strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return NULL;
}

static void cvar_free_pending(pending_cvar *p)
{
    p->prev->next = p->next;
    if (p->next) {
        p->next->prev = p->prev;
    }
    SDL_free(p->name);
    SDL_free(p->value);
    SDL_free(p->origin);
    SDL_free(p);
}

static void cvar_free_record(cvar *c)
{
    SDL_free(c->told);
    SDL_free(c->name);
    SDL_free(c->description);
    SDL_free(c);
}

int cvar_init(void)
{
    return 1;
}

// cvar_register with the least value a uint cvar takes (0: any).
static int cvar_register_with_minimum(const char *name, Uint32 type, const char *description, void *storage,
                                      const char *default_text, Uint32 minimum)
{
    if (!name || !default_text) {
        return 0;
    }
    const char *type_name = cvar_type_name(type);
    if (!type_name) {
        SDL_SetError("Cvar '%s' has unknown type %u", name, (unsigned)type);
        return 0;
    }
    // A second record would shadow the locked one for every lookup, so a
    // locked setting could be changed by registering it again.
    const cvar *existing = cvar_find(name);
    if (existing && existing->locked) {
        log_error("Engine", "Refusing to register locked cvar '%s' again", name);
        SDL_SetError("Refusing to register locked cvar '%s' again", name);
        return 0;
    }
    if (!cvar_text_in_range(type, default_text)) {
        log_error("Engine", "Can't register %s cvar '%s' with the default '%s': a %s cannot be negative", type_name,
                  name, default_text, type_name);
        SDL_SetError("Can't register %s cvar '%s' with the default '%s': a %s cannot be negative", type_name, name,
                     default_text, type_name);
        return 0;
    }
    cvar *c = (cvar *)SDL_calloc(1, sizeof(cvar));
    if (!c) {
        SDL_OutOfMemory();
        return 0;
    }
    c->name = cvar_strdup(name);
    c->description = cvar_strdup(description);
    if (!c->name || !c->description) {
        cvar_free_record(c);
        return 0;
    }
    c->type = type;
    c->storage = storage ? storage : (void *)c->own_value;
    c->minimum = type == CVAR_TYPE_UINT ? minimum : 0;

    pending_cvar *pending = cvar_find_pending(name);
    const char *text = default_text;
    cvar_reading reading = CVAR_READING_WHOLE;
    if (pending) {
        reading = cvar_read_text(type, pending->value);
        if (cvar_may_take(c, reading, pending->value, pending->origin, pending->origin_line, default_text)) {
            text = pending->value;
        }
    }
    if (!cvar_apply_value(c, text, 1)) {
        cvar_free_record(c);
        return 0;
    }
    if (pending && text == pending->value) {
        cvar_tell_taken(c, reading, text, pending->origin, pending->origin_line);
    }
    c->next = cvar_head;
    cvar_head = c;

    log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", c->name, c->description,
             (pending && text == pending->value) ? "pending" : "default", text);
    if (register_callback) {
        register_callback(register_callback_user, c->name, c->description, c->type);
    }
    if (pending) {
        cvar_free_pending(pending);
    }
    return 1;
}

int cvar_register(const char *name, Uint32 type, const char *description, void *storage, const char *default_text)
{
    return cvar_register_with_minimum(name, type, description, storage, default_text, 0);
}

int cvar_register_string(const char *name, const char *description, char **storage, const char *default_text)
{
    return cvar_register(name, CVAR_TYPE_STRING, description, storage, default_text);
}

int cvar_register_int(const char *name, const char *description, Sint32 *storage, Sint32 default_value)
{
    char text[64];
    SDL_snprintf(text, sizeof(text), "%d", (int)default_value);
    return cvar_register(name, CVAR_TYPE_INT, description, storage, text);
}

int cvar_register_uint(const char *name, const char *description, Uint32 *storage, Uint32 default_value)
{
    char text[64];
    SDL_snprintf(text, sizeof(text), "%u", (unsigned)default_value);
    return cvar_register(name, CVAR_TYPE_UINT, description, storage, text);
}

int cvar_register_uint_at_least(const char *name, const char *description, Uint32 *storage, Uint32 default_value,
                                 Uint32 minimum)
{
    char text[64];
    SDL_snprintf(text, sizeof(text), "%u", (unsigned)default_value);
    return cvar_register_with_minimum(name, CVAR_TYPE_UINT, description, storage, text, minimum);
}

int cvar_register_float(const char *name, const char *description, float *storage, float default_value)
{
    // Nine significant digits read back as the same float.
    char text[64];
    SDL_snprintf(text, sizeof(text), "%.9g", (double)default_value);
    return cvar_register(name, CVAR_TYPE_FLOAT, description, storage, text);
}

int cvar_register_bool(const char *name, const char *description, Sint32 *storage, int default_value)
{
    return cvar_register(name, CVAR_TYPE_BOOL, description, storage, default_value ? "true" : "false");
}

// cvar_set, remembering for a pending value the settings file and line it
// came from (origin NULL: none).
static int cvar_set_from(const char *name, const char *value_text, const char *origin, unsigned int origin_line)
{
    if (!name || !value_text) {
        SDL_InvalidParamError(name ? "value_text" : "name");
        return 0;
    }
    cvar *c = cvar_find(name);
    if (c) {
        log_spam("Engine", "Setting cvar '%s' to '%s'.", name, value_text);
        return cvar_set_value(c, value_text, origin, origin_line);
    }
    char *origin_copy = NULL;
    if (origin && !(origin_copy = cvar_strdup(origin))) {
        return 0;
    }
    pending_cvar *p = cvar_find_pending(name);
    if (p) {
        char *copy = cvar_strdup(value_text);
        if (!copy) {
            SDL_free(origin_copy);
            return 0;
        }
        SDL_free(p->value);
        p->value = copy;
    } else {
        p = (pending_cvar *)SDL_calloc(1, sizeof(pending_cvar));
        if (!p) {
            SDL_OutOfMemory();
            return 0;
        }
        p->name = cvar_strdup(name);
        p->value = cvar_strdup(value_text);
        if (!p->name || !p->value) {
            SDL_free(p->name);
            SDL_free(p->value);
            SDL_free(p);
            SDL_free(origin_copy);
            return 0;
        }
        p->prev = &pending_sentinel;
        p->next = pending_sentinel.next;
        if (p->next) {
            p->next->prev = p;
        }
        pending_sentinel.next = p;
    }
    SDL_free(p->origin);
    p->origin = origin_copy;
    p->origin_line = origin_line;
    p->reported = 0;
    log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", name, value_text);
    return 1;
}

int cvar_set(const char *name, const char *value_text)
{
    return cvar_set_from(name, value_text, NULL, 0);
}

int cvar_set_from_source(const char *name, const char *value_text, const char *source)
{
    return cvar_set_from(name, value_text, source, 0);
}

void *cvar_get(const char *name, Uint32 *out_type, const char **out_description)
{
    cvar *c = name ? cvar_find(name) : NULL;
    if (out_type) {
        *out_type = c ? c->type : 0;
    }
    if (out_description) {
        *out_description = c ? c->description : NULL;
    }
    return c ? c->storage : NULL;
}

int cvar_lock(const char *name)
{
    cvar *c = name ? cvar_find(name) : NULL;
    if (!c) {
        return 0;
    }
    c->locked = 1;
    return 1;
}

int cvar_unlock(const char *name)
{
    cvar *c = name ? cvar_find(name) : NULL;
    if (!c) {
        return 0;
    }
    c->locked = 0;
    return 1;
}

int cvar_islocked(const char *name)
{
    cvar *c = name ? cvar_find(name) : NULL;
    return (c && c->locked) ? 1 : 0;
}

static int cvar_count(void)
{
    int n = 0;
    for (const cvar *c = cvar_head; c; c = c->next) {
        n++;
    }
    return n;
}

void cvar_set_register_callback(cvar_register_callback callback, void *user)
{
    register_callback = callback;
    register_callback_user = callback ? user : NULL;
    if (!callback) {
        return;
    }
    // Replay oldest first, so that for a name registered twice the newer
    // record, which every lookup sees, is also the last one reported. Records
    // are found by their distance from the oldest, which stays valid even if
    // the callback registers more cvars (they go in at the front).
    const int existing = cvar_count();
    for (int from_oldest = 0; from_oldest < existing; from_oldest++) {
        int index = cvar_count() - 1 - from_oldest;
        cvar *c = cvar_head;
        while (index-- > 0) {
            c = c->next;
        }
        if (register_callback) {
            register_callback(register_callback_user, c->name, c->description, c->type);
        }
    }
}

void load_cvars_from_file(const char *path)
{
    if (!path) {
        return;
    }
    unsigned int count = 0;
    char **lines = split_textfile_into_lines(path, &count);
    if (!lines) {
        return;
    }
    log_debug("Engine", "Loading cvars from file '%s' ...", path);
    for (unsigned int i = 0; i < count; i++) {
        char *key = NULL;
        char *value = NULL;
        if (!split_key_value_string(lines[i], &key, &value)) {
            log_warn("Engine", "%s: invalid data on line %u, ignored", path, i + 1);
            continue;
        }
        if (!key) {
            continue;
        }
        log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path, (int)(i + 1), key, value);
        cvar_set_from(key, value, path, i + 1);
    }
    log_debug("Engine", "File '%s' complete", path);
    free_split_textfile(lines);
}

void cvar_report_unregistered(void)
{
    // Oldest first, the order the values were given in.
    pending_cvar *oldest = NULL;
    for (pending_cvar *p = pending_sentinel.next; p; p = p->next) {
        oldest = p;
    }
    for (pending_cvar *p = oldest; p && p != &pending_sentinel; p = p->prev) {
        if (p->reported || !p->origin) {
            continue;
        }
        p->reported = 1;
        if (p->origin_line > 0) {
            log_warn("Engine", "%s: unknown cvar '%s' on line %u, value '%s' unused until a cvar of that name is "
                               "registered",
                     p->origin, p->name, p->origin_line, p->value);
        } else {
            log_warn("Engine", "%s: unknown cvar '%s', value '%s' unused until a cvar of that name is registered",
                     p->origin, p->name, p->value);
        }
    }
}

cvar *cvar_list_head(void)
{
    return cvar_head;
}

void cvar_quit(void)
{
    cvar *c = cvar_head;
    cvar_head = NULL;
    while (c) {
        cvar *next = c->next;
        if (c->type == CVAR_TYPE_STRING) {
            // Also clears a component's own variable, so it reads null, and a
            // second record sharing that variable frees nothing twice.
            char **slot = (char **)c->storage;
            SDL_free(*slot);
            *slot = NULL;
        }
        cvar_free_record(c);
        c = next;
    }
    while (pending_sentinel.next) {
        cvar_free_pending(pending_sentinel.next);
    }
    register_callback = NULL;
    register_callback_user = NULL;
}
