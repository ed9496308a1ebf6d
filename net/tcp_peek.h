// What the kernel tells of a connected TCP socket that the development
// server judges and sizes its sending by. Kept apart because the kernel's
// own header for it does not mix with the C library's.
#pragma once
#include <SDL.h>

// The window the peer offers now and the connection's smoothed round trip
// in milliseconds. 0 when the kernel tells neither; *window is 0 when it
// does not tell the window.
int tcp_peek_peer(int s, Uint32 *window, Uint32 *round_trip_ms);
// Bytes written to the socket that the peer has not acknowledged: those
// not sent yet and those on their way.
Uint32 tcp_peek_untaken(int s);
// Of them, those the kernel has not sent yet.
Uint32 tcp_peek_not_sent(int s);
// Bytes the peer sent that have not been read from the socket yet.
Uint32 tcp_peek_unread(int s);
