// MessagePack packing and unpacking straight to and from a stream, and the
// ExtType record for extension values.
#pragma once

#include "py/obj.h"

typedef struct _msgpack_ext_type_obj_t {
    kel_obj_base_t base;
    kel_int_t code;
    kel_obj_t data;
} msgpack_ext_type_obj_t;

extern const kel_obj_type_t msgpack_ext_type_type;

// default and ext_hook are None or checked callables.
void common_hal_msgpack_pack(kel_obj_t obj, kel_obj_t stream, kel_obj_t default_handler);
kel_obj_t common_hal_msgpack_unpack(kel_obj_t stream, kel_obj_t ext_hook, bool use_list);
