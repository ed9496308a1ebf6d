#include "bridge/ffi_file.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <physfs.h>

#include "bridge/engine_state.h"
#include "host/file_utils.h"
#include "host/path_check.h"
#include "host/text_utils.h"

const char *ffi_file_delete_error_text(int code)
{
#define FFI_FILE_ERR(name) \
    case PHYSFS_ERR_##name: return "Error occurred in delete_file: PHYSFS_ERR_" #name
    switch (code) {
        FFI_FILE_ERR(OTHER_ERROR);
        FFI_FILE_ERR(OUT_OF_MEMORY);
        FFI_FILE_ERR(NOT_INITIALIZED);
        FFI_FILE_ERR(IS_INITIALIZED);
        FFI_FILE_ERR(ARGV0_IS_NULL);
        FFI_FILE_ERR(UNSUPPORTED);
        FFI_FILE_ERR(PAST_EOF);
        FFI_FILE_ERR(FILES_STILL_OPEN);
        FFI_FILE_ERR(INVALID_ARGUMENT);
        FFI_FILE_ERR(NOT_MOUNTED);
        FFI_FILE_ERR(NOT_FOUND);
        FFI_FILE_ERR(SYMLINK_FORBIDDEN);
        FFI_FILE_ERR(NO_WRITE_DIR);
        FFI_FILE_ERR(OPEN_FOR_READING);
        FFI_FILE_ERR(OPEN_FOR_WRITING);
        FFI_FILE_ERR(NOT_A_FILE);
        FFI_FILE_ERR(READ_ONLY);
        FFI_FILE_ERR(CORRUPT);
        FFI_FILE_ERR(SYMLINK_LOOP);
        FFI_FILE_ERR(IO);
        FFI_FILE_ERR(PERMISSION);
        FFI_FILE_ERR(NO_SPACE);
        FFI_FILE_ERR(BAD_FILENAME);
        FFI_FILE_ERR(BUSY);
        FFI_FILE_ERR(DIR_NOT_EMPTY);
        FFI_FILE_ERR(OS_ERROR);
        FFI_FILE_ERR(DUPLICATE);
        FFI_FILE_ERR(BAD_PASSWORD);
        FFI_FILE_ERR(APP_CALLBACK);
    default: return "Unknown error occurred in delete_file.";
    }
#undef FFI_FILE_ERR
}

static mrb_value ffi_file_m_mtime(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *path;
    mrb_get_args(mrb, "z", &path);
    return mrb_int_value(mrb, (mrb_int)lastmodtime(path));
}

static mrb_value ffi_file_m_path_exists(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *path;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(path_exists(path) != 0);
}

struct ffi_file_bytes {
    const char *data;
    size_t len;
};

static mrb_value ffi_file_bytes_to_string(mrb_state *mrb, void *userdata)
{
    const struct ffi_file_bytes *b = (const struct ffi_file_bytes *)userdata;
    return mrb_str_new(mrb, b->data, (mrb_int)b->len);
}

// Why the last read of these bindings gave nil though the path names
// something: an entry that is no regular file, or a path the path check
// refuses (a read answers nil for those, as for a missing file). Empty
// after a success and for a missing file.
static char ffi_file_read_error[512];

static mrb_value ffi_file_m_read(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // loadfile refuses a directory, which would open like an empty file,
    // and a pipe, whose open would wait for a writer.
    size_t len = 0;
    int refused = 0;
    char *buf = (char *)loadfile_checked(path, &len, &refused);
    if (!buf) {
        // The path as the virtual file system takes it: without leading
        // slashes, which it drops.
        const char *relative = path;
        while (*relative == '/') {
            relative++;
        }
        const int said = refused || !path_is_safe_relative_cstr(relative);
        SDL_strlcpy(ffi_file_read_error, said ? SDL_GetError() : "", sizeof(ffi_file_read_error));
        return mrb_nil_value();
    }
    ffi_file_read_error[0] = '\0';
    // The buffer is native memory: free it even when the String cannot be made.
    struct ffi_file_bytes bytes = {buf, len};
    mrb_bool failed = FALSE;
    const mrb_value str = mrb_protect_error(mrb, ffi_file_bytes_to_string, &bytes, &failed);
    SDL_free(buf);
    if (failed) {
        mrb_exc_raise(mrb, str);
    }
    return str;
}

