// The random module: argument checks over the Yasmarang draws.
#include "shared-module/random/random.h"

#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Checks and converts script arguments, then leaves the drawing to the shared random functions,
// which hold the generator. randrange, randint and choice all reduce to one draw over a start, an
// exclusive stop and a step, so each must rule out an empty range before calling it. Bad arguments
// raise before a number is drawn.
NORETURN void raise_bare_ValueError() {
    nlr_raise(kel_obj_new_exception(&kel_type_ValueError));
}

// The number of values of range(start, stop, step), truncating division,
// kept to a 32-bit machine integer.
int32_t range_count(int32_t start, int32_t stop, int32_t step) {
    // Worked in 64 bits because stop - start alone can overflow 32. Adding the step less one
    // rounds a partial step up: for 0, 10, 3 it is (10 + 3 - 1) / 3 = 4 values, namely 0, 3, 6 and
    // 9.
    int64_t span = (int64_t)stop - start + step + (step > 0 ? -1 : 1);
    return (int32_t)(span / step);
}

kel_obj_t random_seed(kel_obj_t n) {
    // Only the low 32 bits count, so seeds that differ only above them give the same sequence.
    shared_modules_random_seed((uint32_t)kel_obj_get_int_truncated(n));
    return kel_const_none;
}

kel_obj_t random_getrandbits(kel_obj_t k_in) {
    kel_int_t k = kel_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        raise_bare_ValueError();
    }
    // Zero bits has one possible value, so it is answered without a draw.
    if (k == 0) {
        return KEL_OBJ_NEW_SMALL_INT(0);
    }
    // Converted as unsigned, so a 32-bit draw with its top bit set does not come out negative.
    return kel_obj_new_int_from_uint(shared_modules_random_getrandbits((uint8_t)k));
}

kel_obj_t random_randrange(size_t n_args, const kel_obj_t *args) {
    int32_t start = 0;
    int32_t stop;
    int32_t step = 1;
    // A single argument is the stop, with start 0 and step 1, as in Python's range.
    if (n_args == 1) {
        stop = kel_obj_get_int(args[0]);
        if (stop <= 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("empty range for randrange()"));
        }
    } else {
        start = kel_obj_get_int(args[0]);
        stop = kel_obj_get_int(args[1]);
        if (n_args == 2) {
            if (start >= stop) {
                kel_raise_ValueError(KEL_ERROR_TEXT("empty range for randrange()"));
            }
        } else {
            step = kel_obj_get_int(args[2]);
            // Must come before range_count, which divides by step.
            if (step == 0) {
                kel_raise_ValueError_varg(KEL_ERROR_TEXT("zero step for %q()"), KEL_QSTR_randrange);
            }
            // Counting works for either direction: 10, 0, -3 gives -12 / -3 = 4 values, while 0,
            // 10, -3 gives 8 / -3 = -2 and is refused.
            if (range_count(start, stop, step) <= 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("empty range for randrange() with this step"));
            }
        }
    }
    return kel_obj_new_int(shared_modules_random_randrange(start, stop, step));
}

kel_obj_t random_randint(kel_obj_t a_in, kel_obj_t b_in) {
    int32_t a = kel_obj_get_int(a_in);
    int32_t b = kel_obj_get_int(b_in);
    if (b < a) {
        raise_bare_ValueError();
    }
    // The draw leaves out its stop, so b + 1 brings b in: randint(1, 6) draws from 1 up to but not
    // including 7.
    return kel_obj_new_int(shared_modules_random_randrange(a, b + 1, 1));
}

kel_obj_t random_choice(kel_obj_t seq) {
    kel_int_t len = kel_obj_get_int(kel_obj_len(seq));
    if (len == 0) {
        kel_raise_IndexError(KEL_ERROR_TEXT("can't choose from an empty sequence"));
    }
    kel_int_t r = shared_modules_random_randrange(0, len, 1);
    // The sentinel asks for a load, so anything with a length and integer indexing can be chosen
    // from.
    return kel_obj_subscr(seq, KEL_OBJ_NEW_SMALL_INT(r), KEL_OBJ_SENTINEL);
}

kel_obj_t random_random(void) {
    return kel_obj_new_float(shared_modules_random_random());
}

kel_obj_t random_uniform(kel_obj_t a, kel_obj_t b) {
    return kel_obj_new_float(shared_modules_random_uniform(kel_obj_get_float(a), kel_obj_get_float(b)));
}

KEL_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);
KEL_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);
KEL_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);
KEL_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);
KEL_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);
KEL_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

constexpr kel_rom_map_elem_t random_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_random)},
    {KEL_ROM_QSTR(KEL_QSTR_seed), KEL_ROM_PTR(&random_seed_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getrandbits), KEL_ROM_PTR(&random_getrandbits_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_randrange), KEL_ROM_PTR(&random_randrange_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_randint), KEL_ROM_PTR(&random_randint_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_choice), KEL_ROM_PTR(&random_choice_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_random), KEL_ROM_PTR(&random_random_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_uniform), KEL_ROM_PTR(&random_uniform_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_random_globals, random_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_random, kel_module_random_globals);

KEL_REGISTER_MODULE(KEL_QSTR_random, kel_module_random, KEL_MODULE_NON_EXTENSIBLE);
