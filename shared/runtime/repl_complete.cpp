// Tab completion of the friendly prompt: a dotted name is resolved from the
// main module (names of the built-ins count there too), and the interned
// names that are attributes of the result are the candidates.
#include <string.h>

#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/runtime/repl_complete.h"

namespace {

constexpr size_t kLineWidth = 64;
// Candidates are aligned to columns 0, 16, 32 and 48 of a 64-character line.
constexpr size_t kCellWidth = 16;
const char kImport[] = "import ";

// The dot counts as a name character, so the backward scan in kel_repl_autocomplete takes in a
// whole dotted path.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The attribute `name` of obj, or null; every exception is caught.
kel_obj_t load_attr_quiet(kel_obj_t obj, qstr name) {
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    // Looking up an attribute can issue a warning, which would be printed into the line being
    // edited. The load is protected and returns even when it fails, so the saved setting is always
    // put back.
    kel_int_t saved_warnings = KEL_STATE_THREAD(warnings_action);
    KEL_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    kel_load_method_protected(obj, name, dest, true);
    KEL_STATE_THREAD(warnings_action) = saved_warnings;
    return dest[0]; // a method comes back as its function: it exists all the same
}

bool is_builtin_module(qstr name) {
    static const kel_builtin_module_entry_t *const tables[] = {
        kel_builtin_modules_non_extensible, kel_builtin_modules_extensible};
    for (const kel_builtin_module_entry_t *table : tables) {
        for (const kel_builtin_module_entry_t *e = table; e->module != nullptr; e++) {
            if (e->name == name) {
                return true;
            }
        }
    }
    return false;
}

kel_obj_t main_module() {
    return KEL_OBJ_FROM_PTR(&kel_module___main__);
}

// Whether name completes for obj (null obj: module names).
bool is_candidate(kel_obj_t obj, qstr name) {
    if (obj == KEL_OBJ_NULL) {
        return is_builtin_module(name);
    }
    if (load_attr_quiet(obj, name) != KEL_OBJ_NULL) {
        return true;
    }
    return obj == main_module() &&
        load_attr_quiet(KEL_OBJ_FROM_PTR(&kel_module_builtins), name) != KEL_OBJ_NULL;
}

// An exclusive upper bound: the newest pool knows how many names the earlier pools hold. The loops
// call this on each pass, so names interned during the walk are visited as well.
qstr last_qstr() {
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

bool matches(qstr q, const char *prefix, size_t n) {
    size_t len;
    const byte *data = qstr_data(q, &len);
    // With nothing typed, names starting with an underscore are left out; they appear once the
    // underscore is typed.
    if (n == 0) {
        return len > 0 && data[0] != '_';
    }
    return len >= n && memcmp(data, prefix, n) == 0;
}

void print_candidates(kel_obj_t obj, const char *prefix, size_t n, const kel_print_t *print) {
    // Starting with a full line sends the first candidate to the newline branch, away from the
    // prompt's text.
    size_t width = kLineWidth;
    for (qstr q = KEL_QSTR_ + 1; q < last_qstr(); q++) {
        if (!matches(q, prefix, n) || !is_candidate(obj, q)) {
            continue;
        }
        size_t len = qstr_len(q);
        // The distance to the next column: width 5 gives 16 - 5 = 11. Width 15 gives 1, too little
        // to separate two names, so a further cell is added and the next name starts at column 32.
        size_t gap = (width + kCellWidth - 1) / kCellWidth * kCellWidth - width;
        if (gap < 2) {
            gap += kCellWidth;
        }
        if (width + gap + len > kLineWidth) {
            kel_printf(print, "\n%s", qstr_str(q));
            width = len;
        } else {
            for (size_t i = 0; i < gap; i++) {
                kel_print_str(print, " ");
            }
            kel_print_str(print, qstr_str(q));
            width += gap + len;
        }
    }
    kel_print_str(print, "\n");
}

} // namespace

int kel_repl_autocomplete(const char *text, size_t len, const kel_print_t *print, const char **completion) {
    const char *org = text;
    const char *end = text + len;
    const char *word = end;
    // For "x = os.pa" the scan stops at the space and word is "os.pa".
    while (word > text && is_name_char(word[-1])) {
        word--;
    }
    kel_obj_t obj = main_module();
    const char *p = word;
    for (const char *dot; (dot = (const char *)memchr(p, '.', (size_t)(end - p))) != nullptr; p = dot + 1) {
        // This only searches the interned names, so typing does not add new ones; a name not found
        // there ends the completion.
        qstr q = qstr_find_strn(p, (size_t)(dot - p));
        if (q == KEL_QSTRnull) {
            return 0;
        }
        kel_obj_t next = load_attr_quiet(obj, q);
        if (next == KEL_OBJ_NULL && obj == main_module()) {
            next = load_attr_quiet(KEL_OBJ_FROM_PTR(&kel_module_builtins), q);
        }
        if (next == KEL_OBJ_NULL) {
            return 0;
        }
        obj = next;
    }
    size_t n = (size_t)(end - p);
    // After "import " the null object makes is_candidate check the built-in module tables instead
    // of attributes.
    if (len > 6 && strncmp(org, kImport, 7) == 0) {
        obj = KEL_OBJ_NULL;
    }

    qstr first = KEL_QSTRnull;
    qstr last = KEL_QSTRnull;
    size_t common = 0; // length of the prefix shared by all candidates
    for (qstr q = KEL_QSTR_ + 1; q < last_qstr(); q++) {
        if (!matches(q, p, n) || !is_candidate(obj, q)) {
            continue;
        }
        if (first == KEL_QSTRnull) {
            first = q;
            common = qstr_len(q);
        } else {
            const char *a = qstr_str(first);
            const char *b = qstr_str(q);
            // Both names are known to share the first n characters, and common can only shrink.
            // For "p" with candidates "print" and "property" it ends at 2, so the completion is
            // the single byte "r".
            size_t i = n;
            while (i < common && a[i] == b[i]) {
                i++;
            }
            common = i;
        }
        last = q;
    }
    if (first == KEL_QSTRnull) {
        // Without a candidate, the start of the line may still be the beginning of "import ": "im"
        // is completed with the 5 bytes "port ".
        if (word == org && n > 0 && n < 7 && strncmp(p, kImport, n) == 0) {
            *completion = kImport + n;
            return (int)(7 - n);
        }
        return 0;
    }
    // A sole candidate that is already typed in full returns 0 here instead of being listed. The
    // completion points into the interned string, so the returned count, not the NUL, marks its
    // end.
    if (first == last || common > n) {
        *completion = qstr_str(first) + n;
        return (int)(common - n);
    }
    print_candidates(obj, p, n, print);
    return -1;
}
