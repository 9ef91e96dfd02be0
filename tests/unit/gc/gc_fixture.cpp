// Stack wiping for the collector tests: a plain loop in assembly, so that
// no compiler-made frame (guard zones, alignment padding) is left unwritten.
#include "gc_fixture.h"

#if defined(__i386__)
__asm__(
    ".text\n"
    ".globl gctest_clobber_stack\n"
    ".type gctest_clobber_stack, @function\n"
    "gctest_clobber_stack:\n"
    "    movl %esp, %edx\n"
    "    leal -16384(%esp), %ecx\n"
    "1:  movl $0, (%ecx)\n"
    "    addl $4, %ecx\n"
    "    cmpl %edx, %ecx\n"
    "    jb 1b\n"
    "    ret\n"
    ".size gctest_clobber_stack, .-gctest_clobber_stack\n");
#else
extern "C" __attribute__((noinline, no_sanitize_address)) void gctest_clobber_stack(void) {
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof(junk); i++) {
        junk[i] = 0;
    }
}
#endif
