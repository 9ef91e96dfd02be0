// Multiplication, division and conversion to decimal text of large numbers
// against python3's int, run at test time on seeded pseudo-random operands of
// one digit to thousands of digits: around the Karatsuba threshold, with
// unbalanced lengths, zero, negative operands and digit patterns that stress
// carries and the quotient estimate of long division.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "py/mpz.h"
#include "py/mpz_limb.h"
#include "tests/support/kel_test_fixture.h"

namespace mpzoracle {
namespace {

using MpzOracleTest =
    kel_test::VmTestOf<{.heap_bytes = 512 * 1024, .stack_limit = 0, .start_runtime = false}>;

struct rng_t {
    uint32_t s = 0x2545f491u;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

enum class pattern { RANDOM, ONES, TOP_BIT, RUNS, COUNT };

// An operand of ndig 16-bit digits (top digit nonzero) in a pattern.
std::vector<uint16_t> digits(rng_t &rng, size_t ndig, pattern p) {
    std::vector<uint16_t> d(ndig);
    for (size_t i = 0; i < ndig; ++i) {
        switch (p) {
            case pattern::ONES:
                d[i] = 0xffff;
                break;
            case pattern::TOP_BIT:
                d[i] = i + 1 == ndig ? 0x8000 : (i == 0 ? 1 : 0);
                break;
            case pattern::RUNS: {
                static const uint16_t picks[] = {0x0000, 0xffff, 0x8000, 0x7fff, 0x0001};
                uint32_t r = rng.next();
                d[i] = (r & 3) != 0 ? picks[(r >> 2) % 5] : (uint16_t)(r >> 16);
                break;
            }
            default:
                d[i] = (uint16_t)rng.next();
                break;
        }
    }
    if (ndig != 0 && d[ndig - 1] == 0) {
        d[ndig - 1] = 1;
    }
    return d;
}

std::string hex_of(const std::vector<uint16_t> &d, bool neg) {
    if (d.empty()) {
        return "0";
    }
    std::string s = neg ? "-" : "";
    char buf[8];
    snprintf(buf, sizeof buf, "%x", d.back());
    s += buf;
    for (size_t i = d.size() - 1; i-- > 0;) {
        snprintf(buf, sizeof buf, "%04x", d[i]);
        s += buf;
    }
    return s;
}

std::string hex_of(const mpz_t *z) {
    return hex_of(std::vector<uint16_t>(z->dig, z->dig + z->len), z->neg);
}

void load(mpz_t *z, const std::vector<uint16_t> &d, bool neg) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : d) {
        bytes.push_back((uint8_t)v);
        bytes.push_back((uint8_t)(v >> 8));
    }
    mpz_set_from_bytes(z, false, bytes.size(), bytes.data());
    z->neg = neg && z->len != 0;
}

struct operand {
    std::vector<uint16_t> d;
    bool neg;
};

struct test_case {
    enum { MUL, DIVMOD, STR, MOD, FLOORDIV, POW, PARSE } op;
    operand a, b;
    const char *spec = nullptr; // STR: a format spec of python's (d ,d x _x o b)
    unsigned small = 0; // POW: the exponent; PARSE: the base
    std::string text = {}; // PARSE: the digits, '_' among them
};

// Python's answers, one line per case.
std::vector<std::string> oracle(const std::vector<test_case> &cases) {
    char path[] = "/tmp/mpz_oracle_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    static const char *const names[] = {"mul", "divmod", "fmt", "mod", "floordiv", "pow", "parse"};
    for (const test_case &c : cases) {
        std::string first = hex_of(c.a.d, c.a.neg);
        std::string second = hex_of(c.b.d, c.b.neg);
        if (c.op == test_case::STR) {
            second = c.spec;
        } else if (c.op == test_case::POW) {
            second = std::to_string(c.small);
        } else if (c.op == test_case::PARSE) {
            first = (c.a.neg ? "-" : "") + c.text;
            second = std::to_string(c.small);
        }
        fprintf(f, "%s %s %s\n", names[c.op], first.c_str(), second.c_str());
    }
    fclose(f);
    std::string cmd = std::string(PYTHON3_EXE) + " " + MPZ_ORACLE_PY + " < " + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    std::string line;
    int ch;
    while ((ch = fgetc(p)) != EOF) {
        if (ch == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += (char)ch;
        }
    }
    EXPECT_EQ(pclose(p), 0);
    unlink(path);
    return out;
}

void run_cases(const std::vector<test_case> &cases) {
    std::vector<std::string> expect = oracle(cases);
    ASSERT_EQ(expect.size(), cases.size());
    mpz_t a, b, x, y;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&x);
    mpz_init_zero(&y);
    for (size_t i = 0; i < cases.size(); ++i) {
        const test_case &c = cases[i];
        load(&a, c.a.d, c.a.neg);
        load(&b, c.b.d, c.b.neg);
        std::string got;
        const char *what = "";
        if (c.op == test_case::MUL) {
            what = "mul";
            if (c.b.d == c.a.d && c.b.neg == c.a.neg) {
                mpz_mul_inpl(&a, &a, &a); // a square, the destination being both operands
                got = hex_of(&a);
            } else {
                mpz_mul_inpl(&x, &a, &b);
                got = hex_of(&x);
            }
        } else if (c.op == test_case::DIVMOD) {
            what = "divmod";
            mpz_divmod_inpl(&x, &y, &a, &b);
            got = hex_of(&x) + " " + hex_of(&y);
        } else if (c.op == test_case::MOD) {
            what = "mod";
            mpz_divmod_inpl(nullptr, &y, &a, &b);
            got = hex_of(&y);
        } else if (c.op == test_case::FLOORDIV) {
            what = "floordiv";
            mpz_divmod_inpl(&x, nullptr, &a, &b);
            got = hex_of(&x);
        } else if (c.op == test_case::POW) {
            what = "pow";
            mpz_t e;
            mpz_init_from_int(&e, (kel_int_t)c.small);
            mpz_pow_inpl(&a, &a, &e); // the destination being the base
            mpz_deinit(&e);
            got = hex_of(&a);
        } else if (c.op == test_case::PARSE) {
            what = "parse";
            size_t used = mpz_set_from_str(&x, c.text.data(), c.text.size(), c.a.neg, c.small);
            EXPECT_EQ(used, c.text.size());
            got = hex_of(&x);
        } else {
            what = c.spec;
            std::string spec = c.spec;
            char comma = spec.size() > 1 ? spec[0] : 0;
            char kind = spec.back();
            unsigned base = kind == 'd' ? 10 : kind == 'x' ? 16 : kind == 'o' ? 8 : 2;
            std::vector<char> buf(a.len * 16 * 5 / 4 + 8);
            size_t n = mpz_as_str_inpl(&a, base, nullptr, 'a', comma, buf.data());
            EXPECT_EQ(strlen(buf.data()), n);
            got.assign(buf.data(), n);
        }
        if (got != expect[i]) {
            ADD_FAILURE() << what << " of " << c.a.d.size() << " and " << c.b.d.size()
                          << " digits: " << hex_of(c.a.d, c.a.neg).substr(0, 60) << "... "
                          << hex_of(c.b.d, c.b.neg).substr(0, 60) << "...";
        }
        if (i % 16 == 0) {
            gc_collect();
        }
    }
    mpz_deinit(&a);
    mpz_deinit(&b);
    mpz_deinit(&x);
    mpz_deinit(&y);
}

