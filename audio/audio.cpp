/*
 * Plays sounds through OpenAL and keeps the live ones on audio_playlist. audio_play_source copies
 * a request into a new source, gives it its samples and starts it; audio_update_source then has to
 * be called repeatedly to apply the fields the caller changed, refill streams and notice the end.
 * A finished source is only marked, and stays allocated until audio_stop_source frees it. File
 * sounds share one decoded buffer per path through audio_buffer_cache, samples own one buffer, and
 * streams rotate two. audio_init must succeed first, because the calls here need its current
 * context, and audio_quit tears everything down in the reverse order.
 */
#include "audio/audio.h"

#include <AL/alc.h>
#include <AL/alext.h>

#include "audio/audio_decode.h"
#include "audio/audio_failed_files.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/text_utils.h"

audio_source *audio_playlist = NULL;
audio_buffer_cache_entry *audio_buffer_cache = NULL;
Uint32 audio_max_decoded_bytes = 512u * 1024u * 1024u;

static ALCdevice *audio_device = NULL;
static ALCcontext *audio_context = NULL;
// While this is 0, samples and stream requests are rejected, and the decoder is handed zero float
// formats, which makes it decline float WAV and MP3 files.
static int audio_float32 = 0;
static ALenum audio_format_mono_float32 = 0;
static ALenum audio_format_stereo_float32 = 0;
// Starts at 1, so serial 0 finds no source.
static Uint64 audio_next_serial = 1;

// The trace extensions label OpenAL objects and scope its calls for a
// debugger. Where they are missing the messages go to the engine log.
typedef void (*trace_device_label_fn)(ALCdevice *, const ALCchar *);
typedef void (*trace_context_label_fn)(ALCcontext *, const ALCchar *);
typedef void (*trace_push_scope_fn)(const ALchar *);
typedef void (*trace_pop_scope_fn)(void);
typedef void (*trace_message_fn)(const ALchar *);
typedef void (*trace_object_label_fn)(ALuint, const ALchar *);

static void trace_no_device_label(ALCdevice *, const ALCchar *) {}
static void trace_no_context_label(ALCcontext *, const ALCchar *) {}
static void trace_no_push_scope(const ALchar *) {}
static void trace_no_pop_scope(void) {}
static void trace_no_object_label(ALuint, const ALchar *) {}
static void trace_log_message(const ALchar *text)
{
    log_debug("Audio", "%s", text);
}

// Each hook starts as a working function, so callers need no null test, even before audio_init or
// after audio_quit.
static struct {
    trace_device_label_fn device_label;
    trace_context_label_fn context_label;
    trace_push_scope_fn push_scope;
    trace_pop_scope_fn pop_scope;
    trace_message_fn message;
    trace_object_label_fn buffer_label;
    trace_object_label_fn source_label;
} trace = {trace_no_device_label, trace_no_context_label, trace_no_push_scope, trace_no_pop_scope,
           trace_log_message, trace_no_object_label, trace_no_object_label};

namespace {
// Closes the scope on every way out of a function.
struct trace_scope {
    explicit trace_scope(const char *name) { trace.push_scope(name); }
    ~trace_scope() { trace.pop_scope(); }
    // A copy would close the same scope a second time.
    trace_scope(const trace_scope &) = delete;
    trace_scope &operator=(const trace_scope &) = delete;
};
} // namespace

// Puts the fallbacks back before each load and on quit, so no pointer obtained for a closed device
// stays in the table.
static void reset_trace_hooks(void)
{
    trace.device_label = trace_no_device_label;
    trace.context_label = trace_no_context_label;
    trace.push_scope = trace_no_push_scope;
    trace.pop_scope = trace_no_pop_scope;
    trace.message = trace_log_message;
    trace.buffer_label = trace_no_object_label;
    trace.source_label = trace_no_object_label;
}

