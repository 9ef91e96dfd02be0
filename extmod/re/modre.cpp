// The re module: compiled-pattern objects (type `re`) holding a byte program
// of the engine, match objects (type `match`), and the module functions
// compile, match, search and sub. Subjects are str (results are str, indices
// count characters) or any readable buffer (results are bytes).
#include <string.h>

#include "extmod/re/re_engine.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

struct kel_obj_re_t {
    kel_obj_base_t base;
    kel_re_prog_t prog; // followed by prog.bytelen bytes of code
};

// A match: the number of groups g (pattern groups + 1), the subject, and 2g
// capture pointers into the subject's bytes (null: the group did not take part).
struct kel_obj_match_t {
    kel_obj_base_t base;
    int num_matches;
    kel_obj_t str;
    const char *caps[];
};

extern const kel_obj_type_t re_type;
extern const kel_obj_type_t match_type;

// The bytes of a subject or pattern, and whether it is text.
struct re_text_t {
    const char *data;
    size_t len;
    bool is_str;
};

re_text_t re_get_text(kel_obj_t o) {
    re_text_t t;
    if (kel_obj_is_str(o)) {
        t.data = kel_obj_str_get_data(o, &t.len);
        t.is_str = true;
    } else {
        kel_buffer_info_t info;
        kel_get_buffer_raise(o, &info, KEL_BUFFER_READ);
        t.data = (const char *)info.buf;
        t.len = info.len;
        t.is_str = false;
    }
    return t;
}

kel_obj_t re_new_piece(bool is_str, const char *data, size_t len) {
    return is_str ? kel_obj_new_str(data, len) : kel_obj_new_bytes((const byte *)data, len);
}

// Byte offset of character index `index` of a str (clamped to the text).
size_t re_char_to_byte(const re_text_t *t, kel_int_t index) {
    if (index <= 0) {
        return 0;
    }
    if (!t->is_str) {
        return (size_t)index < t->len ? (size_t)index : t->len;
    }
    const byte *p = (const byte *)t->data, *end = p + t->len;
    for (; p < end && index > 0; --index) {
        p = utf8_next_char(p);
    }
    return p < end ? (size_t)(p - (const byte *)t->data) : t->len;
}

// A position as Python sees it: bytes for bytes subjects, characters for str.
kel_int_t re_position(bool is_str, const char *begin, const char *p) {
    if (p == nullptr) {
        return -1;
    }
    size_t off = (size_t)(p - begin);
    return (kel_int_t)(is_str ? utf8_charlen((const byte *)begin, off) : off);
}

// ---------------------------------------------------------------------------
// Compiling.
// ---------------------------------------------------------------------------

NORETURN void re_error(void) {
    kel_raise_ValueError(KEL_ERROR_TEXT("error in regex"));
}

kel_obj_re_t *re_compile_text(kel_obj_t pattern) {
    re_text_t t = re_get_text(pattern);
    int size = kel_re_sizecode(t.data, t.data + t.len);
    if (size < 0) {
        re_error();
    }
    kel_obj_re_t *o = kel_obj_malloc_var(kel_obj_re_t, char, (size_t)size, &re_type);
    if (!kel_re_compile(&o->prog, t.data, t.data + t.len)) {
        re_error();
    }
    return o;
}

// A compiled pattern object as it is, or a pattern text compiled now.
kel_obj_re_t *re_get_compiled(kel_obj_t pattern) {
    if (KEL_OBJ_IS_OBJ(pattern) && kel_obj_is_type(pattern, &re_type)) {
        return KEL_OBJ_TO_PTR<kel_obj_re_t>(pattern);
    }
    return re_compile_text(pattern);
}

kel_obj_t re_compile(size_t n_args, const kel_obj_t *args) {
    (void)n_args; // flags are accepted and ignored
    return KEL_OBJ_FROM_PTR(re_get_compiled(args[0]));
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_compile_obj, 1, 2, re_compile);

// ---------------------------------------------------------------------------
// Running a program.
// ---------------------------------------------------------------------------

int re_slots(const kel_obj_re_t *re) {
    return 2 * (re->prog.sub + 1);
}

// Runs re from sp; caps (KEL_RE_MAX_SLOTS entries) receives the captures.
bool re_run(
    kel_obj_re_t *re, const kel_re_subject_t *subj, const char *sp, bool anchored, const char **caps) {
    kel_re_result_t res = kel_re_exec(&re->prog, subj, sp, anchored, caps, re_slots(re), 0);
    if (res == KEL_RE_TOO_DEEP) {
        kel_raise_recursion_depth();
    }
    return res == KEL_RE_MATCHED;
}

