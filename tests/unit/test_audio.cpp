// Sound sources over openal-soft's null backend (which mixes in real time)
// with sound files read through a real PhysicsFS mount.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "log_test_support.h"
#include "test_support.h"

namespace {

using testsupport::PhysfsDir;

// A PCM WAV file: frames of interleaved samples, each `bits` wide.
std::string wav_bytes(int channels, int bits, int rate, int frames, int format_tag = 1)
{
    // The tone is a 440 Hz sine at half amplitude, with the same value in each channel.
    std::string data;
    for (int i = 0; i < frames; i++) {
        const double v = 0.5 * sin(2 * M_PI * 440.0 * i / rate);
        for (int c = 0; c < channels; c++) {
            if (format_tag == 3) {
                // Float samples take four bytes whatever `bits` says, so callers pass 32 with tag
                // 3 to keep the header true.
                const float f = (float)v;
                data.append((const char *)&f, 4);
            } else if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128: the peak of 0.5 gives 128 +
                // 63 = 191.
                data.push_back((char)(Uint8)(128 + (int)(v * 127)));
            } else {
                // Scales to the peak of the width, so 0.5 at 16 bits gives 16383. Only the low
                // bytes are appended, which relies on a little-endian host: 24 bits takes the
                // first three of the four.
                const Sint32 s = (Sint32)(v * ((1 << (bits - 1)) - 1));
                data.append((const char *)&s, (size_t)bits / 8);
            }
        }
    }
    // Header fields are little-endian in WAV, and copying the memory of the value gives that order
    // on a little-endian host.
    auto u32 = [](Uint32 v) { return std::string((const char *)&v, 4); };
    auto u16 = [](Uint16 v) { return std::string((const char *)&v, 2); };
    // Bytes in one frame over all channels: 16-bit stereo gives 2 * 16 / 8 = 4.
    const int block = channels * bits / 8;
    std::string fmt = u16((Uint16)format_tag) + u16((Uint16)channels) + u32((Uint32)rate) + u32((Uint32)(rate * block)) +
                      u16((Uint16)block) + u16((Uint16)bits);
    std::string body = "WAVE" + std::string("fmt ") + u32(16) + fmt + "data" + u32((Uint32)data.size()) + data;
    // The RIFF size leaves out its own eight bytes. The body is 36 bytes plus the samples, so a
    // whole file is 44 bytes plus the samples; the size limit test counts on that.
    return "RIFF" + u32((Uint32)body.size()) + body;
}

// A quiet wave that stays within 0.25 of zero, computed from the index alone so that repeated runs
// use the same samples.
float sample_value(int i)
{
    return 0.25f * (float)sin(i * 0.05);
}

