// Byte sources for the lexer: one record of operations over memory or an open stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/qstr.h"

// Returned by readbyte at the end of the input.
#define KEL_READER_EOF ((uintptr_t)-1)

typedef struct _kel_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
} kel_reader_t;

// Memory reader state. free_len 0: the caller keeps the buffer; all ones: the
// buffer is permanent read-only memory; any other value: the reader owns it.
typedef struct _kel_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
} kel_reader_mem_t;

#define KEL_READER_MEM_PERMANENT ((size_t)-1)

// File reader state; buf holds bufsize bytes, allocated together with the record.
typedef struct _kel_reader_vfs_t {
    kel_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
} kel_reader_vfs_t;

void kel_reader_new_mem(kel_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Opens filename (mode "rb") through the file system's open and fills the first buffer.
void kel_reader_new_file(kel_reader_t *reader, qstr filename);

// Same as kel_reader_new_file over a stream object that is already open.
void kel_reader_new_stream(kel_reader_t *reader, kel_obj_t stream);
