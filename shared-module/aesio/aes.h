// The AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys chosen at
// run time, and the ECB, CBC and CTR modes over a caller's buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AES_BLOCKLEN 16

// Round keys for up to AES-256 (15 round keys of 16 bytes), the chaining
// block (CBC's IV, CTR's counter), and the key's size.
typedef struct _AES_ctx {
    uint8_t RoundKey[240];
    uint8_t Iv[AES_BLOCKLEN];
    uint8_t KeyLength; // bytes: 16, 24 or 32
    uint8_t Nr; // rounds: 10, 12 or 14
    uint8_t Nk; // key words: 4, 6 or 8
} AES_ctx;

// Zeroes ctx, expands key (key_len 16, 24 or 32) and copies iv (16 bytes, or
// null for all zeros).
void shared_module_aesio_init(AES_ctx *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);

void shared_module_aesio_encrypt_block(const AES_ctx *ctx, uint8_t block[AES_BLOCKLEN]);
void shared_module_aesio_decrypt_block(const AES_ctx *ctx, uint8_t block[AES_BLOCKLEN]);

// CBC over len bytes (a multiple of 16), in place; ctx->Iv carries the chain.
void shared_module_aesio_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, size_t len);
void shared_module_aesio_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, size_t len);
// CTR over any length, in place; each call starts a fresh keystream block
// from the counter in ctx->Iv, which counts on as a 128-bit big-endian number.
void shared_module_aesio_ctr_xcrypt(AES_ctx *ctx, uint8_t *buf, size_t len);
