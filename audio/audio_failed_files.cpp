#include "audio/audio_failed_files.h"

// Files remembered at most; a game naming new broken files without end
// has the oldest forgotten (and told again when it asks for them).
#define AUDIO_FAILED_FILES_MAX 64

typedef struct failed_file {
    char *path; // NULL: a free slot
    file_stamp stamp;
    Uint64 limit;
} failed_file;

static failed_file failed[AUDIO_FAILED_FILES_MAX];
static int failed_next; // the slot the next one takes when all are used

static void forget(failed_file *f)
{
    SDL_free(f->path);
    SDL_zerop(f);
}

int audio_failed_file_stands(const char *path, Uint64 limit)
{
    if (!path) {
        return 0;
    }
    for (failed_file &f : failed) {
        if (!f.path || SDL_strcmp(f.path, path) != 0) {
            continue;
        }
        file_stamp now;
        file_stamp_of(path, &now);
        if (f.limit == limit && file_stamps_equal(&now, &f.stamp)) {
            return 1;
        }
        forget(&f);
        return 0;
    }
    return 0;
}

void audio_failed_file_remember(const char *path, const file_stamp *stamp, Uint64 limit)
{
    if (!path) {
        return;
    }
    failed_file *slot = NULL;
    for (failed_file &f : failed) {
        if (f.path && SDL_strcmp(f.path, path) == 0) {
            forget(&f);
        }
        if (!f.path && !slot) {
            slot = &f;
        }
    }
    if (!slot) {
        slot = &failed[failed_next];
        failed_next = (failed_next + 1) % AUDIO_FAILED_FILES_MAX;
        forget(slot);
    }
    slot->path = SDL_strdup(path);
    if (slot->path) {
        slot->stamp = *stamp;
        slot->limit = limit;
    }
}

void audio_failed_files_forget(void)
{
    for (failed_file &f : failed) {
        forget(&f);
    }
    failed_next = 0;
}
