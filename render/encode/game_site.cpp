/*
 * Finds the nearest call frame running Ruby code from outside the engine library, and words such a
 * place as text. The caller search tests frames one by one and stops at the first that qualifies,
 * recording its proc, pc and method symbol without building a string. The text function later
 * repeats the debug lookup from that proc and pc.
 */
#include "render/encode/game_site.h"

#include <mruby/debug.h>
#include <mruby/irep.h>
#include <mruby/numeric.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <string.h>

// The debug-info file of an instruction (as the VM finds it for
// backtraces), or NULL.
static const mrb_irep_debug_info_file *debug_file_at(const mrb_irep *irep, uint32_t pc)
{
    const mrb_irep_debug_info *info = irep->debug_info;
    if (!info || info->flen == 0 || pc >= info->pc_count) {
        return NULL;
    }
    const mrb_irep_debug_info_file *file = info->files[0];
    // Relies on files being ordered by start_pos: with starts 0, 40 and 90, pc 50 stops at 90 and
    // keeps the second file.
    for (uint16_t i = 1; i < info->flen && info->files[i]->start_pos <= pc; i++) {
        file = info->files[i];
    }
    return file;
}

// Whether a file is one of the engine library's ("tarn/..."); the last
// answer is kept (a symbol names the same text for the VM's life).
static int engine_file(mrb_state *mrb, mrb_sym file)
{
    static mrb_state *asked_vm = NULL;
    static mrb_sym asked = 0;
    static int answer = 0;
    // The VM is part of the key because symbol numbers belong to one VM.
    if (asked_vm != mrb || asked != file) {
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(mrb, file, &len);
        answer = name && len >= 5 && memcmp(name, "tarn/", 5) == 0;
        asked_vm = mrb;
        asked = file;
    }
    return answer;
}

int game_site_of_frame(mrb_state *mrb, const mrb_callinfo *f, game_site *site)
{
    const struct RProc *p = f->proc;
    if (!p || MRB_PROC_CFUNC_P(p) || !p->body.irep || !f->pc) {
        return 0;
    }
    const mrb_irep *irep = p->body.irep;
    // An offset of 12 is looked up as 11, inside the call instruction, so the line is the call's
    // own; 0 is rejected, as subtracting 1 would wrap.
    const ptrdiff_t at = f->pc - irep->iseq;
    // The frame's pc is past the call it made.
    const mrb_irep_debug_info_file *df =
        at > 0 && at <= (ptrdiff_t)SDL_MAX_UINT32 ? debug_file_at(irep, (uint32_t)(at - 1)) : NULL;
    if (!df || engine_file(mrb, df->filename_sym)) {
        return 0;
    }
    // A block's env carries the method it was written in, preferred over the frame's own mid.
    const struct REnv *env = MRB_PROC_SCOPE_P(p) ? NULL : MRB_PROC_ENV(p);
    site->proc = p;
    site->pc = (Uint32)(at - 1);
    site->method = env && env->mid ? env->mid : f->mid;
    return 1;
}

int game_site_of_caller(mrb_state *mrb, game_site *site)
{
    // Starts below the current frame and stays within the running context's stack.
    for (const mrb_callinfo *f = mrb->c->ci - 1; f >= mrb->c->cibase; f--) {
        if (game_site_of_frame(mrb, f, site)) {
            return 1;
        }
    }
    return 0;
}

mrb_value game_site_text(mrb_state *mrb, const struct RProc *p, Uint32 pc, mrb_sym method)
{
    const mrb_irep *irep = p && !MRB_PROC_CFUNC_P(p) ? p->body.irep : NULL;
    const mrb_irep_debug_info_file *df = irep ? debug_file_at(irep, pc) : NULL;
    const Sint32 line = df ? mrb_debug_get_line(mrb, irep, pc) : -1;
    if (line < 0) {
        return mrb_nil_value();
    }
    // Appending needs a copy, leaving the symbol's string unchanged.
    mrb_value text = mrb_str_dup(mrb, mrb_sym_str(mrb, df->filename_sym));
    mrb_str_cat_lit(mrb, text, ":");
    mrb_str_concat(mrb, text, mrb_fixnum_to_str(mrb, mrb_fixnum_value(line), 10));
    if (method) {
        mrb_str_cat_lit(mrb, text, ":in ");
        mrb_str_concat(mrb, text, mrb_sym_str(mrb, method));
    }
    return text;
}
