#include "audio/audio_table.h"

#include <float.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <stdint.h>
#include <string.h>

#include "bridge/engine_state.h"
#include "bridge/gc_keep.h"
#include "bridge/vm.h"
#include "host/log.h"
#include "render/encode/draw_packers.h"

static_assert(sizeof(mrb_value) <= sizeof(((audio_source *)0)->user_storage), "a stream's Proc fits its storage");

// Interned per VM (unit tests make several).
static struct {
    mrb_state *mrb;
    mrb_sym input, x, y, z, gain, pitch, playtime, looping, paused, cptr, length, audio, call, report;
    mrb_sym refused, sync_done, sound_path_site;
} names;

static void intern_table_names(mrb_state *mrb)
{
    if (names.mrb == mrb) {
        return;
    }
    names.input = mrb_intern_lit(mrb, "input");
    names.x = mrb_intern_lit(mrb, "x");
    names.y = mrb_intern_lit(mrb, "y");
    names.z = mrb_intern_lit(mrb, "z");
    names.gain = mrb_intern_lit(mrb, "gain");
    names.pitch = mrb_intern_lit(mrb, "pitch");
    names.playtime = mrb_intern_lit(mrb, "playtime");
    names.looping = mrb_intern_lit(mrb, "looping");
    names.paused = mrb_intern_lit(mrb, "paused");
    names.cptr = mrb_intern_lit(mrb, "cptr");
    names.length = mrb_intern_lit(mrb, "length");
    names.audio = mrb_intern_lit(mrb, "audio");
    names.call = mrb_intern_lit(mrb, "call");
    names.report = mrb_intern_lit(mrb, "__report_tick_exception__");
    names.refused = mrb_intern_lit(mrb, "__audio_value_refused__");
    names.sync_done = mrb_intern_lit(mrb, "__audio_sync_done__");
    names.sound_path_site = mrb_intern_lit(mrb, "__sound_path_site__");
    names.mrb = mrb;
}

// Symbol keys hash and compare without calling Ruby, and fetch ignores
// default procs: reading an entry never raises.
static mrb_value entry_get(mrb_state *mrb, mrb_value entry, mrb_sym key)
{
    return mrb_hash_fetch(mrb, entry, mrb_symbol_value(key), mrb_undef_value());
}

// Gain and pitch: 1.0 when missing (or nil), 0.0 for anything not a number,
// never negative.
static float factor_value(mrb_value v)
{
    if (mrb_undef_p(v) || mrb_nil_p(v)) {
        return 1.0f;
    }
    const float f = draw_value_float(v, 0.0f);
    return f > 0.0f ? f : 0.0f;
}

// The values of an entry read as other than given: a number key holding
// something else (true and false included) or NaN, a flag holding
// something other than true or false. Missing and nil keys have their
// defaults and are no fault.
enum entry_field { field_x, field_y, field_z, field_playtime, field_gain, field_pitch, field_looping, field_paused,
                   field_count };

typedef struct entry_faults {
    Uint32 mask; // bit f: field f is at fault
    mrb_value values[field_count];
} entry_faults;

static void number_fault(entry_faults *f, int field, mrb_value v)
{
    if (mrb_undef_p(v) || mrb_nil_p(v) || mrb_integer_p(v) || (mrb_float_p(v) && !isnan((double)mrb_float(v)))) {
        return;
    }
    f->mask |= 1u << field;
    f->values[field] = v;
}

static void flag_fault(entry_faults *f, int field, mrb_value v)
{
    if (mrb_undef_p(v) || mrb_nil_p(v) || mrb_true_p(v) || mrb_false_p(v)) {
        return;
    }
    f->mask |= 1u << field;
    f->values[field] = v;
}

