// The next-code request block and the previous traceback text.
#include "supervisor/shared/next_code.h"

#include <string.h>

#include "supervisor/shared/port_heap.h"

// Keeps at most one request as a single block outside the heap, with the strings packed behind the
// record so that one port_free releases everything. Setting a request clears the old one first and
// publishes the new block only once it is filled in.
supervisor_next_code_info_t *next_code_configuration = nullptr;
char *prev_traceback_string = nullptr;

void supervisor_next_code_start(void) {
    next_code_configuration = nullptr;
    prev_traceback_string = nullptr;
}

void supervisor_clear_next_code(void) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
}

bool supervisor_set_next_code(const char *filename, const char *working_directory, uint8_t options) {
    // Neither string may point into the current request, because that block is freed here before
    // they are read.
    supervisor_clear_next_code();
    size_t name_len = strlen(filename);
    if (options == 0 && name_len == 0) {
        return true; // clears the request
    }
    size_t dir_len = working_directory != nullptr ? strlen(working_directory) : 0;
    // For "a.py" and "/lib" this is the record plus 5 + 5 bytes; an empty but non-null directory
    // still takes its NUL.
    size_t size =
        sizeof(supervisor_next_code_info_t) + name_len + 1 + (working_directory != nullptr ? dir_len + 1 : 0);
    auto *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        return false;
    }
    char *name = reinterpret_cast<char *>(info + 1);
    memcpy(name, filename, name_len + 1);
    info->filename = name;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *dir = name + name_len + 1;
        memcpy(dir, working_directory, dir_len + 1);
        info->working_directory = dir;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}
