// Game-controller mapping lines: the files read at start-up, and the
// mappings the mapping screen makes, registered with SDL and kept in
// "user_controller_mappings.txt" for the next start.
#pragma once
#include <SDL.h>

#define CONTROLLER_MAPPINGS_USER_FILE "user_controller_mappings.txt"

// Adds every mapping of a file of the virtual file system; a missing file
// adds nothing. The number of mappings added, or -1 when the file exists
// but could not be read.
int controller_mappings_add_file(const char *path);

// Registers one mapping with SDL and appends it as one line to
// base_dir/CONTROLLER_MAPPINGS_USER_FILE, in one write: control characters
// become blanks (a mapping is one line, whatever the joystick's name holds),
// and a line break goes first when the file does not end with one. 1 when
// the line was written; 0 with the reason in SDL's error string.
int controller_mapping_save(const char *base_dir, const char *mapping);
