// Pattern compiler of the re engine: one routine run twice over the pattern,
// first only counting bytes, then emitting into a program of exactly that
// size. No intermediate tree; repeats and alternations insert their split
// instruction in front of code already emitted.
#include <string.h>

#include "extmod/re/re_engine.h"
#include "py/stackctrl.h"

namespace {

struct re_compiler_t {
    uint8_t *code; // null while sizing
    int pc; // bytes emitted (or counted) so far
    int len; // instructions
    int sub; // capture groups
    const char *end;
    bool error;
};

void emit(re_compiler_t *c, int at, int value) {
    if (c->code != nullptr) {
        c->code[at] = (uint8_t)value;
    }
}

// An operand that must fit a signed byte (offsets, slots, counts).
void emit_checked(re_compiler_t *c, int at, int value) {
    if (value < -128 || value > 127) {
        c->error = true;
        return;
    }
    emit(c, at, value);
}

// Opens a gap of n bytes at `at` in front of the code emitted so far.
void insert_code(re_compiler_t *c, int at, int n) {
    if (c->code != nullptr) {
        memmove(c->code + at + n, c->code + at, (size_t)(c->pc - at));
    }
    c->pc += n;
}

// Offset stored in an instruction at `at` that jumps to `to`.
int rel(int at, int to) {
    return to - (at + 2);
}

bool is_named_class(char ch) {
    return ch == 'd' || ch == 'D' || ch == 's' || ch == 'S' || ch == 'w' || ch == 'W';
}

// The value of an escaped character that is not a named class.
uint8_t unescape(char ch) {
    switch (ch) {
        case 'a':
            return 7;
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 't':
            return 9;
        case 'v':
            return 11;
        default:
            return (uint8_t)ch;
    }
}

// One item's byte in a class at *re (escapes resolved); *named tells whether it
// was a named class, whose letter is returned. Advances past the item's text.
bool class_item(re_compiler_t *c, const char **re, uint8_t *value, bool *named) {
    const char *p = *re;
    *named = false;
    if (*p == '\\') {
        if (++p == c->end) {
            return false;
        }
        if (is_named_class(*p)) {
            *named = true;
            *value = (uint8_t)*p;
        } else {
            *value = unescape(*p);
        }
    } else {
        *value = (uint8_t)*p;
    }
    *re = p;
    return *named || *value != 0;
}

// Compiles a character class; re is at the '['. Returns the position of the ']'.
const char *compile_class(re_compiler_t *c, const char *re) {
    int start = c->pc;
    ++re;
    if (re < c->end && *re == '^') {
        emit(c, c->pc++, KEL_RE_CLASSNOT);
        ++re;
    } else {
        emit(c, c->pc++, KEL_RE_CLASS);
    }
    c->pc++; // the item count, filled in below
    c->len++;
    int count = 0;
    for (; re < c->end && *re != ']'; ++re, ++count) {
        uint8_t lo, hi;
        bool named;
        if (!class_item(c, &re, &lo, &named)) {
            return nullptr;
        }
        if (named) {
            emit(c, c->pc++, 0);
            emit(c, c->pc++, lo);
            continue;
        }
        hi = lo;
        if (re + 2 < c->end && re[1] == '-' && re[2] != ']') {
            re += 2;
            if (!class_item(c, &re, &hi, &named) || named || hi < lo) {
                return nullptr;
            }
        }
        emit(c, c->pc++, lo);
        emit(c, c->pc++, hi);
    }
    if (re == c->end) {
        return nullptr; // no closing bracket
    }
    emit_checked(c, start + 1, count);
    return re;
}

// Compiles a sequence of alternatives up to a ')' or the end of the pattern;
// returns the position reached, or null on error.
const char *compile_seq(re_compiler_t *c, const char *re) {
    kel_cstack_check(); // groups nest by recursion
    int start = c->pc;
    int term = c->pc; // start of the last repeatable term
    int alt_label = 0; // operand of the pending alternation jump, 0 = none
    for (; re < c->end && *re != ')' && !c->error; ++re) {
        switch (*re) {
            case '\\':
                if (++re == c->end) {
                    return nullptr;
                }
                term = c->pc;
                if (is_named_class(*re)) {
                    emit(c, c->pc++, KEL_RE_NAMED_CLASS);
                    emit(c, c->pc++, *re);
                } else {
                    emit(c, c->pc++, KEL_RE_CHAR);
                    emit(c, c->pc++, unescape(*re));
                }
                c->len++;
                break;
            case '.':
                term = c->pc;
                emit(c, c->pc++, KEL_RE_ANY);
                c->len++;
                break;
            case '[':
                term = c->pc;
                re = compile_class(c, re);
                if (re == nullptr) {
                    return nullptr;
                }
                break;
            case '(': {
                term = c->pc;
                bool capture = !(re + 2 < c->end && re[1] == '?' && re[2] == ':');
                int sub = 0;
                if (capture) {
                    sub = ++c->sub;
                    if (sub > KEL_RE_MAX_GROUPS) {
                        return nullptr;
                    }
                    emit(c, c->pc++, KEL_RE_SAVE);
                    emit_checked(c, c->pc++, 2 * sub);
                    c->len++;
                } else {
                    re += 2;
                }
                re = compile_seq(c, re + 1);
                if (re == nullptr || re == c->end) {
                    return nullptr; // error inside, or no closing parenthesis
                }
                if (capture) {
                    emit(c, c->pc++, KEL_RE_SAVE);
                    emit_checked(c, c->pc++, 2 * sub + 1);
                    c->len++;
                }
                break;
            }
            case '?':
                if (c->pc == term) {
                    return nullptr; // nothing to repeat
                }
                insert_code(c, term, 2);
                if (re + 1 < c->end && re[1] == '?') {
                    emit(c, term, KEL_RE_RSPLIT);
                    ++re;
                } else {
                    emit(c, term, KEL_RE_SPLIT);
                }
                emit_checked(c, term + 1, rel(term, c->pc));
                c->len++;
                term = c->pc;
                break;
            case '*':
                if (c->pc == term) {
                    return nullptr;
                }
                insert_code(c, term, 2);
                emit(c, c->pc, KEL_RE_JMP);
                emit_checked(c, c->pc + 1, rel(c->pc, term));
                c->pc += 2;
                if (re + 1 < c->end && re[1] == '?') {
                    emit(c, term, KEL_RE_RSPLIT);
                    ++re;
                } else {
                    emit(c, term, KEL_RE_SPLIT);
                }
                emit_checked(c, term + 1, rel(term, c->pc));
                c->len += 2;
                term = c->pc;
                break;
            case '+':
                if (c->pc == term) {
                    return nullptr;
                }
                if (re + 1 < c->end && re[1] == '?') {
                    emit(c, c->pc, KEL_RE_SPLIT);
                    ++re;
                } else {
                    emit(c, c->pc, KEL_RE_RSPLIT);
                }
                emit_checked(c, c->pc + 1, rel(c->pc, term));
                c->pc += 2;
                c->len++;
                term = c->pc;
                break;
            case '|':
                if (alt_label != 0) {
                    emit_checked(c, alt_label, rel(alt_label - 1, c->pc));
                }
                insert_code(c, start, 2);
                emit(c, c->pc++, KEL_RE_JMP);
                alt_label = c->pc++;
                emit(c, start, KEL_RE_SPLIT);
                emit_checked(c, start + 1, rel(start, c->pc));
                c->len += 2;
                term = c->pc;
                break;
            case '^':
                emit(c, c->pc++, KEL_RE_BOL);
                c->len++;
                term = c->pc;
                break;
            case '$':
                emit(c, c->pc++, KEL_RE_EOL);
                c->len++;
                term = c->pc;
                break;
            default:
                term = c->pc;
                emit(c, c->pc++, KEL_RE_CHAR);
                emit(c, c->pc++, (uint8_t)*re);
                c->len++;
                break;
        }
    }
    if (alt_label != 0) {
        emit_checked(c, alt_label, rel(alt_label - 1, c->pc));
    }
    return c->error ? nullptr : re;
}

// Runs the compiler over the whole pattern; the top level must end at the
// pattern's end (a ')' there is unbalanced).
bool compile_all(re_compiler_t *c, const char *re) {
    const char *stop = compile_seq(c, re);
    return stop != nullptr && stop == c->end && !c->error;
}

// The fixed prefix: RSPLIT +3, ANY, JMP -5, SAVE 0.
constexpr uint8_t re_prefix[] = {KEL_RE_RSPLIT, 3, KEL_RE_ANY, KEL_RE_JMP, (uint8_t)-5, KEL_RE_SAVE, 0};
constexpr int re_fixed_bytes = (int)sizeof(re_prefix) + 3; // prefix, SAVE 1, MATCH

} // namespace

int kel_re_sizecode(const char *re, const char *re_end) {
    re_compiler_t c = {nullptr, re_fixed_bytes, 0, 0, re_end, false};
    // The matcher keeps code offsets in 16 bits.
    return compile_all(&c, re) && c.pc <= KEL_RE_MAX_CODE ? c.pc : -1;
}

bool kel_re_compile(kel_re_prog_t *prog, const char *re, const char *re_end) {
    uint8_t *code = (uint8_t *)prog->insts;
    memcpy(code, re_prefix, sizeof(re_prefix));
    re_compiler_t c = {code + sizeof(re_prefix), 0, 0, 0, re_end, false};
    if (!compile_all(&c, re)) {
        return false;
    }
    int pc = (int)sizeof(re_prefix) + c.pc;
    code[pc++] = KEL_RE_SAVE;
    code[pc++] = 1;
    code[pc++] = KEL_RE_MATCH;
    prog->bytelen = pc;
    prog->len = c.len + 5; // RSPLIT, ANY, JMP, SAVE 0 ... SAVE 1, MATCH
    prog->sub = c.sub;
    kel_re_prepare(prog);
    return true;
}
