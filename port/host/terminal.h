// The host side of the board's console: output collected and written to a
// file descriptor (the terminal, standard output or a pseudo-terminal), input
// read from one and fed to the console, the terminal's raw mode, and SIGINT
// delivered as the console's Ctrl-C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The key that quits the simulator when stdin is a terminal (Ctrl-]).
constexpr uint8_t kQuitKey = 0x1D;

// Puts a terminal stdin into raw mode (restored at exit and on fatal signals).
void terminal_raw_begin();
void terminal_restore();

struct InputOptions {
    int fd = 0;
    bool quit_key = false; // kQuitKey calls quit
    void (*quit)() = nullptr; // does not return
    void (*on_end)() = nullptr; // the input ended (called on the reader thread)
};
// Starts the thread that feeds the descriptor's bytes to the console.
void console_input_start(const InputOptions &options);

// Buffered console output: collected by the writer and flushed by a helper
// thread shortly after, so single-byte output stays cheap. A failed write
// calls on_error (on the helper thread) with the errno value.
void console_output_start(int fd, void (*on_error)(int err));
void console_output_put(const uint8_t *data, size_t len);
// Flushes what is left; false when a write failed.
bool console_output_stop();
// Milliseconds since the console last produced output (0 before any).
int64_t console_output_idle_ms();

// From now on SIGINT is the console's Ctrl-C (byte 3 fed to the console).
void console_sigint_as_ctrl_c();

// From now on SIGUSR1 presses the board's reset button.
void reset_button_on_sigusr1();

// Opens a pseudo-terminal in raw mode; returns the master descriptor and the
// slave's path, or -1 with a message in `error`. The slave stays open in this
// process, so the master never sees a hang-up between clients.
int pty_open(std::string *path, std::string *error);

} // namespace host
