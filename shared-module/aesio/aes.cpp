// The AES block cipher (FIPS-197): key expansion, the round functions and
// their inverses, and the block-chaining modes.
#include "shared-module/aesio/aes.h"

#include <string.h>

namespace {

// Indexed by the byte to replace. The values are a permutation of 0 to 255, which is what lets
// InvSbox fill each of its slots exactly once.
constexpr uint8_t sbox[256] = {
    0x63,
    0x7c,
    0x77,
    0x7b,
    0xf2,
    0x6b,
    0x6f,
    0xc5,
    0x30,
    0x01,
    0x67,
    0x2b,
    0xfe,
    0xd7,
    0xab,
    0x76,
    0xca,
    0x82,
    0xc9,
    0x7d,
    0xfa,
    0x59,
    0x47,
    0xf0,
    0xad,
    0xd4,
    0xa2,
    0xaf,
    0x9c,
    0xa4,
    0x72,
    0xc0,
    0xb7,
    0xfd,
    0x93,
    0x26,
    0x36,
    0x3f,
    0xf7,
    0xcc,
    0x34,
    0xa5,
    0xe5,
    0xf1,
    0x71,
    0xd8,
    0x31,
    0x15,
    0x04,
    0xc7,
    0x23,
    0xc3,
    0x18,
    0x96,
    0x05,
    0x9a,
    0x07,
    0x12,
    0x80,
    0xe2,
    0xeb,
    0x27,
    0xb2,
    0x75,
    0x09,
    0x83,
    0x2c,
    0x1a,
    0x1b,
    0x6e,
    0x5a,
    0xa0,
    0x52,
    0x3b,
    0xd6,
    0xb3,
    0x29,
    0xe3,
    0x2f,
    0x84,
    0x53,
    0xd1,
    0x00,
    0xed,
    0x20,
    0xfc,
    0xb1,
    0x5b,
    0x6a,
    0xcb,
    0xbe,
    0x39,
    0x4a,
    0x4c,
    0x58,
    0xcf,
    0xd0,
    0xef,
    0xaa,
    0xfb,
    0x43,
    0x4d,
    0x33,
    0x85,
    0x45,
    0xf9,
    0x02,
    0x7f,
    0x50,
    0x3c,
    0x9f,
    0xa8,
    0x51,
    0xa3,
    0x40,
    0x8f,
    0x92,
    0x9d,
    0x38,
    0xf5,
    0xbc,
    0xb6,
    0xda,
    0x21,
    0x10,
    0xff,
    0xf3,
    0xd2,
    0xcd,
    0x0c,
    0x13,
    0xec,
    0x5f,
    0x97,
    0x44,
    0x17,
    0xc4,
    0xa7,
    0x7e,
    0x3d,
    0x64,
    0x5d,
    0x19,
    0x73,
    0x60,
    0x81,
    0x4f,
    0xdc,
    0x22,
    0x2a,
    0x90,
    0x88,
    0x46,
    0xee,
    0xb8,
    0x14,
    0xde,
    0x5e,
    0x0b,
    0xdb,
    0xe0,
    0x32,
    0x3a,
    0x0a,
    0x49,
    0x06,
    0x24,
    0x5c,
    0xc2,
    0xd3,
    0xac,
    0x62,
    0x91,
    0x95,
    0xe4,
    0x79,
    0xe7,
    0xc8,
    0x37,
    0x6d,
    0x8d,
    0xd5,
    0x4e,
    0xa9,
    0x6c,
    0x56,
    0xf4,
    0xea,
    0x65,
    0x7a,
    0xae,
    0x08,
    0xba,
    0x78,
    0x25,
    0x2e,
    0x1c,
    0xa6,
    0xb4,
    0xc6,
    0xe8,
    0xdd,
    0x74,
    0x1f,
    0x4b,
    0xbd,
    0x8b,
    0x8a,
    0x70,
    0x3e,
    0xb5,
    0x66,
    0x48,
    0x03,
    0xf6,
    0x0e,
    0x61,
    0x35,
    0x57,
    0xb9,
    0x86,
    0xc1,
    0x1d,
    0x9e,
    0xe1,
    0xf8,
    0x98,
    0x11,
    0x69,
    0xd9,
    0x8e,
    0x94,
    0x9b,
    0x1e,
    0x87,
    0xe9,
    0xce,
    0x55,
    0x28,
    0xdf,
    0x8c,
    0xa1,
    0x89,
    0x0d,
    0xbf,
    0xe6,
    0x42,
    0x68,
    0x41,
    0x99,
    0x2d,
    0x0f,
    0xb0,
    0x54,
    0xbb,
    0x16,
};

// The inverse S-box, computed from sbox at compile time.
constexpr struct InvSbox {
    uint8_t v[256] = {};
    constexpr InvSbox() {
        // Swaps index and value: sbox[0] is 0x63, so v[0x63] becomes 0.
        for (int i = 0; i < 256; i++) v[sbox[i]] = static_cast<uint8_t>(i);
    }
} inv_sbox;

// Indexed by i / Nk in the key expansion, which starts at i = Nk, so entry 0 is not read. AES-128
// goes furthest, to entry 10 at word 40.
constexpr uint8_t rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
inline uint8_t xtime(uint8_t b) {
    // The bit shifted out of the top is folded back in as 0x1b: 0x57 gives 0xae, and 0xae gives
    // 0x15c ^ 0x1b, cut to 0x47.
    return static_cast<uint8_t>((b << 1) ^ ((b >> 7) * 0x1b));
}

// Shift-and-add multiplication in the field: a is doubled at each step and added (XOR) to p where
// b has a bit set. For 0x57 times 0x13, p collects 0x57, 0xae and 0x07 and ends as 0xfe.
uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

void add_round_key(uint8_t *s, const uint8_t *rk) {
    for (int i = 0; i < 16; i++) s[i] ^= rk[i];
}

// The state is column-major: byte 4*c + r is row r of column c.
void shift_rows(uint8_t *s) {
    // Row r turns left by r columns, so byte 13 (row 1, column 3) takes byte 1. The copy is needed
    // because writing in place would overwrite bytes still to be read.
    uint8_t t[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) t[4 * c + r] = s[4 * ((c + r) % 4) + r];
    memcpy(s, t, 16);
}

// Uses the same index pair as shift_rows with source and target swapped, so byte 1 goes back to
// byte 13.
void inv_shift_rows(uint8_t *s) {
    uint8_t t[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) t[4 * ((c + r) % 4) + r] = s[4 * c + r];
    memcpy(s, t, 16);
}

void mix_columns(uint8_t *s) {
    for (int c = 0; c < 4; c++) {
        uint8_t *col = s + 4 * c;
        // All four bytes are read first, since col[0] is overwritten before the last row needs a0.
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        // Equals 2*a0 ^ 3*a1 ^ a2 ^ a3 with a single doubling: a0 ^ all leaves a1 ^ a2 ^ a3, and
        // xtime adds 2*a0 ^ 2*a1. For the column db 13 53 45, all is de, and 05 ^ 8b gives 8e.
        col[0] = static_cast<uint8_t>(a0 ^ all ^ xtime(a0 ^ a1));
        col[1] = static_cast<uint8_t>(a1 ^ all ^ xtime(a1 ^ a2));
        col[2] = static_cast<uint8_t>(a2 ^ all ^ xtime(a2 ^ a3));
        col[3] = static_cast<uint8_t>(a3 ^ all ^ xtime(a3 ^ a0));
    }
}

// Undoes mix_columns with the inverse matrix, whose row 14, 11, 13, 9 moves one place to the right
// for each output byte.
void inv_mix_columns(uint8_t *s) {
    for (int c = 0; c < 4; c++) {
        uint8_t *col = s + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9);
        col[1] = gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13);
        col[2] = gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11);
        col[3] = gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14);
    }
}

