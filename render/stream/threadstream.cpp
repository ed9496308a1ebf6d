/*
 * Packs values into growable byte buffers, reads them back in the same order, and recycles the
 * buffers through a locked pool. A writer allocates a stream, appends to it and hands it over
 * through a mutex-guarded FIFO; whoever takes it out reads it and frees it back to the pool.
 * Streams carry no lock of their own, so one thread at a time may use one. A failed read or write
 * sets a flag that stays until the stream is freed, so a run of calls can be checked once at its
 * end. Input events travel in the same buffers, as a count followed by fixed-size records.
 */
#include "render/stream/threadstream.h"

#include <string.h>

static_assert(sizeof(SDL_Event) == INPUT_EVENT_RECORD_SIZE, "input event records are whole SDL events");
static_assert(sizeof(float) == 4, "floats travel as 4 bytes");

// Idle streams, most recently returned first, and the lock that guards them.
static threadstream *pool_head = NULL;
static int pool_count = 0;
// NULL also means there is no pool: streams then come from the heap and go straight back to it.
static SDL_mutex *pool_mutex = NULL;
// Atomic because serials are handed out after the pool lock is released.
static SDL_atomic_t next_serial;

// What unpacking a string yields when the stream cannot supply one.
static const char empty_text[1] = {0};

// The next multiple of four: 8 stays 8, 9 becomes 12.
static Uint64 round_up4(Uint64 n)
{
    return (n + 3) & ~(Uint64)3;
}

static void destroy_stream(threadstream *s)
{
    SDL_free(s->data);
    SDL_free(s);
}

int threadstream_init(void)
{
    // A repeated init empties the old pool first; resetting pool_head alone would leak its idle
    // streams.
    if (pool_mutex) {
        threadstream_quit();
    }
    pool_head = NULL;
    pool_count = 0;
    pool_mutex = SDL_CreateMutex();
    return pool_mutex != NULL;
}

// Other threads must be done with the pool by now, because its mutex is destroyed here. Streams
// still held elsewhere stay valid, and freeing them later releases their memory directly.
void threadstream_quit(void)
{
    if (pool_mutex) {
        SDL_LockMutex(pool_mutex);
    }
    threadstream *s = pool_head;
    pool_head = NULL;
    pool_count = 0;
    if (pool_mutex) {
        SDL_UnlockMutex(pool_mutex);
        SDL_DestroyMutex(pool_mutex);
        pool_mutex = NULL;
    }
    while (s) {
        threadstream *next = s->next;
        destroy_stream(s);
        s = next;
    }
}

threadstream *threadstream_allocate(void)
{
    threadstream *s = NULL;
    if (pool_mutex) {
        SDL_LockMutex(pool_mutex);
        s = pool_head;
        if (s) {
            pool_head = s->next;
            pool_count--;
        }
        SDL_UnlockMutex(pool_mutex);
    }
    // threadstream_free already reset the position, length and flags, so only the link and serial
    // change here. The buffer keeps the capacity it grew to and its old bytes.
    if (s) {
        s->next = NULL;
        // SDL_AtomicIncRef returns the value before the increment, so the first serial is 1. A
        // recycled stream has the same address as before but a new serial.
        s->serial = (Uint32)SDL_AtomicIncRef(&next_serial) + 1;
        return s;
    }
    s = (threadstream *)SDL_calloc(1, sizeof(threadstream));
    if (!s) {
        SDL_OutOfMemory();
        return NULL;
    }
    s->data = (Uint8 *)SDL_malloc(THREADSTREAM_INITIAL_CAPACITY);
    if (!s->data) {
        SDL_free(s);
        SDL_OutOfMemory();
        return NULL;
    }
    s->capacity = THREADSTREAM_INITIAL_CAPACITY;
    s->serial = (Uint32)SDL_AtomicIncRef(&next_serial) + 1;
    return s;
}

int threadstream_pool_count(void)
{
    if (!pool_mutex) {
        return 0;
    }
    SDL_LockMutex(pool_mutex);
    const int n = pool_count;
    SDL_UnlockMutex(pool_mutex);
    return n;
}