// Opens the log and the audio system around each test. The playlist, the buffer cache and the
// decoded size limit are globals, so TearDown checks that the two lists are gone and puts the
// limit back.
class Audio : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_init();
        ASSERT_EQ(audio_init(), 1) << SDL_GetError();
        // Throws away what start-up logged, so that a test counts only its own lines.
        testsupport::take_log_entries();
    }
    void TearDown() override
    {
        audio_quit();
        EXPECT_EQ(audio_playlist, nullptr);
        EXPECT_EQ(audio_buffer_cache, nullptr);
        // Reset here as well as in the test that changes it, because a failed ASSERT leaves that
        // test before its own reset.
        audio_max_decoded_bytes = 512u * 1024u * 1024u;
        log_quit();
    }

    // Zeroing leaves the request unpaused, not looping and starting at 0. Gain and pitch need 1
    // because zero is not their neutral value. The path is borrowed, so the caller's string must
    // live until the request is played.
    audio_source file_request(const char *path)
    {
        audio_source r;
        SDL_zero(r);
        r.kind = AUDIO_SOURCE_FILE;
        r.data.path = path;
        r.gain = 1.0f;
        r.pitch = 1.0f;
        return r;
    }

    // The count is in floats, not frames: 101 floats in stereo are 50 frames and a half. The
    // request points into the vector, which must stay alive and unresized until the request is
    // played.
    audio_source samples_request(const std::vector<float> &samples, Uint32 channels, Uint32 rate)
    {
        audio_source r;
        SDL_zero(r);
        r.kind = AUDIO_SOURCE_SAMPLES;
        r.data.samples = samples.data();
        r.link.samples.count = (Uint32)samples.size();
        r.channels = channels;
        r.frequency = rate;
        r.gain = 1.0f;
        r.pitch = 1.0f;
        return r;
    }

    // Counts entries whether or not a source still uses them, so stopped sounds are included.
    static int cache_size()
    {
        int n = 0;
        for (audio_buffer_cache_entry *e = audio_buffer_cache; e; e = e->next) {
            n++;
        }
        return n;
    }

    // Asks OpenAL itself, so tests can compare the real source with what the live record says.
    static ALint state_of(const audio_source *s)
    {
        ALint state = 0;
        alGetSourcei(s->source, AL_SOURCE_STATE, &state);
        return state;
    }

    // Updates the source every few milliseconds until it finishes; false
    // when it has not within the deadline.
    static bool finishes(audio_source *s, Uint32 deadline_ms = 10000)
    {
        // The unsigned difference of two tick counts stays right even if the counter wraps.
        const Uint32 start = SDL_GetTicks();
        // The backend mixes in real time, so the loop sleeps between updates. A source that was
        // already finished when played returns at once.
        while (!s->finished && SDL_GetTicks() - start < deadline_ms) {
            SDL_Delay(5);
            audio_update_source(s);
        }
        return s->finished != 0;
    }

    // Stopping leaves no OpenAL error behind (buffers detached before they
    // are deleted).
    static void stop_cleanly(audio_source *s)
    {
        // OpenAL holds an error until it is read. Reading it here keeps an earlier failure from
        // being blamed on the stop.
        alGetError();
        audio_stop_source(s);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }

    // Takes the log entries out as it reads them, so a second call sees only newer ones. Entries
    // of other levels are dropped on the way.
    static std::vector<std::string> warnings()
    {
        std::vector<std::string> out;
        for (const auto &e : testsupport::take_log_entries()) {
            if (e.level == LOG_LEVEL_WARN) {
                out.push_back(e.text);
            }
        }
        return out;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the mount outlasts the
    // audio system.
    PhysfsDir dir;
};

TEST_F(Audio, OneFilePlayedTwiceSharesOneDecodedBuffer)
{
    // 22050 frames at 22050 Hz make exactly one second, the length checked below.
    dir.write("sounds/tone.wav", wav_bytes(1, 16, 22050, 22050));
    audio_source r = file_request("sounds/tone.wav");
    audio_source *a = audio_play_source(&r);
    audio_source *b = audio_play_source(&r);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(cache_size(), 1);
    audio_buffer_cache_entry *entry = audio_buffer_cache;
    EXPECT_EQ(entry->use_count, 2);
    EXPECT_NE(entry->buffer, 0u);
    EXPECT_EQ(a->link.entry, entry);
    // Compares pointers: the live record refers to the path held by the cache entry, not to the
    // one in the request.
    EXPECT_EQ(b->data.path, entry->path);
    EXPECT_NE(a->source, b->source);
    // The playlist starts at the newest source, and `older` and `newer` link it both ways.
    EXPECT_EQ(audio_playlist, b);
    EXPECT_EQ(b->older, a);
    EXPECT_EQ(a->newer, b);
    EXPECT_FLOAT_EQ(a->length, 1.0f);
    EXPECT_EQ(a->channels, 1u);
    EXPECT_EQ(a->frequency, 22050u);
    stop_cleanly(a);
    stop_cleanly(b);
    EXPECT_EQ(audio_playlist, nullptr);
    ASSERT_EQ(cache_size(), 1);
    // With no users left the entry stays in the cache and keeps its OpenAL buffer.
    EXPECT_EQ(entry->use_count, 0);
    EXPECT_NE(entry->buffer, 0u);

    // A second spelling of the same file is a second cache key.
    audio_source doubled = file_request("sounds//tone.wav");
    audio_source *d = audio_play_source(&doubled);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(cache_size(), 2);
    // New entries go to the front of the cache list.
    EXPECT_STREQ(audio_buffer_cache->path, "sounds//tone.wav");
    audio_stop_source(d);
    // Stopping a null source must do nothing.
    audio_stop_source(nullptr);
}

