/*
 * Does the vector and matrix arithmetic behind the Ruby module MatrixFunctions, whose values are
 * Hash objects: a vector holds its components under symbols, a matrix holds vector rows under 0, 1
 * and so on. A call reads its arguments through read_value into matrix_value structs on the C
 * stack, computes there, and writes the outcome back with make_value, make_base or write_row; the
 * constructors alone store their arguments without that detour. Arguments that do not fit together
 * give nil in mul, add, cross, dot and distance. ffi_init_matrix has to run before any of this,
 * because reading and writing both use the symbols it interns.
 */
#include "geometry/matrix_functions.h"

#include <math.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>

#include "bridge/vm.h"
#include "geometry/geometry_number.h"

// A value's kind is decided by class membership against the six classes
// (checked natively); a plain Hash with the same keys is no vector. All
// arithmetic is single precision; every computed element is stored as a
// Float holding the single-precision value. Elements that are missing or
// not numbers read as 0, and a matrix row that is not a Hash reads as
// zeros.
//
// No C++ object with a destructor lives in these frames: making a vector
// calls its class's new, which may raise.

enum matrix_kind { KIND_NONE, KIND_NUMBER, KIND_VEC, KIND_MAT };

// The kind says which other fields may be read: a number uses only number, a vector only m[0], a
// matrix m, and KIND_NONE neither.
typedef struct matrix_value {
    int kind;     // matrix_kind
    int size;     // 2, 3 or 4 for vectors and matrices
    // Indexed by row, then component: mat2(1, 2, 3, 4) is read as m[0] = {1, 2, 0, 0} and m[1] =
    // {3, 4, 0, 0}.
    float m[4][4];  // a vector in m[0]
    float number;
} matrix_value;

// Filled once by ffi_init_matrix. The position in comp is the column index used in matrix_value,
// so the order x, y, z, w must match on reading and writing.
static struct {
    mrb_sym new_;
    mrb_sym comp[4];  // x, y, z, w
} names;

// Expects a size from 2 to 4; whatever is not 2 or 3 ends up at the 4-component class. The same
// holds for mat_class.
static mrb_value vec_class(int size)
{
    return size == 2 ? g_engine.vec2_class : size == 3 ? g_engine.vec3_class : g_engine.vec4_class;
}

static mrb_value mat_class(int size)
{
    return size == 2 ? g_engine.mat2_class : size == 3 ? g_engine.mat3_class : g_engine.mat4_class;
}

// The type test comes first because mrb_class_ptr is only meaningful on a class: a slot that holds
// none simply matches nothing. Instances of subclasses match too.
static int is_a(mrb_state *mrb, mrb_value v, mrb_value cls)
{
    return mrb_type(cls) == MRB_TT_CLASS && mrb_obj_is_kind_of(mrb, v, mrb_class_ptr(cls));
}

// Kind and size of v, without calling Ruby.
static int kind_of(mrb_state *mrb, mrb_value v, int *size)
{
    *size = 0;
    if (mrb_integer_p(v) || mrb_float_p(v)) {
        return KIND_NUMBER;
    }
    if (!mrb_hash_p(v)) {
        return KIND_NONE;
    }
    // A subclass instance gets the kind and size of the base class it descends from; the first
    // match ends the loop.
    for (int s = 2; s <= 4; s++) {
        if (is_a(mrb, v, vec_class(s))) {
            *size = s;
            return KIND_VEC;
        }
        if (is_a(mrb, v, mat_class(s))) {
            *size = s;
            return KIND_MAT;
        }
    }
    return KIND_NONE;
}

// Fills all four floats whatever the size, so a row of size 2 ends in two zeros. The lookup
// includes the Hash's default, which means a default proc can run Ruby code here.
static void read_row(mrb_state *mrb, mrb_value row, int size, float *out)
{
    for (int k = 0; k < 4; k++) {
        out[k] = (k < size && mrb_hash_p(row)) ? geometry_number_or_zero(mrb_hash_get(mrb, row, mrb_symbol_value(names.comp[k])))
                                              : 0.0f;
    }
}

