// The random generator (Yasmarang): a fast non-cryptographic 32-bit generator
// seeded from the entropy source on first use, and the draws built on it.
#pragma once

#include <stdint.h>

// One 32-bit output; seeds itself from the entropy source when unseeded.
uint32_t yasmarang(void);

// Sets the state from a seed; 0xEDA4BABA leaves it unseeded.
void shared_modules_random_seed(uint32_t seed);
// The low k bits of one output (1 <= k <= 32).
uint32_t shared_modules_random_getrandbits(uint8_t k);
// A value of range(start, stop, step); the range must not be empty.
int32_t shared_modules_random_randrange(int32_t start, int32_t stop, int32_t step);
// A multiple of 2**-23 in [0, 1).
float shared_modules_random_random(void);
// a + (b - a) * random().
float shared_modules_random_uniform(float a, float b);
