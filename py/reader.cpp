// Byte readers for the lexer: over a memory buffer and over an open stream.

#include "py/reader.h"

#include "py/exception.h"
#include "py/gc.h"
#include "py/stream.h"

namespace {

uintptr_t mem_readbyte(void *data) {
    kel_reader_mem_t *m = (kel_reader_mem_t *)data;
    if (m->cur < m->end) {
        return *m->cur++;
    }
    return KEL_READER_EOF;
}

void mem_close(void *data) {
    kel_reader_mem_t *m = (kel_reader_mem_t *)data;
    if (m->free_len != 0 && m->free_len != KEL_READER_MEM_PERMANENT) {
        m_free((void *)m->beg);
    }
    m_free(m);
}

// Buffer size asked of the stream: 25 bytes without a preference, else 9..255.
constexpr size_t VFS_BUF_DEFAULT = 25;
constexpr size_t VFS_BUF_MIN = 9;
constexpr size_t VFS_BUF_MAX = 255;

uintptr_t vfs_readbyte(void *data) {
    kel_reader_vfs_t *r = (kel_reader_vfs_t *)data;
    if (r->bufpos < r->buflen) {
        return r->buf[r->bufpos++];
    }
    if (r->buflen < r->bufsize) {
        return KEL_READER_EOF; // the last read was short: the input has ended
    }
    int errcode;
    uintptr_t n = kel_stream_rw(r->file, r->buf, r->bufsize, &errcode, KEL_STREAM_RW_READ);
    if (errcode != 0 || n == 0) {
        // A failing later read ends the input silently.
        r->buflen = 0;
        r->bufpos = 0;
        return KEL_READER_EOF;
    }
    r->buflen = (uint8_t)n;
    r->bufpos = 1;
    return r->buf[0];
}

void vfs_close(void *data) {
    kel_reader_vfs_t *r = (kel_reader_vfs_t *)data;
    kel_stream_close(r->file);
    m_free(r);
}

} // namespace

void kel_reader_new_mem(kel_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    kel_reader_mem_t *m = m_new(kel_reader_mem_t, 1);
    m->free_len = free_len;
    m->beg = buf;
    m->cur = buf;
    m->end = buf + len;
    reader->data = m;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

void kel_reader_new_stream(kel_reader_t *reader, kel_obj_t file) {
    const kel_stream_p_t *s = kel_get_stream_raise(file, KEL_STREAM_OP_READ);
    int errcode = 0;
    size_t bufsize = VFS_BUF_DEFAULT;
    if (s->ioctl != nullptr) {
        uintptr_t pref = s->ioctl(file, KEL_STREAM_GET_BUFFER_SIZE, 0, &errcode);
        if (pref != KEL_STREAM_ERROR && pref != 0) {
            bufsize = pref < VFS_BUF_MIN ? VFS_BUF_MIN : pref > VFS_BUF_MAX ? VFS_BUF_MAX : pref;
        }
    }
    kel_reader_vfs_t *r = (kel_reader_vfs_t *)m_malloc(sizeof(kel_reader_vfs_t) + bufsize);
    r->file = file;
    r->bufsize = (uint8_t)bufsize;
    // The buffer is filled completely (a stream may deliver short reads), so a
    // short fill means the end of the input.
    uintptr_t n = kel_stream_rw(file, r->buf, bufsize, &errcode, KEL_STREAM_RW_READ);
    if (errcode != 0) {
        m_free(r);
        kel_raise_OSError(errcode);
    }
    r->buflen = (uint8_t)n;
    r->bufpos = 0;
    reader->data = r;
    reader->readbyte = vfs_readbyte;
    reader->close = vfs_close;
}

// The file system's open (Python-callable form). Weak until the file system
// layer is linked in; without it, opening a source file fails with ENODEV.
struct _kel_map_t;
KEL_WEAK kel_obj_t kel_vfs_open(size_t n_args, const kel_obj_t *args, struct _kel_map_t *kw_args);

void kel_reader_new_file(kel_reader_t *reader, qstr filename) {
    if (kel_vfs_open == nullptr) {
        kel_raise_OSError(19); // ENODEV: no file system
    }
    kel_obj_t args[2] = {KEL_OBJ_NEW_QSTR(filename), KEL_OBJ_NEW_QSTR(KEL_QSTR_rb)};
    kel_obj_t file = kel_vfs_open(2, args, nullptr);
    kel_reader_new_stream(reader, file);
}