// Ends the caller's ownership. The stream must not be in a queue, since the pool links it through
// the same next field.
void threadstream_free(threadstream *s)
{
    if (!s) {
        return;
    }
    s->failed = 0;
    s->read_pos = 0;
    s->length = 0;
    s->flags = 0;
    if (!pool_mutex || s->capacity > THREADSTREAM_POOLED_CAPACITY) {
        // No pool to keep it in (before init or after quit), or a buffer
        // that should not stay.
        destroy_stream(s);
        return;
    }
    SDL_LockMutex(pool_mutex);
    const int keep = pool_count < THREADSTREAM_POOL_LIMIT;
    if (keep) {
        s->next = pool_head;
        pool_head = s;
        pool_count++;
    }
    SDL_UnlockMutex(pool_mutex);
    // Tests the local result, not the stream: once pooled and unlocked, it may already belong to
    // another thread.
    if (!keep) {
        destroy_stream(s);
    }
}

// Makes room for n more bytes without changing the length; the caller writes them and then
// advances it. Growth may move the buffer, so pointers into the stream do not survive a later
// write.
int threadstream_claim_space(threadstream *s, Uint64 n)
{
    if (!s || s->failed) {
        return 0;
    }
    // Testing n alone first keeps the sum from wrapping around for a huge n.
    if (n > THREADSTREAM_MAX_CAPACITY || s->length + n > THREADSTREAM_MAX_CAPACITY) {
        s->failed = 1;
        SDL_SetError("threadstream: %llu more bytes would pass the stream size limit", (unsigned long long)n);
        return 0;
    }
    const Uint64 required = s->length + n;
    if (required <= s->capacity) {
        return 1;
    }
    // Doubling keeps repeated small appends cheap: a capacity of 1024 with 3000 bytes required
    // becomes 4096.
    Uint64 cap = s->capacity ? s->capacity : THREADSTREAM_INITIAL_CAPACITY;
    while (cap < required) {
        cap *= 2;
    }
    Uint8 *grown = (Uint8 *)SDL_realloc(s->data, (size_t)cap);
    // The old buffer is still owned by the stream and is released with it.
    if (!grown) {
        s->failed = 1;
        SDL_OutOfMemory();
        return 0;
    }
    s->data = grown;
    s->capacity = cap;
    return 1;
}

static int pack_word(threadstream *s, const void *word)
{
    if (!threadstream_claim_space(s, 4)) {
        return 0;
    }
    memcpy(s->data + s->length, word, 4);
    s->length += 4;
    return 1;
}

int threadstream_pack_int(threadstream *s, Sint32 v)
{
    return pack_word(s, &v);
}

int threadstream_pack_float(threadstream *s, float v)
{
    return pack_word(s, &v);
}

// Writes a length word, the bytes, a NUL and zero padding up to a multiple of four: 3 bytes take 8
// in all, 4 bytes take 12. The source must not lie inside this same stream, as growing could move
// it before the copy.
int threadstream_pack_buffer(threadstream *s, const void *bytes, Sint32 len)
{
    if (!s || s->failed) {
        return 0;
    }
    if (!bytes || len < 0) {
        // A negative length cannot carry bytes; writing the absent form keeps
        // the stream in step with its reader.
        const Sint32 absent = -1;
        return pack_word(s, &absent);
    }
    // The padding is claimed and zeroed too, so no byte of a stream is ever
    // left uninitialised.
    const Uint64 item = round_up4(4 + (Uint64)len + 1);
    if (!threadstream_claim_space(s, item)) {
        return 0;
    }
    Uint8 *at = s->data + s->length;
    memcpy(at, &len, 4);
    memcpy(at + 4, bytes, (size_t)len);
    // Clears at least one byte, the terminator the reader insists on.
    memset(at + 4 + len, 0, (size_t)(item - 4 - (Uint64)len));
    s->length += item;
    return 1;
}

int threadstream_pack_string(threadstream *s, const char *text)
{
    if (!text) {
        return threadstream_pack_buffer(s, NULL, -1);
    }
    const size_t len = strlen(text);
    if (len > (size_t)SDL_MAX_SINT32) {
        if (s && !s->failed) {
            s->failed = 1;
            SDL_SetError("threadstream: text of %llu bytes is too long to pack", (unsigned long long)len);
        }
        return 0;
    }
    return threadstream_pack_buffer(s, text, (Sint32)len);
}