TEST_F(Audio, WavFormatsOpenAlTakesPlayAndOthersAreRefused)
{
    struct Case {
        const char *name;
        int channels, bits, tag;
        bool plays;
    } cases[] = {
        {"u8_mono", 1, 8, 1, true},     {"u8_stereo", 2, 8, 1, true},   {"s16_mono", 1, 16, 1, true},
        {"s16_stereo", 2, 16, 1, true}, {"f32_mono", 1, 32, 3, true},   {"f32_stereo", 2, 32, 3, true},
        {"s24_mono", 1, 24, 1, false},  {"s16_three", 3, 16, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("sounds/") + c.name + ".wav";
        // 4000 frames at 8000 Hz give the 0.5 s checked below for any width or channel count.
        dir.write(path, wav_bytes(c.channels, c.bits, 8000, 4000, c.tag));
        audio_source r = file_request(path.c_str());
        audio_source *s = audio_play_source(&r);
        EXPECT_EQ(s != nullptr, c.plays);
        if (s) {
            EXPECT_FLOAT_EQ(s->length, 0.5f);
            EXPECT_EQ(s->channels, (Uint32)c.channels);
            // The head of the cache is the entry just added, since each case uses its own path.
            EXPECT_EQ(audio_buffer_cache->bits_per_sample, (Uint32)(c.bits == 24 ? 16 : c.bits));
            audio_stop_source(s);
        } else {
            const auto w = warnings();
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0], "Couldn't play the sound file \"" + path + "\": Unsupported or corrupted audio file.");
        }
    }
    // Six of the eight cases play; the two refused files leave no entry behind.
    EXPECT_EQ(cache_size(), 6);
}

TEST_F(Audio, BrokenFilesAreRefusedWithOneLineAndNotCached)
{
    std::string random;
    Uint32 x = 12345;
    for (int i = 0; i < 20000; i++) {
        // A fixed seed gives the same bytes on every run. The top byte is taken because the low
        // bits of such a generator repeat after short cycles.
        x = x * 1103515245u + 12345u;
        random.push_back((char)(x >> 24));
    }
    const std::string whole = wav_bytes(1, 16, 8000, 8000);
    dir.write("sounds/random.wav", random);
    // The header still announces 16000 bytes of samples, but the file ends after 8022 bytes in
    // all.
    dir.write("sounds/truncated.wav", whole.substr(0, whole.size() / 2));
    // 30 bytes end inside the format chunk, which runs up to byte 36.
    dir.write("sounds/header_only.wav", whole.substr(0, 30));
    dir.write("sounds/empty.wav", "");
    // A directory with a sound file's name must be told apart from a missing or undecodable file.
    mkdir(dir.sub("sounds/folder.wav").c_str(), 0755);
    const struct {
        const char *path, *reason;
    } cases[] = {
        {"sounds/random.wav", "Unsupported or corrupted audio file."},
        {"sounds/truncated.wav", "Unsupported or corrupted audio file."},
        {"sounds/header_only.wav", "Unsupported or corrupted audio file."},
        {"sounds/empty.wav", "the file is empty"},
        {"sounds/folder.wav", "it is a directory"},
        {"sounds/missing.wav", "not found"},
        {"sounds/../sounds/random.wav", "the virtual file system refuses its path (\"..\" and \".\" parts, backslashes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Told once: asked again while the file is as it was, it fails
        // without a word (nor another trace of loading it).
        for (int attempt = 0; attempt < 3; attempt++) {
            audio_source r = file_request(c.path);
            EXPECT_EQ(audio_play_source(&r), nullptr);
            // The later attempts must log nothing at any level, so this looks at all entries and
            // not just at warnings.
            if (attempt > 0) {
                EXPECT_TRUE(testsupport::take_log_entries().empty());
                continue;
            }
            // One warning with the reason; at any level, a file is called
            // unsupported only when the decoders read and refused it.
            std::vector<std::string> w;
            int called_unsupported = 0;
            for (const auto &e : testsupport::take_log_entries()) {
                if (e.level == LOG_LEVEL_WARN) {
                    w.push_back(e.text);
                }
                // Adds one for each entry that holds the text, whatever its level.
                called_unsupported += e.text.find("Unsupported or corrupted") != std::string::npos;
            }
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0], std::string("Couldn't play the sound file \"") + c.path + "\": " + c.reason);
            // rfind from position 0 can match only at the start, so this asks whether the reason
            // begins with the word.
            const bool undecodable = std::string(c.reason).rfind("Unsupported", 0) == 0;
            EXPECT_EQ(called_unsupported, undecodable ? 2 : 0) << "the trace and the warning, or neither";
        }
    }
    EXPECT_EQ(cache_size(), 0);
    EXPECT_EQ(audio_playlist, nullptr);
}

