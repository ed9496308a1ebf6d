// Sound sources over OpenAL and the synchronisation of the game's audio table.
#pragma once
#include "bridge/engine_state.h"

int audio_init(void);
void audio_quit(void);
void audio_tick(engine_state *state);
