/*
 * Holds the storage for the state the bindings share.
 */
#include "bridge/engine_state.h"

// Zeroed at startup, so both directories begin as NULL.
engine_state g_engine;
