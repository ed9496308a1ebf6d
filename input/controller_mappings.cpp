/*
 * Feeds controller mappings to SDL, either a whole file at once or one new line that is also
 * appended to the user's file. Registering and keeping a new line are independent: a mapping that
 * SDL refuses is still written, and one that cannot be written still works for the current run.
 */
#include "input/controller_mappings.h"

#include <fcntl.h>
#include <physfs.h>
#include <unistd.h>

#include "host/file_utils.h"
#include "host/text_utils.h"

int controller_mappings_add_file(const char *path)
{
    PHYSFS_File *f = file_open_regular_vfs(path, NULL);
    if (!f) {
        return 0;
    }
    const PHYSFS_sint64 len = PHYSFS_fileLength(f);
    void *buf = len > 0 ? SDL_malloc((size_t)len) : NULL;
    // A file with content counts as failed until SDL has parsed it; the -1 therefore also covers a
    // failed allocation and a short read.
    int added = len > 0 ? -1 : 0;
    if (buf && PHYSFS_readBytes(f, buf, (PHYSFS_uint64)len) == len) {
        SDL_RWops *rw = SDL_RWFromConstMem(buf, (int)len);
        if (rw) {
            // The 1 makes SDL close rw. The buffer is not copied by rw, so it is freed only after
            // the parsing.
            added = SDL_GameControllerAddMappingsFromRW(rw, 1);
        }
    }
    SDL_free(buf);
    PHYSFS_close(f);
    return added;
}

// Whether the file is there, not empty, and its last byte is no line break.
static int lacks_final_newline(const char *full)
{
    // A pipe in its place is not waited for (the append refuses it).
    const int fd = file_open_regular(full, CONTROLLER_MAPPINGS_USER_FILE, O_RDONLY, 0, NULL);
    if (fd < 0) {
        return 0;
    }
    char last = '\n';
    // Seeking to one byte before the end fails on an empty file; last then stays a line break, and
    // no blank line is put first.
    if (lseek(fd, -1, SEEK_END) < 0 || read(fd, &last, 1) != 1) {
        last = '\n';
    }
    close(fd);
    return last != '\n';
}

int controller_mapping_save(const char *base_dir, const char *mapping)
{
    if (!mapping) {
        SDL_SetError("No mapping to keep");
        return 0;
    }
    char *full = base_dir ? sprintf_alloc("%s/%s", base_dir, CONTROLLER_MAPPINGS_USER_FILE) : NULL;
    const int newline_first = full && lacks_final_newline(full);
    SDL_free(full);
    char *line = sprintf_alloc("%s%s\n", newline_first ? "\n" : "", mapping);
    if (!line) {
        SDL_OutOfMemory();
        return 0;
    }
    // own skips the optional leading break, so SDL sees the mapping alone while the file gets the
    // whole line.
    char *own = line + (newline_first ? 1 : 0);
    // The count leaves out the closing line break, which the loop would otherwise turn into a
    // blank.
    const size_t own_len = SDL_strlen(own) - 1;
    for (size_t i = 0; i < own_len; i++) {
        const unsigned char c = (unsigned char)own[i];
        if (c < 0x20 || c == 0x7F) {
            own[i] = ' ';
        }
    }
    // SDL takes the mapping without its line break; its success is not
    // needed for keeping the line.
    own[own_len] = '\0';
    SDL_GameControllerAddMapping(own);
    own[own_len] = '\n';
    int ok = 0;
    if (!base_dir) {
        SDL_SetError("No directory to keep %s in", CONTROLLER_MAPPINGS_USER_FILE);
    } else {
        ok = appendfile_write_override(base_dir, CONTROLLER_MAPPINGS_USER_FILE, line, SDL_strlen(line));
        if (!ok) {
            SDL_SetError("%s/%s could not be appended to", base_dir, CONTROLLER_MAPPINGS_USER_FILE);
        }
    }
    SDL_free(line);
    return ok;
}