kel_obj_t re_new_match(kel_obj_re_t *re, kel_obj_t subject, const char **caps) {
    int slots = re_slots(re);
    kel_obj_match_t *m = kel_obj_malloc_var(kel_obj_match_t, const char *, (size_t)slots, &match_type);
    m->num_matches = re->prog.sub + 1;
    m->str = subject;
    memcpy(m->caps, caps, (size_t)slots * sizeof(const char *));
    return KEL_OBJ_FROM_PTR(m);
}

// match/search on subject args[1] with optional pos args[2] and endpos args[3].
kel_obj_t re_exec_common(bool anchored, kel_obj_re_t *re, size_t n_args, const kel_obj_t *args) {
    kel_obj_t subject = args[1];
    re_text_t t = re_get_text(subject);
    size_t pos = 0, endpos = t.len;
    if (n_args > 2) {
        pos = re_char_to_byte(&t, kel_obj_get_int(args[2]));
    }
    if (n_args > 3) {
        endpos = re_char_to_byte(&t, kel_obj_get_int(args[3]));
        if (endpos < pos) {
            endpos = pos;
        }
    }
    kel_re_subject_t subj = {t.data, t.data + endpos};
    const char *caps[KEL_RE_MAX_SLOTS];
    if (!re_run(re, &subj, t.data + pos, anchored, caps)) {
        return kel_const_none;
    }
    return re_new_match(re, subject, caps);
}

kel_obj_t re_match(size_t n_args, const kel_obj_t *args) {
    return re_exec_common(true, KEL_OBJ_TO_PTR<kel_obj_re_t>(args[0]), n_args, args);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_match_obj, 2, 4, re_match);

kel_obj_t re_search(size_t n_args, const kel_obj_t *args) {
    return re_exec_common(false, KEL_OBJ_TO_PTR<kel_obj_re_t>(args[0]), n_args, args);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_search_obj, 2, 4, re_search);

// Module forms: the pattern is compiled first; arguments after the subject
// (flags) are ignored.
kel_obj_t mod_re_match(size_t n_args, const kel_obj_t *args) {
    return re_exec_common(true, re_get_compiled(args[0]), 2, args);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_match_obj, 2, 4, mod_re_match);

kel_obj_t mod_re_search(size_t n_args, const kel_obj_t *args) {
    return re_exec_common(false, re_get_compiled(args[0]), 2, args);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_search_obj, 2, 4, mod_re_search);

// split(string, maxsplit=0): the pieces between matches; an empty match ends
// the splitting. Patterns with groups are not supported.
kel_obj_t re_split(size_t n_args, const kel_obj_t *args) {
    kel_obj_re_t *re = KEL_OBJ_TO_PTR<kel_obj_re_t>(args[0]);
    re_text_t t = re_get_text(args[1]);
    kel_int_t maxsplit = n_args > 2 ? kel_obj_get_int(args[2]) : 0;
    kel_re_subject_t subj = {t.data, t.data + t.len};
    const char *caps[KEL_RE_MAX_SLOTS];
    const char *pos = t.data;
    // The first pieces wait in the frame (the collector scans it), so the
    // list is made once at its size when there are few.
    constexpr size_t FIRST = 16;
    kel_obj_t first[FIRST];
    size_t n_first = 0;
    kel_obj_t list = KEL_OBJ_NULL;
    auto add = [&](kel_obj_t piece) {
        if (n_first < FIRST) {
            first[n_first++] = piece;
            return;
        }
        if (list == KEL_OBJ_NULL) {
            list = kel_obj_new_list(n_first, first);
        }
        kel_obj_list_append(list, piece);
    };
    for (kel_int_t n = 0; maxsplit <= 0 || n < maxsplit; ++n) {
        if (!re_run(re, &subj, pos, false, caps) || caps[0] == caps[1]) {
            break;
        }
        add(re_new_piece(t.is_str, pos, (size_t)(caps[0] - pos)));
        if (re->prog.sub > 0) {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("splitting with sub-captures"));
        }
        pos = caps[1];
    }
    add(re_new_piece(t.is_str, pos, (size_t)(subj.end - pos)));
    return list != KEL_OBJ_NULL ? list : kel_obj_new_list(n_first, first);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_split_obj, 2, 3, re_split);

// The text sub builds: in the frame while it is short, then in a heap buffer.
constexpr size_t RE_OUT_SMALL = 128;
struct re_out_t {
    vstr_t vstr; // fixed over small until the text outgrows it
    char small[RE_OUT_SMALL];
};

void re_out_init(re_out_t *out) {
    vstr_init_fixed_buf(&out->vstr, sizeof(out->small), out->small);
}