// Needs audio_context to be current, since the AL queries below act on the current context. Each
// hook is replaced on its own, so one missing entry point keeps its fallback while the others are
// used.
static void load_trace_hooks(void)
{
    reset_trace_hooks();
    if (alcIsExtensionPresent(audio_device, "ALC_EXT_trace_info")) {
        if (void *p = alcGetProcAddress(audio_device, "alcTraceDeviceLabel")) {
            trace.device_label = (trace_device_label_fn)p;
        }
        if (void *p = alcGetProcAddress(audio_device, "alcTraceContextLabel")) {
            trace.context_label = (trace_context_label_fn)p;
        }
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        if (void *p = alGetProcAddress("alTracePushScope")) {
            trace.push_scope = (trace_push_scope_fn)p;
        }
        if (void *p = alGetProcAddress("alTracePopScope")) {
            trace.pop_scope = (trace_pop_scope_fn)p;
        }
        if (void *p = alGetProcAddress("alTraceMessage")) {
            trace.message = (trace_message_fn)p;
        }
        if (void *p = alGetProcAddress("alTraceBufferLabel")) {
            trace.buffer_label = (trace_object_label_fn)p;
        }
        if (void *p = alGetProcAddress("alTraceSourceLabel")) {
            trace.source_label = (trace_object_label_fn)p;
        }
    }
}

// On failure both globals are NULL again, so the next way of opening a device can be tried from a
// clean start.
static int open_device_and_context(void)
{
    audio_device = alcOpenDevice(NULL);
    audio_context = audio_device ? alcCreateContext(audio_device, NULL) : NULL;
    if (audio_context) {
        return 1;
    }
    if (audio_device) {
        alcCloseDevice(audio_device);
        audio_device = NULL;
    }
    return 0;
}

// Without a sound device (common on Linux: servers, containers, remote
// desktops) the mix goes to openal-soft's loopback device, which plays
// nowhere. Its clock is a thread that renders as many frames as a device
// would have played by now, so sources advance, finish and take more
// stream data exactly as they would with sound.
enum { SILENT_RATE = 44100, SILENT_CHUNK_FRAMES = 1024, SILENT_PERIOD_MS = 10 };

// Set only while the clock thread exists; NULL with a real device, which tells
// close_silent_device_clock that there is nothing to join.
static SDL_Thread *silent_clock = NULL;
// Written by the thread that opens and closes the device and read by the clock thread, hence
// atomic.
static SDL_atomic_t silent_clock_running;
static LPALCRENDERSAMPLESSOFT silent_render = NULL;

static int silent_clock_main(void *)
{
    // The mixed sound is thrown away. Static storage keeps these 4096 bytes off the thread's small
    // stack, and works because one clock runs at a time.
    static ALshort scratch[SILENT_CHUNK_FRAMES * 2];
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    Uint64 rendered = 0;
    while (SDL_AtomicGet(&silent_clock_running)) {
        SDL_Delay(SILENT_PERIOD_MS);
        const Uint64 elapsed = SDL_GetPerformanceCounter() - start;
        // Whole seconds and the remainder are converted apart, so elapsed * SILENT_RATE can't
        // overflow after a long run. With a frequency of 1000000 and 2500000 ticks elapsed: 2 *
        // 44100 + 500000 * 44100 / 1000000 = 110250 frames.
        const Uint64 due = elapsed / frequency * SILENT_RATE + elapsed % frequency * SILENT_RATE / frequency;
        // A process stopped for a while (a debugger, a suspended machine)
        // skips what it missed rather than mixing it all at once.
        if (due - rendered > SILENT_RATE) {
            // Leaves one second to catch up: with 441000 frames due and 44100 rendered, rendered
            // jumps to 396900.
            rendered = due - SILENT_RATE;
        }
        while (rendered < due) {
            // Capped at what scratch holds: 2500 frames due are rendered as 1024, 1024 and 452.
            const Uint64 frames = SDL_min(due - rendered, (Uint64)SILENT_CHUNK_FRAMES);
            silent_render(audio_device, scratch, (ALCsizei)frames);
            rendered += frames;
        }
    }
    return 0;
}

// Opens the loopback device and starts its clock. Returns 1 only when device, context and thread
// all exist; otherwise whatever was made is undone and the globals are NULL.
static int open_silent_device(void)
{
    if (!alcIsExtensionPresent(NULL, "ALC_SOFT_loopback")) {
        return 0;
    }
    LPALCLOOPBACKOPENDEVICESOFT open_loopback =
        (LPALCLOOPBACKOPENDEVICESOFT)alcGetProcAddress(NULL, "alcLoopbackOpenDeviceSOFT");
    // Must be set before the thread starts, which calls it without a test.
    silent_render = (LPALCRENDERSAMPLESSOFT)alcGetProcAddress(NULL, "alcRenderSamplesSOFT");
    audio_device = open_loopback && silent_render ? open_loopback(NULL) : NULL;
    // The format has to match scratch in silent_clock_main: two 16-bit values a frame, at the rate
    // the clock counts in.
    const ALCint attributes[] = {ALC_FREQUENCY, SILENT_RATE, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, 0};
    audio_context = audio_device ? alcCreateContext(audio_device, attributes) : NULL;
    if (audio_context) {
        // Raised before the thread is created, or the thread could read 0 and leave its loop at
        // once.
        SDL_AtomicSet(&silent_clock_running, 1);
        silent_clock = SDL_CreateThreadWithStackSize(silent_clock_main, "silent audio", 64 * 1024, NULL);
        if (silent_clock) {
            return 1;
        }
        // The context goes before its device: alcCloseDevice fails while a device still has
        // contexts.
        alcDestroyContext(audio_context);
        audio_context = NULL;
    }
    if (audio_device) {
        alcCloseDevice(audio_device);
        audio_device = NULL;
    }
    return 0;
}

