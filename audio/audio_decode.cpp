/*
 * Decodes a sound file into samples in memory, trying WAV, then Ogg Vorbis, then MP3. A decoder
 * returns 1 when done, 0 for a final refusal with the reason in SDL's error, and -1 to pass the
 * file on. Two static flags note what sort of failure it was; audio_decode_file clears them first
 * and copies them out last, so calls must not overlap. The samples belong to the caller, who gives
 * them back through audio_decoded_free.
 */
#include "audio/audio_decode.h"

#include <mpg123.h>
#include <physfs.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
#include <stdlib.h>

#include "audio/audio_physfs_rwops.h"
#include "host/file_utils.h"

static const char *const corrupted_text = "Unsupported or corrupted audio file.";

// SDL_SetError returns -1; here failures return 0.
static int refuse_size(Uint64 size, Uint64 limit, const char *what)
{
    // The text in what opens the sentence, as in "the file takes 600 bytes, above the ... limit of
    // 500 bytes".
    SDL_SetError("%s %llu bytes, above the audio.max_decoded_bytes limit of %llu bytes", what,
                 (unsigned long long)size, (unsigned long long)limit);
    return 0;
}

static int refuse(const char *reason)
{
    // Passed as an argument, so a percent sign in the reason is printed as it stands.
    SDL_SetError("%s", reason);
    return 0;
}

// A failure that says nothing of the file (audio_decoded.retry).
static int failed_for_now;

static int refuse_for_now(const char *reason)
{
    failed_for_now = 1;
    return refuse(reason);
}

// The decoders read the file's bytes and took none of them
// (audio_decoded.undecodable).
static int refused_as_undecodable;

static int refuse_undecodable(const char *reason)
{
    refused_as_undecodable = 1;
    return refuse(reason);
}

// Hands the samples over to out. The size is worked out from whole frames, which drops a partial
// last one: 1000 frames of 16-bit stereo give 4000 bytes.
static int set_decoded(audio_decoded *out, Uint32 decoder, void *samples, Uint64 frames, Uint32 channels,
                       Uint32 bits, Uint32 frequency, ALenum format)
{
    out->decoder = decoder;
    out->samples = samples;
    out->byte_size = frames * channels * (bits / 8);
    out->bits_per_sample = bits;
    out->channels = channels;
    out->frequency = frequency;
    out->format = format;
    return 1;
}

// -1: not a WAV OpenAL can take (the next decoder may); 0: refused; 1: done.
static int decode_wav(const char *path, const audio_float_formats *floats, Uint64 limit, audio_decoded *out)
{
    // A file that can't be opened here is left to decode_file, whose own read then reports the
    // failure.
    SDL_RWops *rw = physfs_rwops_open_read(path);
    if (!rw) {
        return -1;
    }
    SDL_AudioSpec spec;
    Uint8 *buf = NULL;
    Uint32 len = 0;
    // The 1 has SDL close rw, on failure as well.
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len)) {
        return -1;
    }
    ALenum format = 0;
    Uint32 bits = 0;
    if (spec.format == AUDIO_U8 && (spec.channels == 1 || spec.channels == 2)) {
        format = spec.channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
        bits = 8;
    } else if (spec.format == AUDIO_S16LSB && (spec.channels == 1 || spec.channels == 2)) {
        format = spec.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        bits = 16;
    } else if (spec.format == AUDIO_F32LSB && floats->mono && (spec.channels == 1 || spec.channels == 2)) {
        format = spec.channels == 1 ? floats->mono : floats->stereo;
        bits = 32;
    }
    // 10 bytes of 16-bit stereo make 10 / 4 = 2 frames. The test of bits avoids dividing by zero
    // for a sample type that was not matched above.
    const Uint64 frames = bits ? (Uint64)len / (spec.channels * (bits / 8)) : 0;
    if (!format || frames == 0 || spec.freq <= 0) {
        SDL_FreeWAV(buf);
        return -1;
    }
    if (len > limit) {
        SDL_FreeWAV(buf);
        // A final refusal instead of -1, since the file was recognised and only its size is wrong.
        return refuse_size(len, limit, "its samples take");
    }
    return set_decoded(out, AUDIO_DECODED_WAV, buf, frames, spec.channels, bits, (Uint32)spec.freq, format);
}

