// The embedded development HTTP server, polled by the tick.
#pragma once
#include <SDL.h>

typedef struct httpserver_request httpserver_request;

int httpserver_init(Uint16 port);
// Requests completed since the last call, linked through their records.
httpserver_request *httpserver_tick(void);
void httpserver_quit(void);
