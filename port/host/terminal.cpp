// Host terminal handling for the simulated board's console.
#include "port/host/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "lib/zephyr/sim/board_sim.h"

namespace host {

namespace {

struct termios saved_termios;
std::atomic<bool> raw_active{false};

std::mutex out_mutex;
std::condition_variable out_cv;
std::string out_buffer;
bool out_stop = false;
std::thread out_thread;

void write_all(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // stdout gone: drop the output
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void flusher() {
    std::unique_lock<std::mutex> lock(out_mutex);
    for (;;) {
        out_cv.wait(lock, [] { return out_stop || !out_buffer.empty(); });
        if (out_buffer.empty() && out_stop) return;
        // Let a burst of bytes gather before writing it.
        out_cv.wait_for(lock, std::chrono::milliseconds(2), [] { return out_stop || out_buffer.size() >= 4096; });
        std::string chunk;
        chunk.swap(out_buffer);
        lock.unlock();
        write_all(chunk.data(), chunk.size());
        lock.lock();
    }
}

void on_fatal_signal(int sig) {
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void terminal_raw_begin() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    struct termios raw = saved_termios;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | BRKINT | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    raw_active = true;
    std::atexit(terminal_restore);
    for (int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) std::signal(sig, on_fatal_signal);
}

void terminal_restore() {
    if (raw_active.exchange(false)) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

void console_input_start(void (*quit)()) {
    bool interactive = isatty(STDIN_FILENO);
    std::thread([interactive, quit] {
        uint8_t buf[256];
        for (;;) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // end of input: the board just gets no more keys
            size_t len = static_cast<size_t>(n);
            for (size_t i = 0; interactive && i < len; i++) {
                if (buf[i] == kQuitKey) {
                    sim::console_feed(buf, i);
                    quit();
                }
            }
            sim::console_feed(buf, len);
        }
    }).detach();
}

void console_output_start() {
    out_stop = false;
    out_thread = std::thread(flusher);
}

void console_output_put(const uint8_t *data, size_t len) {
    std::lock_guard<std::mutex> lock(out_mutex);
    out_buffer.append(reinterpret_cast<const char *>(data), len);
    out_cv.notify_one();
}

void console_output_stop() {
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        out_stop = true;
        out_cv.notify_one();
    }
    if (out_thread.joinable()) out_thread.join();
}

}  // namespace host
