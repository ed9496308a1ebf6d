#include "input/controllers.h"

// stand-in for controller key reports: no controllers are bound yet.
void dispatch_controller_key_events(Sint32 *key_states, int player)
{
    (void)key_states;
    (void)player;
}

// stand-in for controller polling.
void poll_game_controller(int player)
{
    (void)player;
}

// stand-in for closing the players' controllers at shutdown.
void close_game_controllers(void)
{
}

// stand-in for binding a controller to a player.
int open_game_controller(int device_index)
{
    (void)device_index;
    return 0;
}
