// The registry of console variables: named, typed settings registered by the
// components that own them and set by name, as text, from the command line,
// settings files and Ruby.
#pragma once
#include <SDL.h>

typedef enum cvar_type {
    CVAR_TYPE_STRING = 1,
    CVAR_TYPE_INT = 2,
    CVAR_TYPE_UINT = 3,
    CVAR_TYPE_FLOAT = 4,
    CVAR_TYPE_BOOL = 5,
} cvar_type;

typedef struct cvar {
    char *name;
    char *description;
    void *storage;        // the component's variable, or &own_value
    Uint32 type;
    alignas(8) Uint8 own_value[8];  // aligned: it may hold a char * or a float
    Uint32 locked;
    struct cvar *next;    // older record
    Uint32 minimum;       // uint cvars: the least value taken (0: any)
    char *told;           // the last report of an invalid value for it, not repeated
} cvar;

typedef struct pending_cvar {
    char *name;
    char *value;
    struct pending_cvar *prev;
    struct pending_cvar *next;
    // Where the value came from, so that a value its cvar cannot take is
    // reported naming it at registration: a settings file and its line, or
    // a source such as "command line" (line 0); NULL when not known.
    char *origin;
    unsigned int origin_line;
    // Told once by cvar_report_unregistered.
    Uint32 reported;
} pending_cvar;

typedef void (*cvar_register_callback)(void *user, const char *name, const char *description, Uint32 type);

int cvar_init(void);
void cvar_quit(void);

// storage may be NULL (the record keeps the value). For string cvars the
// storage is a char * that the registry allocates, replaces and frees; what
// the variable held before its first registration is never freed.
int cvar_register(const char *name, Uint32 type, const char *description, void *storage, const char *default_text);
int cvar_register_string(const char *name, const char *description, char **storage, const char *default_text);
int cvar_register_int(const char *name, const char *description, Sint32 *storage, Sint32 default_value);
int cvar_register_uint(const char *name, const char *description, Uint32 *storage, Uint32 default_value);
// A uint cvar that takes no value under minimum: where 0 (what text that
// is no number reads as) would leave its component doing nothing. Such a
// value is refused and told; the cvar keeps the value it has.
int cvar_register_uint_at_least(const char *name, const char *description, Uint32 *storage, Uint32 default_value,
                                Uint32 minimum);
int cvar_register_float(const char *name, const char *description, float *storage, float default_value);
int cvar_register_bool(const char *name, const char *description, Sint32 *storage, int default_value);

int cvar_set(const char *name, const char *value_text);
// cvar_set naming where the text came from ("command line", "Ruby") in the
// report of a value that is no whole value of the cvar's type (text after
// a number, no number, a number the type cannot hold): told in the log
// with the value taken, or the value kept where the cvar refuses it.
int cvar_set_from_source(const char *name, const char *value_text, const char *source);
void *cvar_get(const char *name, Uint32 *out_type, const char **out_description);
int cvar_lock(const char *name);
int cvar_unlock(const char *name);
int cvar_islocked(const char *name);
void cvar_set_register_callback(cvar_register_callback callback, void *user);
void load_cvars_from_file(const char *path);
// Warns once about every value still pending that came from the command
// line, a settings file or Ruby: no cvar of its name is registered (yet).
// Start-up calls it once the game is ready, when every setting of the
// engine exists; the value still waits for a later registration.
void cvar_report_unregistered(void);

// The newest record of the list, for walks over every registered cvar.
cvar *cvar_list_head(void);