TEST_F(Audio, FailedFileIsTriedAgainOnceItChanges)
{
    const std::string whole = wav_bytes(1, 16, 8000, 800);
    dir.write("sounds/broken.wav", whole.substr(0, 30));
    // The steps build on each other: each one starts from the file and the remembered failure that
    // the step before left, so their order matters.
    const struct {
        const char *what;
        std::function<void()> change; // nothing: the file stays as it was
        const char *told;             // the warning, or nothing
        bool plays;
    } steps[] = {
        {"cut short", [] {}, "\"sounds/broken.wav\": Unsupported or corrupted audio file.", false},
        {"as it was", [] {}, nullptr, false},
        {"cut shorter", [&] { dir.write("sounds/broken.wav", whole.substr(0, 20)); },
         "\"sounds/broken.wav\": Unsupported or corrupted audio file.", false},
        {"emptied", [&] { dir.write("sounds/broken.wav", ""); }, "\"sounds/broken.wav\": the file is empty", false},
        {"as it was again", [] {}, nullptr, false},
        {"removed", [&] { unlink(dir.sub("sounds/broken.wav").c_str()); },
         "\"sounds/broken.wav\": not found", false},
        {"still missing", [] {}, nullptr, false},
        {"written whole", [&] { dir.write("sounds/broken.wav", whole); }, nullptr, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // The file goes through 30, 20 and 0 bytes, is removed and comes back with 1644. Each
        // change thus shows in its size or presence, not only in its timestamp.
        step.change();
        audio_source r = file_request("sounds/broken.wav");
        audio_source *s = audio_play_source(&r);
        EXPECT_EQ(s != nullptr, step.plays);
        const auto w = warnings();
        if (step.told) {
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0], std::string("Couldn't play the sound file ") + step.told);
        } else {
            // The message is built only when the check fails, so w[0] is not read from an empty
            // list.
            EXPECT_TRUE(w.empty()) << w[0];
        }
        if (s) {
            // 800 frames at 8000 Hz last 0.1 s.
            EXPECT_FLOAT_EQ(s->length, 0.1f);
            audio_stop_source(s);
        }
    }
    EXPECT_EQ(cache_size(), 1);
}

TEST_F(Audio, DecodedSizeAboveTheLimitIsRefused)
{
    const Uint32 saved = audio_max_decoded_bytes;
    // 8000 samples of two bytes and the 44-byte header make the 16044 bytes named in the warning.
    dir.write("sounds/big.wav", wav_bytes(1, 16, 8000, 8000));
    audio_max_decoded_bytes = 10000;
    audio_source r = file_request("sounds/big.wav");
    EXPECT_EQ(audio_play_source(&r), nullptr);
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "Couldn't play the sound file \"sounds/big.wav\": the file takes 16044 bytes, above the "
                    "audio.max_decoded_bytes limit of 10000 bytes");
    // 4000 floats take 16000 bytes, so the limit of 10000 applies to samples passed in memory too.
    std::vector<float> samples(4000, 0.1f);
    audio_source p = samples_request(samples, 1, 8000);
    EXPECT_EQ(audio_play_source(&p), nullptr);
    audio_max_decoded_bytes = saved;
    // The file has not changed since its refusal, yet it plays once the limit allows it: a refusal
    // for size must not be remembered the way a broken file is.
    audio_source *ok = audio_play_source(&r);
    EXPECT_NE(ok, nullptr);
    audio_stop_source(ok);
    // The limit never passes what one OpenAL buffer takes.
    audio_max_decoded_bytes = SDL_MAX_UINT32;
    // OpenAL takes buffer sizes as signed 32-bit values, so a larger setting is cut to that
    // maximum.
    EXPECT_EQ(audio_decoded_size_limit(), (Uint64)SDL_MAX_SINT32);
    audio_max_decoded_bytes = saved;
    EXPECT_EQ(audio_decoded_size_limit(), 512ull * 1024 * 1024);
}