static void read_params(mrb_state *mrb, mrb_value entry, audio_source *s, entry_faults *f)
{
    const mrb_value x = entry_get(mrb, entry, names.x), y = entry_get(mrb, entry, names.y);
    const mrb_value z = entry_get(mrb, entry, names.z), playtime = entry_get(mrb, entry, names.playtime);
    const mrb_value gain = entry_get(mrb, entry, names.gain), pitch = entry_get(mrb, entry, names.pitch);
    const mrb_value looping = entry_get(mrb, entry, names.looping);
    const mrb_value paused = entry_get(mrb, entry, names.paused);
    s->x = draw_value_float(x, 0.0f);
    s->y = draw_value_float(y, 0.0f);
    s->z = draw_value_float(z, 0.0f);
    s->requested_playtime = draw_value_float(playtime, 0.0f);
    s->gain = factor_value(gain);
    s->pitch = factor_value(pitch);
    s->looping = !mrb_undef_p(looping) && mrb_test(looping);
    s->paused = !mrb_undef_p(paused) && mrb_test(paused);
    if (f) {
        f->mask = 0;
        number_fault(f, field_x, x);
        number_fault(f, field_y, y);
        number_fault(f, field_z, z);
        number_fault(f, field_playtime, playtime);
        number_fault(f, field_gain, gain);
        number_fault(f, field_pitch, pitch);
        flag_fault(f, field_looping, looping);
        flag_fault(f, field_paused, paused);
    }
}

void read_audio_source_params(mrb_state *mrb, mrb_value entry, audio_source *s)
{
    read_params(mrb, entry, s, NULL);
}

// ------------------------------------------------------------ protected calls

// Table writes run protected: a frozen table or entry, a key whose own
// hash method raises, or a lack of memory must not unwind the step.
enum table_op_kind { OP_FETCH, OP_SET_FLOAT, OP_DELETE, OP_STORE_HANDLE, OP_KEEP, OP_RELEASE, OP_CALL, OP_REPORT };

typedef struct table_op {
    int kind;
    mrb_value hash, key, value;
    double number;
    Uint64 serial;
} table_op;

static mrb_value table_op_body(mrb_state *mrb, void *p)
{
    table_op *op = (table_op *)p;
    switch (op->kind) {
    case OP_FETCH:
        return mrb_hash_fetch(mrb, op->hash, op->key, mrb_nil_value());
    case OP_SET_FLOAT:
        mrb_hash_set(mrb, op->hash, op->key, mrb_float_value(mrb, op->number));
        break;
    case OP_DELETE:
        mrb_hash_delete_key(mrb, op->hash, op->key);
        break;
    case OP_STORE_HANDLE: {
        // The handle names the source by its serial, which no later source
        // reuses, so a kept handle never reaches a stopped one.
        mrb_value handle = ffi_cptr_new(mrb, (void *)(uintptr_t)op->serial);
        if (mrb_type(handle) != MRB_TT_DATA) {
            mrb_raise(mrb, E_RUNTIME_ERROR, "no CPtr");
        }
        mrb_hash_set(mrb, op->hash, mrb_symbol_value(names.cptr), handle);
        mrb_hash_set(mrb, op->hash, mrb_symbol_value(names.length), mrb_float_value(mrb, op->number));
        break;
    }
    case OP_KEEP:
        gc_keep(mrb, op->value);
        break;
    case OP_RELEASE:
        gc_release(mrb, op->value);
        break;
    case OP_CALL:
        return mrb_funcall_argv(mrb, op->value, names.call, 0, NULL);
    case OP_REPORT:
        return mrb_funcall_argv(mrb, g_engine.runtime, names.report, 1, &op->value);
    }
    return mrb_nil_value();
}

// 1 when the operation ran through; *result gets its value or the exception.
static int table_op_run(mrb_state *mrb, table_op *op, mrb_value *result)
{
    mrb_bool raised = FALSE;
    const mrb_value v = mrb_protect_error(mrb, table_op_body, op, &raised);
    if (result) {
        *result = v;
    }
    return !raised;
}

// What the step cannot use as given is told by the runtime
// (__audio_value_refused__ with the table's key, the entry's key or nil
// for the entry itself, the value and the entry), once per key and kind of
// value. It answers true while a report waits for the game's line that set
// the value: then the runtime hears again after the step.
static int refusals_waiting = 0;

typedef struct refusal_call {
    mrb_value argv[4];
} refusal_call;

static mrb_value refusal_body(mrb_state *mrb, void *p)
{
    return mrb_funcall_argv(mrb, g_engine.runtime, names.refused, 4, ((refusal_call *)p)->argv);
}