// A path from game code for a writer or for deletion: refused paths raise
// ArgumentError with the reason, before anything is touched.
static const char *ffi_file_checked_path(mrb_state *mrb, mrb_value *path)
{
    if (!path_is_safe_relative(RSTRING_PTR(*path), (size_t)RSTRING_LEN(*path))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, SDL_GetError());
    }
    return mrb_string_value_cstr(mrb, path);
}

// Why the last write or append of these bindings failed or was refused
// (empty after a success): the writers answer only true or false.
static char ffi_file_write_error[512];

static mrb_value ffi_file_write(mrb_state *mrb, int append, const char *dir)
{
    mrb_value path_value, data_value;
    mrb_bool durable = FALSE;
    mrb_get_args(mrb, "SS|b", &path_value, &data_value, &durable);
    // The writer refuses a link out of the directory and the engine's own
    // files too; this says why, before anything is touched.
    const int safe = path_is_safe_relative(RSTRING_PTR(path_value), (size_t)RSTRING_LEN(path_value));
    const char *path = safe ? mrb_string_value_cstr(mrb, &path_value) : NULL;
    if (!safe || (dir && !path_check_under(dir, path, 1))) {
        SDL_strlcpy(ffi_file_write_error, SDL_GetError(), sizeof(ffi_file_write_error));
        mrb_raise(mrb, E_ARGUMENT_ERROR, ffi_file_write_error);
    }
    const char *data = RSTRING_PTR(data_value);
    const size_t len = (size_t)RSTRING_LEN(data_value);
    int ok;
    if (append) {
        ok = file_write_override(1, dir, path, data, len);
    } else {
        ok = durable ? storefile_write_durable(dir, path, data, len) : storefile_write_override(dir, path, data, len);
    }
    SDL_strlcpy(ffi_file_write_error, ok ? "" : (dir ? SDL_GetError() : "No directory to write in"),
                sizeof(ffi_file_write_error));
    return mrb_bool_value(ok != 0);
}

// FFI::File#last_write_error: the reason the last write or append failed,
// or nil when it succeeded.
static mrb_value ffi_file_m_last_write_error(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_write_error[0] ? mrb_str_new_cstr(mrb, ffi_file_write_error) : mrb_nil_value();
}

// FFI::File#last_read_error: why the last read gave nil (ffi_file_read_error),
// or nil when it succeeded or found no file.
static mrb_value ffi_file_m_last_read_error(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_read_error[0] ? mrb_str_new_cstr(mrb, ffi_file_read_error) : mrb_nil_value();
}

static mrb_value ffi_file_m_write(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_write(mrb, 0, g_engine.game_dir);
}

static mrb_value ffi_file_m_append(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_write(mrb, 1, g_engine.game_dir);
}

static mrb_value ffi_file_m_write_root(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_write(mrb, 0, g_engine.base_dir);
}

static mrb_value ffi_file_m_append_root(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_write(mrb, 1, g_engine.base_dir);
}

static mrb_value ffi_file_dir_string(mrb_state *mrb, const char *dir)
{
    return dir ? mrb_str_new_cstr(mrb, dir) : mrb_nil_value();
}

static mrb_value ffi_file_m_get_base_dir(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_dir_string(mrb, g_engine.base_dir);
}

static mrb_value ffi_file_m_get_game_dir(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return ffi_file_dir_string(mrb, g_engine.game_dir);
}

static mrb_value ffi_file_list_to_array(mrb_state *mrb, void *userdata)
{
    char **names = (char **)userdata;
    const mrb_value ary = mrb_ary_new(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    for (char **n = names; *n; n++) {
        mrb_ary_push(mrb, ary, mrb_str_new_cstr(mrb, *n));
        mrb_gc_arena_restore(mrb, ai);
    }
    return ary;
}

static mrb_value ffi_file_m_list(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    char **names = PHYSFS_enumerateFiles(dir);
    if (!names) {
        return mrb_ary_new(mrb);
    }
    mrb_bool failed = FALSE;
    const mrb_value ary = mrb_protect_error(mrb, ffi_file_list_to_array, names, &failed);
    PHYSFS_freeList(names);
    if (failed) {
        mrb_exc_raise(mrb, ary);
    }
    return ary;
}

static mrb_value ffi_file_m_delete(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // PhysicsFS keeps the path inside the write directory; which may be the
    // installation directory, whose engine files are not the game's.
    const char *write_dir = PHYSFS_getWriteDir();
    while (*path == '/') {
        path++;
    }
    if (write_dir && path_is_engine_file(write_dir, path, 0)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, SDL_GetError());
    }
    if (!PHYSFS_delete(path)) {
        mrb_raise(mrb, E_RUNTIME_ERROR, ffi_file_delete_error_text(PHYSFS_getLastErrorCode()));
    }
    return mrb_nil_value();
}