TEST_F(Audio, ProceduralRequestsAreChecked)
{
    std::vector<float> samples(101);
    for (size_t i = 0; i < samples.size(); i++) {
        samples[i] = sample_value((int)i);
    }
    const struct {
        const char *name;
        Uint32 channels, rate, count;
        bool plays;
        float length;
    } cases[] = {
        {"mono", 1, 100, 101, true, 1.01f},
        // 50 whole stereo frames; the odd sample is dropped.
        {"stereo partial frame", 2, 100, 101, true, 0.5f},
        {"rate 0", 1, 0, 101, false, 0},
        {"no channels", 0, 100, 101, false, 0},
        {"three channels", 3, 100, 101, false, 0},
        {"no samples", 1, 100, 0, false, 0},
        {"less than a frame", 2, 100, 1, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audio_source r = samples_request(samples, c.channels, c.rate);
        // Replaces the count taken from the vector. No case asks for more than the 101 floats it
        // holds.
        r.link.samples.count = c.count;
        audio_source *s = audio_play_source(&r);
        EXPECT_EQ(s != nullptr, c.plays);
        if (s) {
            EXPECT_FLOAT_EQ(s->length, c.length);
            // The live record keeps the count rounded down to whole frames: 101 becomes 100 for
            // stereo.
            EXPECT_EQ(s->link.samples.count % c.channels, 0u);
            ALint size = 0;
            alGetBufferi(s->link.samples.buffer, AL_SIZE, &size);
            // Four bytes a float: 404 bytes for the mono case and 400 for the stereo one.
            EXPECT_EQ((Uint32)size, s->link.samples.count * 4);
            audio_stop_source(s);
        }
    }
    // This request is valid but for the missing samples, so the refusal can only come from the
    // null pointer.
    audio_source r = samples_request(samples, 1, 100);
    r.data.samples = nullptr;
    EXPECT_EQ(audio_play_source(&r), nullptr);
    r.kind = 7;
    EXPECT_EQ(audio_play_source(&r), nullptr);
}

TEST_F(Audio, UploadsOpenAlRefusesAreFailures)
{
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    const float data[3] = {0.1f, 0.2f, 0.3f};
    // The float formats belong to an OpenAL extension, so the value is looked up by name at run
    // time.
    const ALenum stereo = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    // A stereo float frame takes 8 bytes, so of the 12 given only one whole frame is uploaded.
    EXPECT_EQ(audio_upload_buffer(buffer, stereo, data, sizeof(data), 8, 44100), 1);
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(audio_upload_buffer(buffer, 0x1234, data, sizeof(data), 4, 44100), 0);
    EXPECT_NE(std::string(SDL_GetError()).find("OpenAL refused the samples"), std::string::npos);
    // Four bytes are less than one frame, so nothing is left to upload and the call fails.
    EXPECT_EQ(audio_upload_buffer(buffer, stereo, data, 4, 8, 44100), 0);
    EXPECT_EQ(audio_upload_buffer(buffer, stereo, data, sizeof(data), 8, 0), 0);
    alDeleteBuffers(1, &buffer);
}

TEST_F(Audio, ValuesAreAppliedAndPlaybackFinishes)
{
    std::vector<float> samples(10000, 0.1f);
    // 10000 samples at 20000 Hz last 0.5 s, or 0.25 s at the pitch of 2 set below.
    audio_source r = samples_request(samples, 1, 20000);
    r.x = 3.0f;
    r.y = -4.0f;
    r.gain = 0.5f;
    r.pitch = 2.0f;
    audio_source *s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    ALfloat pos[3] = {0, 0, 0}, gain = 0, pitch = 0;
    alGetSourcefv(s->source, AL_POSITION, pos);
    alGetSourcef(s->source, AL_GAIN, &gain);
    alGetSourcef(s->source, AL_PITCH, &pitch);
    // The request's y arrives as OpenAL's z, and OpenAL's own y stays 0: sounds lie on the
    // horizontal plane around the listener.
    EXPECT_FLOAT_EQ(pos[0], 3.0f);
    EXPECT_FLOAT_EQ(pos[1], 0.0f);
    EXPECT_FLOAT_EQ(pos[2], -4.0f);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_FLOAT_EQ(pitch, 2.0f);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    EXPECT_TRUE(finishes(s));
    audio_stop_source(s);

    // A looping source never finishes by itself.
    r.looping = 1;
    s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    const Uint32 start = SDL_GetTicks();
    // 300 ms is longer than the 250 ms of one pass, so the source has to have started over.
    while (SDL_GetTicks() - start < 300) {
        SDL_Delay(5);
        audio_update_source(s);
    }
    EXPECT_EQ(s->finished, 0u);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    audio_stop_source(s);
}

TEST_F(Audio, SeekingClampsToTheSound)
{
    // At the 10000 Hz used below this is one second, so a seek to 1.0 lands exactly on the end.
    std::vector<float> samples(10000, 0.1f);
    const struct {
        const char *name;
        float requested;
        Uint32 looping;
        float playtime;
        bool finished;
    } cases[] = {
        {"before the start", -1.0f, 0, 0.0f, false},
        {"inside", 0.25f, 0, 0.25f, false},
        {"at the end", 1.0f, 0, 1.0f, true},
        {"beyond the end", 5.0f, 0, 1.0f, true},
        {"beyond the end looping", 5.0f, 1, 0.0f, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audio_source r = samples_request(samples, 1, 10000);
        r.requested_playtime = c.requested;
        r.looping = c.looping;
        // Paused, the position cannot move on, so the resulting playtime can be compared exactly.
        r.paused = 1;
        audio_source *s = audio_play_source(&r);
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->requested_playtime, c.playtime);
        EXPECT_FLOAT_EQ(s->current_playtime, c.playtime);
        EXPECT_EQ(s->finished != 0, c.finished);
        EXPECT_NE(state_of(s), AL_PLAYING);
        audio_stop_source(s);

        // The same seek on a playing source.
        r.requested_playtime = 0.0f;
        r.paused = 0;
        s = audio_play_source(&r);
        ASSERT_NE(s, nullptr);
        // A live source is moved by writing the wanted time into its record; the next update
        // carries it out.
        s->requested_playtime = c.requested;
        audio_update_source(s);
        EXPECT_EQ(s->finished != 0, c.finished);
        if (!c.finished) {
            // The source goes on playing between the seek and the check, hence the tolerance.
            EXPECT_NEAR(s->current_playtime, c.playtime, 0.2f);
        }
        audio_stop_source(s);
    }
}

TEST_F(Audio, PausedRequestStartsWhenUnpaused)
{
    std::vector<float> samples(20000, 0.1f);
    audio_source r = samples_request(samples, 1, 10000);
    r.paused = 1;
    audio_source *s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    // A source that never started is in the initial state, not the paused one. An update must
    // neither start it nor take its silence for the end.
    EXPECT_EQ(state_of(s), AL_INITIAL);
    audio_update_source(s);
    EXPECT_EQ(state_of(s), AL_INITIAL);
    EXPECT_EQ(s->finished, 0u);
    s->paused = 0;
    audio_update_source(s);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    s->paused = 1;
    audio_update_source(s);
    // Now that it has played, pausing gives the paused state, and the record still must not count
    // as finished.
    EXPECT_EQ(state_of(s), AL_PAUSED);
    EXPECT_EQ(s->finished, 0u);
    audio_stop_source(s);
}

// A stream callback that hands out `chunks` buffers of 0.5 s (4000 mono
// samples at 8000 Hz): long enough that a busy machine does not starve it
// between two checks.
struct StreamFeed {
    // Buffers left to hand out. Calls after the last one push it below zero.
    int chunks;
    // Counts all calls, including those that return nothing.
    int calls;
};

float *feed_chunks(void *userdata, Uint32 *count)
{
    // The userdata is the address of a stored pointer to the feed, so it takes two steps to reach
    // the feed.
    StreamFeed *feed = *(StreamFeed **)userdata;
    feed->calls++;
    // Compares before it subtracts: with one chunk, the first call returns data and leaves 0, the
    // second returns nothing and leaves -1.
    if (feed->chunks-- <= 0) {
        return nullptr;
    }
    // The feed keeps no pointer to this block, so releasing it falls to the receiver.
    float *out = (float *)SDL_malloc(4000 * sizeof(float));
    for (int i = 0; i < 4000; i++) {
        out[i] = sample_value(i);
    }
    *count = 4000;
    return out;
}

// The callback's data sits in the request's own storage.
void stream_request(audio_source *r, StreamFeed *feed)
{
    SDL_zerop(r);
    r->kind = AUDIO_SOURCE_STREAM;
    r->data.callback = feed_chunks;
    // Copies the pointer and not the feed. The counts therefore land in the caller's StreamFeed,
    // which must outlive the source.
    memcpy(r->user_storage, &feed, sizeof(feed));
    // This points into the request itself, so a plain copy of the record would still refer to the
    // old one. Playing has to aim it at the live record's storage.
    r->link.userdata = r->user_storage;
    r->channels = 1;
    r->frequency = 8000;
    r->gain = 1.0f;
    r->pitch = 1.0f;
}

TEST_F(Audio, StreamsEndWhenTheirCallbackDoes)
{
    StreamFeed none = {0, 0};
    audio_source r;
    stream_request(&r, &none);
    audio_source *s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    // A stream with no data at all still yields a record, already finished and paused after a
    // single call.
    EXPECT_EQ(s->finished, 1u);
    EXPECT_EQ(s->paused, 1u);
    EXPECT_EQ(none.calls, 1);
    stop_cleanly(s);

    StreamFeed one = {1, 0};
    stream_request(&r, &one);
    s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    // The data lives in the live record now, not in the request.
    EXPECT_EQ(s->link.userdata, (void *)s->user_storage);
    // The second call, made while the source was being started, returned nothing, so the stream
    // only plays out what is queued.
    EXPECT_EQ(s->draining, 1u);
    // The length of a stream is not known ahead, so it stays 0.
    EXPECT_FLOAT_EQ(s->length, 0.0f);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    EXPECT_TRUE(finishes(s));
    // Once the callback has returned nothing it is not called again, however many updates follow.
    EXPECT_EQ(one.calls, 2);
    stop_cleanly(s);

    StreamFeed many = {4, 0};
    stream_request(&r, &many);
    s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->draining, 0u);
    EXPECT_TRUE(finishes(s));
    // Four calls with data and one without take the counter from 4 to -1, so the end was asked for
    // exactly once.
    EXPECT_EQ(many.chunks, -1);
    stop_cleanly(s);
}

