// The next-code request made by supervisor.set_next_code_file, and the text
// of the last run's traceback: supervisor state kept outside the heap between
// program runs.
#ifndef ORRERY_SUPERVISOR_SHARED_NEXT_CODE_H
#define ORRERY_SUPERVISOR_SHARED_NEXT_CODE_H

#include <stddef.h>
#include <stdint.h>

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,
};

// One block from port_malloc: this record, then the file name and its NUL,
// then (when given) the working directory and its NUL.
typedef struct {
    uint8_t options;
    const char *working_directory; // or null
    const char *filename; // may be empty
} supervisor_next_code_info_t;

// The active request, or null.
extern supervisor_next_code_info_t *next_code_configuration;
// NUL-terminated traceback text of the last run that ended with an
// exception (port_malloc), or null.
extern char *prev_traceback_string;

// Replaces the request (frees any earlier one). With options 0 and an empty
// name nothing is stored. Returns false when the block cannot be had (the
// earlier request is gone either way).
bool supervisor_set_next_code(const char *filename, const char *working_directory, uint8_t options);
// Frees and removes the request.
void supervisor_clear_next_code(void);
// Start-up, after the outside-heap pool was made afresh: no request and no
// traceback text (their blocks went with the last start's pool, as the
// board's RAM does with a reset).
void supervisor_next_code_start(void);

#endif // ORRERY_SUPERVISOR_SHARED_NEXT_CODE_H
