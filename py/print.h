// Print sinks, print kinds and flags, and the print engine: padding, integer and
// float printers and kel_printf with its own directives (%q, %S, %b ...).
#ifndef KEL_PY_PRINT_H
#define KEL_PY_PRINT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "py/message.h"
#include "py/port_hooks.h"

// The object word (py/obj.h gives its encoding); repeated under a guard so that
// this header needs nothing from the object model.
#ifndef KEL_OBJ_T_DEFINED
#define KEL_OBJ_T_DEFINED
typedef uint32_t kel_obj_t;
#endif

// What kind of text an object's print slot should produce.
typedef enum {
    PRINT_STR = 0, // str()
    PRINT_REPR = 1, // repr()
    PRINT_EXC = 2, // exception message form
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80, // or-ed onto PRINT_EXC for class-statement subclasses
} kel_print_kind_t;

// A print sink: print_strn(data, str, len) writes len bytes somewhere.
typedef void (*kel_print_strn_t)(void *data, const char *str, size_t len);

typedef struct _kel_print_t {
    void *data;
    kel_print_strn_t print_strn;
} kel_print_t;

// A print sink with the separators of JSON output. List, tuple and dict
// printers read them when printing with PRINT_JSON, so a PRINT_JSON print
// is always given one of these (the json module makes them).
typedef struct _kel_print_ext_t {
    kel_print_t base;
    const char *item_separator;
    const char *key_separator;
} kel_print_ext_t;

// The item separator of a PRINT_JSON print, or ", " for the other kinds.
static inline const char *kel_print_item_separator(const kel_print_t *print, kel_print_kind_t kind) {
    return kind == PRINT_JSON ? ((const kel_print_ext_t *)print)->item_separator : ", ";
}

// The platform console (newline conversion) and the current sys.stdout.
extern const kel_print_t kel_plat_print;
extern const kel_print_t kel_sys_stdout_print;

// Flags for the padding engine and the number printers.
#define PRINT_FLAG_LEFT (0x001)
#define PRINT_FLAG_PLUS (0x002)
#define PRINT_FLAG_SPACE (0x004)
#define PRINT_FLAG_PREFIX (0x008)
#define PRINT_FLAG_PAD_AFTER_SIGN (0x010)
#define PRINT_FLAG_CENTER (0x020)
#define PRINT_FLAG_PERCENT (0x040)
#define PRINT_FLAG_OCTAL_LETTER (0x080)
#define PRINT_FLAG_DOT_ZERO (0x100)
// Bits 9-16 carry the digit-grouping character (',' or '_'), 0 for none.
#define PRINT_FLAG_SEP_SHIFT (9)
#define PRINT_FLAG_SEP(ch) ((unsigned)(unsigned char)(ch) << PRINT_FLAG_SEP_SHIFT)
#define PRINT_FLAG_GET_SEP(flags) ((char)(((flags) >> PRINT_FLAG_SEP_SHIFT) & 0xff))
// Set by the integer printer for non-decimal digits, which are grouped by four.
#define PRINT_FLAG_GROUP_BY_FOUR (0x20000)

// Writes a NUL-terminated string; returns the number of bytes written.
int kel_print_str(const kel_print_t *print, const char *str);

// The padding engine: writes str padded with fill to width bytes as the flags
// say (left, centre, or right aligned; grouping-aware zero fill). Returns the
// number of bytes written.
int kel_print_strn(
    const kel_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);

// Prints an integer object (small or heap int; bool and __int__ objects are
// converted) in base 2, 8, 10 or 16; base_char is 'a' or 'A' for the digit case.
int kel_print_kel_int(const kel_print_t *print, kel_obj_t x, unsigned base, int base_char, unsigned flags,
    char fill, int width, int prec);

// Prints a float with type character fmt ('e','E','f','F','g','G', '%' handled by
// the caller through PRINT_FLAG_PERCENT); prec < 0 means the default, 99 is repr mode.
int kel_print_float(
    const kel_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec);

// Reads the flag characters of a printf-style directive from str, stopping at
// top: '-', '+' and ' ' add PRINT_FLAG_LEFT, _PLUS and _SPACE to *flags, '0'
// sets *fill to '0' and adds PRINT_FLAG_PAD_AFTER_SIGN, '#' sets *alt.
// Returns the first character that is not a flag.
const char *kel_print_parse_flags(const char *str, const char *top, unsigned *flags, char *fill, bool *alt);

// printf with the engine's own directives; returns the number of bytes written.
int kel_printf(const kel_print_t *print, const char *fmt, ...);
int kel_vprintf(const kel_print_t *print, const char *fmt, va_list args);

// The same with a stored message as the format.
int kel_cprintf(const kel_print_t *print, kel_rom_error_text_t fmt, ...);
int kel_vcprintf(const kel_print_t *print, kel_rom_error_text_t fmt, va_list args);

#endif // KEL_PY_PRINT_H
