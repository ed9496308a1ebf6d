// The machine's own network address, for the development tools.
#pragma once
#include <stddef.h>

// Writes the first non-loopback address (IPv4 preferred, else IPv6) as
// text; 1 on success, 0 when there is none or it does not fit.
int network_get_local_address(char *buffer, size_t size);
