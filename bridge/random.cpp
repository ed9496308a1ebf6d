/*
 * Gives Ruby its random numbers by binding Random, Kernel#rand, Kernel#srand and Array#shuffle to
 * MT19937 states. A call first finds a state, either the receiver's own or the one behind
 * Random::DEFAULT, then hands it to random_draw, random_reseed or random_shuffle_in_place. The
 * instance, class and Kernel forms therefore give equal results from equal states. Every output
 * advances the state, so how many are drawn, and in what order, is part of the behaviour.
 * Arguments are converted before a state changes, so a bad one raises without using up an output.
 */
#include "bridge/random.h"

#include <math.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/variable.h>
#include <string.h>
#include <time.h>

#include "bridge/ffi.h"

#define MT_M 397
#define MT_MATRIX_A 0x9908b0dfU
#define MT_UPPER_MASK 0x80000000U
#define MT_LOWER_MASK 0x7fffffffU

void mrb_random_init_genrand(mt_state *s, uint32_t seed)
{
    s->mt[0] = seed;
    for (int i = 1; i < MT_STATE_WORDS; i++) {
        const uint32_t prev = s->mt[i - 1];
        // Adding the index keeps seed 0 from filling the table with zeros: mt[0] is 0, but mt[1]
        // becomes 1.
        s->mt[i] = 1812433253U * (prev ^ (prev >> 30)) + (uint32_t)i;
    }
    // Marks the table as used up, so the next draw renews all words before it reads one.
    s->mti = MT_STATE_WORDS;
}

uint32_t mrb_random_genrand_int32(mt_state *s)
{
    static const uint32_t mag01[2] = {0U, MT_MATRIX_A};
    // The unseeded mark, 625, also passes this test, so drawing needs no separate check on its
    // usual path.
    if (s->mti >= MT_STATE_WORDS) {
        if (s->mti == MT_STATE_UNSEEDED) {
            mrb_random_init_genrand(s, 5489U);
        }
        int kk = 0;
        // Covers words 0 to 226, whose partner 397 places ahead still holds the previous round's
        // value.
        for (; kk < MT_STATE_WORDS - MT_M; kk++) {
            const uint32_t y = (s->mt[kk] & MT_UPPER_MASK) | (s->mt[kk + 1] & MT_LOWER_MASK);
            s->mt[kk] = s->mt[kk + MT_M] ^ (y >> 1) ^ mag01[y & 1U];
        }
        // From word 227 on the partner wraps to kk - 227, a word already renewed in this pass.
        // Updating in place thus depends on the ascending order.
        for (; kk < MT_STATE_WORDS - 1; kk++) {
            const uint32_t y = (s->mt[kk] & MT_UPPER_MASK) | (s->mt[kk + 1] & MT_LOWER_MASK);
            s->mt[kk] = s->mt[kk + (MT_M - MT_STATE_WORDS)] ^ (y >> 1) ^ mag01[y & 1U];
        }
        // The last word pairs with mt[0], which is already the new one.
        const uint32_t y = (s->mt[MT_STATE_WORDS - 1] & MT_UPPER_MASK) | (s->mt[0] & MT_LOWER_MASK);
        s->mt[MT_STATE_WORDS - 1] = s->mt[MT_M - 1] ^ (y >> 1) ^ mag01[y & 1U];
        s->mti = 0;
    }
    uint32_t y = s->mt[s->mti++];
    // Tempering works on a copy; writing it back to the table would change all later rounds.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    s->last.int32 = y;
    return y;
}

double mrb_random_genrand_real1(mt_state *s)
{
    // Dividing by 2^32 - 1 rather than 2^32 is what lets the largest output reach the upper end.
    const double r = mrb_random_genrand_int32(s) * (1.0 / 4294967295.0);
    s->last.real = r;
    return r;
}

// The VM compares this descriptor by address, so another binding's data object is not read as an
// mt_state. mrb_free releases the state together with its object.
static const struct mrb_data_type random_type = {"$mrb_i_mt_state", mrb_free};

// Absolute value that saturates instead of overflowing on the lowest Integer.
static mrb_int random_abs(mrb_int v)
{
    if (v == MRB_INT_MIN) {
        return MRB_INT_MAX;
    }
    return v < 0 ? -v : v;
}