// Reads v into a native value (NONE for kinds that hold no numbers).
static void read_value(mrb_state *mrb, mrb_value v, matrix_value *out)
{
    out->kind = kind_of(mrb, v, &out->size);
    if (out->kind == KIND_NUMBER) {
        out->number = geometry_number_or_zero(v);
    } else if (out->kind == KIND_VEC) {
        read_row(mrb, v, out->size, out->m[0]);
    } else if (out->kind == KIND_MAT) {
        // Rows past the size are zeroed as well, so all 16 elements of a matrix are defined after
        // reading, even for a 2x2 one.
        for (int i = 0; i < 4; i++) {
            if (i < out->size) {
                read_row(mrb, mrb_hash_get(mrb, v, mrb_fixnum_value(i)), out->size, out->m[i]);
            } else {
                read_row(mrb, mrb_nil_value(), 0, out->m[i]);
            }
        }
    }
}

// A new object from cls.new, which must be a Hash of the class expected.
static mrb_value new_of(mrb_state *mrb, mrb_value cls, mrb_value expected)
{
    // cls can be a user's subclass with its own new, which may return anything or raise; the check
    // that follows keeps a foreign object from being filled as a vector or matrix.
    mrb_value obj = mrb_funcall_argv(mrb, cls, names.new_, 0, NULL);
    if (!mrb_hash_p(obj) || !is_a(mrb, obj, expected)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%v.new gave %T, not a %v", cls, obj, expected);
    }
    // Until the caller stores it, only a C local refers to the object, and the garbage collector
    // does not look there. The arena entry keeps it alive while rows and Floats are allocated.
    mrb_gc_protect(mrb, obj);
    return obj;
}

// Touches only the first size components; other keys already in the row stay as they are.
static void write_row(mrb_state *mrb, mrb_value row, int size, const float *values)
{
    for (int k = 0; k < size; k++) {
        mrb_hash_set(mrb, row, mrb_symbol_value(names.comp[k]), mrb_float_value(mrb, values[k]));
    }
}

// Stores a native vector or matrix into obj; a matrix gets new rows.
static void write_value(mrb_state *mrb, mrb_value obj, const matrix_value *v)
{
    if (v->kind == KIND_VEC) {
        write_row(mrb, obj, v->size, v->m[0]);
        return;
    }
    for (int i = 0; i < v->size; i++) {
        // Rows get the plain vector class even when obj itself belongs to a subclass of the matrix
        // class.
        mrb_value row = new_of(mrb, vec_class(v->size), vec_class(v->size));
        mrb_hash_set(mrb, obj, mrb_fixnum_value(i), row);
        write_row(mrb, row, v->size, v->m[i]);
    }
}

// A new object of cls holding v.
static mrb_value make_value(mrb_state *mrb, mrb_value cls, const matrix_value *v)
{
    // The check is against the base class, not cls, so that a subclass passes as long as its new
    // returns some object of the right kind and size.
    mrb_value expected = v->kind == KIND_VEC ? vec_class(v->size) : mat_class(v->size);
    mrb_value obj = new_of(mrb, cls, expected);
    write_value(mrb, obj, v);
    return obj;
}

// The result has the base class whatever classes the operands had; add, cross and inverse use
// this, while mul and normalize keep the class of their argument.
static mrb_value make_base(mrb_state *mrb, const matrix_value *v)
{
    return make_value(mrb, v->kind == KIND_VEC ? vec_class(v->size) : mat_class(v->size), v);
}

// Starts from the first product, so n must be at least 1. Products are added from left to right in
// single precision.
static float dot_n(const float *a, const float *b, int n)
{
    float s = a[0] * b[0];
    for (int k = 1; k < n; k++) {
        s = s + a[k] * b[k];
    }
    return s;
}

// M·v: component i is row i dotted with the vector.
static void mat_times_vec(const matrix_value *mat, matrix_value *vec)
{
    // Each component needs the whole old vector, hence the separate buffer. With rows (0, 1) and
    // (1, 0) and the vector (3, 4), out becomes (4, 3); writing in place would give (4, 4), since
    // the second row would read the new x.
    float out[4] = {0, 0, 0, 0};
    for (int i = 0; i < vec->size; i++) {
        out[i] = dot_n(mat->m[i], vec->m[0], vec->size);
    }
    for (int i = 0; i < 4; i++) {
        vec->m[0][i] = out[i];
    }
}

// out(i, j) = sum over k of a(i, k) * b(k, j).
static void mat_product(const matrix_value *a, const matrix_value *b, matrix_value *out)
{
    const int n = a->size;
    // The callers pass the accumulator both as an operand and as out, so the product is completed
    // in r before out is touched. For rows (1, 2), (3, 4) times rows (0, 1), (1, 0), r becomes (2,
    // 1), (4, 3).
    float r[4][4] = {{0}};
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            float s = a->m[i][0] * b->m[0][j];
            for (int k = 1; k < n; k++) {
                s = s + a->m[i][k] * b->m[k][j];
            }
            r[i][j] = s;
        }
    }
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            out->m[i][j] = r[i][j];
        }
    }
}