// Has to run before the context and device are destroyed, because the thread renders from
// audio_device. The wait lasts until the loop sees the cleared flag, which may take a sleep and a
// round of rendering.
static void close_silent_device_clock(void)
{
    if (silent_clock) {
        SDL_AtomicSet(&silent_clock_running, 0);
        SDL_WaitThread(silent_clock, NULL);
        silent_clock = NULL;
    }
}

// Tries the default device, then the default device with SDL's dummy driver, then the loopback
// device. Returns 0 with SDL's error set when all three fail; running without sound still counts
// as success.
int audio_init(void)
{
    // Registered only when the lookup finds nothing, so an init after a quit doesn't register it
    // again.
    if (!cvar_get("audio.max_decoded_bytes", NULL, NULL)) {
        cvar_register_uint("audio.max_decoded_bytes",
                           "Largest size in bytes of one sound's decoded samples; larger sounds are not played",
                           &audio_max_decoded_bytes, 512u * 1024u * 1024u);
    }
    // A WAV cut short is refused rather than played in part.
    SDL_SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");
    if (!open_device_and_context()) {
        // Helps where OpenAL itself plays through SDL: the dummy driver opens without sound
        // hardware. The 1 overwrites a value already in the environment.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!open_device_and_context()) {
            if (!open_silent_device()) {
                SDL_SetError("Couldn't open an OpenAL playback device");
                return 0;
            }
            log_warn("Audio", "No sound device could be opened: the game runs without sound.");
        }
    }
    // The extension queries and alGetEnumValue below need a current context.
    alcMakeContextCurrent(audio_context);
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        audio_float32 = 1;
        audio_format_mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        audio_format_stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    load_trace_hooks();
    trace.device_label(audio_device, "Main output device");
    trace.context_label(audio_context, "Main output context");
    return 1;
}

// The order matters: sources release their buffers before the cached buffers are deleted, the
// clock thread ends before the context it renders, and the context is destroyed before the device
// is closed.
void audio_quit(void)
{
    // After a failed init or an earlier quit there is nothing to take down.
    if (!audio_context) {
        return;
    }
    // Pushed and popped by hand: a trace_scope would close only at the end of the function, when
    // the context is gone and the hooks are already reset.
    trace.push_scope("audio_quit");
    alListenerf(AL_GAIN, 0.0f);
    // audio_stop_source unlinks the head it is given, so the list shrinks by one each time round.
    while (audio_playlist) {
        audio_stop_source(audio_playlist);
    }
    while (audio_buffer_cache) {
        audio_buffer_cache_entry *entry = audio_buffer_cache;
        audio_buffer_cache = entry->next;
        if (entry->buffer) {
            alDeleteBuffers(1, &entry->buffer);
        }
        SDL_free(entry->path);
        SDL_free(entry);
    }
    audio_failed_files_forget();
    trace.pop_scope();
    close_silent_device_clock();
    alcMakeContextCurrent(NULL);
    alcDestroyContext(audio_context);
    alcCloseDevice(audio_device);
    audio_context = NULL;
    audio_device = NULL;
    audio_float32 = 0;
    audio_format_mono_float32 = 0;
    audio_format_stereo_float32 = 0;
    reset_trace_hooks();
}

// The default of 536870912 is returned as it is, while a setting of 3000000000 gives 2147483647.
// The result therefore fits the signed sizes OpenAL takes.
Uint64 audio_decoded_size_limit(void)
{
    // One alBufferData call takes at most INT_MAX bytes.
    const Uint64 al_max = (Uint64)SDL_MAX_SINT32;
    return audio_max_decoded_bytes < al_max ? audio_max_decoded_bytes : al_max;
}

