/*
 * Asks the kernel about a TCP socket without consuming its data: one getsockopt for window and
 * round trip, one ioctl for each byte count. The round trip comes in microseconds and is cut to
 * whole milliseconds, so 900 reads as 0.
 */
#include "net/tcp_peek.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

int tcp_peek_peer(int s, Uint32 *window, Uint32 *round_trip_ms)
{
    struct tcp_info info;
    SDL_zero(info);
    socklen_t len = sizeof(info);
    *window = 0;
    *round_trip_ms = 0;
    // Both outputs are already 0 here, so a failed call or a too short record still leaves them
    // set.
    if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(struct tcp_info, tcpi_rtt) + sizeof(info.tcpi_rtt)) {
        return 0;
    }
    *round_trip_ms = info.tcpi_rtt / 1000;
    // An older kernel fills less of the record.
    if (len >= offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof(info.tcpi_snd_wnd)) {
        *window = info.tcpi_snd_wnd;
    }
    return 1;
}

// One of the socket's byte counts, 0 when the kernel does not tell.
static Uint32 count_of(int s, unsigned long request)
{
    int n = 0;
    return ioctl(s, request, &n) == 0 && n > 0 ? (Uint32)n : 0;
}

Uint32 tcp_peek_untaken(int s)
{
    return count_of(s, SIOCOUTQ);
}

Uint32 tcp_peek_not_sent(int s)
{
    return count_of(s, SIOCOUTQNSD);
}

Uint32 tcp_peek_unread(int s)
{
    return count_of(s, FIONREAD);
}
