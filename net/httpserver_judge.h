// How the development server judges the pace of its connections: what a
// peer has taken of its answer over the time it had bytes waiting for it,
// which of two slow connections makes room first, and how long a transfer
// may take. Plain arithmetic on what the server saw of its sockets; the
// server does the looking.
#pragma once
#include <SDL.h>

// An answer is judged only after its peer has had bytes waiting for it
// for as long as its window takes at the fair rate, beyond a round trip,
// and within these bounds: a client's kernel takes a window's worth while
// the client itself does not run (a busy machine), so what a peer takes
// before is no measure yet. A client of the usual kind, whose kernel holds
// 64 KiB, is given the second; one that keeps its window small shows its
// pace sooner.
#define HTTPSERVER_JUDGE_SOONEST_MS 250
#define HTTPSERVER_JUDGE_AFTER_MS 1000

// A connection that has sent nothing at all of its request is judged only
// after this long once taken: a client may connect and be kept from
// sending by a busy machine for a while. The kernel holds back a
// connection that sends nothing for a second before the server can take
// it, so this comes on top. One that sent part of it has shown it can.
#define HTTPSERVER_SILENT_JUDGE_AFTER_MS 250

// What an answer's peer has taken, and in how long. Only the time with
// bytes waiting in the socket counts: while the socket is empty the peer
// waits for the server (its turn, the next piece of a file), not the
// other way round. And only what the peer took since bytes first waited
// for it: what its own kernel took at once, before, says nothing of how
// fast it reads. Zero-initialised for a new answer.
typedef struct HttpServerPace {
    Uint64 sent;          // answer bytes handed to the socket
    Uint64 taken_before;  // taken by the peer when bytes first waited for it
    Uint32 unsent;        // of them still in the socket at the last look
    Uint32 looked_at;     // engine clock of the last look (valid once sent > 0)
    Uint32 offered_ms;    // time with bytes waiting in the socket since the first send
    Uint32 waited;        // bytes have waited for the peer (taken_before is set)
    Uint64 taken_seen;    // taken by the peer at the last look
    Uint32 progressed_at; // engine clock of the last look that found more taken, or nothing waiting
    // What the peer takes comes in steps: its kernel opens its window
    // again a segment at a time (64 KiB on loopback), so at the fair rate
    // a second's worth may not show yet. Every peer is given one step:
    // its connection's segment size, set by the server.
    Uint32 step;
    Uint32 window;        // the largest window the peer offered (0: not known)
    Uint32 round_trip_ms; // the connection's round trip, lately
} HttpServerPace;

// A look at the socket at now: unsent bytes wait in it for the peer.
void httpserver_pace_look(HttpServerPace *pace, Uint32 unsent, Uint32 now);
// bytes more were handed to the socket at now, which then held unsent.
void httpserver_pace_sent(HttpServerPace *pace, Uint32 bytes, Uint32 unsent, Uint32 now);
// What the kernel tells of the peer at a look: the window it offers now
// (0 when not known) and the round trip.
void httpserver_pace_peer(HttpServerPace *pace, Uint32 window, Uint32 round_trip_ms);
// How long bytes must have waited for the peer, beyond a round trip,
// before it is judged at rate (HTTPSERVER_JUDGE_AFTER_MS when its window
// is not known).
Uint32 httpserver_pace_judged_after_ms(const HttpServerPace *pace, Uint32 rate);
// Bytes the peer has taken: those sent less those still in the socket (what
// the server's kernel holds is not the peer's).
Uint64 httpserver_pace_taken(const HttpServerPace *pace);
// Of them, those taken since bytes first waited for the peer: what its
// pace is judged by.
Uint64 httpserver_pace_taken_while_offered(const HttpServerPace *pace);
// Whether the peer takes its answer slower than rate bytes a second, over
// the time it had bytes waiting for it less a round trip, by more than its
// step. Never for an answer not yet sent, one that has not waited as long
// as httpserver_pace_judged_after_ms, nor when rate is 0.
int httpserver_pace_behind(const HttpServerPace *pace, Uint32 rate);
// Whether bytes wait for the peer and it has taken none for ms (at the
// last look, at now).
int httpserver_pace_stalled(const HttpServerPace *pace, Uint32 now, Uint32 ms);

// The shedding order: whether a connection that moved bytes_a (of its
// head, of its body, of its answer taken by the peer) in age_a_ms goes
// before one that moved bytes_b in age_b_ms. The one that has moved the
// least for the longest goes first, compared as bytes per millisecond,
// each counting one byte and one millisecond more (so a newcomer that has
// had no time to send is not taken for one that has sent nothing for
// long); of two alike, the older.
int httpserver_sheds_before(Uint32 bytes_a, Uint32 age_a_ms, Uint32 bytes_b, Uint32 age_b_ms);

// Milliseconds a body or answer of this many bytes has: its size at rate
// bytes a second, at least floor_ms; 0 (no deadline) when rate is 0.
Uint32 httpserver_transfer_time_ms(Uint64 bytes, Uint32 rate, Uint32 floor_ms);
