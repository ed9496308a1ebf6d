/*
 * Walks the process arguments once, left to right, turning switches into cvar writes and
 * collecting the game directory and production flag in locals that are stored at the end. Cvars
 * need not be registered yet: the registry holds such a value as pending until registration. Later
 * arguments win over earlier ones for the same cvar, and unknown options pass silently.
 */
#include "host/cmdline.h"

#include "host/cvar.h"
#include "host/log.h"

// `set NAME=VALUE`: the name is what comes before the first "=".
static void cmdline_set_pair(const char *pair, const char *equals)
{
    // For "a=b=c" the length is 1, so the name is "a" and the value "b=c".
    const size_t name_length = (size_t)(equals - pair);
    if (name_length == 0) {
        log_warn("Engine", "command line: '--set %s' names no cvar, ignored", pair);
        return;
    }
    char *name = (char *)SDL_malloc(name_length + 1);
    if (!name) {
        log_error("Engine", "command line: out of memory for '--set %s', ignored", pair);
        return;
    }
    SDL_memcpy(name, pair, name_length);
    name[name_length] = '\0';
    // The registry copies both texts, so the temporary name can be freed right after.
    cvar_set_from_source(name, equals + 1, "command line");
    SDL_free(name);
}

int cmdline_read(int argc, char **argv, const char **out_game_dir, int *out_production)
{
    const char *game_dir = NULL;
    int production = 0;
    int ok = 1;
    for (int i = 1; i < argc && argv; i++) {
        const char *arg = argv[i];
        // Tested before dashes are stripped. macOS may pass a -psn_ process serial number to an
        // app it launches.
        if (!arg || SDL_strncmp(arg, "-psn", 4) == 0) {
            continue;
        }
        if (arg[0] != '-') {
            if (!game_dir) {
                game_dir = arg;
            }
            continue;
        }
        // One, two or more dashes name the same option.
        const char *opt = arg;
        while (*opt == '-') {
            opt++;
        }
        if (SDL_strcmp(opt, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (SDL_strcmp(opt, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (SDL_strcmp(opt, "no-tick") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (SDL_strcmp(opt, "eval") == 0) {
            // What follows the option is not skipped here; once game_dir is set, a bare argument
            // after it is ignored instead of being taken as the directory.
            if (!game_dir) {
                SDL_SetError("The game directory must be provided as the first argument to ./tarnwick if you want "
                             "to use --eval.");
                // Ends the walk, but cvars already set stay set and both outputs are still written
                // below.
                ok = 0;
                break;
            }
        } else if (SDL_strcmp(opt, "test") == 0) {
            if (!game_dir) {
                SDL_SetError("The game directory must be provided as the first argument to ./tarnwick if you want "
                             "to use --test.");
                ok = 0;
                break;
            }
            cvar_set("renderer.start_headless", "true");
        } else if (SDL_strcmp(opt, "production") == 0) {
            production = 1;
        } else if (SDL_strcmp(opt, "set") == 0) {
            // NAME=VALUE in one argument (no cvar name holds a "="), else
            // NAME VALUE: both arguments are consumed even when fewer remain.
            const char *pair = i + 1 < argc ? argv[i + 1] : NULL;
            const char *equals = pair ? SDL_strchr(pair, '=') : NULL;
            if (equals) {
                cmdline_set_pair(pair, equals);
                // Skips only the pair; the loop's own increment moves past the option itself.
                i += 1;
            } else {
                if (i + 2 < argc && argv[i + 1] && argv[i + 2]) {
                    cvar_set_from_source(argv[i + 1], argv[i + 2], "command line");
                } else if (pair) {
                    log_warn("Engine", "command line: '--set %s' gives no value, ignored", pair);
                } else {
                    log_warn("Engine", "command line: '--set' at the end names no cvar, ignored");
                }
                // May carry i beyond argc, which simply ends the loop.
                i += 2;
            }
        }
    }
    if (out_game_dir) {
        *out_game_dir = game_dir;
    }
    if (out_production) {
        *out_production = production;
    }
    return ok;
}