// OpenAL copies the data during the call, so the caller may free its samples right after, whatever
// the result. The buffer must not be attached to or queued on a source at that time, or OpenAL
// refuses new data for it.
int audio_upload_buffer(ALuint buffer, ALenum format, const void *data, Uint64 size, Uint32 frame_bytes,
                        Uint32 frequency)
{
    if (frame_bytes == 0 || frequency == 0 || frequency > (Uint32)SDL_MAX_SINT32) {
        SDL_SetError("Bad sample layout (%u bytes a frame at %u Hz)", (unsigned)frame_bytes, (unsigned)frequency);
        return 0;
    }
    // OpenAL refuses data that ends inside a frame.
    size -= size % frame_bytes;
    // The trimming comes first, so data shorter than a frame is refused here too: 10 bytes in
    // 4-byte frames become 8, but 3 bytes become 0.
    if (size == 0 || size > (Uint64)SDL_MAX_SINT32) {
        SDL_SetError("Bad sample data size (%llu bytes)", (unsigned long long)size);
        return 0;
    }
    // Clears an error left by an earlier call, so the one read below belongs to alBufferData.
    alGetError();
    alBufferData(buffer, format, data, (ALsizei)size, (ALsizei)frequency);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        const ALchar *text = alGetString(error);
        SDL_SetError("OpenAL refused the samples (%s)", text ? text : "unknown error");
        return 0;
    }
    return 1;
}

// 1 with every name generated, 0 (none left generated) otherwise: the
// implementation hands out name 0 and an error when it runs out.
static int gen_buffers(ALsizei n, ALuint *names)
{
    alGetError();
    // Names start at 0 so that one the call left unwritten is recognised below.
    SDL_memset(names, 0, sizeof(ALuint) * (size_t)n);
    alGenBuffers(n, names);
    if (alGetError() == AL_NO_ERROR) {
        int all = 1;
        for (ALsizei i = 0; i < n; i++) {
            all = all && names[i] != 0;
        }
        if (all) {
            return 1;
        }
        // OpenAL ignores name 0 when deleting, so a partly filled batch can be given back whole.
        alDeleteBuffers(n, names);
    }
    SDL_memset(names, 0, sizeof(ALuint) * (size_t)n);
    return 0;
}

// Returns 0 when no source could be made. The older error is cleared first so it can't be taken
// for a failure of this call.
static ALuint gen_source(void)
{
    alGetError();
    ALuint name = 0;
    alGenSources(1, &name);
    if (alGetError() != AL_NO_ERROR || name == 0) {
        return 0;
    }
    return name;
}

// Anything but 1 channel is taken as stereo; valid_procedural_request has already turned away
// counts other than 1 and 2.
static ALenum float_format(Uint32 channels)
{
    return channels == 1 ? audio_format_mono_float32 : audio_format_stereo_float32;
}

// Indexed by audio_decoded.decoder, so the order must follow the AUDIO_DECODED_ values.
static const char *const decoder_messages[] = {"Loaded a .wav file", "Loaded an .ogg file", "Loaded an .mp3 file"};

// Sound files that cannot be played are reported to the game's developer,
// once for each state of the file (audio/audio_failed_files.h), at most 30
// times a run.
static int file_failure_log;
static audio_file_origin_fn file_origin = NULL;

void audio_set_file_origin(audio_file_origin_fn origin)
{
    file_origin = origin;
}

static void report_file_failure(const char *path, const char *reason)
{
    // Copied: asking for the path's origin may set SDL's error.
    char *why = SDL_strdup(reason);
    // The origin text is owned here and freed below. Without a callback, or when it returns NULL,
    // the message simply lacks the part in parentheses.
    char *site = file_origin ? file_origin(path) : NULL;
    log_limited(&file_failure_log, "Audio", LOG_LEVEL_WARN, "Couldn't play the sound file \"%s\": %s%s%s%s", path,
                why ? why : reason, site ? " (given at " : "", site ? site : "", site ? ")" : "");
    SDL_free(site);
    SDL_free(why);
}

