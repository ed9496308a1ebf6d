// Fuzz target of the game metadata reader (metadata/game_metadata.txt):
// any file gives the 19 game_metadata. cvars, every one locked afterwards,
// with no crash, leak or undefined behaviour; production and remote
// hot-loading never come from the file; the result tells whether the
// required keys and a package id are there; reading the file again gives
// the same values; and the names derived from the titles and ids for
// folders and files stay single, safe path parts.
#include <SDL.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_files.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"

namespace {

const char *const string_keys[] = {"devid", "devtitle", "gameid", "gametitle", "version", "icon",
                                   "readme", "packageid", "orientation", "sprites_directory"};
const char *const number_keys[] = {"deployment", "compile_ruby", "vrmode", "hd", "allscreen",
                                   "allscreen_max_scale", "scale_quality", "highdpi", "remote_hotload"};

std::vector<std::string> snapshot()
{
    const game_metadata_values *m = &g_game_metadata;
    const char *strings[] = {m->devid, m->devtitle, m->gameid, m->gametitle, m->version,
                             m->icon, m->readme, m->packageid, m->orientation, m->sprites_directory};
    const Sint32 numbers[] = {m->deployment, m->compile_ruby, m->vrmode, m->hd, m->allscreen,
                              m->allscreen_max_scale, m->scale_quality, m->highdpi, m->remote_hotload};
    std::vector<std::string> out;
    for (const char *s : strings) {
        FUZZ_CHECK(s != NULL);
        out.push_back(s);
    }
    for (Sint32 n : numbers) {
        out.push_back(std::to_string(n));
    }
    for (const char *key : string_keys) {
        FUZZ_CHECK(cvar_islocked(("game_metadata." + std::string(key)).c_str()));
    }
    for (const char *key : number_keys) {
        FUZZ_CHECK(cvar_islocked(("game_metadata." + std::string(key)).c_str()));
    }
    return out;
}

// One directory name: not empty, no separator or control byte, no leading ".".
void check_dir_name(const char *title)
{
    char *name = metadata_pref_dir_name(title);
    FUZZ_CHECK(name && name[0] && name[0] != '.');
    for (const char *p = name; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        FUZZ_CHECK(c != '/' && c != '\\' && c != ':' && c >= 0x20 && c != 0x7f);
    }
    SDL_free(name);
}

void check_identifier(const char *id)
{
    if (!metadata_simple_identifier_p(id)) {
        return;
    }
    const size_t n = strlen(id);
    FUZZ_CHECK(n >= 1 && n <= 64 && id[0] != '.');
    for (const char *p = id; *p; p++) {
        FUZZ_CHECK((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '.' ||
                   *p == '_' || *p == '-');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready = 0;
    if (!ready) {
        const std::string dir = fuzz_dir() + "/metadata";
        FUZZ_CHECK(mkdir(dir.c_str(), 0700) == 0);
        FUZZ_CHECK(log_init());
        ready = 1;
    }
    fuzz_put_file("metadata/game_metadata.txt", data, size);
    FUZZ_CHECK(register_metadata_cvars());
    const int complete = load_metadata("metadata/game_metadata.txt");
    const std::vector<std::string> first = snapshot();
    const game_metadata_values *m = &g_game_metadata;
    FUZZ_CHECK(m->deployment == 0 && m->remote_hotload == 0);
    FUZZ_CHECK(complete == 0 || m->packageid[0] != '\0');
    check_dir_name(m->devtitle);
    check_dir_name(m->gametitle);
    check_identifier(m->gameid);
    check_identifier(m->devid);

    FUZZ_CHECK(load_metadata("metadata/game_metadata.txt") == complete);
    FUZZ_CHECK(snapshot() == first);

    log_free_entries(log_get_entries());
    cvar_quit();
    return 0;
}
