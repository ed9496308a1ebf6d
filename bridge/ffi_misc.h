// FFI::Misc: clipboard, window title, raw joysticks and controller
// mappings, the machine's address, the development server's start, the
// engine log and the console variables.
#pragma once
#include "bridge/ffi.h"
