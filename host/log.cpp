/*
 * Collects log lines as entries of a linked list in memory and writes them out later, in batches,
 * to a file and to standard output. log_init starts the list before the settings are known;
 * log_ready registers them, opens the file and drops the early entries they exclude. From then on
 * log_get_entries hands the list over, log_publish formats and writes it, and log_free_entries
 * releases it; log_publish_job does the last two in one go. Lines the file refuses wait in a
 * buffer for the next publish. log_quit publishes what is left and resets the state.
 */
#include "host/log.h"

#include <physfs.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "build_info.h"
#include "host/cvar.h"
#include "host/metadata.h"
#include "host/path_check.h"
#include "host/sys_utils.h"
#include "host/text_utils.h"

// The log file's name when the game id cannot name one.
#define LOG_FALLBACK_FILENAME "game.log"

// Guards log_head and log_tail. Writing has a mutex of its own, so threads can go on logging while
// a slow write is under way.
static SDL_mutex *log_mutex = NULL;
// log_active says whether entries are taken at all; log_is_ready says that the settings are
// applied and log_vappend may filter by them.
static SDL_atomic_t log_active;
static SDL_atomic_t log_is_ready;
static log_entry *log_head = NULL;
static log_entry *log_tail = NULL;
static Uint32 log_threshold = LOG_LEVEL_DEBUG;
static char **log_ignored = NULL;   // owned names, compared ignoring case
static int log_ignored_count = 0;
static PHYSFS_File *log_file = NULL;

// Writing the file: one party at a time (the log job, or the simulation
// thread when a job cannot be queued, or log_quit).
static SDL_mutex *log_write_mutex = NULL;
static char *log_file_vpath = NULL;  // as opened, for messages
static char *log_file_real = NULL;   // on disk, to cut back a short write
static Uint64 log_file_size = 0;     // bytes of whole lines in the file

// Lines the file refused (a full disk), oldest first, kept for the next
// write up to LOG_HELD_MAX_BYTES; beyond that the oldest go and are counted.
#define LOG_HELD_MAX_BYTES (10u * 1024u * 1024u)
// The bytes from start up to len are waiting to be written, and lines counts the line breaks among
// them. log_publish works on this under log_write_mutex. Offsets are kept rather than pointers
// because growing can move the block.
static struct {
    char *data;
    size_t start;  // the oldest held byte
    size_t len;    // end of the held bytes
    size_t cap;
    Uint32 lines;
    Uint32 dropped;
    int failing;   // set from the first refused write until one succeeds
} log_held;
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
    // Terminal foreground colour codes; log_publish puts them into an escape sequence in front of
    // the line and resets the colour behind it.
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

// A negative value goes back to asking the system. The answer only feeds the default of
// log.stdout_color, so an override has to be set before log_ready registers that setting.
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
    // Before log_init and after log_quit there is no log_mutex, so this test has to come before
    // the lock is used.
    if (!SDL_AtomicGet(&log_active) || level == LOG_LEVEL_NOTHING) {
        return;
    }
    if (!subsystem) {
        subsystem = "???";
    }
    // Until log_ready has run, the level and the filter are not final; entries are kept here and
    // log_ready sorts them out.
    if (SDL_AtomicGet(&log_is_ready) && (level < log_threshold || log_subsystem_ignored(subsystem))) {
        return;
    }
    // The arguments are walked twice, once to measure and once to write, and a va_list is good for
    // one walk only, hence the copy.
    va_list measure;
    va_copy(measure, ap);
    const int text_len = SDL_vsnprintf(NULL, 0, fmt, measure);
    va_end(measure);
    if (text_len < 0) {
        return;
    }
    const size_t sub_len = SDL_strlen(subsystem);
    // The struct, the subsystem and the text share the block, each string with its NUL: "Engine"
    // and "ok" take 7 + 3 bytes behind the struct. One SDL_free releases it all, and the caller's
    // strings need not outlive the call.
    const size_t size = sizeof(log_entry) + sub_len + 1 + (size_t)text_len + 1;
    log_entry *e = (log_entry *)SDL_malloc(size);
    if (!e) {
        return;
    }
    char *sub = (char *)(e + 1);
    char *text = sub + sub_len + 1;
    SDL_memcpy(sub, subsystem, sub_len + 1);
    // A length other than the measured one means that the two passes disagree, for instance
    // because a string argument changed in between. The entry is then dropped.
    if (SDL_vsnprintf(text, (size_t)text_len + 1, fmt, ap) != text_len) {
        SDL_free(e);
        return;
    }
    e->level = level;
    e->subsystem = sub;
    e->text = text;
    e->next = NULL;
    SDL_LockMutex(log_mutex);
    // Read under the lock, so that the order of the list is also the order of the times.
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
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    log_append(subsystem, level, "%s", text ? text : "(null)");
}