// One step of mul: 1 when acc and arg combine (acc updated), 0 otherwise.
static int mul_step(matrix_value *acc, const matrix_value *arg)
{
    // A number combines only with a number; number times vector or matrix falls through to 0, in
    // either order.
    if (acc->kind == KIND_NUMBER && arg->kind == KIND_NUMBER) {
        acc->number = acc->number * arg->number;
        return 1;
    }
    // The vector comes first in the arguments but is multiplied from the right: mul(v, A, B)
    // computes B·(A·v). A matrix followed by a vector does not combine.
    if (acc->kind == KIND_VEC && arg->kind == KIND_MAT && acc->size == arg->size) {
        mat_times_vec(arg, acc);
        return 1;
    }
    if (acc->kind == KIND_MAT && arg->kind == KIND_MAT && acc->size == arg->size) {
        // The 4x4 product multiplies in the opposite order.
        if (acc->size == 4) {
            // Gives arg·acc, so for 4x4 matrices mul(A, B) is B·A, and mul(v, mul(A, B)) agrees
            // with mul(v, A, B) up to rounding. The smaller sizes give A·B.
            mat_product(arg, acc, acc);
        } else {
            mat_product(acc, arg, acc);
        }
        return 1;
    }
    // Component by component, not a dot product: (2, 3) and (4, 5) give (8, 15).
    if (acc->kind == KIND_VEC && arg->kind == KIND_VEC && acc->size == arg->size) {
        for (int k = 0; k < acc->size; k++) {
            acc->m[0][k] = acc->m[0][k] * arg->m[0][k];
        }
        return 1;
    }
    return 0;
}

// Folds the arguments from left to right into acc. Unlike add, cross and dot, a nil anywhere makes
// the whole result nil.
static mrb_value matrix_mul(mrb_state *mrb, mrb_value)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc == 0 || mrb_nil_p(argv[0])) {
        return mrb_nil_value();
    }
    matrix_value acc;
    read_value(mrb, argv[0], &acc);
    // A vector or matrix is copied (into its own class) so the caller's
    // values never change; anything else is the accumulator itself.
    mrb_value result = argv[0];
    // The copy is made before the loop and receives the final numbers after it. This works because
    // mul_step never changes the kind or size of acc, so the object and its rows still fit at the
    // end.
    if (acc.kind == KIND_VEC || acc.kind == KIND_MAT) {
        result = make_value(mrb, mrb_obj_value(mrb_obj_class(mrb, argv[0])), &acc);
    }
    // Tells mul(2), which hands back the Integer 2 untouched, from mul(2, 3), which gives the
    // Float 6.0.
    int multiplied = 0;
    for (mrb_int i = 1; i < argc; i++) {
        if (mrb_nil_p(argv[i])) {
            return mrb_nil_value();
        }
        matrix_value arg;
        read_value(mrb, argv[i], &arg);
        if (acc.kind == KIND_NONE || !mul_step(&acc, &arg)) {
            return mrb_nil_value();
        }
        multiplied = 1;
    }
    if (acc.kind == KIND_NUMBER) {
        return multiplied ? mrb_float_value(mrb, acc.number) : result;
    }
    if (acc.kind == KIND_VEC) {
        write_row(mrb, result, acc.size, acc.m[0]);
    } else if (acc.kind == KIND_MAT) {
        for (int i = 0; i < acc.size; i++) {
            // These rows were created by make_value above, so writing to them does not reach the
            // rows of the caller's matrix.
            write_row(mrb, mrb_hash_get(mrb, result, mrb_fixnum_value(i)), acc.size, acc.m[i]);
        }
    }
    return result;
}

// add and cross: nil arguments skipped, the first other one taken as it
// is, each further one combined by step (a new value) or the call gives
// nil.
typedef int (*fold_step)(mrb_state *mrb, mrb_value *acc, mrb_value arg);

static mrb_value fold(mrb_state *mrb, fold_step step)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value acc = mrb_nil_value();
    int have = 0;
    for (mrb_int i = 0; i < argc; i++) {
        if (mrb_nil_p(argv[i])) {
            continue;
        }
        // A lone argument comes back as the same object, not a copy and not checked for its kind:
        // add(5) gives the Integer 5, add(1, 2) the Float 3.0.
        if (!have) {
            acc = argv[i];
            have = 1;
        } else if (!step(mrb, &acc, argv[i])) {
            return mrb_nil_value();
        }
    }
    return acc;
}