// Seeds and limits: nil means none; Floats truncate toward zero; negatives
// count as their magnitude. Floats beyond the Integer range (infinities
// included) saturate, NaN counts as 0.
static mrb_bool random_number_arg(mrb_state *mrb, mrb_value v, mrb_int *out)
{
    if (mrb_nil_p(v)) {
        return FALSE;
    }
    if (mrb_integer_p(v)) {
        *out = random_abs(mrb_integer(v));
        return TRUE;
    }
    if (mrb_float_p(v)) {
        const double f = mrb_float(v);
        // NaN and out-of-range values are sorted out before the cast, which is undefined for them.
        // -3.7 passes both tests, truncates to -3 and comes out as 3.
        if (isnan(f)) {
            *out = 0;
        } else if (f >= 9223372036854775808.0 || f <= -9223372036854775808.0) {
            *out = MRB_INT_MAX;
        } else {
            *out = random_abs((mrb_int)f);
        }
        return TRUE;
    }
    // Raising leaves the function, so the return below only satisfies the compiler.
    mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y to Integer", v);
    return FALSE;
}

static void random_seed(mt_state *s, mrb_bool has_value, mrb_int value)
{
    int64_t seed;
    if (has_value) {
        seed = value;
    } else {
        // Clock plus one output of this state, so two generators made in the
        // same second still differ.
        seed = (int64_t)time(NULL) + (int64_t)mrb_random_genrand_int32(s);
        if (seed < 0) {
            seed = seed == INT64_MIN ? INT64_MAX : -seed;
        }
    }
    // The generator takes the low 32 bits while s->seed keeps the whole value: 4294967297 gives
    // the same sequence as 1, yet a later srand returns 4294967297.
    mrb_random_init_genrand(s, (uint32_t)((uint64_t)seed & 0xffffffffU));
    s->seed = seed;
    s->has_seed = 1;
}

// Returns the state owned by obj, valid only while obj lives, and raises instead of returning
// NULL. A data object without a pointer, such as one whose subclass skipped super in initialize,
// gets its own message.
static mt_state *random_state_of(mrb_state *mrb, mrb_value obj)
{
    mt_state *s = (mt_state *)mrb_data_check_get_ptr(mrb, obj, &random_type);
    if (!s) {
        if (mrb_type(obj) == MRB_TT_DATA && !DATA_PTR(obj)) {
            mrb_raise(mrb, E_TYPE_ERROR, "uninitialized Random");
        }
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %Y (expected Random)", obj);
    }
    return s;
}

// Random::DEFAULT, looked up at call time so code that replaces the constant
// sees the same checks as the VM's own constant look-up.
static mt_state *random_default_state(mrb_state *mrb, mrb_value holder)
{
    // The look-up starts at holder, so a subclass of Random that defines its own DEFAULT draws
    // from that one.
    const mrb_value def = mrb_const_get(mrb, holder, mrb_intern_lit(mrb, "DEFAULT"));
    return random_state_of(mrb, def);
}

static mrb_value random_top_class(mrb_state *mrb)
{
    return mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "Random"));
}

static mrb_value random_draw(mrb_state *mrb, mt_state *s, mrb_value limit_arg)
{
    mrb_int limit = 0;
    const mrb_bool has_limit = random_number_arg(mrb, limit_arg, &limit);
    if (!s->has_seed) {
        random_seed(s, FALSE, 0);
    }
    // A limit of 0 counts as no limit. rand(0.5) truncates to 0 and so returns a Float too.
    if (!has_limit || limit == 0) {
        return mrb_float_value(mrb, mrb_random_genrand_real1(s));
    }
    // The limit is positive here, because random_number_arg returns magnitudes: for rand(-6) an
    // output of 20 gives 20 % 6 = 2.
    const uint64_t r = mrb_random_genrand_int32(s) % (uint64_t)limit;
    return mrb_int_value(mrb, (mrb_int)r);
}

