#include "host/log.h"

#include <physfs.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "build_info.h"
#include "host/cvar.h"
#include "host/metadata.h"
#include "host/sys_utils.h"
#include "host/text_utils.h"

// The log file's name when the game id cannot name one.
#define LOG_FALLBACK_FILENAME "game.log"

static SDL_mutex *log_mutex = NULL;
static SDL_atomic_t log_active;
static SDL_atomic_t log_is_ready;
static log_entry *log_head = NULL;
static log_entry *log_tail = NULL;
static Uint32 log_threshold = LOG_LEVEL_DEBUG;
static char **log_ignored = NULL;   // owned names, compared ignoring case
static int log_ignored_count = 0;
static PHYSFS_File *log_file = NULL;
static int log_tty_override = -1;

// The storage of the log's cvars lives here, not in the registry's records:
// the switches stay readable after cvar_quit, which runs before log_quit.
static Sint32 log_to_stdout = 0;
static Sint32 log_timing = 1;
static Sint32 log_level_char = 1;
static Sint32 log_subsystem = 1;
static Sint32 log_stdout_color = 0;
static char *log_filename_setting = NULL;
static char *log_level_setting = NULL;
static char *log_filter_setting = NULL;

static const struct {
    const char *name;
    Uint32 level;
} log_level_names[] = {
    {"spam", LOG_LEVEL_SPAM},   {"debug", LOG_LEVEL_DEBUG},           {"info", LOG_LEVEL_INFO},
    {"warn", LOG_LEVEL_WARN},   {"error", LOG_LEVEL_ERROR},           {"unfiltered", LOG_LEVEL_UNFILTERED},
    {"nothing", LOG_LEVEL_NOTHING},
};

static char log_level_character(Uint32 level)
{
    switch (level) {
    case LOG_LEVEL_SPAM: return '.';
    case LOG_LEVEL_DEBUG: return '?';
    case LOG_LEVEL_INFO: return '-';
    case LOG_LEVEL_WARN: return '#';
    case LOG_LEVEL_ERROR: return '!';
    case LOG_LEVEL_UNFILTERED: return '*';
    default: return '?';
    }
}

// 0: no colour for this level.
static int log_level_colour(Uint32 level)
{
    switch (level) {
    case LOG_LEVEL_SPAM: return 90;
    case LOG_LEVEL_DEBUG: return 92;
    case LOG_LEVEL_INFO: return 97;
    case LOG_LEVEL_WARN: return 93;
    case LOG_LEVEL_ERROR: return 91;
    case LOG_LEVEL_UNFILTERED: return 96;
    default: return 0;
    }
}

void log_set_stdout_tty_override(int is_terminal)
{
    log_tty_override = is_terminal < 0 ? -1 : (is_terminal ? 1 : 0);
}

static int log_stdout_is_terminal(void)
{
    if (log_tty_override >= 0) {
        return log_tty_override;
    }
    return isatty(STDOUT_FILENO) ? 1 : 0;
}

static int log_subsystem_ignored(const char *subsystem)
{
    for (int i = 0; i < log_ignored_count; i++) {
        if (SDL_strcasecmp(log_ignored[i], subsystem) == 0) {
            return 1;
        }
    }
    return 0;
}

static void log_free_ignored(void)
{
    for (int i = 0; i < log_ignored_count; i++) {
        SDL_free(log_ignored[i]);
    }
    SDL_free(log_ignored);
    log_ignored = NULL;
    log_ignored_count = 0;
}

// Appends one entry whose text is formatted straight into the entry's own
// block: one allocation per entry.
static void log_vappend(const char *subsystem, Uint32 level, const char *fmt, va_list ap)
{
    if (!SDL_AtomicGet(&log_active) || level == LOG_LEVEL_NOTHING) {
        return;
    }
    if (!subsystem) {
        subsystem = "???";
    }
    if (SDL_AtomicGet(&log_is_ready) && (level < log_threshold || log_subsystem_ignored(subsystem))) {
        return;
    }
    va_list measure;
    va_copy(measure, ap);
    const int text_len = SDL_vsnprintf(NULL, 0, fmt, measure);
    va_end(measure);
    if (text_len < 0) {
        return;
    }
    const size_t sub_len = SDL_strlen(subsystem);
    const size_t size = sizeof(log_entry) + sub_len + 1 + (size_t)text_len + 1;
    log_entry *e = (log_entry *)SDL_malloc(size);
    if (!e) {
        return;
    }
    char *sub = (char *)(e + 1);
    char *text = sub + sub_len + 1;
    SDL_memcpy(sub, subsystem, sub_len + 1);
    if (SDL_vsnprintf(text, (size_t)text_len + 1, fmt, ap) != text_len) {
        SDL_free(e);
        return;
    }
    e->level = level;
    e->subsystem = sub;
    e->text = text;
    e->next = NULL;
    SDL_LockMutex(log_mutex);
    e->ms = SDL_GetTicks();
    if (log_tail) {
        log_tail->next = e;
    } else {
        log_head = e;
    }
    log_tail = e;
    SDL_UnlockMutex(log_mutex);
}

