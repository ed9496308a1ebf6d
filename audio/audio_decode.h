// Decoding a whole sound file of the PhysicsFS search path into samples
// OpenAL takes: WAV through SDL's loader, then Ogg Vorbis (stb_vorbis), then
// MP3 (libmpg123, to 32-bit floats).
#pragma once
#include <AL/al.h>
#include <SDL.h>

enum {
    AUDIO_DECODED_WAV = 0,
    AUDIO_DECODED_OGG = 1,
    AUDIO_DECODED_MP3 = 2,
};

typedef struct audio_decoded {
    Uint32 decoder;   // AUDIO_DECODED_*
    void *samples;    // release with audio_decoded_free
    Uint64 byte_size; // whole frames only
    Uint32 bits_per_sample;
    Uint32 channels;
    Uint32 frequency;
    ALenum format;
    // On failure: the reason lies outside the file (no memory), so the
    // same file may play later as it is.
    Uint32 retry;
    // On failure: the file was read and no decoder took it (a missing,
    // empty or unreadable file is not).
    Uint32 undecodable;
} audio_decoded;

// The float formats, or 0 for each when OpenAL lacks float samples (WAV in
// float and MP3 are then refused).
typedef struct audio_float_formats {
    ALenum mono;
    ALenum stereo;
} audio_float_formats;

// 1 on success; 0 with a reason for the player in SDL's error otherwise.
// Sizes above limit bytes (file or decoded) are refused before they are
// allocated.
int audio_decode_file(const char *path, const audio_float_formats *floats, Uint64 limit, audio_decoded *out);
void audio_decoded_free(audio_decoded *decoded);