// Decodes a file into a new OpenAL buffer and caches it; NULL when the file
// cannot be played (nothing is cached then, so a later request tries again).
static audio_buffer_cache_entry *cachenew_buffer(const char *path)
{
    trace_scope scope("cachenew_buffer");
    char *message = sprintf_alloc("Load new audio file: %s", path);
    trace.message(message ? message : "Load new audio file:");
    SDL_free(message);
    audio_buffer_cache_entry *entry = (audio_buffer_cache_entry *)SDL_calloc(1, sizeof(*entry));
    char *copy = entry ? SDL_strdup(path) : NULL;
    if (!copy) {
        trace.message("Out of memory!");
        report_file_failure(path, "Out of memory!");
        SDL_free(entry);
        return NULL;
    }
    // Zero stands for a format that can't be used, and the decoders test for it.
    const audio_float_formats floats = {audio_float32 ? audio_format_mono_float32 : 0,
                                        audio_float32 ? audio_format_stereo_float32 : 0};
    // Taken first: a file that changes while it is read is read again.
    file_stamp stamp;
    file_stamp_of(path, &stamp);
    const Uint64 limit = audio_decoded_size_limit();
    audio_decoded decoded;
    if (!audio_decode_file(path, &floats, limit, &decoded)) {
        // Only a file the decoders looked at is called unsupported: a
        // missing one is told as missing alone.
        if (decoded.undecodable) {
            trace.message("Unsupported or corrupted audio file.");
        }
        report_file_failure(path, SDL_GetError());
        // Failures such as lack of memory say nothing about the file, so they aren't remembered.
        // Others are stored with the stamp and the limit, which audio_play_source consults before
        // it tries to load the path again.
        if (!decoded.retry) {
            audio_failed_file_remember(path, &stamp, limit);
        }
        SDL_free(copy);
        SDL_free(entry);
        return NULL;
    }
    trace.message(decoder_messages[decoded.decoder]);
    // For 16-bit stereo this is 2 * (16 / 8) = 4 bytes.
    const Uint32 frame_bytes = decoded.channels * (decoded.bits_per_sample / 8);
    int ok = gen_buffers(1, &entry->buffer);
    if (!ok) {
        trace.message("Failed to generate AL buffer!");
        SDL_SetError("OpenAL has no buffer left");
    } else {
        trace.buffer_label(entry->buffer, copy);
        ok = audio_upload_buffer(entry->buffer, decoded.format, decoded.samples, decoded.byte_size, frame_bytes,
                                 decoded.frequency);
        if (!ok) {
            alDeleteBuffers(1, &entry->buffer);
        }
    }
    // OpenAL has its own copy by now. This frees the samples and clears only that pointer, so the
    // sizes and formats in decoded can still be read below.
    audio_decoded_free(&decoded);
    if (!ok) {
        report_file_failure(path, SDL_GetError());
        SDL_free(copy);
        SDL_free(entry);
        return NULL;
    }
    entry->path = copy;
    // The cast loses nothing: the upload refuses sizes above SDL_MAX_SINT32.
    entry->byte_size = (Uint32)decoded.byte_size;
    entry->bits_per_sample = decoded.bits_per_sample;
    entry->channels = decoded.channels;
    entry->frequency = decoded.frequency;
    // Linked in only once everything has succeeded, so a lookup never meets a half-made entry.
    entry->next = audio_buffer_cache;
    audio_buffer_cache = entry;
    return entry;
}

// Paths are compared byte by byte, so two spellings of one file get two entries. A hit returns the
// cached samples without looking at the file on disk.
static audio_buffer_cache_entry *get_buffer(const char *path)
{
    if (!path) {
        return NULL;
    }
    for (audio_buffer_cache_entry *e = audio_buffer_cache; e; e = e->next) {
        if (SDL_strcmp(e->path, path) == 0) {
            return e->buffer ? e : NULL;
        }
    }
    return cachenew_buffer(path);
}

// Applies a changed requested playtime. Returns 1 when it asked a sound
// that does not loop to go to its end: the implementation restarts or
// ignores such offsets, so the source counts as played out instead.
static int seek_source(audio_source *s)
{
    // audio_update_source leaves both fields equal, so a difference means that the caller asked
    // for a new position.
    if (s->requested_playtime == s->current_playtime) {
        return 0;
    }
    if (s->kind == AUDIO_SOURCE_STREAM) {
        // A stream has no length to seek in.
        s->requested_playtime = s->current_playtime;
        return 0;
    }
    float t = s->requested_playtime;
    int at_end = 0;
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(t >= 0.0f)) {
        t = 0.0f;
    } else if (t >= s->length) {
        // With a length of 2.0, a request for 3.0 restarts a looping sound at 0.0; any other sound
        // is set to 2.0 and reported as ended.
        at_end = !s->looping;
        t = s->looping ? 0.0f : s->length;
    }
    s->requested_playtime = t;
    s->current_playtime = t;
    if (!at_end) {
        alSourcef(s->source, AL_SEC_OFFSET, t);
    }
    return at_end;
}