static void log_append(const char *subsystem, Uint32 level, const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(3);
static void log_append(const char *subsystem, Uint32 level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_vappend(subsystem, level, fmt, ap);
    va_end(ap);
}

void twk_log_write(const char *subsystem, Uint32 level, const char *text)
{
    log_append(subsystem, level, "%s", text ? text : "(null)");
}

#define LOG_WRITER(fn, lvl)                                     \
    void fn(const char *subsystem, const char *fmt, ...)        \
    {                                                           \
        if ((Uint32)(lvl) < log_threshold) {                    \
            return;                                             \
        }                                                       \
        va_list ap;                                             \
        va_start(ap, fmt);                                      \
        log_vappend(subsystem, lvl, fmt, ap);                   \
        va_end(ap);                                             \
    }

LOG_WRITER(log_spam, LOG_LEVEL_SPAM)
LOG_WRITER(log_debug, LOG_LEVEL_DEBUG)
LOG_WRITER(log_info, LOG_LEVEL_INFO)
LOG_WRITER(log_warn, LOG_LEVEL_WARN)
LOG_WRITER(log_error, LOG_LEVEL_ERROR)
LOG_WRITER(log_unfiltered, LOG_LEVEL_UNFILTERED)

void log_limited(int *counter, const char *subsystem, Uint32 level, const char *fmt, ...)
{
    if (!counter || *counter >= 30) {
        return;
    }
    *counter += 1;
    const int last = *counter == 30;
    SDL_mutex *held = last ? log_mutex : NULL;
    if (held) {
        // Recursive: held across both entries so nothing lands between them.
        SDL_LockMutex(held);
    }
    if (level >= log_threshold) {
        va_list ap;
        va_start(ap, fmt);
        log_vappend(subsystem, level, fmt, ap);
        va_end(ap);
    }
    if (last) {
        log_append(subsystem, level, "%s", "(Too many logs entries like this, not logging it again.)");
        if (held) {
            SDL_UnlockMutex(held);
        }
    }
}

void log_physfs_error(const char *fmt, ...)
{
    if (LOG_LEVEL_ERROR < log_threshold) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    char *msg = vsprintf_alloc(fmt, ap);
    va_end(ap);
    if (!msg) {
        return;
    }
    const char *reason = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    log_append("Engine", LOG_LEVEL_ERROR, "%s (%s)", msg, reason ? reason : "(null)");
    SDL_free(msg);
}

int log_init(void)
{
    if (SDL_AtomicGet(&log_active)) {
        return 1;
    }
    SDL_AtomicSet(&log_is_ready, 0);
    log_free_ignored();
    log_head = NULL;
    log_tail = NULL;
    log_threshold = LOG_LEVEL_DEBUG;
    log_file = NULL;
    // Until the settings are known every prefix is shown and nothing goes
    // to standard output.
    log_to_stdout = 0;
    log_timing = 1;
    log_level_char = 1;
    log_subsystem = 1;
    log_stdout_color = 0;
    log_mutex = SDL_CreateMutex();
    if (!log_mutex) {
        return 0;
    }
    SDL_AtomicSet(&log_active, 1);

    int year, month, day, hour, minute, second;
    current_datetime(&year, &month, &day, &hour, &minute, &second);
    log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", year, month, day, hour, minute, second);
    log_unfiltered("Engine", "This copy of the engine is git hash %s, built on %s, at %s", TARNWICK_GIT_HASH,
                   TARNWICK_BUILD_DATE, TARNWICK_BUILD_TIME);
    log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
    return 1;
}

static int log_register_settings(int production)
{
    // Without game metadata there is no name for a file; the log then goes
    // to standard output only. The game id comes from the game's metadata
    // file and names a file as it is, so anything but a simple identifier
    // (a "/", "..", nothing at all) gives a fixed name instead.
    const char *gameid = g_game_metadata.gameid;
    char *default_name = NULL;
    if (!gameid) {
        default_name = SDL_strdup("");
    } else if (metadata_simple_identifier_p(gameid)) {
        default_name = sprintf_alloc("%s.log", gameid);
    } else {
        char shown[72];
        size_t n = 0;
        for (const char *p = gameid; *p && n < 64; p++) {
            shown[n++] = ((unsigned char)*p < 0x20 || *p == 0x7f) ? '?' : *p;
        }
        shown[n] = '\0';
        log_warn("Engine",
                 "Game ID '%s%s' is not a simple identifier (letters, digits, '.', '_' and '-'); the log is written to "
                 "logs/" LOG_FALLBACK_FILENAME " instead.",
                 shown, *(gameid + n) ? "..." : "");
        default_name = SDL_strdup(LOG_FALLBACK_FILENAME);
    }
    if (!default_name) {
        SDL_OutOfMemory();
        return 0;
    }
    int ok = cvar_register_string("log.filename", "filename to write log data to", &log_filename_setting,
                                  default_name);
    SDL_free(default_name);
    ok = ok && cvar_register_string("log.level",
                                    "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out "
                                    "everything less than.",
                                    &log_level_setting, production ? "info" : "debug");
    ok = ok && cvar_register_string("log.filter_subsystems", "Comma-separated list of subsystems to ignore logging for",
                                    &log_filter_setting, "");
    ok = ok && cvar_register_bool("log.stdout", "True if we should write logs to stdout", &log_to_stdout, !production);
    ok = ok && cvar_register_bool("log.timing", "True if we should include the timing in the log output", &log_timing, 1);
    ok = ok && cvar_register_bool("log.level_char",
                                  "True if we should include the logging level character in the log output",
                                  &log_level_char, 1);
    ok = ok && cvar_register_bool("log.subsystem", "True if we should include the subsystem name in the log output",
                                  &log_subsystem, 1);
    ok = ok && cvar_register_bool("log.stdout_color", "True if we should colorize logs sent to stdout",
                                  &log_stdout_color, log_stdout_is_terminal());
    if (!ok) {
        return 0;
    }
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");
    return 1;
}

static void log_apply_level(int production)
{
    const char *text = log_level_setting ? log_level_setting : "";
    for (const auto &l : log_level_names) {
        if (SDL_strcmp(text, l.name) == 0) {
            log_threshold = l.level;
            return;
        }
    }
    const char *fallback = production ? "info" : "debug";
    log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", text, fallback);
    log_threshold = production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG;
}

static int log_apply_filter(void)
{
    log_free_ignored();
    const char *p = log_filter_setting ? log_filter_setting : "";
    while (*p) {
        const char *end = SDL_strchr(p, ',');
        if (!end) {
            end = p + SDL_strlen(p);
        }
        const char *a = p;
        const char *b = end;
        while (a < b && SDL_isspace((unsigned char)*a)) {
            a++;
        }
        while (b > a && SDL_isspace((unsigned char)b[-1])) {
            b--;
        }
        if (b > a) {
            char *name = (char *)SDL_malloc((size_t)(b - a) + 1);
            if (!name) {
                SDL_OutOfMemory();
                return 0;
            }
            SDL_memcpy(name, a, (size_t)(b - a));
            name[b - a] = '\0';
            if (log_subsystem_ignored(name)) {
                SDL_free(name);
            } else {
                char **grown = (char **)SDL_realloc(log_ignored, sizeof(char *) * (size_t)(log_ignored_count + 1));
                if (!grown) {
                    SDL_free(name);
                    SDL_OutOfMemory();
                    return 0;
                }
                log_ignored = grown;
                log_ignored[log_ignored_count++] = name;
            }
        }
        p = *end ? end + 1 : end;
    }
    return 1;
}

static void log_open_file(void)
{
    const char *name = log_filename_setting ? log_filename_setting : "";
    if (!*name || !PHYSFS_isInit() || !PHYSFS_getWriteDir()) {
        return;
    }
    char *path = SDL_strchr(name, '/') ? SDL_strdup(name) : sprintf_alloc("logs/%s", name);
    if (!path) {
        return;
    }
    log_file = PHYSFS_openWrite(path);
    if (!log_file) {
        log_physfs_error("Failed to open logfile '%s'", path);
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    }
    SDL_free(path);
}

int log_ready(void)
{
    if (!SDL_AtomicGet(&log_active)) {
        SDL_SetError("Logging is not initialized");
        return 0;
    }
    const int production = g_game_metadata.deployment != 0;
    if (!log_register_settings(production)) {
        return 0;
    }
    log_apply_level(production);
    if (!log_apply_filter()) {
        return 0;
    }
    log_open_file();

    SDL_LockMutex(log_mutex);
    SDL_AtomicSet(&log_is_ready, 1);
    log_entry *prev = NULL;
    log_entry *e = log_head;
    while (e) {
        log_entry *next = e->next;
        if (e->level < log_threshold || log_subsystem_ignored(e->subsystem)) {
            if (prev) {
                prev->next = next;
            } else {
                log_head = next;
            }
            SDL_free(e);
        } else {
            prev = e;
        }
        e = next;
    }
    log_tail = prev;
    SDL_UnlockMutex(log_mutex);
    return 1;
}

log_entry *log_get_entries(void)
{
    if (!log_mutex) {
        return NULL;
    }
    SDL_LockMutex(log_mutex);
    log_entry *list = log_head;
    log_head = NULL;
    log_tail = NULL;
    SDL_UnlockMutex(log_mutex);
    return list;
}

// On standard output a log line must never drive the terminal: control
// characters (C0, DEL and the C1 range as UTF-8) are shown as \xNN. Tabs
// and line breaks pass, so multi-line error reports stay readable; the
// colour codes are the log's own and are added around this.
static void log_append_escaped(std::string &out, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char *s = (const unsigned char *)text;
    for (size_t i = 0; s[i]; i++) {
        const unsigned char c = s[i];
        int escape_bytes = 0;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            escape_bytes = 1;
        } else if (c == 0xC2 && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F) {
            escape_bytes = 2;
        }
        if (!escape_bytes) {
            out.push_back((char)c);
            continue;
        }
        for (int k = 0; k < escape_bytes; k++) {
            const unsigned char b = s[i + k];
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
        i += (size_t)escape_bytes - 1;
    }
}

void log_publish(log_entry *list)
{
    std::string prefix;
    std::string line;
    for (log_entry *e = list; e; e = e->next) {
        prefix.clear();
        if (log_level_char) {
            prefix.push_back(log_level_character(e->level));
            prefix.push_back(' ');
        }
        if (log_timing) {
            char secs[32];
            SDL_snprintf(secs, sizeof(secs), "%.6u ", (unsigned)(e->ms / 1000));
            prefix += secs;
        }
        if (log_subsystem) {
            prefix += "[";
            prefix += e->subsystem;
            prefix += "] ";
        }
        if (log_file) {
            line = prefix;
            line += e->text;
            line.push_back('\n');
            if (PHYSFS_writeBytes(log_file, line.data(), line.size()) != (PHYSFS_sint64)line.size()) {
                PHYSFS_File *broken = log_file;
                log_file = NULL;
                log_physfs_error("Failed to write log file! Giving up on further logging to this file.");
                PHYSFS_close(broken);
            }
        }
        if (log_to_stdout) {
            const int colour = log_stdout_color ? log_level_colour(e->level) : 0;
            line.clear();
            if (colour) {
                line += "\x1b[" + std::to_string(colour) + "m";
            }
            log_append_escaped(line, prefix.c_str());
            log_append_escaped(line, e->text);
            if (colour) {
                line += "\x1b[m";
            }
            line.push_back('\n');
            fwrite(line.data(), 1, line.size(), stdout);
            fflush(stdout);
        }
    }
}

void log_free_entries(log_entry *list)
{
    while (list) {
        log_entry *next = list->next;
        SDL_free(list);
        list = next;
    }
}

void log_publish_job(void *list)
{
    log_publish((log_entry *)list);
    log_free_entries((log_entry *)list);
}

void log_quit(void)
{
    if (!SDL_AtomicGet(&log_active)) {
        return;
    }
    log_unfiltered("Engine", "Logging shutting down");
    SDL_LockMutex(log_mutex);
    log_entry *list = log_head;
    log_head = NULL;
    log_tail = NULL;
    SDL_AtomicSet(&log_active, 0);
    SDL_UnlockMutex(log_mutex);

    log_publish(list);
    log_free_entries(list);
    if (log_file) {
        PHYSFS_close(log_file);
        log_file = NULL;
    }
    SDL_DestroyMutex(log_mutex);
    log_mutex = NULL;
    SDL_AtomicSet(&log_is_ready, 0);
    log_free_ignored();
    log_threshold = LOG_LEVEL_DEBUG;
}

void log_emergency_quit(void)
{
    if (!SDL_AtomicGet(&log_active)) {
        return;
    }
    if (!SDL_AtomicGet(&log_is_ready)) {
        log_ready();
    }
    log_quit();
}