// Lengths in digits around the Karatsuba thresholds of products and squares
// (counted in limbs of two digits) and their doublings, odd and even, and
// large ones.
std::vector<size_t> lengths() {
    std::vector<size_t> lens = {1, 2, 3, 4, 5, 333, 1000, 2500};
    for (size_t limbs : {MPL_KARATSUBA_LIMBS, MPL_KARATSUBA_SQR_LIMBS}) {
        const size_t t = 2 * limbs; // in digits
        for (size_t n : {t - 3, t - 2, t - 1, t, t + 1, t + 2, 2 * t - 2, 2 * t - 1, 2 * t, 2 * t + 1,
                 2 * t + 2, 2 * t + 3, 4 * t + 3}) {
            lens.push_back(n);
        }
    }
    return lens;
}

// The digits of 10 ** e.
std::vector<uint16_t> pow10_digits(unsigned e) {
    std::vector<uint16_t> d = {1};
    for (unsigned i = 0; i < e; ++i) {
        uint32_t carry = 0;
        for (uint16_t &v : d) {
            carry += (uint32_t)v * 10;
            v = (uint16_t)carry;
            carry >>= 16;
        }
        if (carry != 0) {
            d.push_back((uint16_t)carry);
        }
    }
    return d;
}

operand make(rng_t &rng, size_t n, unsigned k) {
    pattern p = (pattern)(k % (unsigned)pattern::COUNT);
    return {digits(rng, n, p), (rng.next() & 1) != 0};
}

