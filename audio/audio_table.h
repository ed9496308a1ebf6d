// The game's audio table (args.audio) kept in step with the live sources,
// once per tick: new entries start sources, kept entries update theirs,
// finished sources drop their entries, and sources whose entries are gone
// stop. The step never lets a Ruby exception reach its caller.
#pragma once
#include <mruby.h>

#include "audio/audio.h"

void sync_audio_table(void);
// Reads x, y, z, playtime (into the requested playtime), gain, pitch,
// looping and paused of an entry Hash into a source record; numbers are
// saturated to the float range, NaN read as 0.
void read_audio_source_params(mrb_state *mrb, mrb_value entry, audio_source *source);