void re_out_add(re_out_t *out, const char *data, size_t n) {
    vstr_t *v = &out->vstr;
    if (n <= v->alloc - v->len) {
        memcpy(v->buf + v->len, data, n);
        v->len += n;
        return;
    }
    vstr_add_strn_spill(v, data, n);
}

// Appends group n of a match (caps has num_matches groups) to out.
void re_add_group(re_out_t *out, const char **caps, int num_matches, size_t n) {
    if (n >= (size_t)num_matches) {
        kel_raise_type_arg(&kel_type_IndexError, kel_obj_new_int_from_uint(n));
    }
    const char *start = caps[2 * n], *end = caps[2 * n + 1];
    if (start != nullptr && end != nullptr) {
        re_out_add(out, start, (size_t)(end - start));
    }
}

// Expands a replacement: \N... and \g<N> insert group N, \\ a backslash; a
// backslash before anything else is dropped.
void re_expand_template(re_out_t *out, const char *p, const char *end, const char **caps, int num_matches) {
    while (p < end) {
        if (*p != '\\') {
            // A run of plain characters at once.
            const char *run = p;
            while (p < end && *p != '\\') {
                ++p;
            }
            re_out_add(out, run, (size_t)(p - run));
            continue;
        }
        ++p;
        if (p == end) {
            break;
        }
        bool bracketed = p + 1 < end && p[0] == 'g' && p[1] == '<';
        const char *digits = bracketed ? p + 2 : p;
        const char *q = digits;
        size_t n = 0;
        for (; q < end && *q >= '0' && *q <= '9'; ++q) {
            if (n < 1000000) {
                n = n * 10 + (size_t)(*q - '0');
            }
        }
        if (q > digits && (!bracketed || (q < end && *q == '>'))) {
            re_add_group(out, caps, num_matches, n);
            p = bracketed ? q + 1 : q;
            continue;
        }
        re_out_add(out, p++, 1); // \\ gives one backslash
    }
}

kel_obj_t re_sub_helper(kel_obj_re_t *re, kel_obj_t repl, kel_obj_t subject, kel_int_t count) {
    re_text_t t = re_get_text(subject);
    kel_re_subject_t subj = {t.data, t.data + t.len};
    const char *caps[KEL_RE_MAX_SLOTS];
    const char *pos = t.data;
    int num_matches = re->prog.sub + 1;
    bool callable = kel_obj_is_callable(repl);
    re_out_t out;
    re_out_init(&out);
    kel_int_t n = 0;
    for (; count <= 0 || n < count; ++n) {
        if (!re_run(re, &subj, pos, false, caps) || caps[0] == caps[1]) {
            break;
        }
        re_out_add(&out, pos, (size_t)(caps[0] - pos));
        kel_obj_t r = repl;
        if (callable) {
            r = kel_call_function_1(repl, re_new_match(re, subject, caps));
        }
        size_t rlen;
        const char *rdata = kel_obj_str_get_data(r, &rlen);
        re_expand_template(&out, rdata, rdata + rlen, caps, num_matches);
        pos = caps[1];
    }
    if (n == 0) {
        vstr_clear(&out.vstr);
        return subject;
    }
    re_out_add(&out, pos, (size_t)(subj.end - pos));
    return t.is_str ? kel_obj_new_str_from_vstr(&out.vstr) : kel_obj_new_bytes_from_vstr(&out.vstr);
}

// pattern.sub(repl, string, count=0)
kel_obj_t re_sub(size_t n_args, const kel_obj_t *args) {
    kel_int_t count = n_args > 3 ? kel_obj_get_int(args[3]) : 0;
    return re_sub_helper(KEL_OBJ_TO_PTR<kel_obj_re_t>(args[0]), args[1], args[2], count);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(re_sub_obj, 3, 4, re_sub);

// re.sub(pattern, repl, string, count=0, flags=0)
kel_obj_t mod_re_sub(size_t n_args, const kel_obj_t *args) {
    kel_int_t count = n_args > 3 ? kel_obj_get_int(args[3]) : 0;
    return re_sub_helper(re_get_compiled(args[0]), args[1], args[2], count);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_re_sub_obj, 3, 5, mod_re_sub);

void re_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_printf(print, "<re %p>", KEL_OBJ_TO_PTR(self_in));
}

constexpr kel_rom_map_elem_t re_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_match), KEL_ROM_PTR(&re_match_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_search), KEL_ROM_PTR(&re_search_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_split), KEL_ROM_PTR(&re_split_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sub), KEL_ROM_PTR(&re_sub_obj)},
};
KEL_DEFINE_CONST_DICT(re_locals_dict, re_locals_table);