// The running value is a Ruby object between steps, so each step reads it again and makes a new
// one; the caller's operands are not modified.
static int add_step(mrb_state *mrb, mrb_value *acc, mrb_value arg)
{
    matrix_value a, b;
    read_value(mrb, *acc, &a);
    read_value(mrb, arg, &b);
    if (a.kind == KIND_NUMBER && b.kind == KIND_NUMBER) {
        *acc = mrb_float_value(mrb, a.number + b.number);
        return 1;
    }
    if ((a.kind != KIND_VEC && a.kind != KIND_MAT) || a.kind != b.kind || a.size != b.size) {
        return 0;
    }
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            a.m[i][j] = a.m[i][j] + b.m[i][j];
        }
    }
    *acc = make_base(mrb, &a);
    return 1;
}

// Defined for two 3-component vectors only; any other pairing makes the fold return nil.
static int cross_step(mrb_state *mrb, mrb_value *acc, mrb_value arg)
{
    matrix_value a, b;
    read_value(mrb, *acc, &a);
    read_value(mrb, arg, &b);
    if (a.kind != KIND_VEC || b.kind != KIND_VEC || a.size != 3 || b.size != 3) {
        return 0;
    }
    const float *u = a.m[0], *v = b.m[0];
    // The copy brings kind and size along and leaves u and v intact while the components are
    // written. (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    matrix_value c = a;
    c.m[0][0] = u[1] * v[2] - u[2] * v[1];
    c.m[0][1] = u[2] * v[0] - u[0] * v[2];
    c.m[0][2] = u[0] * v[1] - u[1] * v[0];
    *acc = make_base(mrb, &c);
    return 1;
}

static mrb_value matrix_add(mrb_state *mrb, mrb_value)
{
    return fold(mrb, add_step);
}

static mrb_value matrix_cross(mrb_state *mrb, mrb_value)
{
    return fold(mrb, cross_step);
}

// Uses the first two arguments that are not nil and returns at once, so later ones are ignored:
// dot(nil, vec2(1, 2), vec2(3, 4)) gives 11.0. Two numbers give nil, and a single argument is
// returned unchanged.
static mrb_value matrix_dot(mrb_state *mrb, mrb_value)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    mrb_value first = mrb_nil_value();
    for (mrb_int i = 0; i < argc; i++) {
        if (mrb_nil_p(argv[i])) {
            continue;
        }
        if (mrb_nil_p(first)) {
            first = argv[i];
            continue;
        }
        matrix_value a, b;
        read_value(mrb, first, &a);
        read_value(mrb, argv[i], &b);
        if (a.kind != KIND_VEC || b.kind != KIND_VEC || a.size != b.size) {
            return mrb_nil_value();
        }
        return mrb_float_value(mrb, dot_n(a.m[0], b.m[0], a.size));
    }
    return first;
}

// The unit vector of v (all zeros stay zeros); 0 when v is no vector.
static int unit_vector(mrb_state *mrb, mrb_value v, matrix_value *out)
{
    read_value(mrb, v, out);
    if (out->kind != KIND_VEC) {
        return 0;
    }
    float *c = out->m[0];
    int all_zero = 1;
    for (int k = 0; k < out->size; k++) {
        all_zero = all_zero && c[k] == 0.0f;
    }
    // Dividing by a zero length would turn the components into NaN. Negative zeros pass the test
    // too and are rewritten as plain zeros.
    if (all_zero) {
        for (int k = 0; k < 4; k++) {
            c[k] = 0.0f;
        }
        return 1;
    }
    float sum = c[0] * c[0];
    for (int k = 1; k < out->size; k++) {
        sum = sum + c[k] * c[k];
    }
    // For (3, 4) the sum is 25 and the length 5, which gives (0.6, 0.8).
    const float length = sqrtf(sum);
    for (int k = 0; k < out->size; k++) {
        c[k] = c[k] / length;
    }
    return 1;
}

// Leaves v alone and puts the result in a new object of v's own class.
static mrb_value matrix_normalize(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    matrix_value u;
    if (!unit_vector(mrb, v, &u)) {
        return mrb_nil_value();
    }
    return make_value(mrb, mrb_obj_value(mrb_obj_class(mrb, v)), &u);
}