// The search-path entries that hold the game's own files: the mounted game
// directory (the installation directory when it is the game) and, in
// production, the write directory in front of it.
static char *ffi_file_game_mounts[2];

void ffi_file_set_game_mounts(const char *game_mount, const char *write_mount)
{
    for (int i = 0; i < 2; i++) {
        SDL_free(ffi_file_game_mounts[i]);
        const char *dir = i == 0 ? game_mount : write_mount;
        ffi_file_game_mounts[i] = dir ? SDL_strdup(dir) : NULL;
    }
}

static int ffi_file_in_game_mount(const char *dir, const char *name)
{
    char *full = *dir ? sprintf_alloc("%s/%s", dir, name) : SDL_strdup(name);
    const char *real = full ? PHYSFS_getRealDir(full) : NULL;
    SDL_free(full);
    for (int i = 0; real && i < 2; i++) {
        if (ffi_file_game_mounts[i] && SDL_strcmp(real, ffi_file_game_mounts[i]) == 0) {
            return 1;
        }
    }
    return 0;
}

// FFI::File#list_game: the names in the game's directory as reads see them
// (the search path's game entries merged), without what only the
// installation directory or the executable holds.
static mrb_value ffi_file_m_list_game(mrb_state *mrb, mrb_value self)
{
    (void)self;
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    char **names = PHYSFS_enumerateFiles(dir);
    if (!names) {
        return mrb_ary_new(mrb);
    }
    size_t count = 0;
    while (names[count]) {
        count++;
    }
    // The kept names point into the list, which PhysicsFS frees as a whole.
    char **kept = (char **)SDL_malloc((count + 1) * sizeof(char *));
    if (!kept) {
        PHYSFS_freeList(names);
        return mrb_ary_new(mrb);
    }
    size_t k = 0;
    for (size_t i = 0; i < count; i++) {
        if (ffi_file_in_game_mount(dir, names[i])) {
            kept[k++] = names[i];
        }
    }
    kept[k] = NULL;
    mrb_bool failed = FALSE;
    const mrb_value ary = mrb_protect_error(mrb, ffi_file_list_to_array, kept, &failed);
    SDL_free(kept);
    PHYSFS_freeList(names);
    if (failed) {
        mrb_exc_raise(mrb, ary);
    }
    return ary;
}

// FFI::File#delete_game(path, missing_ok = false): deletes the file or empty
// directory in the game directory, where the writers put it. true when
// deleted; false for a missing one when missing_ok; otherwise raises as
// delete does.
static mrb_value ffi_file_m_delete_game(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value path_value;
    mrb_bool missing_ok = FALSE;
    mrb_get_args(mrb, "S|b", &path_value, &missing_ok);
    const char *path = ffi_file_checked_path(mrb, &path_value);
    if (g_engine.game_dir && !path_check_under(g_engine.game_dir, path, 0)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, SDL_GetError());
    }
    int code = 0;
    if (!file_delete_override(g_engine.game_dir, path, &code)) {
        if (missing_ok && code == PHYSFS_ERR_NOT_FOUND) {
            return mrb_false_value();
        }
        mrb_raise(mrb, E_RUNTIME_ERROR, ffi_file_delete_error_text(code));
    }
    return mrb_true_value();
}

