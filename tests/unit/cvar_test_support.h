// Shared helper for native unit tests that look at cvars' values.
#pragma once
#include <SDL.h>

#include <string>

#include "host/cvar.h"

namespace testsupport {

// A cvar's value as text, as the registry's messages show it; "(none)"
// when there is no such cvar.
inline std::string cvar_value_text(const char *name)
{
    Uint32 type = 0;
    void *storage = cvar_get(name, &type, NULL);
    if (!storage) {
        return "(none)";
    }
    char text[64];
    switch (type) {
    case CVAR_TYPE_STRING: return *(char **)storage ? *(char **)storage : "(null)";
    case CVAR_TYPE_UINT: return std::to_string(*(Uint32 *)storage);
    case CVAR_TYPE_INT: return std::to_string(*(Sint32 *)storage);
    case CVAR_TYPE_BOOL: return *(Sint32 *)storage ? "true" : "false";
    case CVAR_TYPE_FLOAT: SDL_snprintf(text, sizeof(text), "%.9g", (double)*(float *)storage); return text;
    default: return "(other)";
    }
}

} // namespace testsupport
