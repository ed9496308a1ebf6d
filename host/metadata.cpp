/*
 * Ties each metadata key to a cvar, its default and the g_game_metadata field holding its value,
 * through one table. Registration comes first and leaves the cvars locked; the loader unlocks
 * them, puts back the defaults, applies the file's lines and locks them again. The marker step has
 * to follow the loader, which would otherwise reset the two switches it sets. The last two
 * functions stand apart and work only on the string they are given.
 */
#include "host/metadata.h"

#include <physfs.h>

#include "host/cvar.h"
#include "host/file_utils.h"
#include "host/log.h"
#include "host/text_utils.h"

game_metadata_values g_game_metadata;

typedef struct metadata_field {
    const char *key;          // the file key and the cvar name after "game_metadata."
    Uint32 type;
    const char *default_text;
    const char *help;
    void *storage;
    int from_file;            // deployment and remote_hotload are not file keys
    // Without a line for it load_metadata returns 0, though the default still stands.
    int required;
} metadata_field;

// The cast hides the field's type from the compiler: a CVAR_TYPE_STRING row needs a char * field,
// a BOOL or INT row a Sint32 one.
#define MD(field) ((void *)&g_game_metadata.field)

static const metadata_field metadata_fields[] = {
    {"devid", CVAR_TYPE_STRING, "tarnwick", "Developer ID (simple identifier)", MD(devid), 1, 1},
    {"devtitle", CVAR_TYPE_STRING, "Unnamed Studio", "Actual developer name", MD(devtitle), 1, 1},
    {"gameid", CVAR_TYPE_STRING, "hello-SDL", "Game ID (simple identifier)", MD(gameid), 1, 1},
    {"gametitle", CVAR_TYPE_STRING, "Update metadata/game_metadata.txt in your mygame directory to change this title.",
     "Actual game name", MD(gametitle), 1, 1},
    {"version", CVAR_TYPE_STRING, "1.0", "Game's version number", MD(version), 1, 1},
    {"icon", CVAR_TYPE_STRING, "metadata/icon.png", "Game's icon filename", MD(icon), 1, 0},
    {"readme", CVAR_TYPE_STRING, "", "Game's README filename", MD(readme), 1, 0},
    {"deployment", CVAR_TYPE_BOOL, "false", "True if this is a production build", MD(deployment), 0, 0},
    {"compile_ruby", CVAR_TYPE_BOOL, "false", "True if production builds cook Ruby source code", MD(compile_ruby), 1, 0},
    {"packageid", CVAR_TYPE_STRING, "", "Package ID in reverse-domain format", MD(packageid), 1, 0},
    {"vrmode", CVAR_TYPE_INT, "0", "VR mode", MD(vrmode), 1, 0},
    {"hd", CVAR_TYPE_BOOL, "false", "True if hd rendering should be used.", MD(hd), 1, 0},
    {"allscreen", CVAR_TYPE_BOOL, "false",
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must be "
     "set for allscreen to be respected.",
     MD(allscreen), 1, 0},
    {"allscreen_max_scale", CVAR_TYPE_INT, "100", "Provides the maximum scale allowed 16:9 safe area for game.",
     MD(allscreen_max_scale), 1, 0},
    {"scale_quality", CVAR_TYPE_INT, "0",
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, scalequality=1 is "
     "linear, scalequality=2 is antialiased.",
     MD(scale_quality), 1, 0},
    {"highdpi", CVAR_TYPE_BOOL, "false", "If set to true, game will be rendered with High DPI.", MD(highdpi), 1, 0},
    {"orientation", CVAR_TYPE_STRING, "landscape", "Valid values are landscape and portrait", MD(orientation), 1, 0},
    {"sprites_directory", CVAR_TYPE_STRING, "sprites",
     "The directory that will recursively searched for texture atlases.", MD(sprites_directory), 1, 0},
    {"remote_hotload", CVAR_TYPE_BOOL, "false", "True if remote hotloading should be enabled in build.",
     MD(remote_hotload), 0, 0},
};

#define METADATA_FIELD_COUNT ((int)(sizeof(metadata_fields) / sizeof(metadata_fields[0])))

// Callers pass 64 bytes; the longest key, "allscreen_max_scale", needs 14 + 19 characters and the
// NUL, 34 in all.
static void metadata_cvar_name(char *out, size_t size, const char *key)
{
    SDL_snprintf(out, size, "game_metadata.%s", key);
}

int register_metadata_cvars(void)
{
    char name[64];
    for (int i = 0; i < METADATA_FIELD_COUNT; i++) {
        const metadata_field *f = &metadata_fields[i];
        metadata_cvar_name(name, sizeof(name), f->key);
        if (!cvar_register(name, f->type, f->help, f->storage, f->default_text)) {
            return 0;
        }
        cvar_lock(name);
    }
    return 1;
}

static void metadata_lock_all(int locked)
{
    char name[64];
    for (int i = 0; i < METADATA_FIELD_COUNT; i++) {
        metadata_cvar_name(name, sizeof(name), metadata_fields[i].key);
        if (locked) {
            cvar_lock(name);
        } else {
            cvar_unlock(name);
        }
    }
}