// The threshold is tested before anything is formatted, so a filtered call costs one comparison.
// log_vappend tests it again for callers that arrive another way, such as twk_log_write.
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
    // The caller owns the counter, one for each kind of message, starting at 0. Calls 1 to 30 are
    // logged, the 30th is followed by the note that it was the last, and later calls return here.
    // Calls below the threshold count too. Without a counter nothing is logged.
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
    // Asking PhysicsFS for its last error also clears it, so the code is fetched once and turned
    // into text right away.
    const char *reason = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    log_append("Engine", LOG_LEVEL_ERROR, "%s (%s)", msg, reason ? reason : "(null)");
    SDL_free(msg);
}

static void log_forget_file(void)
{
    if (log_file) {
        PHYSFS_close(log_file);
        log_file = NULL;
    }
    SDL_free(log_file_vpath);
    SDL_free(log_file_real);
    log_file_vpath = NULL;
    log_file_real = NULL;
    log_file_size = 0;
    // Held lines are thrown away here; log_quit counts and reports them before it calls this.
    // Zeroing the whole record also clears the pointer and the capacity, so a later log_init
    // starts with an empty buffer.
    SDL_free(log_held.data);
    SDL_zero(log_held);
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
    log_file = NULL;  // a handle from before is not ours to close
    log_forget_file();
    // Until the settings are known every prefix is shown and nothing goes
    // to standard output.
    log_to_stdout = 0;
    log_timing = 1;
    log_level_char = 1;
    log_subsystem = 1;
    log_stdout_color = 0;
    log_mutex = SDL_CreateMutex();
    log_write_mutex = SDL_CreateMutex();
    // Both mutexes or neither: log_active stays 0 on failure, so later log calls do nothing
    // instead of locking a missing mutex.
    if (!log_mutex || !log_write_mutex) {
        SDL_DestroyMutex(log_mutex);
        SDL_DestroyMutex(log_write_mutex);
        log_mutex = NULL;
        log_write_mutex = NULL;
        return 0;
    }
    // Must precede the lines below, which log_vappend would otherwise drop.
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
        // At most 64 characters of the id are shown, with control characters as '?'. An id of 70
        // characters appears as its first 64 followed by "...".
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
    // These three are applied once, by log_ready, so a later change would have no effect. The
    // switches above are read again at every publish and stay open to change.
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");
    return 1;
}

static void log_apply_level(int production)
{
    const char *text = log_level_setting ? log_level_setting : "";
    for (const auto &l : log_level_names) {
        // The comparison is exact, so "Info" does not match "info" and ends in the fallback below.
        if (SDL_strcmp(text, l.name) == 0) {
            log_threshold = l.level;
            return;
        }
    }
    const char *fallback = production ? "info" : "debug";
    // Logged before the threshold is replaced by the fallback, so the message names both the
    // rejected value and the level that takes its place.
    log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", text, fallback);
    log_threshold = production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG;
}

// Splits the setting at commas, trims white space and skips empty or repeated names: "Audio,
// ,audio" leaves the single name "Audio". Returns 0 when memory runs out; names stored by then
// stay in the list until log_free_ignored. log_vappend does not look at the list while
// log_is_ready is 0, so it can be built without the lock.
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
        // Steps over the comma, or stays on the final NUL so that the loop ends.
        p = *end ? end + 1 : end;
    }
    return 1;
}

