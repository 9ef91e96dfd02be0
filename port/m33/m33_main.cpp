// Entry of the emulated Cortex-M33 image: `orrery run FILE.py` as on the host,
// with the program read through the emulator's semihosting file access, its
// console output on the emulator's standard output and its result as the
// emulator's exit status.
#include <stdio.h>
#include <string.h>

#include "port/vm_session.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/port_heap.h"

namespace {

// The exit status a shell expects for a run's result code (as build/orrery).
int exit_status_of(int result) {
    if (result & RESULT_SYSTEM_EXIT) return result & 0xff;
    if (result == RESULT_RELOAD || result == RESULT_OK) return 0;
    if (result == RESULT_KEYBOARD_INTERRUPT) return 130;
    return 1;
}

int usage() {
    fputs("usage: orrery run FILE.py\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 || strcmp(argv[1], "run") != 0) return usage();
    const char *path = argv[2];
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "orrery: run: cannot open '%s'\n", path);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *src = size >= 0 ? static_cast<char *>(port_malloc(static_cast<size_t>(size) + 1, false)) : nullptr;
    if (src == nullptr) {
        fclose(f);
        fprintf(stderr, "orrery: run: '%s' does not fit in memory\n", path);
        return 2;
    }
    size_t len = fread(src, 1, static_cast<size_t>(size), f);
    fclose(f);
    orrery_vm_config_t config = {};
    int result = 0;
    bool started = orrery_run_source(&config, src, len, path, &result);
    port_free(src);
    fflush(stdout);
    if (!started) {
        fputs("orrery: run: not enough memory for the heap and frame stack\n", stderr);
        return 2;
    }
    return exit_status_of(result);
}
