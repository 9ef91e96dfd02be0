// Matcher of the re engine: runs a byte program over a subject by
// backtracking. Alternatives and capture slots to restore are kept on an
// explicit, bounded stack rather than the machine stack, so long subjects
// and deep patterns end in a clear error instead of exhausting the stack.
// The order in which alternatives are tried is that of the plain recursive
// matcher (SPLIT: next instruction first; RSPLIT: target first).
//
// Repeats: the back edges of repeats (backward jumps) are the only way to
// revisit an instruction. Each repeat remembers where its current iteration
// started; an iteration that consumed nothing ends the repeat instead of
// starting another (as python3 does), so `(a*)*` cannot loop for ever.
// The matcher also remembers, for every back-edge target and subject
// position, whether that state was entered, and cuts a second entry: without
// back-references the outcome from a state depends on the instruction and
// the position, and a state entered before has failed (the matcher would have
// stopped otherwise). The first match found is unchanged and nested repeats
// (`(a|aa)*(a|aa)*c`) take polynomial rather than exponential time.
#include <string.h>

#include "extmod/re/re_engine.h"
#include "py/gc.h"
#include "py/scheduler.h"

namespace {

// One backtracking entry (8 bytes): kind >= 0 is a capture slot whose old
// value sp is put back when unwinding; otherwise one of the kinds below at
// code offset pc.
struct re_backtrack_t {
    const char *sp;
    uint16_t pc;
    int16_t kind;
};
constexpr int16_t RE_ALT = -1; // an alternative to resume
constexpr int16_t RE_ALT_BACK = -2; // an alternative that is a back edge
static_assert(sizeof(re_backtrack_t) == 8);

constexpr size_t RE_INITIAL_STACK = 32; // entries held on the machine stack
constexpr uint32_t RE_EVENT_INTERVAL = 4096;

struct re_stack_t {
    re_backtrack_t *items;
    size_t len;
    size_t alloc;
    bool on_heap;
};

// Makes room for one more entry; false when the limit is reached or the heap
// cannot hold a larger stack.
__attribute__((noinline)) bool re_stack_reserve(re_stack_t *st) {
    if (st->len < st->alloc) {
        return true;
    }
    if (st->alloc >= KEL_RE_MAX_BACKTRACK) {
        return false;
    }
    size_t alloc = st->alloc * 2;
    if (alloc > KEL_RE_MAX_BACKTRACK) {
        alloc = KEL_RE_MAX_BACKTRACK;
    }
    // A heap too small for the stack counts as the stack's limit.
    re_backtrack_t *items = m_new_maybe(re_backtrack_t, alloc);
    if (items == nullptr) {
        return false;
    }
    for (size_t i = 0; i < st->len; ++i) {
        items[i] = st->items[i];
    }
    if (st->on_heap) {
        m_free(st->items);
    }
    st->items = items;
    st->alloc = alloc;
    st->on_heap = true;
    return true;
}

inline __attribute__((always_inline)) bool re_push(re_stack_t *st, int pc, const char *sp, int kind) {
    if (st->len >= st->alloc && !re_stack_reserve(st)) {
        return false;
    }
    st->items[st->len++] = {sp, (uint16_t)pc, (int16_t)kind};
    return true;
}

// The repeats of a program. loop_of numbers the back-edge targets (the first
// instruction of each iteration) from 1; start[n] is where the current
// iteration of repeat n began; bits holds one bit per (repeat, position)
// entered through a back edge.
struct re_memo_t {
    const uint16_t *loop_of; // per code offset: repeat number, or 0
    const char **start; // per repeat number
    uint8_t *bits; // repeats × width bits; null: nothing is remembered
    size_t width; // subject positions: length + 1
};
constexpr size_t RE_STACK_LOOPS = 16; // repeats whose starts are kept on the stack

constexpr int RE_STACK_LOOP_MAP = 128; // programs up to this size map loops on the stack
const uint16_t re_no_loops[RE_STACK_LOOP_MAP] = {}; // the map of a short program without repeats
constexpr size_t RE_STACK_MEMO_BYTES = 64; // memo bits kept on the stack
constexpr size_t RE_MAX_MEMO_BYTES = 65536; // beyond this (or without heap) nothing is remembered

int re_inst_size(const uint8_t *pc) {
    switch (*pc) {
        case KEL_RE_CLASS:
        case KEL_RE_CLASSNOT:
            return 2 + 2 * pc[1];
        case KEL_RE_ANY:
        case KEL_RE_BOL:
        case KEL_RE_EOL:
        case KEL_RE_MATCH:
            return 1;
        default:
            return 2;
    }
}

bool re_is_jump(uint8_t op) {
    return op == KEL_RE_JMP || op == KEL_RE_SPLIT || op == KEL_RE_RSPLIT;
}

// Numbers the back-edge targets; returns how many there are. The skip loop
// of the fixed prefix always consumes and is left out.
size_t re_number_loops(const kel_re_prog_t *prog, uint16_t *loop_of) {
    const uint8_t *code = (const uint8_t *)prog->insts;
    size_t loops = 0;
    for (int at = KEL_RE_ANCHORED_START; at < prog->bytelen; at += re_inst_size(code + at)) {
        int off = (int8_t)code[at + 1];
        if (re_is_jump(code[at]) && off < 0) {
            int target = at + 2 + off;
            if (target >= 0 && target < prog->bytelen && loop_of[target] == 0) {
                loop_of[target] = (uint16_t)++loops;
            }
        }
    }
    return loops;
}

// False when the state (target, sp) was entered before; marks it otherwise.
bool re_memo_enter(re_memo_t *m, int target, size_t pos) {
    if (m->bits == nullptr || m->loop_of[target] == 0) {
        return true;
    }
    size_t bit = (size_t)(m->loop_of[target] - 1) * m->width + pos;
    uint8_t mask = (uint8_t)(1u << (bit & 7));
    if (m->bits[bit >> 3] & mask) {
        return false;
    }
    m->bits[bit >> 3] |= mask;
    return true;
}

inline __attribute__((always_inline)) bool re_named_class_match(uint8_t letter, uint8_t c) {
    bool hit;
    switch (letter | 0x20) {
        case 'd':
            hit = c >= '0' && c <= '9';
            break;
        case 's':
            hit = c == ' ' || (c >= 0x09 && c <= 0x0d);
            break;
        default: // 'w'
            hit = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
            break;
    }
    return (letter & 0x20) ? hit : !hit;
}

// pc is at the item count of a CLASS or CLASSNOT.
bool re_class_match(const uint8_t *pc, uint8_t c, bool negated) {
    int n = *pc++;
    for (int i = 0; i < n; ++i, pc += 2) {
        bool hit = pc[0] == 0 ? re_named_class_match(pc[1], c) : (c >= pc[0] && c <= pc[1]);
        if (hit) {
            return !negated;
        }
    }
    return negated;
}

bool re_is_consumer(uint8_t op) {
    return op == KEL_RE_CHAR || op == KEL_RE_ANY || op == KEL_RE_CLASS || op == KEL_RE_CLASSNOT ||
        op == KEL_RE_NAMED_CLASS;
}

// Whether the consumer at inst takes byte c.
inline __attribute__((always_inline)) bool re_consumer_takes(const uint8_t *inst, uint8_t c) {
    switch (inst[0]) {
        case KEL_RE_CHAR:
            return c == inst[1];
        case KEL_RE_ANY:
            return true;
        case KEL_RE_NAMED_CLASS:
            return re_named_class_match(inst[1], c);
        default: // CLASS, CLASSNOT
            return re_class_match(inst + 1, c, inst[0] == KEL_RE_CLASSNOT);
    }
}

// Whether no byte is taken by both consumers.
bool re_disjoint(const uint8_t *a, const uint8_t *b) {
    for (int c = 0; c < 256; ++c) {
        if (re_consumer_takes(a, (uint8_t)c) && re_consumer_takes(b, (uint8_t)c)) {
            return false;
        }
    }
    return true;
}

// The consumer that offset at leads to past capture saves, or null.
const uint8_t *re_consumer_after(const uint8_t *code, int at, int bytelen) {
    while (at + 1 < bytelen && code[at] == KEL_RE_SAVE) {
        at += 2;
    }
    return at < bytelen && re_is_consumer(code[at]) ? code + at : nullptr;
}

// Turns the repeats of one consumer whose way out meets a disjoint consumer
// into PLUS_ALL / STAR_ALL (see re_engine.h).
void re_mark_take_all(kel_re_prog_t *prog) {
    uint8_t *code = (uint8_t *)prog->insts;
    int len = prog->bytelen;
    for (int at = KEL_RE_ANCHORED_START; at + 1 < len; at += re_inst_size(code + at)) {
        int off = (int8_t)code[at + 1];
        if (code[at] == KEL_RE_RSPLIT && off < 0) {
            // X+ is X; RSPLIT back to X.
            int x = at + 2 + off;
            if (x >= KEL_RE_ANCHORED_START && re_is_consumer(code[x]) && x + re_inst_size(code + x) == at) {
                const uint8_t *next = re_consumer_after(code, at + 2, len);
                if (next != nullptr && re_disjoint(code + x, next)) {
                    code[at] = KEL_RE_PLUS_ALL;
                }
            }
        } else if (code[at] == KEL_RE_SPLIT && off > 0) {
            // X* is SPLIT out; X; JMP back to the SPLIT; out:
            int x = at + 2;
            int jmp = x + re_inst_size(code + x);
            int out = at + 2 + off;
            if (re_is_consumer(code[x]) && jmp + 2 == out && code[jmp] == KEL_RE_JMP &&
                jmp + 2 + (int8_t)code[jmp + 1] == at) {
                const uint8_t *next = re_consumer_after(code, out, len);
                if (next != nullptr && re_disjoint(code + x, next)) {
                    code[at] = KEL_RE_STAR_ALL; // the JMP stays, never reached
                }
            }
        }
    }
}

// The first instruction of the pattern (capture saves passed over) when it
// consumes a byte that not every byte satisfies; null otherwise. A search
// need only try positions whose byte satisfies it.
const uint8_t *re_first_consumer(const kel_re_prog_t *prog) {
    const uint8_t *code = (const uint8_t *)prog->insts;
    const uint8_t *end = code + prog->bytelen;
    const uint8_t *pc = code + KEL_RE_ANCHORED_START;
    while (pc + 1 < end && *pc == KEL_RE_SAVE) {
        pc += 2;
    }
    return pc < end && re_is_consumer(*pc) && *pc != KEL_RE_ANY ? pc : nullptr;
}

// The first position from sp whose byte satisfies instruction inst, or end.
const char *re_next_start(const uint8_t *inst, const char *sp, const char *end) {
    switch (inst[0]) {
        case KEL_RE_CHAR: {
            const void *p = memchr(sp, inst[1], (size_t)(end - sp));
            return p != nullptr ? static_cast<const char *>(p) : end;
        }
        case KEL_RE_NAMED_CLASS:
            while (sp < end && !re_named_class_match(inst[1], (uint8_t)*sp)) {
                ++sp;
            }
            return sp;
        default: // CLASS, CLASSNOT
            while (sp < end && !re_class_match(inst + 1, (uint8_t)*sp, inst[0] == KEL_RE_CLASSNOT)) {
                ++sp;
            }
            return sp;
    }
}

} // namespace