static void report_refused(mrb_state *mrb, mrb_value key, mrb_sym field, mrb_value value, mrb_value entry)
{
    refusal_call call = {{key, field ? mrb_symbol_value(field) : mrb_nil_value(),
                          mrb_undef_p(value) ? mrb_nil_value() : value, entry}};
    mrb_bool raised = FALSE;
    const mrb_value waiting = mrb_protect_error(mrb, refusal_body, &call, &raised);
    if (!raised && mrb_test(waiting)) {
        refusals_waiting = 1;
    }
}

static void report_faults(mrb_state *mrb, mrb_value key, mrb_value entry, const entry_faults *f)
{
    const mrb_sym fields[field_count] = {names.x, names.y, names.z, names.playtime,
                                         names.gain, names.pitch, names.looping, names.paused};
    for (int i = 0; i < field_count; i++) {
        if (f->mask & (1u << i)) {
            report_refused(mrb, key, fields[i], f->values[i], entry);
        }
    }
}

// A sound file that cannot be played is told naming the game's line that
// first gave its path, which the runtime keeps (__sound_path_site__): asked
// only then, protected, from inside audio_play_source.
static mrb_value sound_path_site_body(mrb_state *mrb, void *path)
{
    const mrb_value text = mrb_str_new_cstr(mrb, (const char *)path);
    return mrb_funcall_argv(mrb, g_engine.runtime, names.sound_path_site, 1, &text);
}

