// The engine log: entries from any thread, held until the log settings are
// known, then handed on each tick and written out by a job thread.
#pragma once
#include <SDL.h>

typedef enum log_level {
    LOG_LEVEL_SPAM = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_UNFILTERED = 2147483646,
    LOG_LEVEL_NOTHING = 2147483647,
} log_level;

typedef struct log_entry {
    Uint32 level;
    Uint32 ms;
    const char *subsystem;
    const char *text;
    struct log_entry *next;
} log_entry;

int log_init(void);
int log_ready(void);
void log_quit(void);
void log_emergency_quit(void);

void twk_log_write(const char *subsystem, Uint32 level, const char *text);
void log_spam(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_debug(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_info(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_warn(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_error(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_unfiltered(const char *subsystem, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(2);
// Each call site passes its own counter (static int, starting at 0).
void log_limited(int *counter, const char *subsystem, Uint32 level, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(4);
void log_physfs_error(const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(1);

// Whether standard output counts as a terminal for the default of
// log.stdout_color: 1 or 0 forces it, -1 (the default) asks isatty.
void log_set_stdout_tty_override(int is_terminal);

log_entry *log_get_entries(void);
void log_publish(log_entry *list);
void log_free_entries(log_entry *list);
void log_publish_job(void *list);
