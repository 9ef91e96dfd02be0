// The decoder of compressed messages: canonical Huffman codes over one shared
// table, with dictionary words and interned-string escapes.
#include "py/message.h"

#include "py/qstr.h"

namespace {

constexpr unsigned QSTR_ESCAPE = 1;
constexpr unsigned QSTR_BITS = 11;
constexpr unsigned WORD_FIRST = 128;
constexpr unsigned WORD_LAST = 222;

struct bit_reader_t {
    const uint8_t *data;
    size_t pos;
    unsigned next() {
        unsigned b = (data[pos / 8] >> (7 - pos % 8)) & 1;
        pos++;
        return b;
    }
};

struct text_out_t {
    char *buf;
    size_t len;
    size_t cap; // bytes of text the record says it holds
    void byte(uint8_t b) {
        if (len < cap) {
            buf[len++] = (char)b;
        }
    }
    void bytes(const char *s, size_t n) {
        for (size_t i = 0; i < n; i++) {
            byte((uint8_t)s[i]);
        }
    }
    // The character rule: a word, or the code point v in UTF-8.
    void symbol(unsigned v);
};

void text_out_t::symbol(unsigned v) {
    if (v >= WORD_FIRST && v <= WORD_LAST) {
        unsigned index = v - WORD_FIRST;
        const char *w = kel_message_words;
        for (unsigned k = 0; k < kel_message_wlencount_count; k++) {
            unsigned count = kel_message_wlencount[k];
            unsigned wlen = k + 2;
            if (index < count) {
                w += index * wlen;
                for (unsigned i = 0; i < wlen; i++) {
                    symbol((uint8_t)w[i]);
                }
                return;
            }
            index -= count;
            w += count * wlen;
        }
        return; // no such word: nothing (a corrupt record)
    }
    if (v < 0x80) {
        byte((uint8_t)v);
    } else {
        byte((uint8_t)(0xC0 | (v >> 6)));
        byte((uint8_t)(0x80 | (v & 0x3F)));
    }
}

} // namespace

char *decompress(kel_rom_error_text_t msg, char *buf) {
    text_out_t out = {buf, 0, msg->length};
    bit_reader_t in = {msg->data, 0};
    while (out.len < out.cap) {
        unsigned c = 0, m = 0, s = 0, k = 0;
        for (;;) {
            c = 2 * c + in.next();
            k++;
            if (c < m) {
                break;
            }
            if (k >= kel_message_lengths_count) {
                buf[out.len] = '\0'; // longer than any code: a corrupt record
                return buf;
            }
            m = 2 * m + kel_message_lengths[k];
            s += kel_message_lengths[k];
        }
        unsigned v = kel_message_values[s + c - m];
        if (v == QSTR_ESCAPE) {
            unsigned q = 0;
            for (unsigned i = 0; i < QSTR_BITS; i++) {
                q = 2 * q + in.next();
            }
            // Only the fixed static pool is used, so no run-time state is
            // needed: messages can be printed before and between VM runs.
            const qstr_pool_t &pool = kel_qstr_const_pool_static;
            if (q < pool.len) {
                out.bytes(pool.qstrs[q], pool.lengths[q]);
            }
        } else {
            out.symbol(v);
        }
    }
    buf[out.len] = '\0';
    return buf;
}
