// The one native record that ties the native layer to the Ruby VM.
#pragma once
#include <SDL.h>
#include <mruby.h>

#define ENGINE_PLAYERS 4
#define ENGINE_CONTROLLER_KEYS 30
#define ENGINE_ANALOG_VALUES 4

typedef struct engine_state {
    // Per player: 30 key states then 4 analog values (left x, left y,
    // right x, right y).
    struct {
        Sint32 keys[ENGINE_CONTROLLER_KEYS];
        Sint32 analog[ENGINE_ANALOG_VALUES];
    } controller_key_states[ENGINE_PLAYERS];
    // The game controller bound to each player, or NULL.
    SDL_GameController *controllers[ENGINE_PLAYERS];

    mrb_state *mrb;
    mrb_value runtime;

    mrb_value ffi_module;
    mrb_value ffi_file_class;
    mrb_value ffi_misc_class;
    mrb_value ffi_mrb_class;
    mrb_value ffi_draw_class;
    mrb_value ffi_draw;
    mrb_value ffi_compiler_class;
    mrb_value fn_helper_class;
    mrb_value hash_class;
    mrb_value kex_module;
    mrb_value open_entity_class;
    mrb_value strict_entity_class;
    mrb_value geometry_module;
    mrb_value vec2_class, mat2_class, vec3_class, mat3_class, vec4_class, mat4_class;
    mrb_value value_type_module;
    mrb_value struct_class;
    mrb_value enumerable_module;
    mrb_value array_class;

    mrb_value argv;
    mrb_value binary_path;
    char *game_dir;
    char *base_dir;
    Uint32 production;

    mrb_sym sym_sdl_tick;
} engine_state;

// The single instance.
extern engine_state g_engine;
