// Fuzz target of the settings file reader (metadata/cvars.txt and
// user_cvars.txt): any file sets cvars of every type, or leaves them, with
// no crash, leak or undefined behaviour; a locked cvar never changes; every
// value stays one its type can hold; reading the same file twice leaves the
// same values; and names the file set before they were registered (held
// pending) take a value of their type at registration.
#include <SDL.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_files.h"
#include "host/cvar.h"
#include "host/log.h"

namespace {

// The cvars registered before the file is read.
struct values {
    std::string s;
    Sint32 i, b;
    Uint32 u;
    float f;
    bool operator==(const values &o) const
    {
        // The bits of the float: a NaN equals itself here.
        return s == o.s && i == o.i && b == o.b && u == o.u && memcmp(&f, &o.f, sizeof(f)) == 0;
    }
};

char *s_value, *locked_value, *late_s_value;
Sint32 i_value, b_value, late_i_value, late_b_value;
Uint32 u_value;
float f_value;

values snapshot()
{
    FUZZ_CHECK(s_value && late_s_value && locked_value);
    FUZZ_CHECK(strcmp(locked_value, "fixed") == 0);
    FUZZ_CHECK(b_value == 0 || b_value == 1);
    FUZZ_CHECK(late_b_value == 0 || late_b_value == 1);
    return {s_value, i_value, b_value, u_value, f_value};
}

void register_late()
{
    FUZZ_CHECK(cvar_register_string("fuzz.late_s", "late string", &late_s_value, "late"));
    FUZZ_CHECK(cvar_register_int("fuzz.late_i", "late int", &late_i_value, -3));
    FUZZ_CHECK(cvar_register_bool("fuzz.late_b", "late bool", &late_b_value, 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready = 0;
    if (!ready) {
        fuzz_dir();
        // Logged lines are formatted too (and then dropped).
        FUZZ_CHECK(log_init());
        ready = 1;
    }
    fuzz_put_file("cvars.txt", data, size);
    FUZZ_CHECK(cvar_init());
    FUZZ_CHECK(cvar_register_string("fuzz.s", "a string", &s_value, "default"));
    FUZZ_CHECK(cvar_register_int("fuzz.i", "an int", &i_value, 7));
    FUZZ_CHECK(cvar_register_uint("fuzz.u", "a uint", &u_value, 9));
    FUZZ_CHECK(cvar_register_float("fuzz.f", "a float", &f_value, 1.5f));
    FUZZ_CHECK(cvar_register_bool("fuzz.b", "a bool", &b_value, 1));
    FUZZ_CHECK(cvar_register_string("fuzz.locked", "locked", &locked_value, "fixed"));
    FUZZ_CHECK(cvar_lock("fuzz.locked"));

    // fuzz.late_* are not registered yet: the file leaves them pending.
    load_cvars_from_file("cvars.txt");
    register_late();
    const values first = snapshot();
    load_cvars_from_file("cvars.txt");
    const values second = snapshot();
    FUZZ_CHECK(first == second);

    log_free_entries(log_get_entries());
    cvar_quit();
    FUZZ_CHECK(!s_value && !locked_value && !late_s_value);
    return 0;
}