void kel_re_prepare(kel_re_prog_t *prog) {
    re_mark_take_all(prog);
    // Numbered once more per run into a map of the run's own; here only counted.
    uint16_t small[RE_STACK_LOOP_MAP];
    uint16_t *map = small;
    if (prog->bytelen > RE_STACK_LOOP_MAP) {
        map = m_new0(uint16_t, (size_t)prog->bytelen);
    } else {
        memset(small, 0, sizeof(small));
    }
    prog->loops = (int)re_number_loops(prog, map);
    memset(prog->loop_at, 0, sizeof(prog->loop_at));
    for (int at = 0; at < prog->bytelen; ++at) {
        if (map[at] != 0 && map[at] <= KEL_RE_LOOPS_KEPT) {
            prog->loop_at[map[at] - 1] = (uint16_t)at;
        }
    }
    if (map != small) {
        m_free(map);
    }
    const uint8_t *first = re_first_consumer(prog);
    prog->first = first != nullptr ? (int)(first - (const uint8_t *)prog->insts) : -1;
    // SAVE 0, the consumer, SAVE 1, MATCH: a match is one byte the consumer takes.
    int after = prog->first + (first != nullptr ? re_inst_size(first) : 0);
    const uint8_t *code = (const uint8_t *)prog->insts;
    prog->single = prog->first == KEL_RE_ANCHORED_START + 2 && after + 3 == prog->bytelen &&
        code[after] == KEL_RE_SAVE && code[after + 1] == 1 && code[after + 2] == KEL_RE_MATCH;
}

