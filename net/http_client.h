// Outgoing HTTP requests over libcurl, loaded at run time.
#pragma once

void http_tick(void);
void http_unload_curl(void);