// Positions lie in a plane: y goes to OpenAL's third axis and the second stays 0. OpenAL places
// only mono buffers in space, so the position has no such effect on stereo ones.
static void apply_values(const audio_source *s)
{
    alSource3f(s->source, AL_POSITION, s->x, 0.0f, s->y);
    alSourcef(s->source, AL_GAIN, s->gain);
    alSourcef(s->source, AL_PITCH, s->pitch);
}

// Checks the union member that belongs to the kind. The channel test comes before the division
// below, which would otherwise divide by zero for 0 channels.
static int valid_procedural_request(const audio_source *r)
{
    if (!audio_float32 || (r->kind == AUDIO_SOURCE_SAMPLES ? !r->data.samples : !r->data.callback) ||
        (r->channels != 1 && r->channels != 2) || r->frequency == 0 || r->frequency > (Uint32)SDL_MAX_SINT32) {
        return 0;
    }
    // Counts whole frames at 4 bytes a value: 5 stereo values make 2 frames, or 16 bytes, and a
    // single stereo value makes none and is rejected. A stream's blocks can't be measured here, as
    // their size is known only when the callback returns.
    if (r->kind == AUDIO_SOURCE_SAMPLES) {
        const Uint64 frames = r->link.samples.count / r->channels;
        return frames > 0 && frames * r->channels * 4 <= audio_decoded_size_limit();
    }
    return 1;
}

