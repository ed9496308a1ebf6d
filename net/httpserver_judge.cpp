#include "net/httpserver_judge.h"

void httpserver_pace_look(HttpServerPace *pace, Uint32 unsent, Uint32 now)
{
    if (pace->sent == 0) {
        return;  // not served yet: nothing waits for the peer
    }
    // The time since the last look counts when bytes waited then; a socket
    // found empty waited for the server.
    const Uint32 waited_before = pace->unsent;
    if (waited_before > 0) {
        pace->offered_ms += now - pace->looked_at;
    }
    pace->unsent = unsent;
    pace->looked_at = now;
    // The peer is stalled from when bytes began to wait for it, while it
    // takes none of them.
    const Uint64 taken = httpserver_pace_taken(pace);
    if (waited_before == 0 || unsent == 0 || taken > pace->taken_seen) {
        pace->progressed_at = now;
    }
    pace->taken_seen = taken;
    if (!pace->waited && unsent > 0) {
        pace->waited = 1;
        pace->taken_before = taken;
    }
}

void httpserver_pace_sent(HttpServerPace *pace, Uint32 bytes, Uint32 unsent, Uint32 now)
{
    if (pace->sent == 0) {
        pace->looked_at = now;  // the first turn: the time before it is the server's
    }
    pace->sent += bytes;
    httpserver_pace_look(pace, unsent, now);
}

void httpserver_pace_peer(HttpServerPace *pace, Uint32 window, Uint32 round_trip_ms)
{
    if (window > pace->window) {
        pace->window = window;
    }
    pace->round_trip_ms = round_trip_ms;
}

Uint32 httpserver_pace_judged_after_ms(const HttpServerPace *pace, Uint32 rate)
{
    if (pace->window == 0 || rate == 0) {
        return HTTPSERVER_JUDGE_AFTER_MS;
    }
    const Uint64 ms = (Uint64)pace->window * 1000 / rate;
    if (ms < HTTPSERVER_JUDGE_SOONEST_MS) {
        return HTTPSERVER_JUDGE_SOONEST_MS;
    }
    return ms > HTTPSERVER_JUDGE_AFTER_MS ? HTTPSERVER_JUDGE_AFTER_MS : (Uint32)ms;
}

Uint64 httpserver_pace_taken(const HttpServerPace *pace)
{
    return pace->sent > pace->unsent ? pace->sent - pace->unsent : 0;
}

Uint64 httpserver_pace_taken_while_offered(const HttpServerPace *pace)
{
    const Uint64 taken = httpserver_pace_taken(pace);
    return pace->waited && taken > pace->taken_before ? taken - pace->taken_before : 0;
}

int httpserver_pace_behind(const HttpServerPace *pace, Uint32 rate)
{
    // Bytes sent now are taken a round trip later at the soonest.
    const Uint32 judged_ms = pace->offered_ms > pace->round_trip_ms ? pace->offered_ms - pace->round_trip_ms : 0;
    if (rate == 0 || pace->sent == 0 || judged_ms < httpserver_pace_judged_after_ms(pace, rate)) {
        return 0;
    }
    return (httpserver_pace_taken_while_offered(pace) + pace->step) * 1000 < (Uint64)rate * judged_ms;
}

int httpserver_pace_stalled(const HttpServerPace *pace, Uint32 now, Uint32 ms)
{
    return pace->sent > 0 && pace->unsent > 0 && now - pace->progressed_at >= ms;
}

int httpserver_sheds_before(Uint32 bytes_a, Uint32 age_a_ms, Uint32 bytes_b, Uint32 age_b_ms)
{
    // (bytes_a + 1) / (age_a + 1) < (bytes_b + 1) / (age_b + 1), without
    // division; both products fit in 64 bits (bytes and ages are at most
    // 2^32).
    const Uint64 a = ((Uint64)bytes_a + 1) * ((Uint64)age_b_ms + 1);
    const Uint64 b = ((Uint64)bytes_b + 1) * ((Uint64)age_a_ms + 1);
    return a < b || (a == b && age_a_ms > age_b_ms);
}

Uint32 httpserver_transfer_time_ms(Uint64 bytes, Uint32 rate, Uint32 floor_ms)
{
    if (rate == 0) {
        return 0;
    }
    // bytes * 1000 / rate, without overflow for any size.
    Uint64 ms = bytes / rate * 1000 + bytes % rate * 1000 / rate;
    if (bytes / rate > 0xFFFFFFFFu || ms > 0x7FFFFFFFu) {
        ms = 0x7FFFFFFFu;  // half the clock's range: later would read as past
    }
    return ms < floor_ms ? floor_ms : (Uint32)ms;
}
