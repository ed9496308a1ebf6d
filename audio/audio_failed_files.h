// Sound files that could not be played as they were. A game that adds an
// entry for a missing or broken file every tick (args.audio[:music] ||= ...)
// asks for it every tick: while the file and the size limit are as they
// were when it failed, the request fails at once, without reading or
// telling it again; a file that appeared, vanished or was rewritten since
// is tried (and, failing, told) again.
#pragma once
#include <SDL.h>

#include "host/file_utils.h"

// 1 when path failed before and neither its file nor the limit changed
// since; a failure that no longer stands is forgotten.
int audio_failed_file_stands(const char *path, Uint64 limit);
// Remembers that path failed as its file was when stamped (before it was
// read) under that limit.
void audio_failed_file_remember(const char *path, const file_stamp *stamp, Uint64 limit);
void audio_failed_files_forget(void);
