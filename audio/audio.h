// Sound sources over OpenAL: one device and context, the live sources, and
// the cache of decoded sound files shared by every source of the same path.
// Everything but init and quit runs on the simulation thread.
#pragma once
#include <AL/al.h>
#include <SDL.h>

enum {
    AUDIO_SOURCE_FILE = 0,
    AUDIO_SOURCE_SAMPLES = 1,
    AUDIO_SOURCE_STREAM = 2,
};

// Returns interleaved float samples from SDL_malloc (the engine frees them)
// and writes their count, or returns NULL when the stream has ended.
typedef float *(*audio_stream_callback)(void *userdata, Uint32 *count);

typedef struct audio_buffer_cache_entry {
    char *path;
    ALuint buffer;
    Sint32 use_count;
    Uint32 byte_size;
    Uint32 bits_per_sample;
    Uint32 channels;
    Uint32 frequency;
    struct audio_buffer_cache_entry *next;
} audio_buffer_cache_entry;

// The request a caller fills, and the live source audio_play_source makes
// of a copy of it.
typedef struct audio_source {
    Uint32 kind;
    union {
        const char *path;             // file: in a live source, the cache entry's copy
        const float *samples;         // samples: interleaved, owned by the caller
        audio_stream_callback callback;
    } data;
    union {
        audio_buffer_cache_entry *entry;
        struct {
            Uint32 count;             // samples of all channels together
            ALuint buffer;
        } samples;
        void *userdata;               // stream: handed to the callback
    } link;
    alignas(8) Uint8 user_storage[8]; // stream: room for the callback's data
    Uint32 draining;
    ALuint stream_buffers[2];
    Uint32 channels;
    Uint32 frequency;
    float length;
    float x, y, z;
    float gain;
    float pitch;
    float requested_playtime;
    float current_playtime;
    Uint32 looping;
    Uint32 paused;
    Uint32 finished;
    ALuint source;
    struct audio_source *newer;
    struct audio_source *older;
    // Never reused within a run: what a handle given to Ruby names.
    Uint64 serial;
} audio_source;

// The newest live source; the list runs through the older links.
extern audio_source *audio_playlist;
// The newest cache entry.
extern audio_buffer_cache_entry *audio_buffer_cache;
// Decoded sound data above this many bytes is refused (cvar
// audio.max_decoded_bytes).
extern Uint32 audio_max_decoded_bytes;

int audio_init(void);
void audio_quit(void);
audio_source *audio_play_source(const audio_source *request);
void audio_update_source(audio_source *source);
void audio_stop_source(audio_source *source);
int fill_procedural_buffer(audio_source *source, ALuint buffer);

// Takes a live source out of audio_playlist without stopping it, and puts a
// source at the newest end of a list.
void audio_unlink_source(audio_source *source);
void audio_push_newest(audio_source **head, audio_source *source);
// The live source of that serial, or NULL.
audio_source *audio_find_source(Uint64 serial);

// Uploads samples into an OpenAL buffer; 0 (reason in SDL's error) when
// OpenAL refuses them. The size is trimmed to whole frames first.
int audio_upload_buffer(ALuint buffer, ALenum format, const void *data, Uint64 size, Uint32 frame_bytes,
                        Uint32 frequency);
// The byte limit of audio.max_decoded_bytes, never above what OpenAL takes
// in one buffer.
Uint64 audio_decoded_size_limit(void);
// Where the game gave a sound file's path ("app/main.rb:5:in tick"), asked
// when the file cannot be played so that the warning names that line: a
// new String freed with SDL_free, or NULL. The caller of audio_play_source
// sets it (NULL: the warning names no line).
typedef char *(*audio_file_origin_fn)(const char *path);
void audio_set_file_origin(audio_file_origin_fn origin);