TEST_F(MpzOracleTest, ProductsMatchPython) {
    rng_t rng;
    std::vector<test_case> cases;
    std::vector<size_t> lens = lengths();
    unsigned k = 0;
    for (size_t la : lens) {
        for (size_t lb : lens) {
            if (lb > la) {
                continue;
            }
            for (int rep = 0; rep < 2; ++rep, ++k) {
                cases.push_back({test_case::MUL, make(rng, la, k), make(rng, lb, k / 4)});
            }
        }
    }
    // Squares in place.
    for (size_t la : lens) {
        operand a = make(rng, la, k++);
        cases.push_back({test_case::MUL, a, a});
    }
    // Zero either side; a random mix of lengths.
    cases.push_back({test_case::MUL, {{}, false}, make(rng, 300, 0)});
    cases.push_back({test_case::MUL, make(rng, 300, 0), {{}, true}});
    for (int i = 0; i < 60; ++i, ++k) {
        cases.push_back(
            {test_case::MUL, make(rng, 1 + rng.next() % 700, k), make(rng, 1 + rng.next() % 700, k + 1)});
    }
    run_cases(cases);
}

TEST_F(MpzOracleTest, FloorDivisionMatchesPython) {
    rng_t rng;
    std::vector<test_case> cases;
    unsigned k = 0;
    for (size_t la : lengths()) {
        // One digit, two, about half, one less than and equal to the dividend.
        size_t divs[] = {1, 2, 3, la / 2 + 1, la > 1 ? la - 1 : 1, la};
        for (size_t lb : divs) {
            for (int rep = 0; rep < 3; ++rep, ++k) {
                cases.push_back({test_case::DIVMOD, make(rng, la, k), make(rng, lb, k / 5 + rep)});
            }
        }
    }
    // A zero dividend; a dividend below the divisor; a random mix.
    cases.push_back({test_case::DIVMOD, {{}, false}, make(rng, 40, 0)});
    cases.push_back({test_case::DIVMOD, make(rng, 30, 0), make(rng, 40, 0)});
    for (int i = 0; i < 100; ++i, ++k) {
        size_t la = 1 + rng.next() % 600;
        cases.push_back({test_case::DIVMOD, make(rng, la, k), make(rng, 1 + rng.next() % la, k / 3)});
    }
    run_cases(cases);
}

