// An SDL read stream over a file of the PhysicsFS search path, for SDL's
// loaders (the WAV loader among them).
#pragma once
#include <SDL.h>

// NULL (reason in SDL's error) when the file cannot be opened for reading.
// Closing the stream closes the file.
SDL_RWops *physfs_rwops_open_read(const char *path);
