// struct's layouts: the size of a format, and packing values into or
// unpacking them from memory between a start and an end pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// Bytes of the layout that format (str or bytes) describes.
size_t shared_modules_struct_calcsize(kel_obj_t format);
// Packs n_values values into [p, end); RuntimeError when the layout does not
// fit, ValueError when the format consumes another number of values.
void shared_modules_struct_pack_into(
    kel_obj_t format, uint8_t *p, uint8_t *end, size_t n_values, const kel_obj_t *values);
// The bytes object of n_values values packed by format (errors as pack_into).
kel_obj_t shared_modules_struct_pack(kel_obj_t format, size_t n_values, const kel_obj_t *values);
// The values of the layout at [p, end) as a tuple; exact_size asks for the
// data to be exactly the layout's size, otherwise at least that size.
kel_obj_t shared_modules_struct_unpack_from(
    kel_obj_t format, const uint8_t *p, const uint8_t *end, bool exact_size);
