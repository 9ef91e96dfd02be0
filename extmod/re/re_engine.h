// The regular-expression engine of the re module: a compiler from pattern text
// to a compact byte program and a backtracking matcher over byte subjects.
//
// Instructions: one opcode byte, then operands. Offsets are signed bytes
// relative to the address after the 2-byte instruction.
//
//   0x01 CHAR c          next subject byte equals c
//   0x02 ANY             any subject byte
//   0x03 CLASS n pairs   byte in one of n ranges (lo, hi); lo 0 = named class hi
//   0x04 CLASSNOT n ...  byte in none of them
//   0x05 NAMED_CLASS l   d digit, s space, w word; upper case negates
//   0x50 BOL             at the start of the subject string
//   0x51 EOL             at the end of the subject
//   0x60 JMP off         continue at the target
//   0x61 SPLIT off       try the next instruction first, then the target
//   0x62 RSPLIT off      try the target first, then the next instruction
//   0x63 PLUS_ALL off    (for X+, in place of its RSPLIT back to X) take every
//                        further byte X takes, leaving no alternatives
//   0x64 STAR_ALL off    (for X*, in place of its SPLIT) take every byte the
//                        next instruction X takes, then continue at the target
//   0x7e SAVE slot       record the position in capture slot `slot`
//   0x7f MATCH           success
//
// Every program starts with RSPLIT +3, ANY, JMP -5 (a lazy skip over any
// prefix, used by search), SAVE 0, and ends with SAVE 1, MATCH. An anchored
// match starts at SAVE 0, KEL_RE_ANCHORED_START bytes in.
#ifndef KEL_EXTMOD_RE_ENGINE_H
#define KEL_EXTMOD_RE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

enum : uint8_t {
    KEL_RE_CHAR = 0x01,
    KEL_RE_ANY = 0x02,
    KEL_RE_CLASS = 0x03,
    KEL_RE_CLASSNOT = 0x04,
    KEL_RE_NAMED_CLASS = 0x05,
    KEL_RE_BOL = 0x50,
    KEL_RE_EOL = 0x51,
    KEL_RE_JMP = 0x60,
    KEL_RE_SPLIT = 0x61,
    KEL_RE_RSPLIT = 0x62,
    KEL_RE_PLUS_ALL = 0x63,
    KEL_RE_STAR_ALL = 0x64,
    KEL_RE_SAVE = 0x7e,
    KEL_RE_MATCH = 0x7f,
};

inline constexpr int KEL_RE_ANCHORED_START = 5;
// Capture groups a pattern may have (slots 2k and 2k + 1 must fit a signed byte).
inline constexpr int KEL_RE_MAX_GROUPS = 63;
// Capture slots of the largest program: group 0 and every group.
inline constexpr int KEL_RE_MAX_SLOTS = 2 * (KEL_RE_MAX_GROUPS + 1);

// Longest program in bytes.
inline constexpr int KEL_RE_MAX_CODE = 65535;

// Repeats whose back-edge targets a program lists for the matcher.
inline constexpr int KEL_RE_LOOPS_KEPT = 8;

// The byte program: sizes, what the matcher reads off it once, then bytelen
// bytes of code.
struct kel_re_prog_t {
    int bytelen; // bytes of code
    int len; // instructions
    int sub; // capture groups
    int loops; // repeats (back-edge targets) the matcher tracks
    int first; // offset of the instruction every match starts with, or -1
    int single; // 1 when that instruction is the whole pattern (one byte long)
    uint16_t loop_at[KEL_RE_LOOPS_KEPT]; // offsets of the first repeats' targets, by number
    char insts[];
};

// Bytes of code that pattern [re, re_end) compiles to, or -1 when it is not a
// valid pattern. Deeply nested groups raise RuntimeError (stack check).
int kel_re_sizecode(const char *re, const char *re_end);

// Compiles the pattern into prog, whose insts holds kel_re_sizecode() bytes;
// prog's sizes are filled in. False when the pattern is not valid.
bool kel_re_compile(kel_re_prog_t *prog, const char *re, const char *re_end);

// Fills prog's loops and first from its code (kel_re_compile calls it). A
// repeat of one byte-consuming instruction X whose way out meets (past capture
// saves) a consumer taking no byte X takes becomes PLUS_ALL or STAR_ALL: giving
// back bytes could only meet that consumer at a byte it refuses.
void kel_re_prepare(kel_re_prog_t *prog);

// A subject: BOL matches only at begin, EOL only at end.
struct kel_re_subject_t {
    const char *begin;
    const char *end;
};

enum kel_re_result_t {
    KEL_RE_NO_MATCH = 0,
    KEL_RE_MATCHED = 1,
    KEL_RE_TOO_DEEP = -1, // the backtracking stack reached its limit
    KEL_RE_TOO_LONG = -2, // max_steps instructions ran without an answer
};

// Runs prog on subj from position sp, searching forward from there unless
// anchored. caps receives n_caps capture slots (null for a group that did not
// take part). max_steps 0 means no step limit; the matcher runs background
// work and raises pending exceptions (Ctrl-C) every few thousand steps.
kel_re_result_t kel_re_exec(const kel_re_prog_t *prog, const kel_re_subject_t *subj, const char *sp,
    bool anchored, const char **caps, int n_caps, uint32_t max_steps);

// Entries of the backtracking stack the matcher may hold (each one is an
// alternative to try or a capture slot to restore).
inline constexpr size_t KEL_RE_MAX_BACKTRACK = 16384;

#endif // KEL_EXTMOD_RE_ENGINE_H
