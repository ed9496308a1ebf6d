// Process start-up, the fatal start-up error path and the crash handler.
#pragma once
#include <SDL.h>
#include <physfs.h>

void engine_startup(int argc, char **argv);
SDL_NORETURN void fatal_startup_error(const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(1);
void crash_signal_handler(int sig);
void install_crash_handler(void);

void *physfs_sdl_malloc(PHYSFS_uint64 size);
void *physfs_sdl_realloc(void *ptr, PHYSFS_uint64 size);
void physfs_sdl_free(void *ptr);
