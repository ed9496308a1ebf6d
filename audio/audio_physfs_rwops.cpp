/*
 * Adapts a PhysicsFS handle to SDL's stream callbacks. The opener stores the handle in the
 * stream's private data, and the size, seek, read and close callbacks fetch it from there, so the
 * file position lives in PhysicsFS alone. Failures go into SDL's error; size and seek then return
 * -1, read returns 0.
 */
#include "audio/audio_physfs_rwops.h"

#include <physfs.h>

#include "host/file_utils.h"

static PHYSFS_File *rwops_file(SDL_RWops *rw)
{
    return (PHYSFS_File *)rw->hidden.unknown.data1;
}

static Sint64 SDLCALL rwops_size(SDL_RWops *rw)
{
    const PHYSFS_sint64 len = PHYSFS_fileLength(rwops_file(rw));
    if (len < 0) {
        return SDL_SetError("PhysicsFS can't tell the file's size: %s",
                            PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    }
    return len;
}

static Sint64 SDLCALL rwops_seek(SDL_RWops *rw, Sint64 offset, int whence)
{
    PHYSFS_File *f = rwops_file(rw);
    Sint64 base = 0;
    if (whence == RW_SEEK_CUR) {
        base = PHYSFS_tell(f);
    } else if (whence == RW_SEEK_END) {
        base = PHYSFS_fileLength(f);
    } else if (whence != RW_SEEK_SET) {
        return SDL_SetError("Unknown seek origin %d", whence);
    }
    // Both the tell and the length call give -1 on failure, which must not enter the sum below.
    if (base < 0) {
        return SDL_SetError("PhysicsFS can't tell the position: %s", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    }
    // Overflow-safe: a target beyond the 64-bit range is as invalid as one before 0.
    if ((offset > 0 && base > SDL_MAX_SINT64 - offset) || base + offset < 0) {
        return SDL_SetError("Seek outside the file");
    }
    const Sint64 target = base + offset;
    if (!PHYSFS_seek(f, (PHYSFS_uint64)target)) {
        return SDL_SetError("PhysicsFS can't seek: %s", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    }
    return target;
}

static size_t SDLCALL rwops_read(SDL_RWops *rw, void *ptr, size_t size, size_t maxnum)
{
    if (size == 0 || maxnum == 0) {
        return 0;
    }
    if (maxnum > SDL_MAX_UINT64 / size) {
        SDL_SetError("Read too large");
        return 0;
    }
    // The position moves by the bytes got, even those of a cut-off last object: 10 bytes at size 4
    // count as 2 objects.
    const PHYSFS_sint64 got = PHYSFS_readBytes(rwops_file(rw), ptr, (PHYSFS_uint64)size * maxnum);
    if (got < 0) {
        SDL_SetError("PhysicsFS read failed: %s", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return 0;
    }
    // Whole objects only, as SDL's own streams count them.
    return (size_t)got / size;
}

static size_t SDLCALL rwops_write(SDL_RWops *, const void *, size_t, size_t)
{
    SDL_SetError("The stream is read-only");
    return 0;
}

static int SDLCALL rwops_close(SDL_RWops *rw)
{
    const int ok = PHYSFS_close(rwops_file(rw));
    // The stream is freed even when the close fails, so the caller must not use it again.
    SDL_FreeRW(rw);
    return ok ? 0 : SDL_SetError("PhysicsFS close failed: %s", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
}

SDL_RWops *physfs_rwops_open_read(const char *path)
{
    if (!path) {
        SDL_InvalidParamError("path");
        return NULL;
    }
    int refused = 0;
    PHYSFS_File *f = file_open_regular_vfs(path, &refused);
    if (!f) {
        // When refused is set, SDL's error stays as the opener left it.
        if (!refused) {
            SDL_SetError("Can't open %s: %s", path, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        }
        return NULL;
    }
    SDL_RWops *rw = SDL_AllocRW();
    if (!rw) {
        // No stream owns the handle yet, so it would leak without this close.
        PHYSFS_close(f);
        return NULL;
    }
    rw->size = rwops_size;
    rw->seek = rwops_seek;
    rw->read = rwops_read;
    rw->write = rwops_write;
    rw->close = rwops_close;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = f;
    return rw;
}
