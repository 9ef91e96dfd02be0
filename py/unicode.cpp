// The 128-entry character-class table and the classification helpers.
#include "py/unicode.h"

#include <array>

namespace {

// Each class is its own bit, so one table entry can combine several: 'A' ends up with print,
// alpha, upper and xdigit, 0x59.
enum : uint8_t {
    C_PRINT = 0x01,
    C_SPACE = 0x02,
    C_DIGIT = 0x04,
    C_ALPHA = 0x08,
    C_UPPER = 0x10,
    C_LOWER = 0x20,
    C_XDIGIT = 0x40,
};

constexpr std::array<uint8_t, 128> make_table() {
    std::array<uint8_t, 128> t{};
    for (int c = 0x20; c < 0x7f; ++c) {
        t[c] |= C_PRINT;
    }
    // The control characters here lie below 0x20, outside the loop above, so this step also makes
    // them printable: unichar_isprint('\n') is true.
    for (int c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
        t[c] |= C_PRINT | C_SPACE;
    }
    for (int c = '0'; c <= '9'; ++c) {
        t[c] |= C_DIGIT | C_XDIGIT;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        t[c] |= C_ALPHA | C_UPPER;
        t[c + 32] |= C_ALPHA | C_LOWER;
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        t[c] |= C_XDIGIT;
        t[c + 32] |= C_XDIGIT;
    }
    return t;
}

constexpr std::array<uint8_t, 128> char_class = make_table();

inline bool in_class(unichar c, uint8_t bits) {
    // The bound test must come first, as it keeps the index inside the table. One matching bit is
    // enough, which lets unichar_isident pass two classes at once.
    return c < 128 && (char_class[c] & bits) != 0;
}

} // namespace

bool unichar_isspace(unichar c) {
    return in_class(c, C_SPACE);
}

bool unichar_isalpha(unichar c) {
    return in_class(c, C_ALPHA);
}

bool unichar_isprint(unichar c) {
    return in_class(c, C_PRINT);
}

bool unichar_isdigit(unichar c) {
    return in_class(c, C_DIGIT);
}

bool unichar_isxdigit(unichar c) {
    return in_class(c, C_XDIGIT);
}

bool unichar_isident(unichar c) {
    return c == '_' || in_class(c, C_ALPHA | C_DIGIT);
}

bool unichar_isupper(unichar c) {
    return in_class(c, C_UPPER);
}

bool unichar_islower(unichar c) {
    return in_class(c, C_LOWER);
}

unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 32 : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}

uint8_t unichar_xdigit_value(unichar c) {
    unichar d = c - '0';
    if (d > 9) {
        // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f' (0x66), giving 5 +
        // 10 = 15.
        d = (c | 0x20) - 'a' + 10;
    }
    return (uint8_t)d;
}