static mrb_value random_reseed(mrb_state *mrb, mt_state *s, mrb_value seed_arg)
{
    mrb_int value = 0;
    const mrb_bool has_value = random_number_arg(mrb, seed_arg, &value);
    const mrb_bool had_seed = s->has_seed;
    // Saved first because random_seed overwrites it. Passing the returned seed to srand later
    // starts the same sequence again.
    const int64_t previous = s->seed;
    random_seed(s, has_value, value);
    return had_seed ? mrb_int_value(mrb, (mrb_int)previous) : mrb_nil_value();
}

static mrb_value random_m_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_value seed_arg = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed_arg);
    mrb_int value = 0;
    // Converted before the allocation, so a TypeError leaks nothing and leaves an existing state
    // as it was.
    const mrb_bool has_value = random_number_arg(mrb, seed_arg, &value);
    mt_state *s = (mt_state *)DATA_PTR(self);
    // A second initialize call on the same object reuses its block and only reseeds it.
    if (!s || DATA_TYPE(self) != &random_type) {
        s = (mt_state *)mrb_malloc(mrb, sizeof(mt_state));
        memset(s, 0, sizeof(*s));
        // Seeding without a value draws from this state first; with mti left at 0 that draw would
        // read the zeroed table.
        s->mti = MT_STATE_UNSEEDED;
        mrb_data_init(self, s, &random_type);
    }
    random_seed(s, has_value, value);
    return self;
}

// dup and clone carry the whole state, so a copy continues the same sequence.
static mrb_value random_m_initialize_copy(mrb_state *mrb, mrb_value self)
{
    mrb_value orig;
    mrb_get_args(mrb, "o", &orig);
    // Copying onto itself would hand memcpy overlapping blocks.
    if (mrb_obj_equal(mrb, self, orig)) {
        return self;
    }
    const mt_state *src = random_state_of(mrb, orig);
    mt_state *s = (mt_state *)DATA_PTR(self);
    if (!s || DATA_TYPE(self) != &random_type) {
        s = (mt_state *)mrb_malloc(mrb, sizeof(mt_state));
        mrb_data_init(self, s, &random_type);
    }
    // The state holds no pointers, so a flat copy shares nothing. It also fills the whole block,
    // which mrb_malloc left uninitialised.
    memcpy(s, src, sizeof(*s));
    return self;
}

static mrb_value random_m_rand(mrb_state *mrb, mrb_value self)
{
    mrb_value limit = mrb_nil_value();
    mrb_get_args(mrb, "|o", &limit);
    return random_draw(mrb, random_state_of(mrb, self), limit);
}

static mrb_value random_m_srand(mrb_state *mrb, mrb_value self)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_reseed(mrb, random_state_of(mrb, self), seed);
}

static mrb_value random_c_rand(mrb_state *mrb, mrb_value self)
{
    mrb_value limit = mrb_nil_value();
    mrb_get_args(mrb, "|o", &limit);
    return random_draw(mrb, random_default_state(mrb, self), limit);
}

static mrb_value random_c_srand(mrb_state *mrb, mrb_value self)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_reseed(mrb, random_default_state(mrb, self), seed);
}

static mrb_value random_f_rand(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value limit = mrb_nil_value();
    mrb_get_args(mrb, "|o", &limit);
    return random_draw(mrb, random_default_state(mrb, random_top_class(mrb)), limit);
}

static mrb_value random_f_srand(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_reseed(mrb, random_default_state(mrb, random_top_class(mrb)), seed);
}

static mt_state *random_generator_arg(mrb_state *mrb, mrb_value gen)
{
    if (mrb_nil_p(gen)) {
        return random_default_state(mrb, random_top_class(mrb));
    }
    return random_state_of(mrb, gen);
}

