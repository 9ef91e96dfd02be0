// Stored messages. KEL_ERROR_TEXT("...") in the source names a message by its
// text; the build compresses every such text (tools/makemessages.py) into a
// record kel_message<"..."> that the reference points to. `%S` prints one and
// decompress()/decompress_length() expand one into a caller's buffer.
//
// Record: one length byte L (bytes of the text), then a bit stream (most
// significant bit first) of codes of one canonical Huffman code shared by all
// messages. A code's value v: 1 = an 11-bit interned-string number follows;
// 128-222 = dictionary word v - 128; otherwise the character with code point v.
#ifndef KEL_PY_MESSAGE_H
#define KEL_PY_MESSAGE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h> // users rely on it

struct _kel_rom_error_text_opaque_t {
    const uint8_t length; // L: bytes of the text
    const uint8_t data[]; // the code bit stream
};
typedef const struct _kel_rom_error_text_opaque_t *kel_rom_error_text_t;

// A message text as a template argument.
template <size_t N>
struct kel_message_literal {
    char text[N];
    consteval kel_message_literal(const char (&s)[N]) {
        for (size_t i = 0; i < N; i++) {
            text[i] = s[i];
        }
    }
};

// The compressed record of a text; each one is defined by the generated file.
template <kel_message_literal S>
extern _kel_rom_error_text_opaque_t kel_message;

// Records are read-only data (flash on the board).
#define KEL_MESSAGE_SECTION __attribute__((section(".rodata.kel_messages")))

#define KEL_ERROR_TEXT(x) (static_cast<kel_rom_error_text_t>(&kel_message<x>))

// The longest text a stored message expands to (its length fits one byte).
#define KEL_ROM_ERROR_TEXT_MAX_LEN (255)

// Bytes needed to hold the expanded text and its NUL (at most 256).
static inline size_t decompress_length(kel_rom_error_text_t msg) {
    return (size_t)msg->length + 1;
}

// Expands msg into buf, which holds decompress_length(msg) bytes; returns buf.
char *decompress(kel_rom_error_text_t msg, char *buf);

// The generated tables the decoder reads.
extern const uint8_t kel_message_lengths[]; // entry k >= 1: codes of k + 1 bits
extern const uint8_t kel_message_lengths_count;
extern const uint8_t kel_message_values[]; // code values in canonical order
extern const uint8_t kel_message_wlencount[]; // entry k: words of length k + 2
extern const uint8_t kel_message_wlencount_count;
extern const char kel_message_words[]; // the words, grouped by length

#endif // KEL_PY_MESSAGE_H
