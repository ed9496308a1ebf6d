/*
 * Exercises binary streams, the pool they come from, the queue that passes them between threads,
 * and the event framing and scene queue built on them. Streams are untagged: a length word marks
 * strings and buffers but no value says what type it is, so a reader must unpack in the order the
 * writer packed. Tests reach into length, capacity, read_pos, failed and data directly to pin the
 * layout and to build damaged input. The failed flag is sticky: once set, packing is refused until
 * the stream goes back through the pool. Whoever takes a stream from the pool or a queue must free
 * it or hand it on.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "render/stream/threadstream.h"

namespace {

// Every test runs with a fresh pool.
class Threadstream : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a pool;
    // TearDown is still called.
    void SetUp() override { ASSERT_EQ(threadstream_init(), 1); }
    void TearDown() override { threadstream_quit(); }
};

// Copies length bytes, not capacity, and passes the count explicitly so embedded NUL bytes survive
// the comparison.
std::string bytes_of(const threadstream *s)
{
    return std::string((const char *)s->data, (size_t)s->length);
}

// Builds the expected length word with shifts, so the result is little-endian whatever the host
// order. The cast to unsigned makes negative values well defined: -7 becomes 0xFFFFFFF9 and yields
// the bytes F9 FF FF FF.
std::string le32(Sint32 v)
{
    Uint32 u = (Uint32)v;
    std::string out;
    for (int i = 0; i < 4; i++) {
        out += (char)((u >> (8 * i)) & 0xFF);
    }
    return out;
}

// Lets a test make the allocator refuse to grow buffers.
bool refuse_realloc = false;
// Filled by SDL_GetMemoryFunctions in the realloc test. real_realloc must be set before
// test_realloc is installed, because the stub forwards to it.
SDL_malloc_func real_malloc;
SDL_calloc_func real_calloc;
SDL_realloc_func real_realloc;
SDL_free_func real_free;

// A refusal returns NULL and leaves p alone, as a failing realloc does, so the old block stays
// valid and its contents can still be checked. Forwarding otherwise means blocks from either
// function can be mixed freely.
void *SDLCALL test_realloc(void *p, size_t n)
{
    return refuse_realloc ? NULL : real_realloc(p, n);
}

} // namespace

TEST_F(Threadstream, StringSizesAndPadding)
{
    // Size = 4 + L + 1 rounded up to 4; the padding bytes are zero.
    struct Case {
        // NULL stands for an absent string, which is distinct from the empty one: it is stored as
        // the length word -1 with no bytes or terminator after it.
        const char *text;
        // For "abcd" this is 4 + 4 + 1 = 9, rounded up to 12; "abcdefg" gives exactly 12 and needs
        // no padding beyond its terminator.
        Uint64 size;
        std::string bytes;
    } cases[] = {
        {"", 8, le32(0) + std::string("\0\0\0\0", 4)},
        {"abc", 8, le32(3) + std::string("abc\0", 4)},
        {"abcd", 12, le32(4) + std::string("abcd\0\0\0\0", 8)},
        {"abcdefg", 12, le32(7) + std::string("abcdefg\0", 8)},
        {"abcdefgh", 16, le32(8) + std::string("abcdefgh\0\0\0\0", 12)},
        {NULL, 4, std::string("\xff\xff\xff\xff", 4)},
    };
    for (const Case &c : cases) {
        threadstream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        // Dirty the buffer so unwritten padding would show.
        memset(s->data, 0xAA, (size_t)s->capacity);
        ASSERT_EQ(threadstream_pack_string(s, c.text), 1);
        EXPECT_EQ(s->length, c.size) << (c.text ? c.text : "(absent)");
        EXPECT_EQ(bytes_of(s), c.bytes) << (c.text ? c.text : "(absent)");

        // Read back in step with the writer.
        ASSERT_EQ(threadstream_pack_int(s, 77), 1);
        // Starts at a value no case expects, so the absent string proves that the reader writes 0
        // instead of leaving the variable alone.
        Sint32 len = -5;
        const char *got = threadstream_unpack_string(s, &len);
        if (c.text) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.text);
            EXPECT_EQ(len, (Sint32)strlen(c.text));
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(len, 0);
        }
        // The reader must step over the padding too. If it stopped right after the terminator, the
        // 77 packed behind the string would be read from the wrong offset.
        EXPECT_EQ(s->read_pos, c.size);
        EXPECT_EQ(threadstream_unpack_int(s), 77);
        EXPECT_TRUE(threadstream_eos(s));
        EXPECT_EQ(s->failed, 0);
        threadstream_free(s);
    }
}

// Buffers share the string layout but take an explicit length, so NUL bytes inside the payload do
// not end it.
TEST_F(Threadstream, BuffersCarryBinaryBytes)
{
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    const char bin[5] = {'a', 0, 'b', 0, 'c'};
    ASSERT_EQ(threadstream_pack_buffer(s, bin, 5), 1);
    ASSERT_EQ(threadstream_pack_buffer(s, NULL, 3), 1);  // absent form
    ASSERT_EQ(threadstream_pack_float(s, -2.5f), 1);
    // In order: the length word, five bytes plus terminator padded to 8, the lone length word of
    // the absent buffer, and the float, 20 bytes in total.
    EXPECT_EQ(s->length, 4u + 8u + 4u + 4u);
    Sint32 len = 0;
    const char *got = threadstream_unpack_buffer(s, &len);
    ASSERT_EQ(len, 5);
    EXPECT_EQ(memcmp(got, bin, 5), 0);
    // A terminator follows the payload even for binary data; it is not counted in len.
    EXPECT_EQ(got[5], '\0');
    EXPECT_EQ(threadstream_unpack_buffer(s, &len), nullptr);
    // -2.5 is exactly representable in binary, so the comparison can be exact.
    EXPECT_EQ(threadstream_unpack_float(s), -2.5f);
    EXPECT_FALSE(s->failed);
    threadstream_free(s);
}

// Pack calls report refusal by returning 0 and must leave no partial write behind, such as a
// length word without its string.
TEST_F(Threadstream, PackingIntoNoneOrFailedChangesNothing)
{
    EXPECT_EQ(threadstream_pack_int(NULL, 1), 0);
    EXPECT_EQ(threadstream_pack_float(NULL, 1.0f), 0);
    EXPECT_EQ(threadstream_pack_string(NULL, "x"), 0);
    EXPECT_EQ(threadstream_pack_string(NULL, NULL), 0);
    EXPECT_EQ(threadstream_pack_buffer(NULL, "x", 1), 0);
    EXPECT_EQ(threadstream_claim_space(NULL, 4), 0);

    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(threadstream_pack_int(s, 5), 1);
    // Set by hand while the buffer still has plenty of room, so the refusals below can come from
    // the flag alone.
    s->failed = 1;
    EXPECT_EQ(threadstream_pack_int(s, 6), 0);
    EXPECT_EQ(threadstream_pack_float(s, 6.0f), 0);
    EXPECT_EQ(threadstream_pack_string(s, "abc"), 0);
    EXPECT_EQ(threadstream_pack_string(s, NULL), 0);
    EXPECT_EQ(threadstream_pack_buffer(s, "abc", 3), 0);
    EXPECT_EQ(threadstream_claim_space(s, 4), 0);
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(bytes_of(s), le32(5));
    threadstream_free(s);
}

// Damaged streams are made by writing data and length directly, since the pack calls would produce
// well-formed bytes. A failed read returns a harmless empty value and raises the flag, so a caller
// may check once after a series of reads.
TEST_F(Threadstream, ShortReadsSetFailedAndYieldEmptyValues)
{
    struct Case {
        const char *name;
        std::string bytes;
        int kind;  // 0 int, 1 float, 2 size, 3 string
        // Fixed-size reads that fall short do not move at all, hence 0. A string read consumes its
        // length word before it validates the rest, hence 4 when that word was complete.
        Uint64 read_pos_after;
    } cases[] = {
        {"int from 3 bytes", std::string("\x01\x02\x03", 3), 0, 0},
        {"float from 2 bytes", std::string("\x01\x02", 2), 1, 0},
        {"size from 7 bytes", std::string(7, '\x01'), 2, 0},
        {"string without a full length word", std::string("\x05\x00", 2), 3, 0},
        // Length 5 but only 3 bytes follow: the position stays after the length word.
        {"string bytes past the end", le32(5) + "abc", 3, 4},
        // Exactly L bytes and no room for the terminator.
        {"string missing its terminator", le32(3) + "abc", 3, 4},
        // Terminator position holds a non-NUL byte.
        {"string with a bad terminator", le32(3) + "abcX", 3, 4},
        {"negative length other than absent", le32(-7) + "abcdefgh", 3, 4},
    };
    for (const Case &c : cases) {
        threadstream *s = threadstream_allocate();
        ASSERT_NE(s, nullptr);
        // The longest case is 12 bytes, well inside the initial 1024-byte buffer, so no space has
        // to be claimed first.
        memcpy(s->data, c.bytes.data(), c.bytes.size());
        s->length = c.bytes.size();
        Sint32 len = 99;
        switch (c.kind) {
        case 0: EXPECT_EQ(threadstream_unpack_int(s), 0) << c.name; break;
        case 1: EXPECT_EQ(threadstream_unpack_float(s), 0.0f) << c.name; break;
        case 2: EXPECT_EQ(threadstream_unpack_size_t(s), 0u) << c.name; break;
        case 3: {
            const char *got = threadstream_unpack_string(s, &len);
            // A failed read gives "" and not a null pointer, because null already means a string
            // that was packed as absent.
            ASSERT_NE(got, nullptr) << c.name;
            EXPECT_STREQ(got, "") << c.name;
            EXPECT_EQ(len, 0) << c.name;
            break;
        }
        }
        EXPECT_EQ(s->failed, 1) << c.name;
        // After a failure the stream counts as ended even with bytes left, as in the case with
        // length 5 where three bytes remain after position 4. A loop that reads until the end
        // therefore stops.
        EXPECT_TRUE(threadstream_eos(s)) << c.name;
        EXPECT_EQ(s->read_pos, c.read_pos_after) << c.name;
        threadstream_free(s);
    }

    // A missing stream reads as empty values without crashing.
    Sint32 len = 4;
    EXPECT_EQ(threadstream_unpack_int(NULL), 0);
    EXPECT_EQ(threadstream_unpack_float(NULL), 0.0f);
    EXPECT_EQ(threadstream_unpack_size_t(NULL), 0u);
    EXPECT_STREQ(threadstream_unpack_buffer(NULL, &len), "");
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(threadstream_eos(NULL));
}

// Checks that growth preserves earlier contents and that each item leaves length a multiple of 4,
// so the next value starts aligned.
TEST_F(Threadstream, GrowsByDoublingAndStaysAligned)
{
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, 1024u);
    // 300 mixed items: ints, floats and strings of every padding class.
    std::vector<std::string> texts;
    for (int i = 0; i < 100; i++) {
        // Lengths cycle through 0 to 8, which covers strings taking 8, 12 and 16 bytes in the
        // stream.
        texts.push_back(std::string((size_t)(i % 9), (char)('a' + i % 26)));
        ASSERT_EQ(threadstream_pack_int(s, i), 1);
        ASSERT_EQ(threadstream_pack_string(s, texts.back().c_str()), 1);
        ASSERT_EQ(threadstream_pack_float(s, (float)i * 0.5f), 1);
        ASSERT_EQ(s->length % 4, 0u);
    }
    // Ints and floats take 800 bytes and the strings 1064, 1864 in all, so the initial buffer has
    // to grow along the way.
    EXPECT_GT(s->length, 1024u);
    EXPECT_EQ(s->capacity & (s->capacity - 1), 0u) << "capacity stays a power of two";
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(threadstream_unpack_int(s), i);
        // The length pointer is optional; NULL is accepted when the caller does not need it.
        EXPECT_STREQ(threadstream_unpack_string(s, NULL), texts[(size_t)i].c_str());
        EXPECT_EQ(threadstream_unpack_float(s), (float)i * 0.5f);
    }
    EXPECT_TRUE(threadstream_eos(s));
    EXPECT_FALSE(s->failed);

    // Claiming grows to the first doubling that fits.
    threadstream *t = threadstream_allocate();
    ASSERT_EQ(threadstream_pack_int(t, 1), 1);
    // 4 bytes are used and 5000 more are wanted, so 1024 doubles through 2048 and 4096 to 8192.
    // Claiming reserves room but leaves length as it was.
    ASSERT_EQ(threadstream_claim_space(t, 5000), 1);
    EXPECT_EQ(t->capacity, 8192u);
    EXPECT_EQ(t->length, 4u);
    threadstream_free(t);
    threadstream_free(s);
}

// A request beyond the limit is refused before the buffer is touched, and earlier data stays
// readable.
TEST_F(Threadstream, AbsurdSizeMarksFailedAndKeepsContents)
{
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(threadstream_pack_int(s, 42), 1);
    // The int already takes 4 bytes, so the total needed is 4 above the maximum.
    EXPECT_EQ(threadstream_claim_space(s, THREADSTREAM_MAX_CAPACITY), 0);
    EXPECT_EQ(s->failed, 1);
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(s->capacity, 1024u);
    EXPECT_EQ(threadstream_pack_int(s, 43), 0);
    EXPECT_EQ(threadstream_unpack_int(s), 42) << "unpacking ignores the flag";
    threadstream_free(s);
}

// When growth fails, the old buffer, its length and its capacity must survive, and the stream must
// refuse later packs.
TEST_F(Threadstream, FailedReallocMarksFailedAndKeepsContents)
{
    SDL_GetMemoryFunctions(&real_malloc, &real_calloc, &real_realloc, &real_free);
    // Only realloc is replaced, so allocation and release go on working while growth is blocked.
    ASSERT_EQ(SDL_SetMemoryFunctions(real_malloc, real_calloc, test_realloc, real_free), 0);
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(threadstream_pack_string(s, "kept"), 1);
    // 2000 characters cannot fit in the 1024-byte buffer, which forces the pack call to grow it.
    std::string big(2000, 'x');
    refuse_realloc = true;
    const int packed = threadstream_pack_string(s, big.c_str());
    // The refusal spans a single pack call and the real functions are put back before any check
    // runs, so the result is kept in packed until then.
    refuse_realloc = false;
    SDL_SetMemoryFunctions(real_malloc, real_calloc, real_realloc, real_free);
    EXPECT_EQ(packed, 0);
    EXPECT_EQ(s->failed, 1);
    // "kept" takes 4 + 4 + 1 = 9 bytes, padded to 12; nothing of the long string was added.
    EXPECT_EQ(s->length, 12u);
    EXPECT_EQ(s->capacity, 1024u);
    EXPECT_STREQ(threadstream_unpack_string(s, NULL), "kept");
    // Every later pack is a no-op, even one that would fit.
    EXPECT_EQ(threadstream_pack_int(s, 1), 0);
    EXPECT_EQ(s->length, 12u);
    threadstream_free(s);
}

// A recycled stream must not leak its length, read position or failure into the next use, but it
// keeps the grown buffer so that growth is not paid for again.
TEST_F(Threadstream, RecycledStreamIsResetAndKeepsCapacity)
{
    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    // 3000 bytes need two doublings, giving the 4096 checked after recycling.
    ASSERT_EQ(threadstream_claim_space(s, 3000), 1);
    ASSERT_EQ(threadstream_pack_int(s, 9), 1);
    (void)threadstream_unpack_size_t(s);  // sets failed
    // The size read wants 8 bytes and the stream holds 4.
    ASSERT_EQ(s->failed, 1);
    threadstream *other = threadstream_allocate();
    threadstream_free(other);
    threadstream_free(s);
    threadstream_free(NULL);  // ignored

    // The pool hands out the most recently returned stream first.
    threadstream *again = threadstream_allocate();
    ASSERT_EQ(again, s);
    EXPECT_EQ(again->length, 0u);
    EXPECT_EQ(again->read_pos, 0u);
    EXPECT_EQ(again->failed, 0);
    EXPECT_EQ(again->capacity, 4096u);
    EXPECT_EQ(again->next, nullptr);
    // other was returned before s, so it comes out second.
    EXPECT_EQ(threadstream_allocate(), other);
    threadstream_free(other);
    threadstream_free(again);
}

// A queue hands streams out first in, first out. Taking one passes ownership to the caller, and an
// empty or null queue yields null.
TEST_F(Threadstream, QueueOrderAndEmptyReads)
{
    threadstreamqueue *q = threadstreamqueue_allocate();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(threadstreamqueue_getitem(q), nullptr);
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(q), 0);

    threadstream *a = threadstream_allocate();
    threadstream *b = threadstream_allocate();
    threadstream *c = threadstream_allocate();
    threadstreamqueue_putitem(q, a);
    threadstreamqueue_putitem(q, NULL);  // ignored
    threadstreamqueue_putitem(NULL, c);  // ignored
    threadstreamqueue_putitem(q, b);
    EXPECT_EQ(threadstreamqueue_getcount(q), 2);
    EXPECT_EQ(threadstreamqueue_getitem(q), a);
    // A stream that has left the queue must carry no link to the ones still waiting.
    EXPECT_EQ(a->next, nullptr);
    // Added while b is still waiting, so order is checked across mixed puts and gets and not just
    // for one batch.
    threadstreamqueue_putitem(q, c);
    EXPECT_EQ(threadstreamqueue_getitem(q), b);
    EXPECT_EQ(threadstreamqueue_getitem(q), c);
    EXPECT_EQ(threadstreamqueue_getitem(q), nullptr);
    // Both ends must be cleared when the last stream leaves; a stale tail would make the next put
    // link onto a stream the queue no longer owns.
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(q), 0);
    EXPECT_EQ(threadstreamqueue_getitem(NULL), nullptr);
    EXPECT_EQ(threadstreamqueue_getcount(NULL), 0);

    // Freeing a queue returns what it still holds to the pool, reset.
    threadstream_pack_int(a, 1);
    // Gives the stream a non-zero length, so the reset on its way back to the pool is visible
    // below.
    threadstream_pack_int(b, 2);
    threadstreamqueue_putitem(q, a);
    threadstreamqueue_putitem(q, b);
    threadstreamqueue_free(q);
    threadstreamqueue_free(NULL);
    threadstream *r1 = threadstream_allocate();
    threadstream *r2 = threadstream_allocate();
    // Accepts either order: freeing a queue promises that its streams come back, not in which
    // sequence.
    EXPECT_TRUE((r1 == a && r2 == b) || (r1 == b && r2 == a));
    EXPECT_EQ(r1->length, 0u);
    EXPECT_EQ(r2->length, 0u);
    threadstream_free(r1);
    threadstream_free(r2);
    threadstream_free(c);
}

// One thread allocates, packs and queues while the other takes, checks and frees, so both the
// queue and the pool are used from two threads at once.
TEST_F(Threadstream, ProducerAndConsumerThreadsStayInOrder)
{
    threadstreamqueue *q = threadstreamqueue_allocate();
    ASSERT_NE(q, nullptr);
    const int total = 20000;
    std::thread producer([&] {
        for (int i = 0; i < total; i++) {
            threadstream *s = threadstream_allocate();
            if (!s) {
                continue;
            }
            threadstream_pack_int(s, i);
            const std::string text = "stream " + std::to_string(i);
            threadstream_pack_string(s, text.c_str());
            threadstreamqueue_putitem(q, s);
            if (i % 64 == 0) {
                std::this_thread::yield();
            }
        }
    });
    int expected = 0;
    int errors = 0;
    while (expected < total) {
        // This thread is the only one that removes streams, so at least n must be available after
        // the count is read. A null inside the inner loop is therefore an error, not a normal
        // empty queue.
        const int n = threadstreamqueue_getcount(q);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        for (int k = 0; k < n; k++) {
            threadstream *s = threadstreamqueue_getitem(q);
            if (!s) {
                errors++;
                break;
            }
            const int got = threadstream_unpack_int(s);
            // The text is copied into a std::string before the stream is freed, after which the
            // producer may already be reusing its buffer.
            const std::string text = threadstream_unpack_string(s, NULL);
            if (got != expected || text != "stream " + std::to_string(expected) || !threadstream_eos(s)) {
                errors++;
            }
            // Continues from the number actually read, so one lost stream counts as one error
            // instead of making each later one mismatch too.
            expected = got + 1;
            threadstream_free(s);
        }
    }
    // The producer uses the queue until it ends, so it must be joined before the queue is freed.
    producer.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(threadstreamqueue_getcount(q), 0);
    threadstreamqueue_free(q);
}

// The layout is an 8-byte count followed by 56-byte SDL_Event records. Writing goes begin, then
// slot and commit per event, then finish; reading takes the count first and then each record.
TEST_F(Threadstream, InputEventStreamLayout)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    SDL_Event drop;
    // Drains events left over from subsystem start, which would otherwise be counted with the
    // three pushed below.
    while (SDL_PollEvent(&drop)) {
    }
    for (int code = 1; code <= 3; code++) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = SDL_USEREVENT;
        ev.user.code = code * 10;
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
    }

    threadstream *s = threadstream_allocate();
    ASSERT_NE(s, nullptr);
    memset(s->data, 0xAA, (size_t)s->capacity);
    ASSERT_EQ(input_event_stream_begin(s), 1);
    EXPECT_EQ(s->length, 8u);
    // The buffer was filled with 0xAA, so zeros here show that begin writes the count itself and
    // does not just reserve it.
    EXPECT_EQ(bytes_of(s), std::string(8, '\0'));
    for (;;) {
        // SDL writes straight into the stream, and length advances only on commit. The last slot,
        // for which no event arrives, is thus simply left out. The pointer is fetched anew for
        // each event because growing the buffer can move it.
        SDL_Event *room = (SDL_Event *)input_event_stream_slot(s);
        ASSERT_NE(room, nullptr);
        if (!SDL_PollEvent(room)) {
            break;
        }
        ASSERT_EQ(input_event_stream_commit(s), 1);
    }
    // Finish stores the number of committed records in the first 8 bytes as well as returning it.
    EXPECT_EQ(input_event_stream_finish(s), 3u);
    EXPECT_EQ(s->length, 8u + 3u * 56u);
    Uint64 count = 0;
    memcpy(&count, s->data, 8);
    EXPECT_EQ(count, 3u);

    EXPECT_EQ(input_event_stream_count(s), 3u);
    for (int code = 1; code <= 3; code++) {
        const SDL_Event *ev = (const SDL_Event *)input_event_stream_next(s);
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->type, (Uint32)SDL_USEREVENT);
        EXPECT_EQ(ev->user.code, code * 10);
        // Records are returned in place, as pointers into data: offsets 8, 64 and 120.
        EXPECT_EQ((const Uint8 *)ev - s->data, 8 + 56 * (code - 1));
    }
    // Reading past the last record gives null and marks the stream failed.
    EXPECT_EQ(input_event_stream_next(s), nullptr);
    EXPECT_EQ(s->failed, 1);
    threadstream_free(s);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// The stored count is never taken at face value; it is limited by the bytes that are present.
TEST_F(Threadstream, InputEventStreamEdgeCounts)
{
    // No event polled: count 0 and no record.
    threadstream *s = threadstream_allocate();
    ASSERT_EQ(input_event_stream_begin(s), 1);
    EXPECT_EQ(input_event_stream_finish(s), 0u);
    EXPECT_EQ(input_event_stream_count(s), 0u);
    threadstream_free(s);

    // Shorter than the count: holds nothing.
    s = threadstream_allocate();
    // An int supplies 4 bytes where the count needs 8.
    threadstream_pack_int(s, 5);
    EXPECT_EQ(input_event_stream_count(s), 0u);
    threadstream_free(s);

    // A count claiming more records than present reads only those present.
    s = threadstream_allocate();
    ASSERT_EQ(input_event_stream_begin(s), 1);
    ASSERT_NE(input_event_stream_slot(s), nullptr);
    ASSERT_EQ(input_event_stream_commit(s), 1);
    const Uint64 lie = 1000;
    memcpy(s->data, &lie, 8);
    // The stream holds 64 bytes, and (64 - 8) / 56 leaves room for one record, so 1 wins over the
    // stored 1000.
    EXPECT_EQ(input_event_stream_count(s), 1u);
    threadstream_free(s);

    EXPECT_EQ(input_event_stream_begin(NULL), 0);
    EXPECT_EQ(input_event_stream_slot(NULL), nullptr);
    EXPECT_EQ(input_event_stream_count(NULL), 0u);
}

TEST(Renderstream, TickOffsetIsFixedAtFirstCall)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    // Lets the millisecond counter move off zero before the offset is taken.
    SDL_Delay(2);
    const Uint32 first = renderstream_tick_offset();
    EXPECT_NE(first, 0u);
    // Long enough that an offset computed anew on each call would differ from the first.
    SDL_Delay(5);
    EXPECT_EQ(renderstream_tick_offset(), first);
    EXPECT_EQ(renderstream_init(), 1);
    renderstream_quit();
    EXPECT_EQ(renderstream_queue_scene(NULL), 1);
    SDL_QuitSubSystem(SDL_INIT_TIMER);
}

// Queueing a scene gives up ownership, so the caller must not free the stream afterwards. Getting
// the same pointer back, emptied, shows it went through the pool.
TEST(Renderstream, QueueSceneReturnsStreamToPool)
{
    ASSERT_EQ(threadstream_init(), 1);
    threadstream *s = threadstream_allocate();
    threadstream_pack_int(s, 3);
    EXPECT_EQ(renderstream_queue_scene(s), 1);
    threadstream *again = threadstream_allocate();
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->length, 0u);
    threadstream_free(again);
    threadstream_quit();
}
