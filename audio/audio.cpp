#include "audio/audio.h"

// stand-in for opening the audio device.
int audio_init(void)
{
    return 1;
}

// stand-in for closing the audio device.
void audio_quit(void)
{
}

// stand-in for the audio table synchronisation.
void audio_tick(engine_state *state)
{
    (void)state;
}