// A failed stream counts as ended, so a loop that reads until the end stops on corrupt data too.
int threadstream_eos(const threadstream *s)
{
    return !s || s->read_pos >= s->length || s->failed;
}

static Uint64 bytes_left(const threadstream *s)
{
    return s->read_pos < s->length ? s->length - s->read_pos : 0;
}

// Copies the next n bytes out; on a short stream marks it failed and leaves
// the read position where it was.
static int unpack_bytes(threadstream *s, void *out, Uint64 n)
{
    if (!s) {
        return 0;
    }
    if (bytes_left(s) < n) {
        s->failed = 1;
        return 0;
    }
    memcpy(out, s->data + s->read_pos, (size_t)n);
    s->read_pos += n;
    return 1;
}

Uint64 threadstream_unpack_size_t(threadstream *s)
{
    Uint64 v = 0;
    return unpack_bytes(s, &v, 8) ? v : 0;
}

// A short stream also yields 0, so only the failed flag tells that from a stored 0.
Sint32 threadstream_unpack_int(threadstream *s)
{
    Sint32 v = 0;
    return unpack_bytes(s, &v, 4) ? v : 0;
}

float threadstream_unpack_float(threadstream *s)
{
    float v = 0.0f;
    return unpack_bytes(s, &v, 4) ? v : 0.0f;
}

// NULL means an absent text, while a failure gives an empty one with length 0. The result points
// into the stream and lasts until the stream grows or is freed; out_len counts past embedded NULs,
// where strlen would stop.
const char *threadstream_unpack_buffer(threadstream *s, Sint32 *out_len)
{
    if (out_len) {
        *out_len = 0;
    }
    Sint32 len = 0;
    if (!unpack_bytes(s, &len, 4)) {
        return empty_text;
    }
    if (len == -1) {
        return NULL;
    }
    // A negative length other than the absent form, bytes running past the
    // end, or a missing terminator mean the stream is corrupt: texts handed
    // out are always NUL-terminated inside the stream.
    if (len < 0 || bytes_left(s) < (Uint64)len + 1 || s->data[s->read_pos + (Uint64)len] != 0) {
        s->failed = 1;
        return empty_text;
    }
    const char *bytes = (const char *)(s->data + s->read_pos);
    // Skips the padding exactly as threadstream_pack_buffer wrote it, which relies on each item
    // starting at a multiple of four.
    s->read_pos = round_up4(s->read_pos + (Uint64)len + 1);
    if (out_len) {
        *out_len = len;
    }
    return bytes;
}

const char *threadstream_unpack_string(threadstream *s, Sint32 *out_len)
{
    return threadstream_unpack_buffer(s, out_len);
}

threadstreamqueue *threadstreamqueue_allocate(void)
{
    threadstreamqueue *q = (threadstreamqueue *)SDL_calloc(1, sizeof(threadstreamqueue));
    if (!q) {
        SDL_OutOfMemory();
        return NULL;
    }
    q->mutex = SDL_CreateMutex();
    if (!q->mutex) {
        SDL_free(q);
        return NULL;
    }
    SDL_AtomicSet(&q->count, 0);
    return q;
}

void threadstreamqueue_free(threadstreamqueue *q)
{
    if (!q) {
        return;
    }
    SDL_LockMutex(q->mutex);
    threadstream *s = q->head;
    q->head = NULL;
    q->tail = NULL;
    SDL_AtomicSet(&q->count, 0);
    SDL_UnlockMutex(q->mutex);
    // Runs after unlocking, so the queue and pool locks are never held together.
    while (s) {
        threadstream *next = s->next;
        s->next = NULL;
        threadstream_free(s);
        s = next;
    }
    SDL_DestroyMutex(q->mutex);
    SDL_free(q);
}

