// The host terminal as the board's console: raw mode while the board runs,
// keyboard input fed to the console, console output written to stdout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// The key that quits the simulator when stdin is a terminal (Ctrl-]).
constexpr uint8_t kQuitKey = 0x1D;

// Puts a terminal stdin into raw mode (restored at exit and on fatal signals).
void terminal_raw_begin();
void terminal_restore();

// Starts the thread that feeds stdin to the console. On the quit key it calls
// `quit` (which does not return).
void console_input_start(void (*quit)());

// Buffered console output to stdout: collected by the writer and flushed by a
// helper thread shortly after, so single-byte output stays cheap.
void console_output_start();
void console_output_put(const uint8_t *data, size_t len);
void console_output_stop();  // flushes what is left

}  // namespace host
