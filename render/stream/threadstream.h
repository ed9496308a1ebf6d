// render/stream/ is what both threads share: the streams and queues that
// carry one tick's drawing to the main thread and input back, and the draw
// stream format (draw_stream.h). Either thread may call it; a stream belongs
// to one thread at a time, handed over through a queue.
//
// Growable byte streams that carry draw commands and input events between
// the simulation thread and the render thread, their pool and their queues.
#pragma once
#include <SDL.h>

typedef struct threadstream {
    Uint8 *data;
    Uint64 read_pos;
    Uint64 length;      // bytes written; also the write position
    Uint64 capacity;
    Sint32 failed;      // sticky until the stream goes back to the pool
    struct threadstream *next;
    Uint32 serial;      // new for every allocation: writers tell streams apart by it
    Uint32 flags;       // what the writers noted about the content (draw_stream.h); 0 when taken
} threadstream;

typedef struct threadstreamqueue {
    SDL_mutex *mutex;
    threadstream *head;
    threadstream *tail;
    SDL_atomic_t count;
} threadstreamqueue;

int threadstream_init(void);
void threadstream_quit(void);
threadstream *threadstream_allocate(void);
// Back to the pool, reset; without a pool (before init, after quit), with
// the pool full or a buffer beyond the pooled capacity the stream is
// destroyed instead.
void threadstream_free(threadstream *s);
int threadstream_claim_space(threadstream *s, Uint64 n);
int threadstream_pack_int(threadstream *s, Sint32 v);
int threadstream_pack_float(threadstream *s, float v);
// bytes NULL (or a negative len) packs the absent form.
int threadstream_pack_buffer(threadstream *s, const void *bytes, Sint32 len);
int threadstream_pack_string(threadstream *s, const char *text);
int threadstream_eos(const threadstream *s);
Uint64 threadstream_unpack_size_t(threadstream *s);
Sint32 threadstream_unpack_int(threadstream *s);
float threadstream_unpack_float(threadstream *s);
// Points into the stream (NUL-terminated); NULL for the absent form. A short
// stream, a negative length other than -1 or a missing terminator set failed
// and yield "".
const char *threadstream_unpack_buffer(threadstream *s, Sint32 *out_len);
const char *threadstream_unpack_string(threadstream *s, Sint32 *out_len);

threadstreamqueue *threadstreamqueue_allocate(void);
void threadstreamqueue_free(threadstreamqueue *q);
void threadstreamqueue_putitem(threadstreamqueue *q, threadstream *s);
threadstream *threadstreamqueue_getitem(threadstreamqueue *q);
int threadstreamqueue_getcount(threadstreamqueue *q);

Uint32 renderstream_tick_offset(void);
int renderstream_queue_scene(threadstream *s);
int renderstream_init(void);
void renderstream_quit(void);

// Bytes of one polled window-system event record in an input event stream.
#define INPUT_EVENT_RECORD_SIZE 56

// A new stream's buffer; buffers grow by doubling from here.
#define THREADSTREAM_INITIAL_CAPACITY 1024
// Idle streams the pool keeps at most; more returned are destroyed, as is
// one whose buffer grew beyond THREADSTREAM_POOLED_CAPACITY (a frame far
// larger than the usual keeps no memory once it is done with).
#define THREADSTREAM_POOL_LIMIT 8
#define THREADSTREAM_POOLED_CAPACITY ((Uint64)64 << 20)
// Streams the pool holds now.
int threadstream_pool_count(void);
// No stream grows past this: a request beyond it marks the stream failed
// instead of asking the allocator for absurd sizes.
#define THREADSTREAM_MAX_CAPACITY ((Uint64)1 << 30)

// Input event stream: an 8-byte count, then that many event records of
// INPUT_EVENT_RECORD_SIZE bytes each, starting at byte 8.
//
// Writer: begin, then per event slot (poll into it) and commit, then finish.
// Claims and zeroes the count; the length becomes 8. 0 for none or failed.
int input_event_stream_begin(threadstream *s);
// Zeroed room for one record at the write position (8-byte aligned), or NULL
// when the stream is none, failed or cannot grow. The length does not move.
void *input_event_stream_slot(threadstream *s);
// Counts the record written into the slot: the length advances by one record.
int input_event_stream_commit(threadstream *s);
// Writes the number of committed records into the count and returns it.
Uint64 input_event_stream_finish(threadstream *s);
// Reader: rewinds and reads the count; 0 for a stream shorter than 8 bytes.
// A count larger than the records present is cut to the records present.
Uint64 input_event_stream_count(threadstream *s);
// The next record in place, or NULL (failed is set) when none is left.
const void *input_event_stream_next(threadstream *s);