// Adds one from the last byte upwards and stops at the first byte that does not wrap to 0: an
// ending of 00 ff becomes 01 00. A counter of all ff bytes wraps to all zeros.
void increment_counter(uint8_t *counter) {
    for (int i = AES_BLOCKLEN - 1; i >= 0; i--) {
        if (++counter[i] != 0) break;
    }
}

} // namespace

// Clears ctx before reading key and iv, so neither may point into ctx. Nr is Nk + 6, which makes
// 44, 52 or 60 schedule words; the last is 240 bytes and fills RoundKey exactly.
void shared_module_aesio_init(AES_ctx *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    memset(ctx, 0, sizeof *ctx);
    ctx->KeyLength = static_cast<uint8_t>(key_len);
    ctx->Nk = static_cast<uint8_t>(key_len / 4);
    ctx->Nr = static_cast<uint8_t>(ctx->Nk + 6);
    uint8_t *w = ctx->RoundKey;
    memcpy(w, key, key_len);
    const int words = 4 * (ctx->Nr + 1);
    for (int i = ctx->Nk; i < words; i++) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % ctx->Nk == 0) {
            uint8_t first = t[0]; // RotWord, SubWord, Rcon
            t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon[i / ctx->Nk]);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
        } else if (ctx->Nk > 6 && i % ctx->Nk == 4) {
            // Reached just with 256-bit keys (Nk 8), which substitute once more halfway through
            // each group of eight words.
            for (uint8_t &b : t) b = sbox[b];
        }
        // Each word builds on the one Nk places back, so the words must be made in rising order.
        for (int j = 0; j < 4; j++) w[4 * i + j] = w[4 * (i - ctx->Nk) + j] ^ t[j];
    }
    if (iv) memcpy(ctx->Iv, iv, AES_BLOCKLEN);
}