TEST_F(MpzOracleTest, RecursiveDivisionMatchesPython) {
    rng_t rng;
    std::vector<test_case> cases;
    unsigned k = 0;
    // Divisors (in limbs of two digits) around twice the recursion threshold,
    // odd and even, and longer ones whose blocks halve several times;
    // quotients of about one, two and a few blocks, and just short of them.
    const size_t b = MPL_BZ_LIMBS;
    for (size_t vn : {2 * b - 1, 2 * b, 2 * b + 1, 3 * b + 1, 4 * b, 8 * b + 3}) {
        for (size_t qn : {vn - 3, vn, vn + 1, 2 * vn + 5, 3 * vn}) {
            for (int odd = 0; odd < 2; ++odd, ++k) {
                size_t ld = 2 * vn - (size_t)odd, la = 2 * (vn + qn) - (size_t)odd;
                cases.push_back({test_case::DIVMOD, make(rng, la, k), make(rng, ld, k / 2)});
            }
        }
    }
    // Divisors and dividends made of runs of all-ones and all-zero limbs reach
    // the step whose estimate is B^h - 1 and the corrections after it.
    for (size_t vn : {2 * b, 4 * b, 8 * b + 3}) {
        for (int rep = 0; rep < 4; ++rep, ++k) {
            operand a =
                make(rng, 2 * (3 * vn + 7), rep < 2 ? (unsigned)pattern::ONES : (unsigned)pattern::RUNS);
            operand d = make(rng, 2 * vn, rep % 2 == 0 ? (unsigned)pattern::ONES : (unsigned)pattern::RUNS);
            cases.push_back({test_case::DIVMOD, a, d});
        }
    }
    // A dividend (v - 1) B^(m n) + low for a divisor v of a whole block with
    // its top bit set: the remainder before each block then shares the
    // divisor's top half, which takes the B^h - 1 estimate.
    for (size_t vn : {2 * b, 4 * b}) {
        for (size_t m : {1u, 2u}) {
            operand v = make(rng, 2 * vn, k++);
            v.d.back() |= 0x8000;
            v.neg = false;
            operand a = make(rng, 2 * m * vn, k++);
            a.neg = false;
            std::vector<uint16_t> vm1 = v.d;
            for (size_t i = 0; vm1[i]-- == 0; ++i) {
            }
            a.d.insert(a.d.end(), vm1.begin(), vm1.end());
            cases.push_back({test_case::DIVMOD, a, v});
        }
    }
    run_cases(cases);
}

TEST_F(MpzOracleTest, TextMatchesPython) {
    rng_t rng;
    std::vector<test_case> cases;
    unsigned k = 0;
    static const char *const specs[] = {"d", ",d", "x", "_x", "o", "b"};
    std::vector<size_t> lens = lengths();
    for (size_t n : {4, 5, 47, 48, 49, 96, 97, 200}) {
        lens.push_back(n); // around the length where conversion starts splitting
    }
    for (size_t la : lens) {
        for (int rep = 0; rep < 4; ++rep, ++k) {
            cases.push_back({test_case::STR, make(rng, la, k), {{}, false}, "d"});
        }
        for (const char *spec : specs) {
            cases.push_back({test_case::STR, make(rng, la, k++), {{}, false}, spec});
        }
    }
    // Zero; powers of ten, whose lower halves are all zeros.
    for (const char *spec : specs) {
        cases.push_back({test_case::STR, {{}, false}, {{}, false}, spec});
    }
    for (unsigned e : {200u, 241u, 1000u, 3000u}) {
        operand p = {pow10_digits(e), false};
        cases.push_back({test_case::STR, p, {{}, false}, "d"});
        cases.push_back({test_case::STR, p, {{}, false}, ",d"});
        for (size_t i = 0; p.d[i]-- == 0; ++i) { // 10**e - 1
        }
        if (p.d.back() == 0) {
            p.d.pop_back();
        }
        p.neg = true;
        cases.push_back({test_case::STR, p, {{}, false}, "d"});
    }
    run_cases(cases);
}

