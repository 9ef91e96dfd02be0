// Stored messages. Messages shown to Python are referred to by a
// kel_rom_error_text_t made with KEL_ERROR_TEXT("..."); `%S` prints one and
// decompress()/decompress_length() expand one into a caller's buffer. They are
// held as plain text for now; a compressed form can replace this header without
// changing its users.
#ifndef KEL_PY_MESSAGE_H
#define KEL_PY_MESSAGE_H

#include <stddef.h>
#include <string.h>

// An opaque handle, so that a plain char pointer cannot be passed by mistake.
typedef const struct _kel_rom_error_text_opaque_t *kel_rom_error_text_t;

#define KEL_ERROR_TEXT(x) ((kel_rom_error_text_t)(const void *)(x))

// The longest text a stored message expands to (its length fits one byte).
#define KEL_ROM_ERROR_TEXT_MAX_LEN (255)

// Bytes needed to hold the expanded text and its NUL (at most 256).
static inline size_t decompress_length(kel_rom_error_text_t msg) {
    const char *s = (const char *)(const void *)msg;
    size_t n = strlen(s);
    return (n > KEL_ROM_ERROR_TEXT_MAX_LEN ? KEL_ROM_ERROR_TEXT_MAX_LEN : n) + 1;
}

// Expands msg into buf, which holds decompress_length(msg) bytes; returns buf.
static inline char *decompress(kel_rom_error_text_t msg, char *buf) {
    size_t n = decompress_length(msg) - 1;
    memcpy(buf, (const char *)(const void *)msg, n);
    buf[n] = '\0';
    return buf;
}

#endif // KEL_PY_MESSAGE_H