void shared_module_aesio_encrypt_block(const AES_ctx *ctx, uint8_t *s) {
    add_round_key(s, ctx->RoundKey);
    for (int round = 1; round <= ctx->Nr; round++) {
        for (int i = 0; i < 16; i++) s[i] = sbox[s[i]];
        shift_rows(s);
        // The last round leaves out MixColumns, and decryption relies on that.
        if (round != ctx->Nr) mix_columns(s);
        add_round_key(s, ctx->RoundKey + 16 * round);
    }
}

// Runs the encryption steps backwards, from the last round key to the first. The inverse
// MixColumns comes after the round key is added and is skipped for round 0, mirroring the
// encryption round that had none.
void shared_module_aesio_decrypt_block(const AES_ctx *ctx, uint8_t *s) {
    add_round_key(s, ctx->RoundKey + 16 * ctx->Nr);
    for (int round = ctx->Nr - 1; round >= 0; round--) {
        inv_shift_rows(s);
        for (int i = 0; i < 16; i++) s[i] = inv_sbox.v[s[i]];
        add_round_key(s, ctx->RoundKey + 16 * round);
        if (round != 0) inv_mix_columns(s);
    }
}

void shared_module_aesio_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    for (size_t off = 0; off + AES_BLOCKLEN <= len; off += AES_BLOCKLEN) {
        uint8_t *block = buf + off;
        for (int i = 0; i < AES_BLOCKLEN; i++) block[i] ^= ctx->Iv[i];
        shared_module_aesio_encrypt_block(ctx, block);
        // The ciphertext just made is XORed into the next block; leaving it in ctx lets a later
        // call continue the chain.
        memcpy(ctx->Iv, block, AES_BLOCKLEN);
    }
}

void shared_module_aesio_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    for (size_t off = 0; off + AES_BLOCKLEN <= len; off += AES_BLOCKLEN) {
        uint8_t *block = buf + off;
        uint8_t cipher[AES_BLOCKLEN];
        // Decryption overwrites the block in place, yet its ciphertext is still needed as the
        // chaining value for the next one.
        memcpy(cipher, block, AES_BLOCKLEN);
        shared_module_aesio_decrypt_block(ctx, block);
        for (int i = 0; i < AES_BLOCKLEN; i++) block[i] ^= ctx->Iv[i];
        memcpy(ctx->Iv, cipher, AES_BLOCKLEN);
    }
}

// XOR with the keystream is its own inverse, so the same call encrypts and decrypts. For 20 bytes
// it makes two keystream blocks, moves the counter on by two and drops the last 12 keystream
// bytes; a message split over calls must therefore be cut at multiples of 16.
void shared_module_aesio_ctr_xcrypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    uint8_t keystream[AES_BLOCKLEN];
    for (size_t i = 0; i < len; i++) {
        size_t k = i % AES_BLOCKLEN;
        if (k == 0) {
            memcpy(keystream, ctx->Iv, AES_BLOCKLEN);
            shared_module_aesio_encrypt_block(ctx, keystream);
            increment_counter(ctx->Iv);
        }
        buf[i] ^= keystream[k];
    }
}
