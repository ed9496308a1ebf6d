// Shared helper for native unit tests that look at what was logged.
#pragma once
#include <SDL.h>

#include <string>
#include <vector>

#include "host/log.h"

namespace testsupport {

struct LogEntry {
    Uint32 level;
    std::string subsystem;
    std::string text;
};

// Detaches the engine log's held entries, oldest first, and frees them.
inline std::vector<LogEntry> take_log_entries()
{
    std::vector<LogEntry> out;
    log_entry *list = log_get_entries();
    for (log_entry *e = list; e; e = e->next) {
        out.push_back({e->level, e->subsystem, e->text});
    }
    log_free_entries(list);
    return out;
}

} // namespace testsupport
