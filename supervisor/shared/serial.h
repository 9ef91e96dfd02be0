// The console: output to the display terminal and the USB serial console,
// input from the serial console, "connected", and the boot-output capture.
#ifndef ORRERY_SUPERVISOR_SHARED_SERIAL_H
#define ORRERY_SUPERVISOR_SHARED_SERIAL_H

#include <stddef.h>
#include <stdint.h>

#include "py/message.h"
#include "py/vstr.h"

// Early console set-up (once; nothing to do on this board).
void serial_early_init(void);
// Starts the serial console after USB (port_serial_init).
void serial_init(void);
// The display terminal is running or the serial console is up.
bool serial_connected(void);
// Input bytes waiting.
uint32_t serial_bytes_available(void);
// One input byte, 0xFF when none is waiting.
char serial_read(void);
// Writes to every console; returns the bytes accepted.
uint32_t serial_write(const char *text);
uint32_t serial_write_substring(const char *text, uint32_t length);
// Set the flag, return its previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
// Prints a compressed message through sys.stdout's sink ("%S").
void serial_write_compressed(kel_rom_error_text_t message);

// Raw console output: into the boot-output capture while it runs, then to
// every console.
void kel_hal_stdout_tx_strn(const char *text, size_t length);
void kel_hal_stdout_tx_str(const char *text);
// Cooked output: a "\n" not preceded by "\r" in the same call becomes "\r\n".
// The board's console hook (kel_hal_stdout_tx_strn_cooked) forwards here.
void serial_stdout_tx_strn_cooked(const char *text, size_t length);
// One input byte, waiting as long as needed while running background work;
// raises a pending exception. The board's kel_hal_stdin_rx_chr forwards here.
int serial_stdin_rx_chr(void);
// Stream poll: the readable flag (1) when asked for and input is waiting.
uintptr_t kel_hal_stdio_poll(uintptr_t flags);

// While set (the boot script runs), console output is also appended here,
// up to 512 bytes with a truncation notice; then the capture ends by itself.
extern vstr_t *boot_output;
constexpr size_t BOOT_OUTPUT_LIMIT = 512;

// ---- the board's serial console (port/supervisor/serial.cpp) ----
void port_serial_init(void);
bool port_serial_connected(void);
uint32_t port_serial_bytes_available(void);
int port_serial_read(void); // -1 when nothing is waiting
void port_serial_write_substring(const char *text, uint32_t length);

// ---- hooks supplied by the display console and USB (defaults: none) ----
bool supervisor_terminal_started(void);
// Writes to the display terminal; returns the bytes it accepted.
uint32_t supervisor_terminal_write(const char *text, uint32_t length);
// The usb_cdc console interface is enabled (default true).
bool usb_cdc_console_enabled(void);

#endif // ORRERY_SUPERVISOR_SHARED_SERIAL_H