// Replays depend on this exact procedure: every swap index is taken modulo
// the full length, one output per position from the last down to 1.
static void random_shuffle_in_place(mrb_state *mrb, mrb_value ary, mt_state *s)
{
    // Must precede taking the pointer: it raises on a frozen array and separates a buffer shared
    // with other arrays, which would otherwise see the swaps.
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
    const mrb_int len = RARRAY_LEN(ary);
    // Empty and one-element arrays use up no output.
    if (len < 2) {
        return;
    }
    if (!s->has_seed) {
        random_seed(s, FALSE, 0);
    }
    mrb_value *p = RARRAY_PTR(ary);
    for (mrb_int i = len - 1; i > 0; i--) {
        // j may lie above i. With four elements three outputs are drawn, and an output of 7 at i =
        // 1 swaps p[1] with p[3].
        const mrb_int j = (mrb_int)(mrb_random_genrand_int32(s) % (uint64_t)len);
        const mrb_value t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

static mrb_value random_ary_shuffle_bang(mrb_state *mrb, mrb_value ary)
{
    mrb_value gen = mrb_nil_value();
    mrb_get_args(mrb, "|o", &gen);
    random_shuffle_in_place(mrb, ary, random_generator_arg(mrb, gen));
    return ary;
}

static mrb_value random_ary_shuffle(mrb_state *mrb, mrb_value ary)
{
    mrb_value gen = mrb_nil_value();
    mrb_get_args(mrb, "|o", &gen);
    // Resolved before the copy is made, so a wrong generator raises without allocating an array.
    mt_state *s = random_generator_arg(mrb, gen);
    const mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(ary), RARRAY_PTR(ary));
    random_shuffle_in_place(mrb, copy, s);
    return copy;
}

static mrb_value random_remove_sample(mrb_state *mrb, void *data)
{
    (void)data;
    // Only the VM gem's native sample: the engine library's own Ruby one,
    // drawing through rand, stays when this runs after the library.
    const mrb_sym sample = mrb_intern_lit(mrb, "sample");
    struct RClass *owner = mrb->array_class;
    const mrb_method_t m = mrb_method_search_vm(mrb, &owner, sample);
    // The search moves owner to the class that holds the method, so a sample inherited from
    // elsewhere is left alone.
    if (!MRB_METHOD_UNDEF_P(m) && owner == mrb->array_class && MRB_METHOD_CFUNC_P(m)) {
        mrb_remove_method(mrb, mrb->array_class, sample);
    }
    return mrb_nil_value();
}

void ffi_init_random(mrb_state *mrb)
{
    // The VM's own random gem keeps its state in a layout of its own; none of
    // its methods may survive next to this generator.
    const mrb_value object = mrb_obj_value(mrb->object_class);
    const mrb_sym random_sym = mrb_intern_lit(mrb, "Random");
    // Without the removal, mrb_define_class would reopen the existing class and keep its other
    // methods.
    if (mrb_const_defined(mrb, object, random_sym)) {
        mrb_const_remove(mrb, object, random_sym);
    }
    // A failure leaves the gem's sample in place; mrb_protect_error drops
    // the exception.
    mrb_protect_error(mrb, random_remove_sample, NULL, NULL);

    struct RClass *random = mrb_define_class(mrb, "Random", mrb->object_class);
    // Must be set before the first instance is made, since initialize reads the data pointer and
    // type from self.
    MRB_SET_INSTANCE_TT(random, MRB_TT_DATA);
    mrb_define_method(mrb, random, "initialize", random_m_initialize, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random, "initialize_copy", random_m_initialize_copy, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, random, "rand", random_m_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, random, "srand", random_m_srand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random, "rand", random_c_rand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random, "srand", random_c_srand, MRB_ARGS_OPT(1));

    mrb_define_module_function(mrb, mrb->kernel_module, "rand", random_f_rand, MRB_ARGS_OPT(1));
    mrb_define_module_function(mrb, mrb->kernel_module, "srand", random_f_srand, MRB_ARGS_OPT(1));

    mrb_define_method(mrb, mrb->array_class, "shuffle", random_ary_shuffle, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "shuffle!", random_ary_shuffle_bang, MRB_ARGS_OPT(1));

    const int ai = mrb_gc_arena_save(mrb);
    // Runs initialize without a seed, so it must follow the method definitions, and DEFAULT starts
    // from a clock-based seed until srand is called.
    const mrb_value def = mrb_obj_new(mrb, random, 0, NULL);
    mrb_define_const(mrb, random, "DEFAULT", def);
    // The constant now keeps the object reachable, so its arena slot can go.
    mrb_gc_arena_restore(mrb, ai);
}
