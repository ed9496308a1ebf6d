#include "net/httpserver.h"

// stand-in for opening the development server's listening socket.
int httpserver_init(Uint16 port)
{
    (void)port;
    return 0;
}

// stand-in for polling the development server.
httpserver_request *httpserver_tick(void)
{
    return NULL;
}

// stand-in for closing the development server.
void httpserver_quit(void)
{
}
