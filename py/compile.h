// The compiler: parse tree to raw code, scope by scope, in four passes.
#ifndef KEL_PY_COMPILE_H
#define KEL_PY_COMPILE_H

#include <stddef.h>

#include "py/bc.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/qstr.h"

// Compiles the tree (and frees it) into the raw code of the module body; the
// constant tables go into context->constants. Raises the first SyntaxError
// (with a traceback entry naming source_file, the line and the scope), or
// RuntimeError / MemoryError, after freeing everything.
kel_raw_code_t *kel_compile_to_raw_code(
    kel_parse_tree_t *parse_tree, qstr source_file, bool is_repl, kel_module_context_t *context);

// Compiles the tree (and frees it) and returns a function object running the
// module body in a new module context whose globals are the current globals.
kel_obj_t kel_compile(kel_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// Lexes, parses, compiles and disassembles src (a module) through print.
// Returns 0, or non-zero after printing the exception (e.g. a SyntaxError).
int kel_dis_source(const kel_print_t *print, const char *src, size_t len, const char *filename);

#endif // KEL_PY_COMPILE_H
