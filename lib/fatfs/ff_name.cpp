// FAT kit: names. Parses a UTF-8 path component into its long name (UTF-16) and
// the 8.3 basis name, long-name entry pieces and checksums, ~N tails, case rules,
// and converts stored names back (8.3 bytes are code page 437).
#include "lib/fatfs/ff_internal.h"

namespace ff {

namespace {

// Code page 437, bytes 0x80-0xFF, as Unicode.
constexpr WCHAR kCp437[128] = {
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

// Positions of the 13 UTF-16 characters inside a long-name entry.
constexpr BYTE kLfnOfs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The terminating NUL ends the scan before it is compared, so c == 0 is not a member. The
// comparison uses the whole DWORD, so a code point above 0xFF cannot match by its low byte.
bool in_set(DWORD c, const char *set) {
    for (; *set; set++) {
        if ((BYTE)*set == c) return true;
    }
    return false;
}

// Decodes one UTF-8 character; 0xFFFFFFFF for a malformed or overlong sequence.
DWORD decode_utf8(const TCHAR **pp) {
    // *pp moves past the character only on success; after an error it still points at the bad
    // sequence.
    const BYTE *p = reinterpret_cast<const BYTE *>(*pp);
    DWORD c = *p++;
    UINT extra;
    DWORD min;
    if (c < 0x80) {
        extra = 0, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        // The lead byte keeps its payload bits and each continuation byte adds six: E2 82 AC gives
        // 2, then 0x82, then 0x20AC.
        extra = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, min = 0x10000, c &= 0x07;
    } else {
        return 0xFFFFFFFF;
    }
    for (UINT i = 0; i < extra; i++, p++) {
        // A NUL fails this test too, so a sequence cut short by the end of the string stops there
        // instead of reading beyond it.
        if ((*p & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = (c << 6) | (*p & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF would otherwise decode to 0x2F, a '/' hidden from
    // the separator test in create_name. Surrogate values are refused because create_name builds
    // its own pairs.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0xFFFFFFFF;
    *pp = reinterpret_cast<const TCHAR *>(p);
    return c;
}

} // namespace

// Counts UTF-16 units, so a surrogate pair adds two.
UINT wlen(const WCHAR *s) {
    UINT n = 0;
    while (s[n]) n++;
    return n;
}

// Simple one-to-one upper casing for the ranges listed here; other characters come back unchanged.
// Name comparisons apply it to both sides, so a change here changes which names count as equal.
WCHAR wupper(WCHAR c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? (WCHAR)(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (WCHAR)(c - 0x20); // Latin-1
    // The capital lies outside Latin-1, so the fixed offset of 0x20 does not work for this one.
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) { // Latin Extended-A
        // In these two stretches the small letter is the even code (0x13A pairs with 0x139); in
        // the rest of the block it is the odd one (0x101 pairs with 0x100).
        bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // These have no capital one code below. Without the exception the odd ones, such as 0x149,
        // would turn into an unrelated letter.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        if (odd_lower ? (c & 1) == 0 : (c & 1) == 1) return (WCHAR)(c - 1);
        return c;
    }
    // 0x3C2 (final sigma) is left alone because 0x3A2 is not a letter.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return (WCHAR)(c - 0x20); // Greek
    if (c >= 0x430 && c <= 0x44F) return (WCHAR)(c - 0x20); // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return (WCHAR)(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A) return (WCHAR)(c - 0x20); // full-width
    return c;
}

// Takes one component off *path, leaving the long name in the shared fs->lfn and the blank-padded
// basis name plus NS_ flags in dp->fn. The next call on the same volume overwrites fs->lfn. A path
// starting with a separator yields an empty component and is refused, so leading separators must
// be skipped beforehand.
FRESULT create_name(DIR *dp, const TCHAR **path) {
    WCHAR *lfn = dp->fs->lfn;
    BYTE *fn = dp->fn;
    const TCHAR *p = *path;
    UINT di = 0;
    while (*p && *p != '/' && *p != '\\') {
        DWORD u = decode_utf8(&p);
        if (u == 0xFFFFFFFF || u < 0x20 || u == 0x7F || in_set(u, "\"*:<>?|")) {
            return FR_INVALID_NAME;
        }
        if (u >= 0x10000) {
            // The limit counts UTF-16 units, and a pair needs room for both halves. The NUL stored
            // later takes one more element beyond FF_MAX_LFN.
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            // U+1F600 becomes 0xF600 here, which splits into 0xD83D and 0xDE00.
            u -= 0x10000;
            lfn[di++] = (WCHAR)(0xD800 | (u >> 10));
            lfn[di++] = (WCHAR)(0xDC00 | (u & 0x3FF));
        } else {
            if (di + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[di++] = (WCHAR)u;
        }
    }
    while (*p == '/' || *p == '\\') p++;
    *path = p;
    // Trailing separators are already skipped, so "a/" marks "a" as the last component just as "a"
    // does.
    BYTE cf = *p ? 0 : NS_LAST;
    lfn[di] = 0;
    mem_set(fn, ' ', 11);

    // Must come before the trimming below, which would reduce both dot names to nothing.
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        fn[0] = '.';
        if (di == 2) fn[1] = '.';
        fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    while (di && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--; // as Windows does
    lfn[di] = 0;
    if (di == 0) return FR_INVALID_NAME;

    // Leading blanks and dots are left out of the short name but stay in the long one. The scan
    // ends inside the name because its last character is neither.
    UINT si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') si++;
    if (si) cf |= NS_LOSS | NS_LFN;
    // Searching from si keeps a leading dot from splitting the name: ".profile" has no extension
    // and gives the body "PROFILE".
    int lastdot = -1;
    for (UINT k = si; k < di; k++) {
        if (lfn[k] == '.') lastdot = (int)k;
    }
    BYTE upper[2] = {0, 0}, lower[2] = {0, 0}; // seen in body [0] and extension [1]
    UINT i = 0, ni = 8, part = 0;
    for (UINT k = si; k < di; k++) {
        WCHAR w = lfn[k];
        // Jumping to position 8 leaves the unused body bytes blank.
        if ((int)k == lastdot) {
            i = 8, ni = 11, part = 1;
            continue;
        }
        // Dropped characters force a long name: "my file.tar.gz" becomes body "MYFILETA" and
        // extension "GZ".
        if (w == ' ' || w == '.' || i >= ni) {
            cf |= NS_LOSS | NS_LFN;
            continue;
        }
        BYTE c;
        if (w >= 0x80 || in_set(w, "+,;=[]")) {
            c = '_';
            cf |= NS_LOSS | NS_LFN;
        } else {
            c = (BYTE)w;
            if (c >= 'a' && c <= 'z') {
                c -= 0x20;
                lower[part] = 1;
            } else if (c >= 'A' && c <= 'Z') {
                upper[part] = 1;
            }
        }
        fn[i++] = c;
    }
    if (fn[0] == ' ') {
        fn[0] = '_';
        cf |= NS_LOSS | NS_LFN;
    }
    // Case is judged per part. "README.txt" needs just the lower-case extension flag, while
    // "Readme.txt" mixes case within the body and needs a long name.
    if ((upper[0] && lower[0]) || (upper[1] && lower[1])) cf |= NS_LFN;
    if (!(cf & NS_LFN)) {
        if (lower[0]) cf |= NS_BODY;
        if (lower[1]) cf |= NS_EXT;
    }
    fn[NSFLAG] = cf;
    return FR_OK;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256, so byte order matters: a
// sum of 0x01 followed by 0x41 gives 0xC1. lfn_put stores the result in each piece to tie it to
// its 8.3 entry.
BYTE sum_sfn(const BYTE *sfn) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + sfn[n]);
    return sum;
}

// Checks one long-name entry on its own. With compare set, buf and *len are the wanted name;
// otherwise the piece is copied into buf, and *len is set by the piece flagged last. The sequence
// of ordinals and the checksum are not examined here.
bool lfn_take(const BYTE *ent, WCHAR *buf, UINT *len, bool compare) {
    if (ld_word(ent + LDIR_FstClusLO) != 0) return false;
    // Ordinal 0 would make the base below wrap around. Ordinal 2 covers units 13 to 25.
    UINT ord = ent[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) return false;
    bool last = (ent[LDIR_Ord] & LLEF) != 0;
    UINT base = (ord - 1) * 13, tlen = compare ? *len : 0;
    for (UINT k = 0; k < 13; k++) {
        WCHAR w = ld_word(ent + kLfnOfs[k]);
        UINT pos = base + k;
        if (w == 0) { // the name ends here: only in the last piece
            if (!last) return false;
            if (compare) return pos == tlen;
            *len = pos;
            return true;
        }
        if (pos >= FF_MAX_LFN) return false;
        if (compare) {
            if (pos >= tlen || wupper(w) != wupper(buf[pos])) return false;
        } else {
            buf[pos] = w;
        }
    }
    // A last piece with all 13 slots used has no NUL, so a 13-unit name fits one entry and its
    // length comes from the ordinal.
    if (last) {
        if (base + 13 > FF_MAX_LFN) return false;
        if (compare) return base + 13 == tlen;
        *len = base + 13;
    }
    return true;
}

// ord counts from 1, and lfn must be NUL-terminated. For a 15-unit name, piece 2 holds units 13
// and 14, the NUL and ten 0xFFFF fillers; a 13-unit name gets no NUL at all.
void lfn_put(BYTE *ent, const WCHAR *lfn, UINT ord, BYTE sum, bool last) {
    ent[LDIR_Ord] = (BYTE)(ord | (last ? LLEF : 0));
    ent[LDIR_Attr] = AM_LFN;
    ent[LDIR_Type] = 0;
    ent[LDIR_Chksum] = sum;
    st_word(ent + LDIR_FstClusLO, 0);
    UINT i = (ord - 1) * 13;
    WCHAR w = 0;
    for (UINT k = 0; k < 13; k++) {
        if (w != 0xFFFF) w = lfn[i++]; // the name, its NUL, then 0xFFFF padding
        st_word(ent + kLfnOfs[k], w);
        if (w == 0) w = 0xFFFF;
    }
}

// Writes at most 12 units and no terminator; the count is the result. "README  TXT" gives
// "README.TXT".
UINT sfn_to_utf16(const BYTE *ent, WCHAR *out, bool apply_case) {
    UINT n = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = ent[i];
        if (c == ' ') continue;
        if (i == 8) out[n++] = '.';
        // DDEM in the first byte marks a deleted entry, so a name that really starts with that
        // byte is stored with RDDEM instead.
        if (i == 0 && c == RDDEM) c = DDEM;
        bool lower = apply_case && (ent[DIR_NTres] & (i < 8 ? NT_BODY_LOWER : NT_EXT_LOWER));
        if (lower && c >= 'A' && c <= 'Z') c += 0x20;
        out[n++] = c < 0x80 ? c : kCp437[c - 0x80];
    }
    // A '.' is only emitted before a non-blank extension character.
    return n;
}

// Case flags are ignored because both sides go through wupper. The NUL test stops at a shorter
// name, and the final test refuses a longer one.
bool sfn_matches(const BYTE *ent, const WCHAR *name) {
    WCHAR tmp[13];
    UINT n = sfn_to_utf16(ent, tmp, false);
    for (UINT i = 0; i < n; i++) {
        if (name[i] == 0 || wupper(name[i]) != wupper(tmp[i])) return false;
    }
    return name[n] == 0;
}

void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq) {
    mem_cpy(dst, src, 11);
    DWORD n = seq;
    if (seq > 5) { // past ~5, spread the numbers by a hash of the long name
        DWORD h = 0;
        for (; *lfn; lfn++) h = h * 31 + *lfn;
        // n lies between 6 and 999995, so it cannot repeat the plain numbers up to 5, and '~' plus
        // six digits fits the tail.
        n = 6 + (h + seq * 7919u) % 999990u;
    }
    BYTE tail[8];
    UINT t = 8;
    do {
        tail[--t] = (BYTE)('0' + n % 10);
        n /= 10;
    } while (n);
    tail[--t] = '~';
    UINT blen = 0;
    while (blen < 8 && src[blen] != ' ') blen++;
    // The body is cut just enough for the tail: with seq 3, "LONGNAME" becomes "LONGNA~3" and "AB"
    // becomes "AB~3". The extension stays as copied.
    UINT keep = blen < t ? blen : t;
    for (UINT i = keep; i < 8; i++) dst[i] = ' ';
    for (UINT i = 0; t < 8; i++, t++) dst[keep + i] = tail[t];
}

// Returns the byte count without the NUL. 0 means an unpaired surrogate, too little room or an
// empty name; after a failure out may hold unterminated text.
UINT utf16_to_utf8(const WCHAR *s, UINT n, TCHAR *out, UINT cap) {
    UINT o = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = s[i];
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000) return 0;
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c < 0xE000) {
            return 0;
        }
        UINT need = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (o + need + 1 > cap) return 0;
        if (need == 1) {
            out[o++] = (TCHAR)c;
        } else {
            static constexpr BYTE lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            // 0xE9 needs two bytes: 0xC0 | 3 gives 0xC3, then 0x80 | 0x29 gives 0xA9.
            out[o++] = (TCHAR)(lead[need] | (c >> (6 * (need - 1))));
            for (UINT k = need - 1; k > 0; k--) out[o++] = (TCHAR)(0x80 | ((c >> (6 * (k - 1))) & 0x3F));
        }
    }
    if (cap) out[o] = 0;
    return o;
}

} // namespace ff
