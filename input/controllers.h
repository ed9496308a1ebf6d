// Game controllers bound to the four players and their key states.
#pragma once
#include <SDL.h>

void dispatch_controller_key_events(Sint32 *key_states, int player);
void poll_game_controller(int player);
void close_game_controllers(void);
// Opens the controller at an SDL device index and binds it to a player.
int open_game_controller(int device_index);
