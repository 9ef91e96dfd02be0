// Canonical Huffman codes of the inflater: building a code from its code
// lengths (with the completeness rules of DEFLATE decoders) and the fixed
// codes of block type 1, built at compile time.
#pragma once

#include "lib/uzlib/uzlib.h"

namespace uzlib {

enum class TreeKind { CodeLengths, Literals, Distances };

// Fast-table width (in bits) of each tree type.
template <class Tree>
constexpr unsigned fast_bits = 0;
template <>
constexpr unsigned fast_bits<uzlib_lit_tree> = 9;
template <>
constexpr unsigned fast_bits<uzlib_dist_tree> = 8;

template <class Tree>
constexpr unsigned max_symbols = sizeof(Tree::symbols) / sizeof(uint16_t);

// Builds t from n code lengths (0 = symbol unused). Returns 0, or -1 for an
// over-subscribed set, or for an incomplete one unless it is a single code
// of one bit in a literal or distance tree (which DEFLATE allows). A set with
// no codes at all is accepted; decoding with it then fails.
template <class Tree>
constexpr int build_tree(Tree &t, const uint8_t *lengths, unsigned n, TreeKind kind) {
    constexpr unsigned fb = fast_bits<Tree>;
    if (n > max_symbols<Tree>) return -1;
    for (auto &c : t.counts) c = 0;
    for (unsigned i = 0; i < n; ++i) t.counts[lengths[i]]++;
    t.counts[0] = 0;
    unsigned max = 0;
    for (unsigned len = 1; len < 16; ++len)
        if (t.counts[len]) max = len;
    for (auto &e : t.fast) e = 0;
    if (max == 0) return 0;
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
        left = left * 2 - t.counts[len];
        if (left < 0) return -1;
    }
    if (left > 0 && (kind == TreeKind::CodeLengths || max != 1)) return -1;

    uint16_t offsets[16] = {};
    uint16_t next_code[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len < 16; ++len) {
        offsets[len] = uint16_t(offsets[len - 1] + t.counts[len - 1]);
        code = (code + t.counts[len - 1]) << 1;
        next_code[len] = uint16_t(code);
    }
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lengths[s];
        if (!len) continue;
        t.symbols[offsets[len]++] = uint16_t(s);
        unsigned c = next_code[len]++;
        if (len > fb) continue;
        unsigned rev = 0; // codes are sent most significant bit first
        for (unsigned i = 0; i < len; ++i) rev |= ((c >> i) & 1) << (len - 1 - i);
        for (unsigned i = rev; i < (1u << fb); i += 1u << len) t.fast[i] = uint16_t(s << 4 | len);
    }
    return 0;
}

constexpr uzlib_lit_tree make_fixed_lit() {
    uzlib_lit_tree t{};
    uint8_t lengths[288] = {};
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_tree(t, lengths, 288, TreeKind::Literals);
    return t;
}

constexpr uzlib_dist_tree make_fixed_dist() {
    uzlib_dist_tree t{};
    uint8_t lengths[32] = {};
    for (auto &l : lengths) l = 5;
    build_tree(t, lengths, 32, TreeKind::Distances);
    return t;
}

inline constexpr uzlib_lit_tree fixed_lit = make_fixed_lit();
inline constexpr uzlib_dist_tree fixed_dist = make_fixed_dist();

} // namespace uzlib
