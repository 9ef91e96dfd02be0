// printk: formatted diagnostics to the RTOS log console (never the Python console).
#pragma once

#include <stdarg.h>

extern "C" {
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);
}
