// Complex numbers: the object record and the operations other types reach
// (float and int operations with a complex operand, the number parser).
#ifndef KEL_PY_OBJCOMPLEX_H
#define KEL_PY_OBJCOMPLEX_H

#include "py/obj.h"

// Both parts keep all 32 bits; they are packed only when read as floats.
typedef struct _kel_obj_complex_t {
    kel_obj_base_t base;
    float real;
    float imag;
} kel_obj_complex_t;

extern const kel_obj_type_t kel_type_complex;

kel_obj_t kel_obj_new_complex(float real, float imag);
void kel_obj_complex_get(kel_obj_t self_in, float *real, float *imag);
// lhs (as parts) op rhs; null when rhs is not a number or op is not defined.
kel_obj_t kel_obj_complex_binary_op(kel_binary_op_t op, float lhs_real, float lhs_imag, kel_obj_t rhs_in);
// (lr + li j) ** (rr + ri j); ZeroDivisionError for 0 to a negative or complex power.
kel_obj_t kel_obj_complex_power(float lr, float li, float rr, float ri);

#endif // KEL_PY_OBJCOMPLEX_H
