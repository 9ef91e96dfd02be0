// Start-up of the emulated Cortex-M33 board: the vector table, the reset
// handler (FPU access on before any float instruction, .data copied from its
// load image, .bss cleared, constructors run, then main with the emulator's
// command line) and the fault handlers.
#include <stdint.h>
#include <string.h>

#include "lib/zephyr/m33/semihost.h"

extern "C" {
extern uint32_t __main_stack_end[];
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __bss_start[], __bss_end[];
void __libc_init_array(void);
void initialise_monitor_handles(void);
int main(int argc, char **argv);
void m33_systick_isr(void);
[[noreturn]] void m33_reset_handler(void);
}

namespace {

char cmdline[512];
char *argv_words[32];

// Splits the emulator's command line at spaces into argv.
int read_args() {
    struct {
        char *buf;
        uint32_t len;
    } block = {cmdline, sizeof cmdline - 1};
    if (m33::semihost(m33::kSysGetCmdline, &block) != 0) return 0;
    cmdline[block.len] = '\0';
    int argc = 0;
    for (char *p = cmdline; *p && argc < 31;) {
        while (*p == ' ') *p++ = '\0';
        if (!*p) break;
        argv_words[argc++] = p;
        while (*p && *p != ' ') p++;
    }
    argv_words[argc] = nullptr;
    return argc;
}

[[noreturn]] void fault_handler() {
    static const char text[] = "m33: processor fault\n";
    m33::host_write(2, text, sizeof text - 1);
    m33::host_exit(134);
}

void unused_handler() {
    fault_handler();
}

} // namespace

// The C library's constructor walk calls these; the image has no .init code.
extern "C" void _init(void) {}
extern "C" void _fini(void) {}
// The handle that static destructors are registered under (one image, no DSOs).
extern "C" void *__dso_handle;
void *__dso_handle = nullptr;

extern "C" [[noreturn]] void m33_reset_handler(void) {
    // CPACR: full access to the FPU (coprocessors 10 and 11).
    *reinterpret_cast<volatile uint32_t *>(0xE000ED88) |= 0xFu << 20;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
    memcpy(__data_start, __data_load, (char *)__data_end - (char *)__data_start);
    memset(__bss_start, 0, (char *)__bss_end - (char *)__bss_start);
    initialise_monitor_handles();
    __libc_init_array();
    int argc = read_args();
    m33::host_exit(main(argc, argv_words));
}

using handler_t = void (*)();
extern "C" __attribute__((section(".vectors"), used)) const handler_t m33_vectors[16] = {
    reinterpret_cast<handler_t>(__main_stack_end),
    m33_reset_handler,
    fault_handler, // NMI
    fault_handler, // HardFault
    fault_handler, // MemManage
    fault_handler, // BusFault
    fault_handler, // UsageFault
    fault_handler, // SecureFault
    nullptr,
    nullptr,
    nullptr,
    unused_handler, // SVCall
    unused_handler, // DebugMonitor
    nullptr,
    unused_handler, // PendSV
    m33_systick_isr,
};