static char *sound_path_site(const char *path)
{
    mrb_state *mrb = g_engine.mrb;
    if (!mrb || !path) {
        return NULL;
    }
    const int arena = mrb_gc_arena_save(mrb);
    mrb_bool raised = FALSE;
    const mrb_value site = mrb_protect_error(mrb, sound_path_site_body, (void *)path, &raised);
    if (vm_gc_stress) {
        vm_gc_stress_collect(mrb, site);
    }
    char *text = NULL;
    if (!raised && mrb_string_p(site) && !memchr(RSTRING_PTR(site), 0, (size_t)RSTRING_LEN(site))) {
        text = (char *)SDL_malloc((size_t)RSTRING_LEN(site) + 1);
        if (text) {
            SDL_memcpy(text, RSTRING_PTR(site), (size_t)RSTRING_LEN(site));
            text[RSTRING_LEN(site)] = '\0';
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    return text;
}

static mrb_value sync_done_body(mrb_state *mrb, void *)
{
    return mrb_funcall_argv(mrb, g_engine.runtime, names.sync_done, 0, NULL);
}

static void table_delete(mrb_state *mrb, mrb_value hash, mrb_value key)
{
    table_op op = {OP_DELETE, hash, key, mrb_nil_value(), 0.0, 0};
    table_op_run(mrb, &op, NULL);
}

static void table_set_float(mrb_state *mrb, mrb_value hash, mrb_sym key, double number)
{
    table_op op = {OP_SET_FLOAT, hash, mrb_symbol_value(key), mrb_nil_value(), number, 0};
    table_op_run(mrb, &op, NULL);
}

static int gc_op(mrb_state *mrb, int kind, mrb_value v)
{
    table_op op = {kind, mrb_nil_value(), mrb_nil_value(), v, 0.0, 0};
    return table_op_run(mrb, &op, NULL);
}

// ------------------------------------------------------------ stream sources

static mrb_value stream_proc(const audio_source *s)
{
    mrb_value proc;
    SDL_memcpy(&proc, s->user_storage, sizeof(proc));
    return proc;
}

static float *ruby_stream_callback(void *userdata, Uint32 *count);

static int is_ruby_stream(const audio_source *s)
{
    return s->kind == AUDIO_SOURCE_STREAM && s->data.callback == ruby_stream_callback;
}

// The Proc stays reachable while the stream wants it: from the request
// until the stream ends or its source stops.
static void end_ruby_stream(mrb_state *mrb, mrb_value *slot)
{
    if (!mrb_nil_p(*slot)) {
        gc_op(mrb, OP_RELEASE, *slot);
        *slot = mrb_nil_value();
    }
}

static void stop_live_source(mrb_state *mrb, audio_source *s)
{
    if (is_ruby_stream(s)) {
        end_ruby_stream(mrb, (mrb_value *)s->link.userdata);
    }
    audio_stop_source(s);
}

// Interleaved samples of an Array of numbers: NaN reads as 0, everything is
// clamped to [-1, 1]. NULL when an element is not a number, or when the
// samples would pass the decoded-size limit (logged).
static float *samples_from_array(mrb_value array, Uint32 *count, const char *what)
{
    static int limit_log;
    const mrb_int n = RARRAY_LEN(array);
    const Uint64 bytes = (Uint64)n * 4;
    if (bytes > audio_decoded_size_limit()) {
        log_limited(&limit_log, "Audio", LOG_LEVEL_WARN,
                    "%s: %llu samples take %llu bytes, above the audio.max_decoded_bytes limit of %llu bytes", what,
                    (unsigned long long)n, (unsigned long long)bytes,
                    (unsigned long long)audio_decoded_size_limit());
        return NULL;
    }
    float *samples = (float *)SDL_malloc(n > 0 ? (size_t)bytes : 1);
    if (!samples) {
        return NULL;
    }
    const mrb_value *items = RARRAY_PTR(array);
    for (mrb_int i = 0; i < n; i++) {
        const mrb_value v = items[i];
        if (!mrb_integer_p(v) && !mrb_float_p(v)) {
            SDL_free(samples);
            return NULL;
        }
        const float f = draw_value_float(v, 0.0f);
        samples[i] = f > 1.0f ? 1.0f : (f < -1.0f ? -1.0f : f);
    }
    *count = (Uint32)n;
    return samples;
}

static void report_stream_exception(mrb_state *mrb, mrb_value exc)
{
    char *text = vm_inspect_alloc(mrb, exc);
    log_warn("Audio", "A sound stream's Proc raised, so the stream ends: %s", text ? text : "(exception)");
    SDL_free(text);
    // Shown and exported like an exception of the game's tick.
    table_op op = {OP_REPORT, mrb_nil_value(), mrb_nil_value(), exc, 0.0, 0};
    mrb_value failure;
    if (!table_op_run(mrb, &op, &failure)) {
        char *again = vm_inspect_alloc(mrb, failure);
        SDL_Log("%s", again ? again : "(exception without inspect text)");
        SDL_free(again);
    }
}

// Calls the stream's Proc for more samples. nil, false or an empty Array
// end the stream, and so does a result that is not an Array of numbers
// (logged) or a raised exception (reported like the game's own).
static float *ruby_stream_callback(void *userdata, Uint32 *count)
{
    static int result_log;
    mrb_state *mrb = g_engine.mrb;
    mrb_value *slot = (mrb_value *)userdata;
    if (!mrb || mrb_nil_p(*slot)) {
        return NULL;
    }
    const int arena = mrb_gc_arena_save(mrb);
    table_op op = {OP_CALL, mrb_nil_value(), mrb_nil_value(), *slot, 0.0, 0};
    mrb_value result;
    const int ok = table_op_run(mrb, &op, &result);
    if (vm_gc_stress) {
        vm_gc_stress_collect(mrb, result);
    }
    float *samples = NULL;
    if (!ok) {
        report_stream_exception(mrb, result);
    } else if (mrb_array_p(result) && RARRAY_LEN(result) > 0) {
        samples = samples_from_array(result, count, "A sound stream's Proc");
        if (!samples && (Uint64)RARRAY_LEN(result) * 4 <= audio_decoded_size_limit()) {
            log_limited(&result_log, "Audio", LOG_LEVEL_WARN,
                        "A sound stream's Proc gave samples that are not all numbers, so the stream ends");
        }
    } else if (mrb_test(result) && !mrb_array_p(result)) {
        char *text = vm_inspect_alloc(mrb, result);
        log_limited(&result_log, "Audio", LOG_LEVEL_WARN,
                    "A sound stream's Proc gave %s instead of an Array of samples, so the stream ends",
                    text ? text : "(something)");
        SDL_free(text);
    }
    if (!samples) {
        end_ruby_stream(mrb, slot);
    }
    mrb_gc_arena_restore(mrb, arena);
    return samples;
}

// ------------------------------------------------------------ the step

static Uint32 saturate_u32(mrb_value v)
{
    if (mrb_integer_p(v)) {
        const mrb_int i = mrb_integer(v);
        return i < 0 ? 0 : (i > (mrb_int)SDL_MAX_UINT32 ? SDL_MAX_UINT32 : (Uint32)i);
    }
    if (mrb_float_p(v)) {
        const double d = (double)mrb_float(v);
        return isnan(d) || d < 0 ? 0 : (d >= 4294967295.0 ? SDL_MAX_UINT32 : (Uint32)d);
    }
    return 0;
}

// Fills a request from an entry's input: 1 when it can be asked for, 0
// when the input is none the step can play (the game is told), -1 when it
// cannot be played for a reason already told or of no fault of the value
// (too many samples, no memory). *path or *samples receive what the caller
// frees after audio_play_source.
static int request_from_input(mrb_state *mrb, mrb_value input, audio_source *req, char **path, float **samples)
{
    if (mrb_string_p(input)) {
        const char *bytes = RSTRING_PTR(input);
        const mrb_int len = RSTRING_LEN(input);
        // A path with a NUL in it names no file.
        if (memchr(bytes, 0, (size_t)len)) {
            return 0;
        }
        *path = (char *)SDL_malloc((size_t)len + 1);
        if (!*path) {
            return -1;
        }
        SDL_memcpy(*path, bytes, (size_t)len);
        (*path)[len] = '\0';
        req->kind = AUDIO_SOURCE_FILE;
        req->data.path = *path;
        return 1;
    }
    if (!mrb_array_p(input) || RARRAY_LEN(input) != 3) {
        return 0;
    }
    const mrb_value channels = RARRAY_PTR(input)[0];
    const mrb_value rate = RARRAY_PTR(input)[1];
    const mrb_value source = RARRAY_PTR(input)[2];
    if ((!mrb_integer_p(channels) && !mrb_float_p(channels)) || (!mrb_integer_p(rate) && !mrb_float_p(rate))) {
        return 0;
    }
    req->channels = saturate_u32(channels);
    req->frequency = saturate_u32(rate);
    if (mrb_array_p(source)) {
        Uint32 count = 0;
        *samples = samples_from_array(source, &count, "Procedural samples");
        if (!*samples) {
            const mrb_value *items = RARRAY_PTR(source);
            for (mrb_int i = 0; i < RARRAY_LEN(source); i++) {
                if (!mrb_integer_p(items[i]) && !mrb_float_p(items[i])) {
                    return 0; // a sample that is no number
                }
            }
            return -1; // too many (logged) or no memory
        }
        req->kind = AUDIO_SOURCE_SAMPLES;
        req->data.samples = *samples;
        req->link.samples.count = count;
        return 1;
    }
    if (mrb_proc_p(source)) {
        if (!gc_op(mrb, OP_KEEP, source)) {
            return -1;
        }
        req->kind = AUDIO_SOURCE_STREAM;
        req->data.callback = ruby_stream_callback;
        SDL_memcpy(req->user_storage, &source, sizeof(source));
        req->link.userdata = req->user_storage;
        return 1;
    }
    return 0;
}

// A new source for an entry without a handle; NULL when the entry is not
// playable (the caller deletes it).
static audio_source *start_entry(mrb_state *mrb, mrb_value key, mrb_value entry, entry_faults *faults)
{
    // An entry that cannot take its handle could never be updated or stopped.
    if (mrb_frozen_p(mrb_basic_ptr(entry))) {
        return NULL;
    }
    const mrb_value input = entry_get(mrb, entry, names.input);
    audio_source req;
    SDL_zero(req);
    char *path = NULL;
    float *samples = NULL;
    const int requested = mrb_undef_p(input) || mrb_nil_p(input)
                              ? 0
                              : request_from_input(mrb, input, &req, &path, &samples);
    if (requested <= 0) {
        SDL_free(path);
        if (requested == 0) {
            report_refused(mrb, key, names.input, input, entry);
        }
        return NULL;
    }
    read_params(mrb, entry, &req, faults);
    audio_source *live = audio_play_source(&req);
    SDL_free(path);
    SDL_free(samples);
    if (!live) {
        if (req.kind == AUDIO_SOURCE_STREAM) {
            mrb_value proc = stream_proc(&req);
            end_ruby_stream(mrb, &proc);
        }
        return NULL;
    }
    table_op op = {OP_STORE_HANDLE, entry, mrb_nil_value(), mrb_nil_value(), (double)live->length, live->serial};
    if (!table_op_run(mrb, &op, NULL)) {
        stop_live_source(mrb, live);
        return NULL;
    }
    return live;
}

static void sync_entry(mrb_state *mrb, mrb_value table, mrb_value key, audio_source **new_list)
{
    table_op fetch = {OP_FETCH, table, key, mrb_nil_value(), 0.0, 0};
    mrb_value entry;
    const int fetched = table_op_run(mrb, &fetch, &entry);
    if (!fetched || !mrb_hash_p(entry)) {
        // nil or false: no sound, as the game meant; anything else is told.
        if (fetched && mrb_test(entry)) {
            report_refused(mrb, key, 0, entry, entry);
        }
        table_delete(mrb, table, key);
        return;
    }
    // A Proc running in this step may drop the entry from the table.
    mrb_gc_protect(mrb, entry);
    const mrb_value handle = entry_get(mrb, entry, names.cptr);
    audio_source *live = NULL;
    entry_faults faults;
    faults.mask = 0;
    if (mrb_undef_p(handle) || mrb_nil_p(handle)) {
        live = start_entry(mrb, key, entry, &faults);
    } else {
        // A handle is good while its source is live and unclaimed: claimed
        // sources have left the old list already.
        const Uint64 serial = (Uint64)(uintptr_t)ffi_cptr_get(mrb, handle);
        live = serial ? audio_find_source(serial) : NULL;
        if (live) {
            read_params(mrb, entry, live, &faults);
            // A frozen entry never takes the playtime written back, so its
            // playtime is not a request to seek.
            if (mrb_frozen_p(mrb_basic_ptr(entry))) {
                live->requested_playtime = live->current_playtime;
            }
            audio_update_source(live);
        }
    }
    if (!live) {
        table_delete(mrb, table, key);
        return;
    }
    if (faults.mask) {
        report_faults(mrb, key, entry, &faults);
    }
    table_set_float(mrb, entry, names.playtime, (double)live->current_playtime);
    if (live->finished) {
        table_delete(mrb, entry, mrb_symbol_value(names.cptr));
        table_delete(mrb, table, key);
        stop_live_source(mrb, live);
        return;
    }
    audio_unlink_source(live);
    audio_push_newest(new_list, live);
}

static mrb_value table_keys_body(mrb_state *mrb, void *table)
{
    return mrb_hash_keys(mrb, *(mrb_value *)table);
}

void sync_audio_table(void)
{
    mrb_state *mrb = g_engine.mrb;
    if (!mrb) {
        return;
    }
    intern_table_names(mrb);
    audio_set_file_origin(sound_path_site);
    const int arena = mrb_gc_arena_save(mrb);
    mrb_value table = vm_call_sym_report(mrb, g_engine.runtime, names.audio, 0, NULL);
    audio_source *new_list = NULL;
    mrb_value keys = mrb_nil_value();
    if (mrb_hash_p(table)) {
        mrb_gc_protect(mrb, table);
        mrb_bool raised = FALSE;
        keys = mrb_protect_error(mrb, table_keys_body, &table, &raised);
        if (raised) {
            keys = mrb_nil_value();
        }
    }
    const mrb_int n = mrb_array_p(keys) ? RARRAY_LEN(keys) : 0;
    for (mrb_int i = 0; i < n; i++) {
        const int entry_arena = mrb_gc_arena_save(mrb);
        sync_entry(mrb, table, mrb_ary_ref(mrb, keys, i), &new_list);
        mrb_gc_arena_restore(mrb, entry_arena);
        if (vm_gc_stress) {
            vm_gc_stress_collect(mrb, keys);
        }
    }
    // What is left was not claimed: its entry is gone or no longer names it.
    while (audio_playlist) {
        stop_live_source(mrb, audio_playlist);
    }
    audio_playlist = new_list;
    if (refusals_waiting) {
        // Told now, without the line, if a step went by since; heard after
        // every step for as long as something waits.
        mrb_bool raised = FALSE;
        const mrb_value waiting = mrb_protect_error(mrb, sync_done_body, NULL, &raised);
        refusals_waiting = !raised && mrb_test(waiting);
    }
    mrb_gc_arena_restore(mrb, arena);
}
