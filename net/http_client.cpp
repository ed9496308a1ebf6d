#include "net/http_client.h"

// stand-in for advancing HTTP client transfers.
void http_tick(void)
{
}

// stand-in for releasing libcurl.
void http_unload_curl(void)
{
}