TEST_F(Audio, StalledStreamRestartsWhenItGetsData)
{
    // 1000 chunks are 500 s of sound, so the stop below can only come from missing updates.
    StreamFeed feed = {1000, 0};
    audio_source r;
    stream_request(&r, &feed);
    audio_source *s = audio_play_source(&r);
    ASSERT_NE(s, nullptr);
    // Both buffers run dry without updates.
    const Uint32 start = SDL_GetTicks();
    // The two queued buffers hold about one second in all, well inside the deadline.
    while (state_of(s) != AL_STOPPED && SDL_GetTicks() - start < 10000) {
        SDL_Delay(5);
    }
    ASSERT_EQ(state_of(s), AL_STOPPED);
    // OpenAL reports a starved source as stopped, just like one that has ended. The update must
    // refill and restart it, because the callback still has data.
    audio_update_source(s);
    EXPECT_EQ(s->finished, 0u);
    EXPECT_EQ(state_of(s), AL_PLAYING);
    stop_cleanly(s);
}

TEST_F(Audio, RunningOutOfSourcesRefusesTheNewestRequest)
{
    std::vector<float> samples(1000, 0.0f);
    audio_source r = samples_request(samples, 1, 1000);
    // Looping keeps a source from ending, so none is given back while the loop asks for more.
    r.looping = 1;
    std::vector<audio_source *> live;
    int refused = 0;
    for (int i = 0; i < 300; i++) {
        audio_source *s = audio_play_source(&r);
        if (s) {
            EXPECT_NE(s->source, 0u);
            live.push_back(s);
        } else {
            refused++;
        }
    }
    EXPECT_GT(refused, 0);
    // The exact number depends on the OpenAL device, so only a lower bound is checked.
    EXPECT_GE(live.size(), 200u);
    EXPECT_EQ(live.size() + refused, 300u);
    const auto w = warnings();
    ASSERT_FALSE(w.empty());
    // Up to 100 requests may be refused, so this holds only if the warnings are capped and not
    // written for each refusal.
    EXPECT_LE(w.size(), 31u);
    EXPECT_NE(w[0].find("No OpenAL source is left"), std::string::npos) << w[0];
    for (audio_source *s : live) {
        audio_stop_source(s);
    }
    // Stopping the others must have given their sources back, so a new request works again.
    audio_source *again = audio_play_source(&r);
    EXPECT_NE(again, nullptr);
    audio_stop_source(again);
}

} // namespace