static mrb_value ffi_file_type_symbol(mrb_state *mrb, PHYSFS_FileType type)
{
    switch (type) {
    case PHYSFS_FILETYPE_REGULAR: return mrb_symbol_value(mrb_intern_lit(mrb, "regular"));
    case PHYSFS_FILETYPE_DIRECTORY: return mrb_symbol_value(mrb_intern_lit(mrb, "directory"));
    case PHYSFS_FILETYPE_SYMLINK: return mrb_symbol_value(mrb_intern_lit(mrb, "symlink"));
    default: return mrb_symbol_value(mrb_intern_lit(mrb, "other"));
    }
}

static void ffi_file_hash_set(mrb_state *mrb, mrb_value hash, const char *key, mrb_value v)
{
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_cstr(mrb, key)), v);
}

static mrb_value ffi_file_m_stat(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value path_value;
    mrb_get_args(mrb, "S", &path_value);
    const char *path = mrb_string_value_cstr(mrb, &path_value);
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) {
        return mrb_nil_value();
    }
    // Made with Hash.new, so a Hash.new the engine library redefines applies.
    mrb_value hash = mrb_funcall(mrb, mrb_obj_value(mrb->hash_class), "new", 0);
    if (!mrb_hash_p(hash)) {
        hash = mrb_hash_new(mrb);
    }
    ffi_file_hash_set(mrb, hash, "path", path_value);
    ffi_file_hash_set(mrb, hash, "file_size", mrb_int_value(mrb, (mrb_int)st.filesize));
    ffi_file_hash_set(mrb, hash, "mod_time", mrb_int_value(mrb, (mrb_int)st.modtime));
    ffi_file_hash_set(mrb, hash, "create_time", mrb_int_value(mrb, (mrb_int)st.createtime));
    ffi_file_hash_set(mrb, hash, "access_time", mrb_int_value(mrb, (mrb_int)st.accesstime));
    ffi_file_hash_set(mrb, hash, "readonly", mrb_bool_value(st.readonly != 0));
    ffi_file_hash_set(mrb, hash, "file_type", ffi_file_type_symbol(mrb, st.filetype));
    return hash;
}

// The writers' path check for paths that arrive from outside the game's
// code (a request, a change list): nil when the path may be used, else the
// reason it is refused.
static mrb_value ffi_file_m_path_refusal(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value path_value;
    mrb_get_args(mrb, "S", &path_value);
    if (path_is_safe_relative(RSTRING_PTR(path_value), (size_t)RSTRING_LEN(path_value))) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, SDL_GetError());
}

// FFI::File#game_path_refusal(path): nil when every file service of the
// game directory (its writers, its deletion, the reads of paths from
// outside the game) would take the path, else the reason each would give.
static mrb_value ffi_file_m_game_path_refusal(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value path_value;
    mrb_get_args(mrb, "S", &path_value);
    if (!path_is_safe_relative(RSTRING_PTR(path_value), (size_t)RSTRING_LEN(path_value))) {
        return mrb_str_new_cstr(mrb, SDL_GetError());
    }
    if (!g_engine.game_dir) {
        return mrb_str_new_lit(mrb, "There is no game directory.");
    }
    if (path_check_under(g_engine.game_dir, mrb_string_value_cstr(mrb, &path_value), 1)) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, SDL_GetError());
}

void ffi_init_file(mrb_state *mrb, struct RClass *ffi_module)
{
    struct RClass *c = mrb_define_class_under(mrb, ffi_module, "File", mrb->object_class);
    mrb_define_method(mrb, c, "mtime", ffi_file_m_mtime, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "path_exists", ffi_file_m_path_exists, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "read", ffi_file_m_read, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "write", ffi_file_m_write, MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, c, "append", ffi_file_m_append, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "write_root", ffi_file_m_write_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append_root", ffi_file_m_append_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "get_base_dir", ffi_file_m_get_base_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "get_game_dir", ffi_file_m_get_game_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "list", ffi_file_m_list, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "delete", ffi_file_m_delete, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "stat", ffi_file_m_stat, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "list_game", ffi_file_m_list_game, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "delete_game", ffi_file_m_delete_game, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, c, "path_refusal", ffi_file_m_path_refusal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "last_write_error", ffi_file_m_last_write_error, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "last_read_error", ffi_file_m_last_read_error, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "game_path_refusal", ffi_file_m_game_path_refusal, MRB_ARGS_REQ(1));
    g_engine.ffi_file_class = mrb_obj_value(c);
}
