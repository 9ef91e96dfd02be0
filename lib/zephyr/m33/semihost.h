// Semihosting calls of the emulated Cortex-M33 board: the debugger interface
// (BKPT 0xAB) through which the emulator gives console output, the command
// line, the time and an exit status.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace m33 {

enum : uint32_t {
    kSysWrite = 0x05,
    kSysClock = 0x10,
    kSysGetCmdline = 0x15,
    kSysExitExtended = 0x20,
};

inline uint32_t semihost(uint32_t op, const void *arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// Writes to the emulator's standard output (fd 1) or error output (fd 2).
void host_write(int fd, const char *data, size_t len);
// Console output still buffered by the console device goes out.
void console_drain();
// Ends the emulation with an exit status (after draining the console).
[[noreturn]] void host_exit(int status);

} // namespace m33
