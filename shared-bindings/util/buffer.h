// Slices of buffer arguments: start and end as item indices, turned into a
// byte range that stays inside the buffer.
#pragma once

#include <stddef.h>

#include "py/obj.h"

// Normalises [*start, end) over `length` items: negative values count from
// the end, end is clamped to length, start to 0; an end before start gives
// an empty slice (*start == returned end). Returns the end.
kel_int_t normalize_buffer_bounds(kel_int_t *start, kel_int_t end, size_t length);
// The bytes of items [start, end) of bufinfo: sets *data and returns the count.
size_t buffer_slice_bytes(const kel_buffer_info_t *bufinfo, kel_int_t start, kel_int_t end, uint8_t **data);
// The bytes of items [start, end) of a buffer argument, which must offer the
// buffer protocol with flags (read or write): sets *data and returns the count.
size_t buffer_arg_slice(kel_obj_t buffer, kel_uint_t flags, kel_int_t start, kel_int_t end, uint8_t **data);