static void log_open_file(void)
{
    const char *name = log_filename_setting ? log_filename_setting : "";
    // No file name, or no write directory to put the file in, is not an error: the log goes on
    // without a file.
    if (!*name || !PHYSFS_isInit() || !PHYSFS_getWriteDir()) {
        return;
    }
    // A bare name goes into the logs folder, so "game.log" becomes "logs/game.log"; a name that
    // contains a slash is taken as a path of its own.
    char *path = SDL_strchr(name, '/') ? SDL_strdup(name) : sprintf_alloc("logs/%s", name);
    if (!path) {
        return;
    }
    // PhysicsFS drops leading slashes and refuses anything that could leave
    // the write directory, so this names the file it opens.
    const char *rel = path;
    while (*rel == '/') {
        rel++;
    }
    char *real = sprintf_alloc("%s/%s", PHYSFS_getWriteDir(), rel);
    // PhysicsFS's open would wait for a reader of a pipe in the log's place.
    struct stat st;
    // st is filled only when lstat succeeds, and special is 0 otherwise, so the branch below reads
    // st only when it holds a result. When nothing exists at the path yet, the open simply goes
    // ahead.
    const int special = real && lstat(real, &st) == 0 && path_special_kind(st.st_mode);
    log_file = special ? NULL : PHYSFS_openWrite(path);
    if (!log_file) {
        if (special) {
            path_refuse_special(path, st.st_mode);
            log_error("Engine", "Failed to open logfile '%s': %s", path, SDL_GetError());
        } else {
            log_physfs_error("Failed to open logfile '%s'", path);
        }
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
        SDL_free(real);
        SDL_free(path);
        return;
    }
    // Both strings now belong to the log and are released by log_forget_file. real may be NULL, in
    // which case log_file_put leaves out the truncation. The size starts at 0 because
    // PHYSFS_openWrite empties an existing file.
    log_file_real = real;
    log_file_vpath = path;
    log_file_size = 0;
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

    // Entries from before this point were kept whatever their level or subsystem. The same test
    // that log_vappend applies from now on removes the unwanted ones, under the lock because other
    // threads may be appending.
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
    // prev is the last entry that stayed, or NULL when none did; in that case log_head is NULL as
    // well and the next entry starts a new list.
    log_tail = prev;
    SDL_UnlockMutex(log_mutex);
    return 1;
}

// Empties the list in one step and gives it to the caller, who has to release it with
// log_free_entries or pass it to log_publish_job. NULL when nothing is waiting or the log is not
// initialized.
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
        // An ESC byte comes out as the four characters \x1B. In UTF-8 the C1 range is 0xC2
        // followed by 0x80 to 0x9F, so C2 9B becomes \xC2\x9B while C2 A9 passes unchanged.
        // Looking one byte ahead stays inside the string, since at worst it meets the NUL.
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

// Writes as much of data as the file takes, then cuts the file back to the
// end of the last whole line that went in: the number of bytes kept.
static size_t log_file_put(const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        const PHYSFS_sint64 n = PHYSFS_writeBytes(log_file, data + done, len - done);
        if (n <= 0) {
            break;
        }
        done += (size_t)n;
    }
    // Example: the file holds 100 bytes and takes 5 of the 7 in "aa\nbbb\n". done goes back to 3,
    // just behind the first line break, the file is cut to 103 bytes and 3 is returned, so the
    // caller keeps "bbb\n" whole. When not even one line fits, done ends at 0.
    if (done < len) {
        while (done > 0 && data[done - 1] != '\n') {
            done--;
        }
        const Uint64 whole = log_file_size + done;
        if (log_file_real && truncate(log_file_real, (off_t)whole) != 0) {
            // The next write starts over the broken line all the same.
        }
        // Cutting the file does not move the handle's position, so it is set back here; otherwise
        // the next write would land beyond the new end.
        PHYSFS_seek(log_file, whole);
    }
    log_file_size += done;
    return done;
}

