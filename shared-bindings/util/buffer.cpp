// Slices of buffer arguments, counted in items of the buffer's type code.
#include "shared-bindings/util/buffer.h"

#include "py/binary.h"

kel_int_t normalize_buffer_bounds(kel_int_t *start, kel_int_t end, size_t length) {
    kel_int_t len = (kel_int_t)length;
    if (*start < 0) {
        *start += len;
    }
    if (end < 0) {
        end += len;
    }
    // A start still before the buffer would reach outside it: clamp.
    if (*start < 0) {
        *start = 0;
    }
    if (end > len) {
        end = len;
    }
    if (end < *start) {
        *start = end < 0 ? 0 : end;
        end = *start;
    }
    return end;
}

size_t buffer_slice_bytes(const kel_buffer_info_t *bufinfo, kel_int_t start, kel_int_t end, uint8_t **data) {
    size_t align;
    size_t item = kel_binary_get_size('@', (char)bufinfo->typecode, &align);
    size_t items = bufinfo->len / item;
    end = normalize_buffer_bounds(&start, end, items);
    *data = static_cast<uint8_t *>(bufinfo->buf) + (size_t)start * item;
    return (size_t)(end - start) * item;
}

size_t buffer_arg_slice(kel_obj_t buffer, kel_uint_t flags, kel_int_t start, kel_int_t end, uint8_t **data) {
    kel_buffer_info_t bufinfo;
    kel_get_buffer_raise(buffer, &bufinfo, flags);
    return buffer_slice_bytes(&bufinfo, start, end, data);
}
