#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <mruby.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <stdio.h>

#include "bridge/bytecode_image.h"

// Until the process lifecycle lands the executable only proves that the
// engine library runs: it loads the bytecode image and prints its version.
int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    mrb_state *mrb = mrb_open();
    if (!mrb) {
        fprintf(stderr, "Couldn't create the Ruby VM\n");
        return 1;
    }
    mrb_load_irep_buf(mrb, tarn_image, tarn_image_size);
    if (mrb->exc) {
        mrb_print_error(mrb);
        return 1;
    }
    mrb_value v = mrb_funcall(mrb, mrb_obj_value(mrb->object_class), "eval", 1, mrb_str_new_cstr(mrb, "KEX::VERSION"));
    printf("tarnwick %s\n", mrb_string_p(v) ? RSTRING_PTR(v) : "?");
    mrb_close(mrb);
    return 0;
}
