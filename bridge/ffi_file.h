// FFI::File: the script layer's door to files. Reads go through the
// PhysicsFS search path; writes go to the host file system under the engine
// state's game or base directory. The definer is ffi_init_file (bridge/ffi.h).
#pragma once
#include "bridge/ffi.h"

// The text FFI::File#delete raises for a PhysicsFS error code (any number).
const char *ffi_file_delete_error_text(int code);

// The search-path entries (as mounted) that hold the game's own files, for
// FFI::File#list_game: the game directory's mount (the installation
// directory when it is the game) and, in production, the write directory's.
void ffi_file_set_game_mounts(const char *game_mount, const char *write_mount);
