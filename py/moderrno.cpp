// The errno module: the error numbers of the runtime library this system
// uses, the errorcode table from number to name, and the name and text
// routines used when an OSError is printed.
#include <string.h>

#include "py/builtin.h"
#include "py/runtime.h"

namespace {

// Keeps the same set of error numbers in three constant tables: errno_rows for lookups from C++,
// errorcode_table from number to name, and errno_globals_table from name to number. Both public
// routines search errno_rows through errno_find, one returning just the name and the other
// preferring the descriptive text. A new number therefore needs a row in each table, or scripts
// and printed errors will disagree about it.
struct errno_row_t {
    // Eight bits hold the largest number here, 128. A number above 255 would be rejected at
    // compile time as a narrowing initialiser.
    uint8_t num;
    uint16_t name; // qstr
    kel_rom_error_text_t text; // descriptive text for the common numbers, else null
};

// The rows ascend by number, but errno_find scans them one by one and does not depend on that
// order.
constexpr errno_row_t errno_rows[] = {
    {1, KEL_QSTR_EPERM, KEL_ERROR_TEXT("Operation not permitted")},
    {2, KEL_QSTR_ENOENT, KEL_ERROR_TEXT("No such file or directory")},
    {5, KEL_QSTR_EIO, KEL_ERROR_TEXT("Input/output error")},
    {9, KEL_QSTR_EBADF, nullptr},
    {11, KEL_QSTR_EAGAIN, nullptr},
    {12, KEL_QSTR_ENOMEM, nullptr},
    {13, KEL_QSTR_EACCES, KEL_ERROR_TEXT("Permission denied")},
    {17, KEL_QSTR_EEXIST, KEL_ERROR_TEXT("File exists")},
    {19, KEL_QSTR_ENODEV, KEL_ERROR_TEXT("No such device")},
    {21, KEL_QSTR_EISDIR, nullptr},
    {22, KEL_QSTR_EINVAL, KEL_ERROR_TEXT("Invalid argument")},
    {28, KEL_QSTR_ENOSPC, KEL_ERROR_TEXT("No space left on device")},
    {30, KEL_QSTR_EROFS, KEL_ERROR_TEXT("Read-only file system")},
    {95, KEL_QSTR_EOPNOTSUPP, nullptr},
    {104, KEL_QSTR_ECONNRESET, nullptr},
    {105, KEL_QSTR_ENOBUFS, nullptr},
    {111, KEL_QSTR_ECONNREFUSED, nullptr},
    {112, KEL_QSTR_EADDRINUSE, nullptr},
    {113, KEL_QSTR_ECONNABORTED, nullptr},
    {116, KEL_QSTR_ETIMEDOUT, nullptr},
    {118, KEL_QSTR_EHOSTUNREACH, nullptr},
    {119, KEL_QSTR_EINPROGRESS, nullptr},
    {120, KEL_QSTR_EALREADY, nullptr},
    {128, KEL_QSTR_ENOTCONN, nullptr},
};

// The stored number is widened to int for the comparison, so 257 does not match row 1 and negative
// values match nothing. The returned pointer is into the constant table and must not be freed.
const errno_row_t *errno_find(int errno_) {
    for (const errno_row_t &row : errno_rows) {
        if (row.num == errno_) {
            return &row;
        }
    }
    // Zero and unlisted numbers such as 3 end here, so callers must test for null before reading a
    // row.
    return nullptr;
}

// The two macros differ only in which half is the key: ERRNO_ROW puts the name first,
// ERRORCODE_ROW the number.
#define ERRNO_ROW(n, name) \
    { KEL_ROM_QSTR(name), KEL_ROM_INT(n) }
#define ERRORCODE_ROW(n, name) \
    { KEL_ROM_INT(n), KEL_ROM_QSTR(name) }

// Number -> name. Its keys are integers, so it is not flagged as a table of
// interned-string keys.
constexpr kel_rom_map_elem_t errorcode_table[] = {
    ERRORCODE_ROW(1, KEL_QSTR_EPERM),
    ERRORCODE_ROW(2, KEL_QSTR_ENOENT),
    ERRORCODE_ROW(5, KEL_QSTR_EIO),
    ERRORCODE_ROW(9, KEL_QSTR_EBADF),
    ERRORCODE_ROW(11, KEL_QSTR_EAGAIN),
    ERRORCODE_ROW(12, KEL_QSTR_ENOMEM),
    ERRORCODE_ROW(13, KEL_QSTR_EACCES),
    ERRORCODE_ROW(17, KEL_QSTR_EEXIST),
    ERRORCODE_ROW(19, KEL_QSTR_ENODEV),
    ERRORCODE_ROW(21, KEL_QSTR_EISDIR),
    ERRORCODE_ROW(22, KEL_QSTR_EINVAL),
    ERRORCODE_ROW(28, KEL_QSTR_ENOSPC),
    ERRORCODE_ROW(30, KEL_QSTR_EROFS),
    ERRORCODE_ROW(95, KEL_QSTR_EOPNOTSUPP),
    ERRORCODE_ROW(104, KEL_QSTR_ECONNRESET),
    ERRORCODE_ROW(105, KEL_QSTR_ENOBUFS),
    ERRORCODE_ROW(111, KEL_QSTR_ECONNREFUSED),
    ERRORCODE_ROW(112, KEL_QSTR_EADDRINUSE),
    ERRORCODE_ROW(113, KEL_QSTR_ECONNABORTED),
    ERRORCODE_ROW(116, KEL_QSTR_ETIMEDOUT),
    ERRORCODE_ROW(118, KEL_QSTR_EHOSTUNREACH),
    ERRORCODE_ROW(119, KEL_QSTR_EINPROGRESS),
    ERRORCODE_ROW(120, KEL_QSTR_EALREADY),
    ERRORCODE_ROW(128, KEL_QSTR_ENOTCONN),
};
// Catches a row added to one table and forgotten in the other. It compares lengths only, not
// contents, and does not cover errno_globals_table.
static_assert(KEL_ARRAY_SIZE(errorcode_table) == KEL_ARRAY_SIZE(errno_rows));

// Filled in by position, with both counts equal to the table's length, so there is no spare slot.
// The casts drop const only to suit the field's pointer type; the table is constant and must not
// be written through it.
const kel_obj_dict_t errorcode_dict = {{&kel_type_dict},
    {0, 1, 1, 0, KEL_ARRAY_SIZE(errorcode_table), KEL_ARRAY_SIZE(errorcode_table),
        (kel_map_elem_t *)(kel_rom_map_elem_t *)errorcode_table}};

constexpr kel_rom_map_elem_t errno_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_errno)},
    {KEL_ROM_QSTR(KEL_QSTR_errorcode), KEL_ROM_PTR(&errorcode_dict)},
    ERRNO_ROW(1, KEL_QSTR_EPERM),
    ERRNO_ROW(2, KEL_QSTR_ENOENT),
    ERRNO_ROW(5, KEL_QSTR_EIO),
    ERRNO_ROW(9, KEL_QSTR_EBADF),
    ERRNO_ROW(11, KEL_QSTR_EAGAIN),
    ERRNO_ROW(12, KEL_QSTR_ENOMEM),
    ERRNO_ROW(13, KEL_QSTR_EACCES),
    ERRNO_ROW(17, KEL_QSTR_EEXIST),
    ERRNO_ROW(19, KEL_QSTR_ENODEV),
    ERRNO_ROW(21, KEL_QSTR_EISDIR),
    ERRNO_ROW(22, KEL_QSTR_EINVAL),
    ERRNO_ROW(28, KEL_QSTR_ENOSPC),
    ERRNO_ROW(30, KEL_QSTR_EROFS),
    ERRNO_ROW(95, KEL_QSTR_EOPNOTSUPP),
    ERRNO_ROW(104, KEL_QSTR_ECONNRESET),
    ERRNO_ROW(105, KEL_QSTR_ENOBUFS),
    ERRNO_ROW(111, KEL_QSTR_ECONNREFUSED),
    ERRNO_ROW(112, KEL_QSTR_EADDRINUSE),
    ERRNO_ROW(113, KEL_QSTR_ECONNABORTED),
    ERRNO_ROW(116, KEL_QSTR_ETIMEDOUT),
    ERRNO_ROW(118, KEL_QSTR_EHOSTUNREACH),
    ERRNO_ROW(119, KEL_QSTR_EINPROGRESS),
    ERRNO_ROW(120, KEL_QSTR_EALREADY),
    ERRNO_ROW(128, KEL_QSTR_ENOTCONN),
};

