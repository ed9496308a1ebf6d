// FFI::Misc: clipboard, the engine log and the console variables. The
// components above the bridge add their own methods to the class (window
// title, controllers, the server, measuring) when the bindings are composed.
#pragma once
#include "bridge/ffi.h"
