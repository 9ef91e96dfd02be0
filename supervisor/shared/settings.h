// Lookups in "/settings.toml": one `KEY = value` per line at the top of the
// file (a small subset of TOML). Every lookup opens the file afresh, scans it
// for one key and closes it; nothing is cached.
#ifndef ORRERY_SUPERVISOR_SHARED_SETTINGS_H
#define ORRERY_SUPERVISOR_SHARED_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/vstr.h"

typedef enum {
    SETTINGS_OK = 0, // found; the value was delivered
    SETTINGS_ERR_OPEN = 1, // no internal volume, or the file cannot be opened
    SETTINGS_ERR_UNICODE = 2, // a \u or \U escape names a code point >= 0x110000
    SETTINGS_ERR_LENGTH = 3, // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4, // not before the end of the file or the first table header
    SETTINGS_ERR_BAD_VALUE = 5, // malformed, or not of the requested type
} settings_err_t;

// The file the lookups read, one byte at a time. The board's reader opens
// "/settings.toml" on the internal volume; tests supply their own.
typedef struct {
    void *ctx;
    // Opens the file for reading; false when there is no volume or no file.
    bool (*open)(void *ctx);
    // The next byte; 0 past the end or after a failed read.
    uint8_t (*read_byte)(void *ctx);
    // True once the position is at the end of the file or a read failed.
    bool (*at_end)(void *ctx);
    // Moves the position to the end of the file.
    void (*seek_end)(void *ctx);
    void (*close)(void *ctx);
} settings_reader_t;

// Makes `reader` the source of every lookup (null: none, every lookup gives
// SETTINGS_ERR_OPEN). The reader record must outlive its use.
void settings_set_reader(const settings_reader_t *reader);
// The reader over the internal volume's "/settings.toml" (the default).
const settings_reader_t *settings_board_reader(void);

// The raw scan: appends the value's bytes to vstr (a growable buffer on the
// collected heap) and sets *quoted when the value was a quoted string.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// Scans into buf (buf_len bytes) and appends a NUL; SETTINGS_ERR_LENGTH when
// the value and its NUL do not fit. Needs no heap.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t buf_len, bool *quoted);

// Typed readers (no heap). str, int and float report a present but unusable
// value on the console (key and reason); every reader writes its output only
// on SETTINGS_OK (the string buffer may hold part of a rejected value).
settings_err_t settings_get_str(const char *key, char *buf, size_t buf_len);
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_float(const char *key, float *value);
settings_err_t settings_get_bool(const char *key, bool *value);
// A Python object of the value's own type: a quoted value as str, otherwise
// True/False, an int or a float, whichever reads first. Reports nothing.
settings_err_t settings_get_obj(const char *key, kel_obj_t *value);

// os.getenv(key, default): the raw value as a str, or default_value when the
// lookup fails for any reason. Raises UnicodeError only for a found value
// that is not valid UTF-8.
kel_obj_t common_hal_os_getenv(const char *key, kel_obj_t default_value);

#endif // ORRERY_SUPERVISOR_SHARED_SETTINGS_H
