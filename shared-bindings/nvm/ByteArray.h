// The board's non-volatile bytes as a byte array (microcontroller.nvm).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

typedef struct _nvm_bytearray_obj_t {
    kel_obj_base_t base;
} nvm_bytearray_obj_t;

extern const kel_obj_type_t nvm_bytearray_type;
// The one instance.
extern const nvm_bytearray_obj_t common_hal_nvm_bytearray_obj;

// Bytes in the region (0 when its flash area cannot be opened).
size_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self);
// Reads len bytes at offset (within the length) into dst.
void common_hal_nvm_bytearray_get_bytes(
    const nvm_bytearray_obj_t *self, size_t offset, size_t len, uint8_t *dst);
// Writes len bytes at offset, erasing and rewriting each page it touches;
// false when a read, erase or write of the flash failed.
bool common_hal_nvm_bytearray_set_bytes(
    const nvm_bytearray_obj_t *self, size_t offset, const uint8_t *src, size_t len);
