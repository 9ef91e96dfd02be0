// The Yasmarang generator and the draws derived from it. The state lives from
// power-on to the next hardware reset; program runs and reloads keep it.
#include "shared-module/random/random.h"

#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/random/random.h>

namespace {

constexpr uint32_t kUnseeded = 0xEDA4BABA;

uint32_t yasmarang_pad = kUnseeded;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;

// The number of values of range(start, stop, step), truncating division,
// kept to a 32-bit machine integer.
int32_t range_count(int32_t start, int32_t stop, int32_t step) {
    int64_t span = (int64_t)stop - start + step + (step > 0 ? -1 : 1);
    return (int32_t)(span / step);
}

} // namespace

uint32_t yasmarang(void) {
    if (yasmarang_pad == kUnseeded) {
        uint32_t seed;
        if (sys_csrand_get(&seed, sizeof seed) != 0) {
            seed = k_uptime_get_32();
        }
        yasmarang_pad = seed;
    }
    uint32_t t = yasmarang_pad + yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = (t << 3) | (t >> 29);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= (yasmarang_pad >> 1) | (yasmarang_pad << 31);
    yasmarang_dat = (uint8_t)(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ ((uint32_t)yasmarang_dat << 1);
}

void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_modules_random_getrandbits(uint8_t k) {
    uint32_t mask = k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1;
    return yasmarang() & mask;
}

int32_t shared_modules_random_randrange(int32_t start, int32_t stop, int32_t step) {
    uint32_t n = (uint32_t)range_count(start, stop, step);
    uint32_t mask = 1;
    while ((n & mask) != n) {
        mask = (mask << 1) | 1;
    }
    uint32_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= n);
    return (int32_t)((uint32_t)start + (uint32_t)step * r);
}

float shared_modules_random_random(void) {
    uint32_t bits = 0x3F800000u | (yasmarang() & 0x7FFFFFu);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

float shared_modules_random_uniform(float a, float b) {
    return a + (b - a) * shared_modules_random_random();
}