static int log_held_append(const char *data, size_t len)
{
    // Bytes already consumed are squeezed out only once they make up half of the used part, so
    // that not every append moves the buffer. With start 6000 and len 10000, the last 4000 bytes
    // move to the front.
    if (log_held.start > 0 && log_held.start >= log_held.len / 2) {
        SDL_memmove(log_held.data, log_held.data + log_held.start, log_held.len - log_held.start);
        log_held.len -= log_held.start;
        log_held.start = 0;
    }
    if (log_held.cap - log_held.len < len) {
        size_t cap = log_held.cap ? log_held.cap : 4096;
        // Doubling keeps reallocations rare: with cap 4096 and len 4000, another 5000 bytes take
        // cap to 8192, which is too small, and then to 16384. If the allocation fails, the bytes
        // already held stay as they were.
        while (cap - log_held.len < len) {
            cap *= 2;
        }
        char *grown = (char *)SDL_realloc(log_held.data, cap);
        if (!grown) {
            return 0;
        }
        log_held.data = grown;
        log_held.cap = cap;
    }
    SDL_memcpy(log_held.data + log_held.len, data, len);
    log_held.len += len;
    for (size_t i = 0; i < len; i++) {
        log_held.lines += data[i] == '\n';
    }
    // Over the cap the oldest lines go.
    while (log_held.len - log_held.start > LOG_HELD_MAX_BYTES) {
        const char *from = log_held.data + log_held.start;
        const char *nl = (const char *)memchr(from, '\n', log_held.len - log_held.start);
        // Cuts go behind a line break, so what remains still begins with a whole line.
        log_held.start = nl ? (size_t)(nl + 1 - log_held.data) : log_held.len;
        log_held.lines--;
        log_held.dropped++;
    }
    return 1;
}

// Drops bytes written from the front of the held lines.
static void log_held_consume(size_t n)
{
    // Must run after the write and before start moves, because it counts the line breaks in the
    // bytes being given up.
    for (size_t i = 0; i < n; i++) {
        log_held.lines -= log_held.data[log_held.start + i] == '\n';
    }
    log_held.start += n;
    if (log_held.start == log_held.len) {
        log_held.start = 0;
        log_held.len = 0;
    }
}

// The lines of one publish go to the file after any it refused before; what
// it refuses now is held for the next time.
static void log_file_write(const char *batch, size_t len)
{
    size_t written;
    // With nothing held the batch goes straight to the file, and only the refused rest is copied.
    // Otherwise the batch is queued behind the held lines and everything is offered from the
    // oldest on, so the file keeps the order in which lines were logged.
    if (log_held.len == log_held.start) {
        written = log_file_put(batch, len);
        if (written < len && !log_held_append(batch + written, len - written)) {
            log_held.dropped++;
        }
    } else {
        if (len > 0 && !log_held_append(batch, len)) {
            log_held.dropped++;
        }
        const size_t held = log_held.len - log_held.start;
        written = log_file_put(log_held.data + log_held.start, held);
        log_held_consume(written);
    }
    const int refused = log_held.len != log_held.start;
    // failing makes this report the change and not the state: one message when writing first fails
    // and one when the buffer has drained, however many publishes lie between them.
    if (refused && !log_held.failing) {
        log_held.failing = 1;
        const char *reason = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
        char *text = sprintf_alloc("Failed to write log file '%s'! Its lines are kept in memory (up to %u MiB) and "
                                   "written when it can take them again. (%s)",
                                   log_file_vpath, LOG_HELD_MAX_BYTES / (1024u * 1024u), reason ? reason : "(null)");
        if (text) {
            // Standard error too: the console may not be open, and the log
            // file is where this would normally be read.
            fprintf(stderr, "%s\n", text);
            fflush(stderr);
            // This only adds an entry to the list for a later publish, so it does not come back
            // into the writing code while log_write_mutex is held.
            log_append("Engine", LOG_LEVEL_ERROR, "%s", text);
            SDL_free(text);
        }
    } else if (!refused && log_held.failing) {
        log_held.failing = 0;
        if (log_held.dropped) {
            log_warn("Engine", "Log file '%s' is written again; %u older lines did not fit in memory and are lost.",
                     log_file_vpath, (unsigned)log_held.dropped);
        } else {
            log_info("Engine", "Log file '%s' is written again; no lines were lost.", log_file_vpath);
        }
        log_held.dropped = 0;
    }
}

