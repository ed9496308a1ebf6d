/*
 * Walks the interface list once, keeping the first usable address of each family as numeric text,
 * then copies one of them to the caller.
 */
#include "net/local_address.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

int network_get_local_address(char *buffer, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // From here on, a return of 0 leaves an empty string in buffer.
    buffer[0] = '\0';
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    char v4[NI_MAXHOST] = "";
    char v6[NI_MAXHOST] = "";
    for (struct ifaddrs *it = list; it; it = it->ifa_next) {
        // An interface can be listed without an address, so ifa_addr is tested before its family
        // is read.
        if (!it->ifa_name || strcmp(it->ifa_name, "lo") == 0 || !it->ifa_addr) {
            continue;
        }
        const int family = it->ifa_addr->sa_family;
        char host[NI_MAXHOST];
        if (family == AF_INET && !v4[0]) {
            if (getnameinfo(it->ifa_addr, sizeof(struct sockaddr_in), host, sizeof(host), NULL, 0, NI_NUMERICHOST) == 0 &&
                strncmp(host, "127", 3) != 0) {
                strcpy(v4, host);
            }
        } else if (family == AF_INET6 && !v6[0]) {
            if (getnameinfo(it->ifa_addr, sizeof(struct sockaddr_in6), host, sizeof(host), NULL, 0, NI_NUMERICHOST) == 0 &&
                strcmp(host, "::1") != 0) {
                strcpy(v6, host);
            }
        }
    }
    freeifaddrs(list);
    const char *chosen = v4[0] ? v4 : v6;
    // The + 1 is the terminating NUL: 11 characters need a size of 12.
    if (!chosen[0] || strlen(chosen) + 1 > size) {
        return 0;
    }
    strcpy(buffer, chosen);
    return 1;
}