// A stream cut short ends without a complete last page flagged as the end
// of the stream; the decoder would play whatever part is there.
static int ogg_pages_complete(const Uint8 *data, size_t len)
{
    size_t pos = 0;
    int last_was_end = 0;
    while (pos < len) {
        // The fixed part of a page header is 27 bytes. Comparing with len - pos, which can't go
        // below zero here, avoids sums that could wrap.
        if (len - pos < 27 || SDL_memcmp(data + pos, "OggS", 4) != 0) {
            return 0;
        }
        const Uint8 segments = data[pos + 26];
        if (len - pos - 27 < segments) {
            return 0;
        }
        size_t body = 0;
        for (Uint8 i = 0; i < segments; i++) {
            // Each table byte is the length of one segment. Segments of 255 and 10 bytes make a
            // body of 265 and a page of 27 + 2 + 265 = 294 bytes.
            body += data[pos + 27 + i];
        }
        const size_t page = 27 + (size_t)segments + body;
        if (len - pos < page) {
            return 0;
        }
        // Bit 0x04 marks the end of a stream. It is overwritten for each page, so only the last
        // page decides the result.
        last_was_end = (data[pos + 5] & 0x04) != 0;
        pos += page;
    }
    return last_was_end;
}

static int decode_ogg(const Uint8 *data, size_t len, Uint64 limit, audio_decoded *out)
{
    // stb_vorbis takes an int length, so longer data is passed on before the cast.
    if (len > (size_t)SDL_MAX_SINT32 || !ogg_pages_complete(data, len)) {
        return -1;
    }
    int error = 0;
    stb_vorbis *v = stb_vorbis_open_memory(data, (int)len, &error, NULL);
    if (!v) {
        return -1;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const Uint64 claimed = stb_vorbis_stream_length_in_samples(v);
    if ((info.channels != 1 && info.channels != 2) || info.sample_rate == 0 || claimed == 0) {
        stb_vorbis_close(v);
        return -1;
    }
    // The claimed length counts frames, at 2 bytes a value: 44100 stereo frames need 176400 bytes.
    // It is checked before the memory is taken.
    const Uint64 size = claimed * (Uint64)info.channels * 2;
    if (size > limit) {
        stb_vorbis_close(v);
        return refuse_size(size, limit, "its samples would take");
    }
    short *samples = (short *)SDL_malloc((size_t)size);
    if (!samples) {
        stb_vorbis_close(v);
        return refuse_for_now("Out of memory!");
    }
    Uint64 frames = 0;
    while (frames < claimed) {
        // The room is counted in single values but the decoder returns frames, hence the factor
        // for the channels. Capping each request to the room left keeps writes inside the buffer,
        // which was sized by the claimed length.
        const Uint64 room = (claimed - frames) * info.channels;
        const int chunk = room > 65536 ? 65536 : (int)room;
        const int got = stb_vorbis_get_samples_short_interleaved(v, info.channels, samples + frames * info.channels,
                                                                 chunk);
        if (got <= 0) {
            break;
        }
        frames += (Uint64)got;
    }
    stb_vorbis_close(v);
    if (frames == 0) {
        SDL_free(samples);
        return -1;
    }
    const ALenum format = info.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    // Passes the frames really decoded, which may be fewer than claimed.
    return set_decoded(out, AUDIO_DECODED_OGG, samples, frames, (Uint32)info.channels, 16, info.sample_rate, format);
}

// Growing output of the MP3 decoder, with used never above capacity; decode_mp3 frees the bytes on
// failure.
typedef struct mp3_output {
    Uint8 *bytes;
    size_t used, capacity;
} mp3_output;

// Room for at least one more decoded chunk, within the limit.
static int mp3_make_room(mp3_output *o, Uint64 limit)
{
    const size_t want = 64 * 1024;
    if (o->capacity - o->used >= want) {
        return 1;
    }
    // At the limit the remaining space may still be used up, however small; only a full buffer is
    // refused.
    if (o->capacity >= limit) {
        if (o->capacity > o->used) {
            return 1;
        }
        return refuse_size((Uint64)o->capacity, limit, "its samples would take more than");
    }
    // Doubles from 1 MiB up to the limit: with a limit of 3 MiB the sizes are 1, 2 and 3 MiB.
    Uint64 next = o->capacity ? (Uint64)o->capacity * 2 : 1024 * 1024;
    if (next > limit) {
        next = limit;
    }
    // When this fails the old block stays in o->bytes, where decode_mp3 finds and frees it.
    Uint8 *grown = (Uint8 *)SDL_realloc(o->bytes, (size_t)next);
    if (!grown) {
        return refuse_for_now("Out of memory!");
    }
    o->bytes = grown;
    o->capacity = (size_t)next;
    return 1;
}

// Reads until libmpg123 asks for input, feeds up to 65536 bytes, and reads again. Rate and
// channels are written when the first format is announced; a stream that never announces one is
// refused.
static int decode_mp3_with(mpg123_handle *mh, const Uint8 *data, size_t len, Uint64 limit, mp3_output *o,
                           long *rate, int *channels)
{
    size_t fed = 0;
    int have_format = 0;
    for (;;) {
        if (!mp3_make_room(o, limit)) {
            return 0;
        }
        size_t done = 0;
        const int r = mpg123_read(mh, o->bytes + o->used, o->capacity - o->used, &done);
        // Counted before the result is looked at, because samples can arrive together with a
        // request for more input.
        o->used += done;
        if (r == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int new_channels = 0, encoding = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &encoding);
            // One OpenAL buffer has a single rate and channel count, so a stream that switches
            // can't be stored.
            if (have_format && (new_rate != *rate || new_channels != *channels)) {
                return refuse_undecodable(
                    "Unsupported or corrupted audio file (the MP3 stream changes its format midway).");
            }
            have_format = 1;
            *rate = new_rate;
            *channels = new_channels;
            // The Info tag gives the true length: refuse before growing towards it.
            long delay = -1;
            double unused = 0;
            const off_t length = mpg123_length(mh);
            if (mpg123_getstate(mh, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0 && length > 0 &&
                (Uint64)length * (Uint64)new_channels * 4 > limit) {
                return refuse_size((Uint64)length * (Uint64)new_channels * 4, limit, "its samples would take");
            }
        } else if (r == MPG123_NEED_MORE) {
            // With all input handed over, a wish for more is the normal end of the data.
            if (fed == len) {
                return have_format ? 1 : refuse_undecodable(corrupted_text);
            }
            const size_t chunk = len - fed > 65536 ? 65536 : len - fed;
            if (mpg123_feed(mh, data + fed, chunk) != MPG123_OK) {
                return refuse_undecodable(corrupted_text);
            }
            fed += chunk;
        } else if (r == MPG123_DONE) {
            return have_format ? 1 : refuse_undecodable(corrupted_text);
        } else if (r != MPG123_OK) {
            return refuse_undecodable(corrupted_text);
        }
    }
}

// Produces float samples only, so without a float format in OpenAL it passes with -1.
static int decode_mp3(const Uint8 *data, size_t len, const audio_float_formats *floats, Uint64 limit,
                      audio_decoded *out)
{
    if (!floats->mono) {
        return -1;
    }
    int error = 0;
    mpg123_handle *mh = mpg123_new(NULL, &error);
    if (!mh) {
        failed_for_now = 1;
        SDL_SetError("libmpg123 can't start: %s", mpg123_plain_strerror(error));
        return 0;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted formats, then allows 32-bit float alone at each rate. The sizes here
    // rely on that, counting 4 bytes a value.
    mpg123_format_none(mh);
    const long *rates = NULL;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++) {
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    mp3_output o = {NULL, 0, 0};
    long rate = 0;
    int channels = 0;
    int ok = mpg123_open_feed(mh) == MPG123_OK && decode_mp3_with(mh, data, len, limit, &o, &rate, &channels);
    // Channels stay 0 if no format was announced. For stereo, 80000 bytes are 80000 / 8 = 10000
    // frames.
    const Uint64 frames = channels > 0 ? o.used / ((size_t)channels * 4) : 0;
    if (ok) {
        // With an Info tag the stream says how long it is; fewer frames
        // means the file was cut short.
        long delay = -1;
        double unused = 0;
        const off_t length = mpg123_length(mh);
        const int tagged = mpg123_getstate(mh, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0;
        if (frames == 0 || (channels != 1 && channels != 2) || rate <= 0 || (tagged && length > 0 &&
                                                                             frames < (Uint64)length)) {
            ok = refuse_undecodable(corrupted_text);
        }
    }
    mpg123_delete(mh);
    if (!ok) {
        SDL_free(o.bytes);
        return 0;
    }
    const ALenum format = channels == 1 ? floats->mono : floats->stereo;
    return set_decoded(out, AUDIO_DECODED_MP3, o.bytes, frames, (Uint32)channels, 32, (Uint32)rate, format);
}

// Checks that need no decoding come first, so the message can name the plain cause, such as a
// missing or empty file.
static int decode_file(const char *path, const audio_float_formats *floats, Uint64 limit, audio_decoded *out)
{
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st)) {
        if (PHYSFS_getLastErrorCode() == PHYSFS_ERR_BAD_FILENAME) {
            return refuse("the virtual file system refuses its path (\"..\" and \".\" parts, backslashes)");
        }
        return refuse("not found");
    }
    if (st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        return refuse("it is a directory");
    }
    if (st.filesize == 0) {
        return refuse("the file is empty");
    }
    // PhysicsFS gives a negative size when it doesn't know it; such a file goes on to the
    // decoders.
    if (st.filesize > 0 && (Uint64)st.filesize > limit) {
        return refuse_size((Uint64)st.filesize, limit, "the file takes");
    }
    const int wav = decode_wav(path, floats, limit, out);
    if (wav >= 0) {
        return wav;
    }
    size_t len = 0;
    Uint8 *data = (Uint8 *)loadfile(path, &len);
    if (!data) {
        return refuse("the file can't be read");
    }
    int result = decode_ogg(data, len, limit, out);
    if (result < 0) {
        // Drops what the earlier attempts left in SDL's error, so it can't be reported as the MP3
        // decoder's reason.
        SDL_ClearError();
        result = decode_mp3(data, len, floats, limit, out);
    }
    // Freed only after both attempts, as the decoders read straight from this memory.
    SDL_free(data);
    if (result < 0) {
        return refuse_undecodable(corrupted_text);
    }
    return result;
}

int audio_decode_file(const char *path, const audio_float_formats *floats, Uint64 limit, audio_decoded *out)
{
    // Zeroing leaves samples NULL on failure, so audio_decoded_free has nothing to do then.
    SDL_zerop(out);
    failed_for_now = 0;
    refused_as_undecodable = 0;
    const int ok = decode_file(path, floats, limit, out);
    out->retry = !ok && failed_for_now;
    out->undecodable = !ok && refused_as_undecodable;
    return ok;
}

void audio_decoded_free(audio_decoded *decoded)
{
    if (!decoded || !decoded->samples) {
        return;
    }
    // The memory must go back the way it came: WAV data from SDL's loader, the rest from
    // SDL_malloc or SDL_realloc.
    if (decoded->decoder == AUDIO_DECODED_WAV) {
        SDL_FreeWAV((Uint8 *)decoded->samples);
    } else {
        SDL_free(decoded->samples);
    }
    // Makes a second call on the same struct return early.
    decoded->samples = NULL;
}
