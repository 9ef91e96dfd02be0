// Binary element routines shared by arrays, memory views and struct: the size
// and alignment of each element code, and conversion between objects and the
// bytes of one element (native layout, or struct's standard layouts).
//
// Element codes: b B (8 bits), h H (16), i I l L (32), q Q (64), f (single
// float), d (double float), e (half float, 2 bytes), x (pad byte, size only).
// Lower case is signed, upper case unsigned. Arrays also use the private code
// KEL_BINARY_BYTEARRAY (unsigned bytes), and refuse x.
//
// Layouts (struct_type): '@' native (little-endian, alignment = element size),
// '<' and '=' little-endian, '>' and '!' big-endian (alignment 1).
#ifndef KEL_PY_BINARY_H
#define KEL_PY_BINARY_H

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// The element code of bytearray (unsigned bytes).
inline constexpr char KEL_BINARY_BYTEARRAY = 1;

// Bytes of one element of code val_type under struct_type; *palign gets its
// alignment. ValueError ("bad typecode") for any other code.
size_t kel_binary_get_size(char struct_type, char val_type, size_t *palign);

// True for the codes whose values are unsigned (upper case, and bytearray's).
bool kel_binary_is_unsigned(char val_type);

// Element `index` of a native array of code typecode at items, as an object:
// small integers where they fit, 64-bit codes always as heap integers, f and
// d as floats. Array element codes only (not x or e).
kel_obj_t kel_binary_get_val_array(char typecode, const void *items, size_t index);
// Stores obj into element `index` (native layout). Integer codes take ints
// and bools in range (OverflowError otherwise, TypeError for other objects);
// f and d take anything with a float value.
void kel_binary_set_val_array(char typecode, void *items, size_t index, kel_obj_t obj);
// Stores a machine integer into an integer element without a range check
// (the value is truncated to the element's size).
void kel_binary_set_val_array_from_int(char typecode, void *items, size_t index, kel_int_t val);

// The integer of `size` (1..8) bytes at src, in the given byte order,
// sign-extended when is_signed.
long long kel_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// Writes the low `size` bytes of val at dest in the given byte order.
void kel_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long val);

// struct fields: reads or writes one value of code val_type at *ptr (aligned
// relative to p_base for the native layout) and advances *ptr past it.
kel_obj_t kel_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr);
void kel_binary_set_val(char struct_type, char val_type, kel_obj_t obj, const uint8_t *p_base, uint8_t **ptr);

#endif // KEL_PY_BINARY_H