// When no lines can be read it returns before unlocking, so earlier values stand. After the unlock
// there must be no early return, or the cvars would stay open to change. Bad lines and unknown
// keys are warned about without failing the load.
int load_metadata(const char *path)
{
    unsigned int count = 0;
    char **lines = split_textfile_into_lines(path, &count);
    if (!lines) {
        return 0;
    }
    char name[64];
    metadata_lock_all(0);
    // Defaults go in first, so a key dropped from the file since an earlier load doesn't keep its
    // old value.
    for (int i = 0; i < METADATA_FIELD_COUNT; i++) {
        metadata_cvar_name(name, sizeof(name), metadata_fields[i].key);
        cvar_set(name, metadata_fields[i].default_text);
    }

    int seen[METADATA_FIELD_COUNT] = {0};
    for (unsigned int line = 0; line < count; line++) {
        char *key = NULL;
        char *value = NULL;
        if (!split_key_value_string(lines[line], &key, &value)) {
            log_warn("Engine", "Invalid metadata on line %u, ignored", line + 1);
            continue;
        }
        if (!key) {
            continue;
        }
        int found = -1;
        for (int i = 0; i < METADATA_FIELD_COUNT; i++) {
            // Case doesn't matter: "GameID" finds the gameid row. A "deployment" line finds none
            // and gets the warning below, so the file can't switch it on.
            if (metadata_fields[i].from_file && SDL_strcasecmp(key, metadata_fields[i].key) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            log_warn("Engine", "Unknown game metadata key '%s', ignoring", key);
            continue;
        }
        metadata_cvar_name(name, sizeof(name), metadata_fields[found].key);
        // A key given twice is set twice, so the later line wins.
        cvar_set(name, value);
        seen[found] = 1;
    }
    free_split_textfile(lines);

    int result = 1;
    // Which keys are missing, in the table's order: "devid, version".
    char missing[128] = "";
    for (int i = 0; i < METADATA_FIELD_COUNT; i++) {
        if (metadata_fields[i].required && !seen[i]) {
            if (missing[0]) {
                SDL_strlcat(missing, ", ", sizeof(missing));
            }
            SDL_strlcat(missing, metadata_fields[i].key, sizeof(missing));
            result = 0;
        }
    }
    if (!result) {
        log_error("Engine", "Metadata file does not have all required fields! Missing: %s (their defaults are used)",
                  missing);
    }
    const char *packageid = g_game_metadata.packageid;
    // Done after the lines are applied, since it needs the final ids: "tarnwick" and "hello-SDL"
    // give "org.tarnwick.hello-SDL". A packageid from the file is kept.
    if (!packageid || !*packageid) {
        char *derived = sprintf_alloc("org.%s.%s", g_game_metadata.devid ? g_game_metadata.devid : "",
                                      g_game_metadata.gameid ? g_game_metadata.gameid : "");
        if (!derived || !cvar_set("game_metadata.packageid", derived)) {
            result = 0;
        }
        SDL_free(derived);
    }
    metadata_lock_all(1);
    return result;
}

static int metadata_marker_present(const char *path)
{
    PHYSFS_Stat st;
    return PHYSFS_isInit() && PHYSFS_stat(path, &st) && st.filesize > 0;
}

// Locks again even when the set failed, so the cvar is never left open.
static int metadata_switch_on(const char *name)
{
    cvar_unlock(name);
    const int ok = cvar_set(name, "1");
    cvar_lock(name);
    return ok;
}

int load_marker_files(int production_option)
{
    int ok = 1;
    if (production_option || metadata_marker_present("metadata/TARNWICK_PRODUCTION_BUILD")) {
        ok = metadata_switch_on("game_metadata.deployment") && ok;
    }
    if (metadata_marker_present("metadata/TARNWICK_REMOTE_HOTLOAD")) {
        // The call stands before "&& ok" so that a failure on the first marker doesn't skip this
        // one.
        ok = metadata_switch_on("game_metadata.remote_hotload") && ok;
    }
    return ok;
}

int metadata_simple_identifier_p(const char *id)
{
    if (!id || !*id || *id == '.') {
        return 0;
    }
    size_t n = 0;
    // n is the index of the current character: the 64th has n = 63 and passes, a 65th has n = 64
    // and is refused.
    for (const char *p = id; *p; p++, n++) {
        const char c = *p;
        const int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (!ok || n >= 64) {
            return 0;
        }
    }
    return 1;
}

// For example "..My: Game/2" becomes "My_ Game_2". Since the dots go first, "." and ".." end up as
// "_" instead of naming the directory itself or its parent.
char *metadata_pref_dir_name(const char *title)
{
    const char *p = title ? title : "";
    while (*p == '.') {
        p++;
    }
    const size_t len = SDL_strlen(p);
    // One byte for the NUL and one more so that the "_" of an empty result fits.
    char *out = (char *)SDL_malloc(len + 2);
    if (!out) {
        SDL_OutOfMemory();
        return NULL;
    }
    for (size_t i = 0; i < len; i++) {
        // Unsigned, so UTF-8 bytes from 0x80 up are kept; as signed chars they would be negative,
        // fall below 0x20 and become "_".
        const unsigned char c = (unsigned char)p[i];
        out[i] = (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) ? '_' : (char)c;
    }
    out[len] = '\0';
    if (len == 0) {
        out[0] = '_';
        out[1] = '\0';
    }
    return out;
}
