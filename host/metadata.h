// Game metadata: the locked game_metadata. cvars read from
// "metadata/game_metadata.txt", and the two marker files beside it.
#pragma once
#include <SDL.h>

// The storage of the game_metadata. cvars, read directly by the components.
// The strings belong to the cvar registry (NULL after cvar_quit).
typedef struct game_metadata_values {
    char *devid;
    char *devtitle;
    char *gameid;
    char *gametitle;
    char *version;
    char *icon;
    char *readme;
    Sint32 deployment;
    Sint32 compile_ruby;
    char *packageid;
    Sint32 vrmode;
    Sint32 hd;
    Sint32 allscreen;
    Sint32 allscreen_max_scale;
    Sint32 scale_quality;
    Sint32 highdpi;
    char *orientation;
    char *sprites_directory;
    Sint32 remote_hotload;
} game_metadata_values;

extern game_metadata_values g_game_metadata;

// Registers the 19 cvars with their defaults, locking each; 0 at the first
// failed registration.
int register_metadata_cvars(void);
// Reads a metadata file through the virtual file system; 1 when it was read,
// had every required key and the package id could be set.
int load_metadata(const char *path);
// Start-up's marker step: "metadata/TARNWICK_PRODUCTION_BUILD" (or the
// production option) and "metadata/TARNWICK_REMOTE_HOTLOAD", each switching
// its cvar on when larger than 0 bytes. 0 when a cvar could not be set.
int load_marker_files(int production_option);
// Whether an id from the metadata file (gameid, devid) is a simple
// identifier, fit to name a file as it is: 1 to 64 ASCII letters, digits,
// ".", "_" and "-", not starting with ".".
int metadata_simple_identifier_p(const char *id);
// A copy of a metadata title fit to be one directory name under the per-user
// preference directory: "/", "\\", ":" and control characters become "_",
// leading "." are dropped, and an empty result becomes "_". SDL_malloc'd;
// NULL for lack of memory.
char *metadata_pref_dir_name(const char *title);
