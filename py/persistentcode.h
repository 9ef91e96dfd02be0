// Precompiled module files (.kel): loading the constant tables and the raw
// code tree of a module from a byte reader, and writing them for the
// compiler tool.
#ifndef KEL_PY_PERSISTENTCODE_H
#define KEL_PY_PERSISTENTCODE_H

#include "py/bc.h"
#include "py/reader.h"
#include "py/vstr.h"

// File header values.
#define KEL_PERSISTENT_MAGIC (0x4f) // 'O'
#define KEL_PERSISTENT_OTHER_MAGIC (0x4b) // 'K': another interpreter family's files
#define KEL_PERSISTENT_VERSION (6)
#define KEL_PERSISTENT_SUB_VERSION (3)
#define KEL_PERSISTENT_SMALL_INT_BITS (31)

// Native architecture codes of the feature byte; only NONE loads here.
enum {
    KEL_NATIVE_ARCH_NONE = 0,
    KEL_NATIVE_ARCH_X86,
    KEL_NATIVE_ARCH_X64,
    KEL_NATIVE_ARCH_ARMV6,
    KEL_NATIVE_ARCH_ARMV6M,
    KEL_NATIVE_ARCH_ARMV7M,
    KEL_NATIVE_ARCH_ARMV7EM,
    KEL_NATIVE_ARCH_ARMV7EMSP,
    KEL_NATIVE_ARCH_ARMV7EMDP,
    KEL_NATIVE_ARCH_XTENSA,
    KEL_NATIVE_ARCH_XTENSAWIN,
    KEL_NATIVE_ARCH_RV32IMC,
    KEL_NATIVE_ARCH_RV64IMC,
    KEL_NATIVE_ARCH_DEBUG,
};

// Object-table entry tags.
enum {
    KEL_PERSISTENT_OBJ_FUN_TABLE = 0,
    KEL_PERSISTENT_OBJ_NONE = 1,
    KEL_PERSISTENT_OBJ_FALSE = 2,
    KEL_PERSISTENT_OBJ_TRUE = 3,
    KEL_PERSISTENT_OBJ_ELLIPSIS = 4,
    KEL_PERSISTENT_OBJ_STR = 5,
    KEL_PERSISTENT_OBJ_BYTES = 6,
    KEL_PERSISTENT_OBJ_INT = 7,
    KEL_PERSISTENT_OBJ_FLOAT = 8,
    KEL_PERSISTENT_OBJ_COMPLEX = 9,
    KEL_PERSISTENT_OBJ_TUPLE = 10,
};

// A loaded module: its context (module and globals prepared by the caller,
// constant tables filled by the loader) and its outer raw code.
typedef struct _kel_compiled_module_t {
    kel_module_context_t *context;
    kel_raw_code_t *rc;
} kel_compiled_module_t;

// Reads one file from reader into cm; the reader is closed when the call
// ends, whether it succeeds or raises (ValueError for a file of another
// format or with machine code, MemoryError).
void kel_raw_code_load(kel_reader_t *reader, kel_compiled_module_t *cm);
void kel_raw_code_load_file(qstr filename, kel_compiled_module_t *cm);
void kel_raw_code_load_mem(const uint8_t *buf, size_t len, kel_compiled_module_t *cm);

// Appends the file form of a compiled module (bytecode raw code rc with the
// constants of context) to out.
void kel_raw_code_save(const kel_raw_code_t *rc, const kel_module_context_t *context, vstr_t *out);

#endif // KEL_PY_PERSISTENTCODE_H