static mrb_value matrix_normalize_bang(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    matrix_value u;
    if (!unit_vector(mrb, v, &u)) {
        return mrb_nil_value();
    }
    // Overwrites the components in the caller's object, so everyone holding v sees the unit
    // vector, and returns that same object.
    write_row(mrb, v, u.size, u.m[0]);
    return v;
}

static mrb_value matrix_distance(mrb_state *mrb, mrb_value)
{
    mrb_value one, two;
    mrb_get_args(mrb, "oo", &one, &two);
    matrix_value a, b;
    read_value(mrb, one, &a);
    read_value(mrb, two, &b);
    if (a.kind != KIND_VEC || b.kind != KIND_VEC || a.size != b.size) {
        return mrb_nil_value();
    }
    double sum = 0.0;
    for (int k = 0; k < a.size; k++) {
        // The difference is taken in single precision, the squares and their sum in double, and
        // the root is rounded back to single: (0, 0) to (3, 4) sums 9 + 16 and gives 5.0.
        const double d = fabsf(a.m[0][k] - b.m[0][k]);
        sum += d * d;
    }
    return mrb_float_value(mrb, (float)sqrt(sum));
}

// Expands along the first row; the arguments are the elements row by row. A diagonal of 2, 3, 4
// gives 2 * (3 * 4) = 24.
static float det3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// The 3x3 minor of a 4x4 matrix without row 0 and column j.
static float minor4(const float m[4][4], int j)
{
    // Gathers the nine remaining elements in row order; for j = 1 these are columns 0, 2 and 3 of
    // rows 1 to 3. The alternating sign is left to determinant_of.
    float r[9];
    int n = 0;
    for (int row = 1; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            if (col != j) {
                r[n++] = m[row][col];
            }
        }
    }
    return det3(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
}

// Expects a matrix of size 2, 3 or 4. The 4x4 case expands along row 0 with the signs +, -, +, -.
static float determinant_of(const matrix_value *v)
{
    const float(*m)[4] = v->m;
    if (v->size == 2) {
        return m[0][0] * m[1][1] - m[0][1] * m[1][0];
    }
    if (v->size == 3) {
        return det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    }
    return ((m[0][0] * minor4(m, 0) - m[0][1] * minor4(m, 1)) + m[0][2] * minor4(m, 2)) - m[0][3] * minor4(m, 3);
}

static mrb_value matrix_determinant(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    matrix_value m;
    read_value(mrb, v, &m);
    // Anything that is no matrix, nil included, gives 0.0 rather than nil, so a caller cannot tell
    // it from a singular matrix by the result.
    return mrb_float_value(mrb, m.kind == KIND_MAT ? determinant_of(&m) : 0.0f);
}

static mrb_value matrix_inverse(mrb_state *mrb, mrb_value)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    matrix_value m;
    read_value(mrb, v, &m);
    if (m.kind != KIND_MAT) {
        return mrb_nil_value();
    }
    // The size is checked before the determinant, so a singular 3x3 or 4x4 matrix raises as well
    // instead of giving nil.
    if (m.size == 3) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat3~ not implemented yet.");
    }
    if (m.size == 4) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~inverse~ for ~mat4~ not implemented yet.");
    }
    const float det = determinant_of(&m);
    // Only an exact zero counts as singular; a tiny determinant goes on and yields large elements.
    if (det == 0.0f) {
        return mrb_nil_value();
    }
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[1][0], d = m.m[1][1];
    // For mat2(4, 7, 2, 6) the determinant is 24 - 14 = 10 and s is 0.1, so the inverse has the
    // rows (0.6, -0.7) and (-0.2, 0.4).
    const float s = 1.0f / det;
    matrix_value inv = m;
    inv.m[0][0] = d * s;
    inv.m[0][1] = -(b * s);
    inv.m[1][0] = -(c * s);
    inv.m[1][1] = a * s;
    return make_base(mrb, &inv);
}