// ---------------------------------------------------------------------------
// Match objects.
// ---------------------------------------------------------------------------

kel_obj_match_t *match_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_match_t>(o);
}

// Group number from an optional argument; IndexError(n) outside 0 ... g - 1.
kel_int_t match_group_index(kel_obj_match_t *m, size_t n_args, const kel_obj_t *args) {
    if (n_args < 2) {
        return 0;
    }
    kel_int_t n = kel_obj_get_int(args[1]);
    if (n < 0 || n >= m->num_matches) {
        kel_raise_type_arg(&kel_type_IndexError, args[1]);
    }
    return n;
}

kel_obj_t match_group_value(kel_obj_match_t *m, kel_int_t n) {
    const char *start = m->caps[2 * n], *end = m->caps[2 * n + 1];
    if (start == nullptr || end == nullptr) {
        return kel_const_none;
    }
    return re_new_piece(kel_obj_is_str(m->str), start, (size_t)(end - start));
}

kel_obj_t match_group(size_t n_args, const kel_obj_t *args) {
    kel_obj_match_t *m = match_of(args[0]);
    return match_group_value(m, match_group_index(m, n_args, args));
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_group_obj, 1, 2, match_group);

kel_obj_t match_groups(kel_obj_t self_in) {
    kel_obj_match_t *m = match_of(self_in);
    if (m->num_matches <= 1) {
        return KEL_CONST_EMPTY_TUPLE;
    }
    kel_obj_t tuple = kel_obj_new_tuple((size_t)m->num_matches - 1, nullptr);
    kel_obj_t *items;
    size_t len;
    kel_obj_get_array(tuple, &len, &items);
    for (int i = 1; i < m->num_matches; ++i) {
        items[i - 1] = match_group_value(m, i);
    }
    return tuple;
}
KEL_DEFINE_CONST_FUN_OBJ_1(match_groups_obj, match_groups);

// The start (which 0) or end (which 1) of a group as Python indices.
kel_int_t match_bound(kel_obj_match_t *m, kel_int_t n, int which) {
    const char *p = m->caps[2 * n + which];
    if (m->caps[2 * n] == nullptr || m->caps[2 * n + 1] == nullptr) {
        return -1;
    }
    re_text_t t = re_get_text(m->str);
    return re_position(t.is_str, t.data, p);
}

kel_obj_t match_span(size_t n_args, const kel_obj_t *args) {
    kel_obj_match_t *m = match_of(args[0]);
    kel_int_t n = match_group_index(m, n_args, args);
    kel_obj_t items[2] = {
        KEL_OBJ_NEW_SMALL_INT(match_bound(m, n, 0)), KEL_OBJ_NEW_SMALL_INT(match_bound(m, n, 1))};
    return kel_obj_new_tuple(2, items);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_span_obj, 1, 2, match_span);

kel_obj_t match_start(size_t n_args, const kel_obj_t *args) {
    kel_obj_match_t *m = match_of(args[0]);
    return KEL_OBJ_NEW_SMALL_INT(match_bound(m, match_group_index(m, n_args, args), 0));
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_start_obj, 1, 2, match_start);

kel_obj_t match_end(size_t n_args, const kel_obj_t *args) {
    kel_obj_match_t *m = match_of(args[0]);
    return KEL_OBJ_NEW_SMALL_INT(match_bound(m, match_group_index(m, n_args, args), 1));
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(match_end_obj, 1, 2, match_end);

void match_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_printf(print, "<match num=%d>", match_of(self_in)->num_matches);
}

constexpr kel_rom_map_elem_t match_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_group), KEL_ROM_PTR(&match_group_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_groups), KEL_ROM_PTR(&match_groups_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_span), KEL_ROM_PTR(&match_span_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_start), KEL_ROM_PTR(&match_start_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_end), KEL_ROM_PTR(&match_end_obj)},
};
KEL_DEFINE_CONST_DICT(match_locals_dict, match_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(
    re_type, KEL_QSTR_re, KEL_TYPE_FLAG_NONE, print, re_print, locals_dict, &re_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(
    match_type, KEL_QSTR_match, KEL_TYPE_FLAG_NONE, print, match_print, locals_dict, &match_locals_dict);

constexpr kel_rom_map_elem_t re_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_re)},
    {KEL_ROM_QSTR(KEL_QSTR_compile), KEL_ROM_PTR(&re_compile_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_match), KEL_ROM_PTR(&mod_re_match_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_search), KEL_ROM_PTR(&mod_re_search_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sub), KEL_ROM_PTR(&mod_re_sub_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(re_module_globals, re_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_re, re_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_re, kel_module_re, KEL_MODULE_EXTENSIBLE);