// Formats the entries but does not free them; the list stays the caller's. An empty list is still
// useful, since it gives held lines another try. The file gets the text as logged, in one batch,
// while standard output gets each line escaped and flushed by itself.
void log_publish(log_entry *list)
{
    std::string prefix;
    std::string line;
    std::string batch;
    if (log_write_mutex) {
        SDL_LockMutex(log_write_mutex);
    }
    for (log_entry *e = list; e; e = e->next) {
        prefix.clear();
        if (log_level_char) {
            prefix.push_back(log_level_character(e->level));
            prefix.push_back(' ');
        }
        if (log_timing) {
            char secs[32];
            // Whole seconds, padded with zeros to six digits: 83456 ms gives "000083 ".
            SDL_snprintf(secs, sizeof(secs), "%.6u ", (unsigned)(e->ms / 1000));
            prefix += secs;
        }
        if (log_subsystem) {
            prefix += "[";
            prefix += e->subsystem;
            prefix += "] ";
        }
        if (log_file) {
            batch += prefix;
            batch += e->text;
            batch.push_back('\n');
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
    if (log_file && (!batch.empty() || log_held.len != log_held.start)) {
        log_file_write(batch.data(), batch.size());
    }
    if (log_write_mutex) {
        SDL_UnlockMutex(log_write_mutex);
    }
}

// next is read before the entry is freed. The strings need no call of their own, as they lie in
// the entry's block.
void log_free_entries(log_entry *list)
{
    while (list) {
        log_entry *next = list->next;
        SDL_free(list);
        list = next;
    }
}

// The form that a job queue can run: it takes ownership of the list, so the caller must not touch
// the entries afterwards.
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
    // Has to come while log_active is still 1, or the line would be dropped. Other threads must
    // have stopped logging by the time this function runs, because it destroys the mutexes they
    // would lock.
    log_unfiltered("Engine", "Logging shutting down");
    SDL_LockMutex(log_mutex);
    log_entry *list = log_head;
    log_head = NULL;
    log_tail = NULL;
    // Cleared together with taking the list. What log_publish itself logs from here on is dropped,
    // but its report of a failing file still reaches standard error.
    SDL_AtomicSet(&log_active, 0);
    SDL_UnlockMutex(log_mutex);

    log_publish(list);
    log_free_entries(list);
    // The publish above was the last try for held lines. Whatever remains is counted here,
    // together with lines dropped earlier, before log_forget_file discards it.
    if (log_held.len != log_held.start || log_held.dropped) {
        fprintf(stderr, "%u lines of the engine log could not be written to '%s' and are lost.\n",
                (unsigned)(log_held.lines + log_held.dropped), log_file_vpath ? log_file_vpath : "(null)");
        fflush(stderr);
    }
    log_forget_file();
    SDL_DestroyMutex(log_mutex);
    log_mutex = NULL;
    SDL_DestroyMutex(log_write_mutex);
    log_write_mutex = NULL;
    SDL_AtomicSet(&log_is_ready, 0);
    log_free_ignored();
    log_threshold = LOG_LEVEL_DEBUG;
}

void log_emergency_quit(void)
{
    if (!SDL_AtomicGet(&log_active)) {
        return;
    }
    // For an exit before the settings were applied. Until log_ready runs there is no file and
    // standard output is off, so the early entries would be published nowhere. Its result is not
    // checked; log_quit follows either way.
    if (!SDL_AtomicGet(&log_is_ready)) {
        log_ready();
    }
    log_quit();
}