// Passes ownership to the queue: once unlocked, another thread may take and free the stream.
void threadstreamqueue_putitem(threadstreamqueue *q, threadstream *s)
{
    if (!q || !s) {
        return;
    }
    s->next = NULL;
    SDL_LockMutex(q->mutex);
    if (q->tail) {
        q->tail->next = s;
    } else {
        q->head = s;
    }
    q->tail = s;
    SDL_AtomicAdd(&q->count, 1);
    SDL_UnlockMutex(q->mutex);
}

threadstream *threadstreamqueue_getitem(threadstreamqueue *q)
{
    if (!q) {
        return NULL;
    }
    SDL_LockMutex(q->mutex);
    threadstream *s = q->head;
    if (s) {
        q->head = s->next;
        // Without this, the next put would link onto a stream that has already left the queue.
        if (!q->head) {
            q->tail = NULL;
        }
        s->next = NULL;
        SDL_AtomicAdd(&q->count, -1);
    } else {
        q->tail = NULL;
    }
    SDL_UnlockMutex(q->mutex);
    return s;
}

// Reads without the lock, so the count may be out of date by the time the caller uses it.
int threadstreamqueue_getcount(threadstreamqueue *q)
{
    return q ? SDL_AtomicGet(&q->count) : 0;
}

static SDL_atomic_t tick_offset;

Uint32 renderstream_tick_offset(void)
{
    // 0 stands for not yet set, so a first call at tick 0 leaves the base open for the next call.
    const Uint32 stored = (Uint32)SDL_AtomicGet(&tick_offset);
    if (stored != 0) {
        return stored;
    }
    // The first caller to store wins; a racing caller returns its value.
    const Uint32 now = SDL_GetTicks();
    SDL_AtomicCAS(&tick_offset, 0, (int)now);
    return (Uint32)SDL_AtomicGet(&tick_offset);
}

int renderstream_queue_scene(threadstream *s)
{
    threadstream_free(s);
    return 1;
}

int renderstream_init(void)
{
    return 1;
}

void renderstream_quit(void)
{
}

// Reserves the 8-byte count that input_event_stream_finish fills in. The stream must be empty,
// because the count is written and read at offset 0.
int input_event_stream_begin(threadstream *s)
{
    if (!threadstream_claim_space(s, 8)) {
        return 0;
    }
    memset(s->data + s->length, 0, 8);
    s->length += 8;
    return 1;
}

// Leaves the length alone until input_event_stream_commit, so an unwanted event is dropped by not
// committing it; the next call hands out the same place, zeroed again.
void *input_event_stream_slot(threadstream *s)
{
    if (!threadstream_claim_space(s, INPUT_EVENT_RECORD_SIZE)) {
        return NULL;
    }
    void *room = s->data + s->length;
    memset(room, 0, INPUT_EVENT_RECORD_SIZE);
    return room;
}

int input_event_stream_commit(threadstream *s)
{
    if (!s || s->failed || s->capacity - s->length < INPUT_EVENT_RECORD_SIZE) {
        return 0;
    }
    s->length += INPUT_EVENT_RECORD_SIZE;
    return 1;
}

Uint64 input_event_stream_finish(threadstream *s)
{
    if (!s || s->length < 8) {
        return 0;
    }
    // Derived from the length, so only committed records count: three commits give 3.
    const Uint64 count = (s->length - 8) / INPUT_EVENT_RECORD_SIZE;
    memcpy(s->data, &count, 8);
    return count;
}

Uint64 input_event_stream_count(threadstream *s)
{
    if (!s) {
        return 0;
    }
    // Rewinds, then leaves the position just past the count, where input_event_stream_next expects
    // the first record.
    s->read_pos = 0;
    if (s->length < 8) {
        return 0;
    }
    const Uint64 count = threadstream_unpack_size_t(s);
    const Uint64 present = (s->length - 8) / INPUT_EVENT_RECORD_SIZE;
    // The smaller number wins, so a stored 10 with 4 whole records present gives 4.
    return count < present ? count : present;
}

const void *input_event_stream_next(threadstream *s)
{
    if (!s) {
        return NULL;
    }
    if (bytes_left(s) < INPUT_EVENT_RECORD_SIZE) {
        s->failed = 1;
        return NULL;
    }
    const void *record = s->data + s->read_pos;
    s->read_pos += INPUT_EVENT_RECORD_SIZE;
    return record;
}
