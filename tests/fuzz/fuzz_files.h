// The scratch directory of a fuzz run: made on first use, mounted as the
// virtual file system's root (where the engine's readers look), removed at
// exit. Each input is written to a file there before the reader under test
// reads it back, as it would read a game's file.
#pragma once
#include <ftw.h>
#include <physfs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_check.h"

static std::string fuzz_dir_path;

static int fuzz_remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static void fuzz_dir_remove(void)
{
    if (!fuzz_dir_path.empty()) {
        nftw(fuzz_dir_path.c_str(), fuzz_remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

static inline const std::string &fuzz_dir(void)
{
    if (fuzz_dir_path.empty()) {
        char tmpl[] = "/tmp/tarnwick-fuzz-XXXXXX";
        if (!mkdtemp(tmpl) || !PHYSFS_init("fuzz") || !PHYSFS_mount(tmpl, NULL, 0)) {
            abort();
        }
        fuzz_dir_path = tmpl;
        atexit(fuzz_dir_remove);
    }
    return fuzz_dir_path;
}

// Writes the bytes to rel (its folder must exist) under the scratch directory.
static inline void fuzz_put_file(const char *rel, const uint8_t *data, size_t size)
{
    const std::string full = fuzz_dir() + "/" + rel;
    FILE *f = fopen(full.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        abort();
    }
}

static inline std::string fuzz_read_file(const char *rel)
{
    const std::string full = fuzz_dir() + "/" + rel;
    std::string out;
    FILE *f = fopen(full.c_str(), "rb");
    if (!f) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    fclose(f);
    return out;
}
