// Fuzz target of the controller mapping line, as the mapping screen hands
// it over (a joystick's name is in it) and as start-up reads the kept lines
// back: the first byte picks what "user_controller_mappings.txt" held
// before (nothing, a line without its line break, a whole line), the rest up
// to a NUL is the mapping. Keeping it appends exactly one line: the mapping
// with every control byte as a blank, after a line break when the file
// lacked its last one; reading the file back through SDL's parser never
// crashes. SDL's mapping list is emptied now and then so it does not grow
// with every input.
#include <SDL.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_files.h"
#include "input/controller_mappings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready = 0;
    static unsigned runs = 0;
    if (!ready) {
        fuzz_dir();
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        FUZZ_CHECK(SDL_Init(SDL_INIT_GAMECONTROLLER) == 0);
        ready = 1;
    }
    if (size == 0) {
        return 0;
    }
    static const char *const before[] = {NULL, "03000000a,old pad,a:b0", "03000000b,old pad,a:b1\n"};
    const char *prior = before[data[0] % 3];
    const std::string path = fuzz_dir() + "/" + CONTROLLER_MAPPINGS_USER_FILE;
    remove(path.c_str());
    if (prior) {
        fuzz_put_file(CONTROLLER_MAPPINGS_USER_FILE, (const uint8_t *)prior, strlen(prior));
    }
    const std::string mapping((const char *)data + 1, strnlen((const char *)data + 1, size - 1));

    FUZZ_CHECK(controller_mapping_save(fuzz_dir().c_str(), mapping.c_str()) == 1);
    std::string expected = prior ? prior : "";
    if (!expected.empty() && expected.back() != '\n') {
        expected += "\n";
    }
    for (const char c : mapping) {
        const unsigned char b = (unsigned char)c;
        expected.push_back(b < 0x20 || b == 0x7f ? ' ' : c);
    }
    expected += "\n";
    FUZZ_CHECK(fuzz_read_file(CONTROLLER_MAPPINGS_USER_FILE) == expected);

    const int added = controller_mappings_add_file(CONTROLLER_MAPPINGS_USER_FILE);
    FUZZ_CHECK(added >= -1 && added <= 2);
    if (++runs % 256 == 0) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        FUZZ_CHECK(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0);
    }
    return 0;
}