kel_re_result_t kel_re_exec(const kel_re_prog_t *prog, const kel_re_subject_t *subj, const char *sp,
    bool anchored, const char **caps, int n_caps, uint32_t max_steps) {
    re_backtrack_t initial[RE_INITIAL_STACK];
    re_stack_t st = {initial, 0, RE_INITIAL_STACK, false};
    for (int i = 0; i < n_caps; ++i) {
        caps[i] = nullptr;
    }
    if (prog->single) {
        // One byte: the first position from sp that the consumer takes (only
        // sp when anchored), without the machinery of a backtracking run.
        const uint8_t *inst = (const uint8_t *)prog->insts + prog->first;
        const char *at = re_next_start(inst, sp, anchored && sp < subj->end ? sp + 1 : subj->end);
        if (at >= subj->end || (anchored && at != sp)) {
            return KEL_RE_NO_MATCH;
        }
        if (n_caps >= 2) {
            caps[0] = at;
            caps[1] = at + 1;
        }
        return KEL_RE_MATCHED;
    }
    // Only the parts of the stack tables that this program uses are cleared:
    // a short pattern run many times (sub, split) pays for little set-up.
    uint16_t stack_loop_of[RE_STACK_LOOP_MAP];
    const char *stack_start[RE_STACK_LOOPS + 1];
    uint8_t stack_bits[RE_STACK_MEMO_BYTES];
    re_memo_t memo = {stack_loop_of, stack_start, nullptr, (size_t)(subj->end - subj->begin) + 1};
    uint16_t *heap_loop_of = nullptr;
    size_t loops = (size_t)prog->loops;
    if (loops == 0 && prog->bytelen <= RE_STACK_LOOP_MAP) {
        memo.loop_of = re_no_loops;
    } else {
        uint16_t *map = stack_loop_of;
        if (prog->bytelen > RE_STACK_LOOP_MAP) {
            map = heap_loop_of = m_new0(uint16_t, (size_t)prog->bytelen);
        } else {
            memset(stack_loop_of, 0, (size_t)prog->bytelen * sizeof(uint16_t));
        }
        if (loops <= (size_t)KEL_RE_LOOPS_KEPT) {
            for (size_t n = 0; n < loops; ++n) {
                map[prog->loop_at[n]] = (uint16_t)(n + 1);
            }
        } else {
            re_number_loops(prog, map);
        }
        memo.loop_of = map;
    }
    if (loops > RE_STACK_LOOPS) {
        memo.start = m_new0(const char *, loops + 1);
    } else {
        memset(stack_start, 0, (loops + 1) * sizeof(const char *));
    }
    size_t memo_bytes = (loops * memo.width + 7) / 8;
    if (loops > 0 && memo_bytes <= RE_STACK_MEMO_BYTES) {
        memset(stack_bits, 0, memo_bytes);
        memo.bits = stack_bits;
    } else if (loops > 0 && memo_bytes <= RE_MAX_MEMO_BYTES) {
        memo.bits = (uint8_t *)m_malloc_maybe(memo_bytes); // heap memory is zero-filled
    }
    const uint8_t *code = (const uint8_t *)prog->insts;
    const uint8_t *pc = code + (anchored ? KEL_RE_ANCHORED_START : 0);
    const uint8_t *first = anchored || prog->first < 0 ? nullptr : code + prog->first;
    uint32_t steps = 0;
    const char *const end = subj->end;
    kel_re_result_t result = KEL_RE_NO_MATCH;
    for (;;) {
        if (++steps % RE_EVENT_INTERVAL == 0) {
            if (max_steps != 0 && steps >= max_steps) {
                result = KEL_RE_TOO_LONG;
                break;
            }
            kel_event_handle_nowait(); // Ctrl-C interrupts a long match
        }
        if (pc == code && first != nullptr) {
            // The search loop's head, with nothing to backtrack to: skip the
            // positions where the pattern's first instruction must fail.
            sp = re_next_start(first, sp, subj->end);
            if (sp == subj->end) {
                break; // a match needs a byte here
            }
        }
        uint16_t loop = memo.loop_of[pc - code];
        if (loop != 0) {
            memo.start[loop] = sp; // an iteration of this repeat begins
        }
        uint8_t op = *pc++;
        bool ok = true;
        bool full = false; // the backtracking stack has no more room
        {
            // A consumer fails at the end of the subject (its operand and sp
            // are then left as they are: the unwinding below replaces both).
            switch (op) {
                case KEL_RE_CHAR:
                    ok = sp < end && (uint8_t)*sp == *pc++;
                    sp++;
                    break;
                case KEL_RE_ANY:
                    ok = sp < end;
                    sp++;
                    break;
                case KEL_RE_CLASS:
                case KEL_RE_CLASSNOT:
                    ok = sp < end && re_class_match(pc, (uint8_t)*sp, op == KEL_RE_CLASSNOT);
                    pc += *pc * 2 + 1;
                    sp++;
                    break;
                case KEL_RE_NAMED_CLASS:
                    ok = sp < end && re_named_class_match(*pc, (uint8_t)*sp);
                    pc++;
                    sp++;
                    break;
                case KEL_RE_BOL:
                    ok = sp == subj->begin;
                    break;
                case KEL_RE_EOL:
                    ok = sp == subj->end;
                    break;
                case KEL_RE_JMP: {
                    int off = (int8_t)*pc++;
                    pc += off;
                    int target = (int)(pc - code);
                    if (off < 0 && memo.loop_of[target] != 0) {
                        // The end of a `*` iteration; the head at target is a
                        // split whose other branch leaves the repeat.
                        if (memo.start[memo.loop_of[target]] == sp) {
                            pc += 2 + (int8_t)pc[1];
                        } else {
                            ok = re_memo_enter(&memo, target, (size_t)(sp - subj->begin));
                        }
                    }
                    break;
                }
                case KEL_RE_SPLIT: {
                    int off = (int8_t)*pc++;
                    full = !re_push(&st, (int)(pc + off - code), sp, off < 0 ? RE_ALT_BACK : RE_ALT);
                    break;
                }
                case KEL_RE_RSPLIT: {
                    int off = (int8_t)*pc++;
                    int target = (int)(pc + off - code);
                    if (off < 0 && memo.loop_of[target] != 0) {
                        // The end of a greedy `+` iteration.
                        if (memo.start[memo.loop_of[target]] == sp) {
                            break; // it consumed nothing: leave the repeat
                        }
                        full = !re_push(&st, (int)(pc - code), sp, RE_ALT);
                        ok = re_memo_enter(&memo, target, (size_t)(sp - subj->begin));
                    } else {
                        full = !re_push(&st, (int)(pc - code), sp, RE_ALT);
                    }
                    pc += off;
                    break;
                }
                case KEL_RE_PLUS_ALL: {
                    const uint8_t *x = pc + 1 + (int8_t)*pc;
                    ++pc;
                    while (sp < end && re_consumer_takes(x, (uint8_t)*sp)) {
                        ++sp;
                    }
                    break;
                }
                case KEL_RE_STAR_ALL: {
                    int off = (int8_t)*pc++;
                    while (sp < end && re_consumer_takes(pc, (uint8_t)*sp)) {
                        ++sp;
                    }
                    pc += off;
                    break;
                }
                case KEL_RE_SAVE: {
                    int slot = *pc++;
                    if (slot < n_caps) {
                        full = !re_push(&st, 0, caps[slot], slot);
                        caps[slot] = sp;
                    }
                    break;
                }
                case KEL_RE_MATCH:
                    result = KEL_RE_MATCHED;
                    goto done;
                default:
                    st.len = 0; // not an instruction: the program is damaged
                    ok = false;
                    break;
            }
        }
        if (full) {
            result = KEL_RE_TOO_DEEP;
            break;
        }
        if (ok) {
            continue;
        }
        // Unwind to the latest alternative, restoring capture slots on the way.
        for (;;) {
            if (st.len == 0) {
                goto done;
            }
            re_backtrack_t e = st.items[--st.len];
            if (e.kind >= 0) {
                caps[e.kind] = e.sp;
                continue;
            }
            if (e.kind == RE_ALT_BACK && memo.loop_of[e.pc] != 0) {
                // Another iteration of a lazy `+?`: not after one that
                // consumed nothing, nor into a state entered before.
                if (memo.start[memo.loop_of[e.pc]] == e.sp ||
                    !re_memo_enter(&memo, e.pc, (size_t)(e.sp - subj->begin))) {
                    continue;
                }
            }
            pc = code + e.pc;
            sp = e.sp;
            break;
        }
    }
done:
    if (st.on_heap) {
        m_free(st.items);
    }
    if (heap_loop_of != nullptr) {
        m_free(heap_loop_of);
    }
    if (memo.start != stack_start) {
        m_free(memo.start);
    }
    if (memo.bits != nullptr && memo.bits != stack_bits) {
        m_free(memo.bits);
    }
    return result;
}