// Returns a source owned by audio_playlist, or NULL after releasing whatever was made for it. The
// request is only read, so the caller may reuse it. A source can come back already finished, when
// a stream gives no first block or the start position lies past the end.
audio_source *audio_play_source(const audio_source *request)
{
    trace_scope scope("audio_play_source");
    static int no_source_log;
    if (!request) {
        return NULL;
    }
    audio_buffer_cache_entry *entry = NULL;
    switch (request->kind) {
    case AUDIO_SOURCE_STREAM:
    case AUDIO_SOURCE_SAMPLES:
        trace.message(request->kind == AUDIO_SOURCE_STREAM ? "dynamic procedural audio" : "static procedural audio");
        if (!valid_procedural_request(request)) {
            trace.message("bogus params supplied");
            return NULL;
        }
        break;
    case AUDIO_SOURCE_FILE:
        // Told when it failed; while the file is as it was, nothing new to
        // try or to say.
        if (audio_failed_file_stands(request->data.path, audio_decoded_size_limit())) {
            return NULL;
        }
        trace.message("audio from a file");
        entry = get_buffer(request->data.path);
        if (!entry) {
            trace.message("get_buffer failed!");
            return NULL;
        }
        break;
    default:
        trace.message("unknown audio source input type?!");
        return NULL;
    }

    audio_source *s = (audio_source *)SDL_malloc(sizeof(audio_source));
    if (!s) {
        trace.message("Out of memory!");
        return NULL;
    }
    *s = *request;
    // A stream's data kept inside the request moves with the copy.
    if (s->kind == AUDIO_SOURCE_STREAM && request->link.userdata == (const void *)request->user_storage) {
        // Without this the callback would work on the caller's request, which may no longer exist
        // by then.
        s->link.userdata = s->user_storage;
    }
    // The copy brought over whatever the request held in these fields, so they are set afresh.
    s->finished = 0;
    s->newer = NULL;
    s->older = NULL;
    s->source = gen_source();
    if (!s->source) {
        log_limited(&no_source_log, "Audio", LOG_LEVEL_WARN,
                    "No OpenAL source is left: the newest sound was not started");
        trace.message("Failed to generate AL source!");
        SDL_free(s);
        return NULL;
    }

    if (s->kind == AUDIO_SOURCE_STREAM) {
        if (!gen_buffers(2, s->stream_buffers)) {
            trace.message("Failed to generate AL buffer!");
            alDeleteSources(1, &s->source);
            SDL_free(s);
            return NULL;
        }
        s->draining = 0;
        s->length = 0.0f;
        // Both buffers are filled before playback. If the first fails nothing can play; if only
        // the second fails the first still plays out, and draining stops further requests to the
        // callback.
        if (!fill_procedural_buffer(s, s->stream_buffers[0])) {
            trace.message("Failed to fill first procedural buffer!");
            // Being paused as well keeps audio_update_source from calling the callback again or
            // starting the empty source.
            s->paused = 1;
            s->finished = 1;
        } else if (!fill_procedural_buffer(s, s->stream_buffers[1])) {
            trace.message("Failed to fill second procedural buffer!");
            s->draining = 1;
        }
    } else if (s->kind == AUDIO_SOURCE_SAMPLES) {
        // Drops a trailing partial frame, so 5 stereo values become 4 and the length below counts
        // whole frames.
        s->link.samples.count -= s->link.samples.count % s->channels;
        // Zeroed so that the failure path can tell a missing buffer from a refused upload and
        // delete only one that exists.
        s->link.samples.buffer = 0;
        if (!gen_buffers(1, &s->link.samples.buffer) ||
            !audio_upload_buffer(s->link.samples.buffer, float_format(s->channels), s->data.samples,
                                 (Uint64)s->link.samples.count * 4, s->channels * 4, s->frequency)) {
            trace.message(s->link.samples.buffer ? "Failed to upload procedural samples!"
                                                 : "Failed to generate AL buffer!");
            log_warn("Audio", "Couldn't play procedural samples: %s", SDL_GetError());
            if (s->link.samples.buffer) {
                alDeleteBuffers(1, &s->link.samples.buffer);
            }
            alDeleteSources(1, &s->source);
            SDL_free(s);
            return NULL;
        }
        // 88200 stereo values at 44100 Hz are 44100 frames, or 1.0 second.
        s->length = (float)(s->link.samples.count / s->channels) / (float)s->frequency;
        alSourcei(s->source, AL_BUFFER, (ALint)s->link.samples.buffer);
        alSourcei(s->source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    } else {
        // Points at the cache entry's own string, since the request's path may not outlive this
        // call.
        s->data.path = entry->path;
        // Balanced by the decrement in audio_stop_source.
        entry->use_count += 1;
        s->link.entry = entry;
        alSourcei(s->source, AL_BUFFER, (ALint)entry->buffer);
        alSourcei(s->source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
        s->channels = entry->channels;
        s->frequency = entry->frequency;
        // Bytes are divided by the frame size first: 176400 bytes of 16-bit stereo are 44100
        // frames, which at 44100 Hz last 1.0 second.
        s->length = (float)(entry->byte_size / (entry->channels * (entry->bits_per_sample / 8))) /
                    (float)entry->frequency;
    }

    // Set before playback starts, so the first samples already have the right gain, pitch and
    // position. The seek follows the branches above because it needs the length.
    apply_values(s);
    if (seek_source(s)) {
        trace.message("Marking source as finished.");
        s->finished = 1;
    }
    if (!s->paused && !s->finished) {
        alSourcePlay(s->source);
    }
    s->serial = audio_next_serial++;
    audio_push_newest(&audio_playlist, s);
    return s;
}

// Pushes the caller's fields to OpenAL, moves the source between playing, paused and finished,
// then reads the play position back. Streams are refilled here alone, so long gaps between calls
// let their queue run dry.
void audio_update_source(audio_source *s)
{
    trace_scope scope("audio_update_source");
    if (!s) {
        return;
    }
    // Left alone for streams: OpenAL reports no processed buffers on a looping source, so the
    // refill below would never happen.
    if (s->kind != AUDIO_SOURCE_STREAM) {
        alSourcei(s->source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
    }
    // Stopping makes the state read below AL_STOPPED, and both branches then mark the source
    // finished.
    if (seek_source(s)) {
        alSourceStop(s->source);
    }
    apply_values(s);
    ALint state = AL_STOPPED;
    alGetSourcei(s->source, AL_SOURCE_STATE, &state);
    if (s->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(s->source);
        } else if (state == AL_STOPPED) {
            trace.message("Marking source as finished.");
            s->finished = 1;
        }
    } else {
        // A draining stream gets nothing more. Its queued buffers play out, OpenAL stops the
        // source, and the state test further down marks it finished.
        if (s->kind == AUDIO_SOURCE_STREAM && !s->draining) {
            ALint processed = 0;
            alGetSourcei(s->source, AL_BUFFERS_PROCESSED, &processed);
            for (ALint i = 0; i < processed; i++) {
                ALuint buffer = 0;
                alGetError();
                // Takes back the oldest played buffer, which is then refilled and queued again
                // under the same name.
                alSourceUnqueueBuffers(s->source, 1, &buffer);
                if (alGetError() != AL_NO_ERROR || buffer == 0) {
                    break;
                }
                if (!fill_procedural_buffer(s, buffer)) {
                    trace.message("Procedural buffer says stop. Marking source as draining so we don't queue more.");
                    s->draining = 1;
                } else if (state == AL_STOPPED) {
                    trace.message("Streaming source appears to have suffered buffer queue starvation.");
                    // The queue ran empty before this call, so OpenAL stopped the source although
                    // the stream goes on. Treating it as paused makes the test below restart it
                    // instead of finishing it.
                    state = AL_PAUSED;
                }
            }
        }
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(s->source);
        } else if (state == AL_STOPPED) {
            trace.message("Marking source as finished.");
            s->finished = 1;
        }
    }
    ALfloat offset = 0.0f;
    alGetSourcef(s->source, AL_SEC_OFFSET, &offset);
    // Keeping both equal is what lets seek_source detect the next request. For a stream the offset
    // counts from the start of the current queue, not of the whole stream.
    s->current_playtime = offset;
    s->requested_playtime = offset;
}

// Asks the callback for one block, uploads it and queues it. Returns 0 when the stream should get
// no more, be it for NULL, a refused block or a queueing error. An empty block also ends the
// stream, since audio_upload_buffer refuses size 0.
int fill_procedural_buffer(audio_source *s, ALuint buffer)
{
    trace_scope scope("fill_procedural_buffer");
    if (!audio_float32) {
        trace.message("uhoh, no float32 support!");
        return 0;
    }
    if (s->kind != AUDIO_SOURCE_STREAM) {
        trace.message("uhoh, not a procedural source!");
        return 0;
    }
    Uint32 count = 0;
    float *samples = s->data.callback(s->link.userdata, &count);
    if (!samples) {
        trace.message("Procedural callback returned NULL, we're done.");
        return 0;
    }
    const int ok = audio_upload_buffer(buffer, float_format(s->channels), samples, (Uint64)count * 4, s->channels * 4,
                                       s->frequency);
    // The block belongs to the engine once returned, and is freed whether or not the upload
    // worked.
    SDL_free(samples);
    if (!ok) {
        trace.message("Procedural callback gave samples OpenAL refused, we're done.");
        return 0;
    }
    alGetError();
    alSourceQueueBuffers(s->source, 1, &buffer);
    return alGetError() == AL_NO_ERROR;
}

// The head moves only if s is the head, so a source outside the playlist leaves it untouched. As
// the links are cleared, unlinking twice changes nothing.
void audio_unlink_source(audio_source *s)
{
    if (s->newer) {
        s->newer->older = s->older;
    } else if (audio_playlist == s) {
        audio_playlist = s->older;
    }
    if (s->older) {
        s->older->newer = s->newer;
    }
    s->newer = NULL;
    s->older = NULL;
}

// Overwrites both links, so s must not be on a list at the time. The head is passed in, which lets
// lists other than audio_playlist use it.
void audio_push_newest(audio_source **head, audio_source *s)
{
    s->newer = NULL;
    s->older = *head;
    if (*head) {
        (*head)->newer = s;
    }
    *head = s;
}

// Walks from the newest source. Holding a serial instead of a pointer lets a caller learn that a
// source has been freed: the result is then NULL.
audio_source *audio_find_source(Uint64 serial)
{
    for (audio_source *s = audio_playlist; s; s = s->older) {
        if (s->serial == serial) {
            return s;
        }
    }
    return NULL;
}

// Frees s, so the pointer is dead afterwards. A source already taken out by audio_unlink_source
// may be passed too.
void audio_stop_source(audio_source *s)
{
    trace_scope scope("audio_stop_source");
    if (!s) {
        return;
    }
    audio_unlink_source(s);
    alSourceStop(s->source);
    // Detaches the buffer, or empties a stream's queue. OpenAL refuses to delete buffers still in
    // use by a source, so this precedes the deletions below.
    alSourcei(s->source, AL_BUFFER, 0);
    alDeleteSources(1, &s->source);
    if (s->kind == AUDIO_SOURCE_STREAM) {
        alDeleteBuffers(2, s->stream_buffers);
    } else if (s->kind == AUDIO_SOURCE_SAMPLES) {
        alDeleteBuffers(1, &s->link.samples.buffer);
    } else if (s->link.entry) {
        // The buffer stays in the cache for the next play of the same path.
        s->link.entry->use_count -= 1;
    }
    SDL_free(s);
}
