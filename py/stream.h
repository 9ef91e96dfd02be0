// Stream protocol: the three low-level operations a stream type supplies, and
// the generic Python-level stream methods built on them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/objfun.h"

// Returned by the low-level operations on failure (errcode then holds the error).
#define KEL_STREAM_ERROR ((uintptr_t)-1)

// Control requests.
#define KEL_STREAM_FLUSH (1)
#define KEL_STREAM_SEEK (2)
#define KEL_STREAM_POLL (3)
#define KEL_STREAM_CLOSE (4)
#define KEL_STREAM_GET_BUFFER_SIZE (11)

// Operation flags of kel_get_stream_raise.
#define KEL_STREAM_OP_READ (1)
#define KEL_STREAM_OP_WRITE (2)
#define KEL_STREAM_OP_IOCTL (4)

// Transfer flags of kel_stream_rw.
#define KEL_STREAM_RW_READ (0)
#define KEL_STREAM_RW_WRITE (2)
#define KEL_STREAM_RW_ONCE (1)

// Error numbers used by the stream layer.
#define KEL_EAGAIN (11)
#define KEL_EINVAL (22)
#define KEL_EFBIG (27)

// Argument of KEL_STREAM_SEEK; on success offset holds the new position.
struct kel_stream_seek_t {
    int32_t offset;
    int whence;
};

typedef struct _kel_stream_p_t {
    uint16_t name; // protocol identifier: 0 for the stream protocol
    uintptr_t (*read)(kel_obj_t obj, void *buf, uintptr_t size, int *errcode);
    uintptr_t (*write)(kel_obj_t obj, const void *buf, uintptr_t size, int *errcode);
    uintptr_t (*ioctl)(kel_obj_t obj, uintptr_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1; // reads return str and sizes count characters
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
} kel_stream_p_t;

static inline bool kel_is_nonblocking_error(int errcode) {
    return errcode == KEL_EAGAIN;
}

// The record, or null when o's type has no stream protocol.
const kel_stream_p_t *kel_get_stream(kel_obj_t o);
// The record; OSError when it is missing or lacks an operation named in flags.
const kel_stream_p_t *kel_get_stream_raise(kel_obj_t o, int flags);

// Transfers up to size bytes, repeating partial transfers (see KEL_STREAM_RW_*).
uintptr_t kel_stream_rw(kel_obj_t o, void *buf, uintptr_t size, int *errcode, uint8_t flags);
static inline uintptr_t kel_stream_read_exactly(kel_obj_t o, void *buf, uintptr_t size, int *errcode) {
    return kel_stream_rw(o, buf, size, errcode, KEL_STREAM_RW_READ);
}
static inline uintptr_t kel_stream_write_exactly(kel_obj_t o, const void *buf, uintptr_t size, int *errcode) {
    return kel_stream_rw(o, (void *)buf, size, errcode, KEL_STREAM_RW_WRITE);
}

// The count written as a small integer, None on EAGAIN, OSError on other errors.
kel_obj_t kel_stream_write(kel_obj_t o, const void *buf, size_t len, uint8_t flags);
// Print-sink function writing fully to the stream object given as data.
void kel_stream_write_adaptor(void *self, const char *buf, size_t len);

// New position, or -1 with errcode set.
intptr_t kel_stream_seek(kel_obj_t o, intptr_t offset, int whence, int *errcode);
kel_obj_t kel_stream_close(kel_obj_t o);
kel_obj_t kel_stream_flush(kel_obj_t o);

// Iterate-next of KEL_TYPE_FLAG_ITER_IS_STREAM types: the next line, or the end.
kel_obj_t kel_stream_unbuffered_iter(kel_obj_t self);

// Shared method objects for the attribute tables of stream types.
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_read_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_readinto_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_unbuffered_readline_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_stream_unbuffered_readlines_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_write_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream_seek_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_stream_tell_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_stream_flush_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_stream_close_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_stream___exit___obj);

// The in-memory streams of the io module (py/objstringio.cpp).
extern const kel_obj_type_t kel_type_stringio;
extern const kel_obj_type_t kel_type_bytesio;