TEST_F(MpzOracleTest, RemainderOrQuotientAloneMatchesPython) {
    rng_t rng;
    std::vector<test_case> cases;
    unsigned k = 0;
    for (size_t la : {1u, 2u, 3u, 7u, 48u, 49u, 200u, 601u}) {
        size_t divs[] = {1, 2, 3, la / 2 + 1, la};
        for (size_t lb : divs) {
            for (int rep = 0; rep < 2; ++rep, ++k) {
                cases.push_back({test_case::MOD, make(rng, la, k), make(rng, lb, k / 3 + rep)});
                cases.push_back({test_case::FLOORDIV, make(rng, la, k + 1), make(rng, lb, k / 3)});
            }
        }
    }
    // Equal operands of either sign; a zero dividend.
    operand a = make(rng, 30, 0);
    operand na = {a.d, !a.neg};
    cases.push_back({test_case::MOD, a, a});
    cases.push_back({test_case::MOD, a, na});
    cases.push_back({test_case::FLOORDIV, a, na});
    cases.push_back({test_case::FLOORDIV, {{}, false}, na});
    run_cases(cases);
}

TEST_F(MpzOracleTest, PowersMatchPython) {
    rng_t rng;
    std::vector<test_case> cases;
    unsigned k = 0;
    // Bases of one digit, one limb (two digits) and several limbs, both
    // signs; exponents with few and many set bits.
    for (size_t la : {1u, 2u, 3u, 5u, 40u}) {
        for (unsigned e : {1u, 2u, 3u, 7u, 8u, 31u, 100u, 257u, 1000u}) {
            if (la * e > 20000) {
                continue;
            }
            test_case c = {test_case::POW, make(rng, la, k++), {{}, false}};
            c.small = e;
            cases.push_back(c);
        }
    }
    for (uint16_t d : {2, 3, 10, 0xffff}) {
        for (unsigned e : {30u, 31u, 32u, 33u, 3001u}) {
            test_case c = {test_case::POW, {{d}, (e & 2) != 0}, {{}, false}};
            c.small = e;
            cases.push_back(c);
        }
    }
    run_cases(cases);
}

TEST_F(MpzOracleTest, ParsedTextMatchesPython) {
    rng_t rng;
    std::vector<test_case> cases;
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (unsigned base : {2u, 3u, 7u, 10u, 16u, 36u}) {
        // Lengths around the one where parsing starts splitting (whole limbs
        // of digits) and its doublings.
        size_t group = 1;
        for (uint64_t m = base; m * base <= 0xffffffffu; m *= base) {
            ++group;
        }
        const size_t t = group * MPL_PARSE_SPLIT_LIMBS;
        for (size_t n : {(size_t)1, (size_t)8, (size_t)9, (size_t)10, (size_t)19, (size_t)20, (size_t)100,
                 t - 1, t, t + 1, 2 * t + 1, 4 * t - 1, 4 * t + 3, (size_t)3000, (size_t)10000}) {
            test_case c = {test_case::PARSE, {{}, (rng.next() & 1) != 0}, {{}, false}};
            c.small = base;
            for (size_t i = 0; i < n; ++i) {
                uint32_t r = rng.next();
                c.text += alphabet[(r >> 8) % base];
                if (i + 1 < n && (r & 7) == 0) {
                    c.text += '_';
                }
            }
            cases.push_back(c);
        }
        // Leading zeros; the largest value of a length; long runs of zeros
        // in the high and the low part of a split.
        test_case z = {test_case::PARSE, {{}, false}, {{}, false}};
        z.small = base;
        z.text = std::string(25, '0') + "1" + std::string(30, alphabet[base - 1]);
        cases.push_back(z);
        z.text = std::string(3 * t, '0') + "1" + std::string(t, alphabet[base - 1]);
        cases.push_back(z);
        z.text = "1" + std::string(5 * t, '0') + "1";
        cases.push_back(z);
        z.text = std::string(4 * t + 5, alphabet[base - 1]);
        cases.push_back(z);
    }
    run_cases(cases);
}

} // namespace
} // namespace mpzoracle
