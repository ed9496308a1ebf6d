// The process arguments as the native layer reads them at start-up: the game
// directory, the production switch and cvar sets.
#pragma once
#include <SDL.h>

// Reads argv[1..argc-1] in order, applying renderer switches and `set NAME
// VALUE` (or `set NAME=VALUE`) pairs through the cvar registry.
// *out_game_dir receives the first bare argument (a pointer into argv) or
// NULL; *out_production 1 when the production option was given. Returns 0,
// with the fatal start-up message in SDL_GetError, when eval or test comes
// before any game directory; 1 otherwise.
int cmdline_read(int argc, char **argv, const char **out_game_dir, int *out_production);