// The constructors keep the values as given.
static mrb_value construct(mrb_state *mrb, int is_matrix, int size, const char *count_error)
{
    const mrb_value *argv;
    mrb_int argc;
    // Takes any number of arguments, so that a wrong count is reported with count_error and not
    // with mruby's own message.
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc != (is_matrix ? size * size : size)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, count_error);
    }
    mrb_value cls = is_matrix ? mat_class(size) : vec_class(size);
    mrb_value obj = new_of(mrb, cls, cls);
    // A vector takes one pass with the object itself as the row; a matrix takes one pass per row.
    for (int i = 0; i < (is_matrix ? size : 1); i++) {
        mrb_value row = obj;
        if (is_matrix) {
            row = new_of(mrb, vec_class(size), vec_class(size));
            mrb_hash_set(mrb, obj, mrb_fixnum_value(i), row);
        }
        for (int k = 0; k < size; k++) {
            // Arguments run row by row: for mat3, component 2 of row 1 is argv[5]. Nothing is
            // converted here, so vec2(nil, 3) keeps its nil and only counts as (0, 3) when
            // arithmetic reads it.
            mrb_hash_set(mrb, row, mrb_symbol_value(names.comp[k]), argv[i * size + k]);
        }
    }
    return obj;
}

static mrb_value matrix_vec2(mrb_state *mrb, mrb_value)
{
    return construct(mrb, 0, 2, "~vec2~ must be given 2 arguments.");
}

static mrb_value matrix_vec3(mrb_state *mrb, mrb_value)
{
    return construct(mrb, 0, 3, "~vec3~ must be given 3 arguments.");
}

static mrb_value matrix_vec4(mrb_state *mrb, mrb_value)
{
    return construct(mrb, 0, 4, "~vec4~ must be given 4 arguments.");
}

static mrb_value matrix_mat2(mrb_state *mrb, mrb_value)
{
    return construct(mrb, 1, 2, "~mat2~ must be given 4 arguments.");
}

static mrb_value matrix_mat3(mrb_state *mrb, mrb_value)
{
    return construct(mrb, 1, 3, "~mat3~ must be given 9 arguments.");
}

static mrb_value matrix_mat4(mrb_state *mrb, mrb_value)
{
    return construct(mrb, 1, 4, "~mat4~ must be given 16 arguments.");
}

// A slot that already holds a class is kept; only the others are looked up by name.
static void lookup_class(mrb_state *mrb, mrb_value *slot, const char *name)
{
    if (mrb_type(*slot) != MRB_TT_CLASS) {
        *slot = vm_lookup_path(mrb, name);
    }
}

void ffi_init_matrix(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    names.new_ = mrb_intern_lit(mrb, "new");
    names.comp[0] = mrb_intern_lit(mrb, "x");
    names.comp[1] = mrb_intern_lit(mrb, "y");
    names.comp[2] = mrb_intern_lit(mrb, "z");
    names.comp[3] = mrb_intern_lit(mrb, "w");
    lookup_class(mrb, &state->vec2_class, "Vec2");
    lookup_class(mrb, &state->vec3_class, "Vec3");
    lookup_class(mrb, &state->vec4_class, "Vec4");
    lookup_class(mrb, &state->mat2_class, "Mat2");
    lookup_class(mrb, &state->mat3_class, "Mat3");
    lookup_class(mrb, &state->mat4_class, "Mat4");
    struct RClass *m = mrb_define_module(mrb, "MatrixFunctions");
    struct {
        const char *name;
        mrb_func_t fn;
        mrb_aspec aspec;
    } fns[] = {
        {"vec2", matrix_vec2, MRB_ARGS_ANY()},           {"vec3", matrix_vec3, MRB_ARGS_ANY()},
        {"vec4", matrix_vec4, MRB_ARGS_ANY()},           {"mat2", matrix_mat2, MRB_ARGS_ANY()},
        {"mat3", matrix_mat3, MRB_ARGS_ANY()},           {"mat4", matrix_mat4, MRB_ARGS_ANY()},
        {"mul", matrix_mul, MRB_ARGS_ANY()},             {"add", matrix_add, MRB_ARGS_ANY()},
        {"normalize", matrix_normalize, MRB_ARGS_REQ(1)}, {"normalize!", matrix_normalize_bang, MRB_ARGS_REQ(1)},
        {"dot", matrix_dot, MRB_ARGS_ANY()},             {"cross", matrix_cross, MRB_ARGS_ANY()},
        {"distance", matrix_distance, MRB_ARGS_REQ(2)},  {"determinant", matrix_determinant, MRB_ARGS_REQ(1)},
        {"inverse", matrix_inverse, MRB_ARGS_REQ(1)},
    };
    // Module functions can be called on MatrixFunctions itself and from classes that include it.
    // The table is needed only during this loop, so it can live on the stack.
    for (size_t i = 0; i < sizeof(fns) / sizeof(fns[0]); i++) {
        mrb_define_module_function(mrb, m, fns[i].name, fns[i].fn, fns[i].aspec);
    }
}