#undef ERRNO_ROW
#undef ERRORCODE_ROW

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_errno_globals, errno_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_errno, kel_module_errno_globals);
KEL_REGISTER_MODULE(KEL_QSTR_errno, kel_module_errno, KEL_MODULE_EXTENSIBLE);

// For example, 2 gives the qstr ENOENT, while 3 has no row and gives KEL_QSTRnull.
qstr kel_errno_to_str(int errno_) {
    const errno_row_t *row = errno_find(errno_);
    return row == nullptr ? (qstr)KEL_QSTRnull : (qstr)row->name;
}

// The result is null for an unknown number, the text when there is one and it fits in buf, and
// otherwise the bare name. With a large buffer, 2 gives "No such file or directory"; with a null
// buf it gives "ENOENT", and 9 gives "EBADF" either way. Callers must use the returned pointer and
// not assume that buf was filled.
const char *kel_common_errno_to_str(int errno_, char *buf, size_t len) {
    const errno_row_t *row = errno_find(errno_);
    if (row == nullptr) {
        return nullptr;
    }
    if (row->text != nullptr) {
        kel_rom_error_text_t msg = row->text;
        // The text is stored compressed, so it needs the caller's buffer to be expanded into. The
        // length is checked first because decompress is not told how large buf is.
        if (buf != nullptr && decompress_length(msg) <= len) {
            return decompress(msg, buf);
        }
    }
    return qstr_str(row->name);
}
