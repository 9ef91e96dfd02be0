// Host terminal handling for the simulated board's console.
#include "port/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/zephyr/sim/board_sim.h"

namespace host {

namespace {

// Console output is appended to a shared buffer under out_mutex and written out by one flusher
// thread, so the producer does not wait for the descriptor. Detached threads carry input bytes,
// SIGINT and SIGUSR1 the other way, into the simulated board. Input is held until the first output
// has been put. The terminal's original mode sits in saved_termios, and raw_active says whether it
// still has to be put back.
struct termios saved_termios;
std::atomic<bool> raw_active{false};

std::mutex out_mutex;
std::condition_variable out_cv;
std::string out_buffer;
bool out_stop = false;
bool out_failed = false;
int out_fd = 1;
void (*out_on_error)(int) = nullptr;
std::thread out_thread;
std::atomic<int64_t> last_output_ms{0};
std::atomic<bool> output_seen{false};

int sigint_pipe[2] = {-1, -1};
int sigusr1_pipe[2] = {-1, -1};

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes everything; the errno value of a failure, or 0.
int write_all(int fd, const char *p, size_t n) {
    // write() may take only part of the data, so the loop goes on from where it stopped.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd pfd = {fd, POLLOUT, 0};
                // Waits for room instead of spinning on a non-blocking descriptor that is full.
                poll(&pfd, 1, 100);
                continue;
            }
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

void flusher() {
    std::unique_lock<std::mutex> lock(out_mutex);
    for (;;) {
        out_cv.wait(lock, [] { return out_stop || !out_buffer.empty(); });
        // A stop counts only once the buffer is empty, so bytes put before it are still taken out
        // first.
        if (out_buffer.empty() && out_stop) return;
        // Let a burst of bytes gather before writing it.
        out_cv.wait_for(
            lock, std::chrono::milliseconds(2), [] { return out_stop || out_buffer.size() >= 4096; });
        std::string chunk;
        // Swapping takes the whole buffer at once, so the lock is not held during the write and
        // console_output_put is not blocked by a slow reader.
        chunk.swap(out_buffer);
        lock.unlock();
        // After a failure chunks are still taken but dropped: the buffer cannot grow without end
        // and the thread can still stop.
        int err = out_failed ? 0 : write_all(out_fd, chunk.data(), chunk.size());
        lock.lock();
        if (err != 0 && !out_failed) {
            out_failed = true;
            if (out_on_error) {
                // The callback runs without the mutex, so it may put output itself. It must not
                // call console_output_stop, which would join the very thread it runs on.
                lock.unlock();
                out_on_error(err);
                lock.lock();
            }
        }
    }
}

// Puts the terminal back, then raises the signal again with its default action, so the process
// still ends by that signal and its parent sees the real cause.
void on_fatal_signal(int sig) {
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Only write() is called here because it is allowed in a signal handler; the thread at the pipe's
// other end feeds the console, where locks and allocation are no problem.
void on_sigint(int) {
    char c = 3;
    ssize_t r = write(sigint_pipe[1], &c, 1);
    (void)r;
}

void on_sigusr1(int) {
    char c = 1;
    ssize_t r = write(sigusr1_pipe[1], &c, 1);
    (void)r;
}

} // namespace

void terminal_raw_begin() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    struct termios raw = saved_termios;
    // Without ICRNL the Enter key stays "\r", and without IXON Ctrl-S and Ctrl-Q arrive as bytes.
    // Clearing ISIG below makes Ctrl-C byte 3 instead of a signal.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | BRKINT | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    // Set only after the mode really changed; if stdin is no terminal or a call failed,
    // terminal_restore does nothing.
    raw_active = true;
    std::atexit(terminal_restore);
    for (int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) std::signal(sig, on_fatal_signal);
}

void terminal_restore() {
    // The exchange lets just one caller restore, even when the exit handler and a fatal signal
    // both get here.
    if (raw_active.exchange(false)) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

void console_input_start(const InputOptions &options) {
    // A copy, because the detached thread can outlive the caller's options.
    InputOptions o = options;
    std::thread([o] {
        // Bytes go to the board once its console is up (its first output);
        // until then they wait in the descriptor, as in a terminal's buffer.
        while (!output_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uint8_t buf[256];
        for (;;) {
            ssize_t n = read(o.fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0 && errno == EIO) {
                // A pseudo-terminal without a client: wait for the next one.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (n <= 0) break;
            size_t len = static_cast<size_t>(n);
            for (size_t i = 0; o.quit_key && i < len; i++) {
                if (buf[i] == kQuitKey) {
                    // Bytes typed before the quit key still reach the board: for "ab", Ctrl-], "c"
                    // two bytes are fed and "c" is not, as quit does not return.
                    sim::console_feed(buf, i);
                    o.quit();
                }
            }
            sim::console_feed(buf, len);
        }
        if (o.on_end) o.on_end();
    }).detach();
}

void console_output_start(int fd, void (*on_error)(int err)) {
    out_fd = fd;
    out_on_error = on_error;
    out_stop = false;
    out_failed = false;
    last_output_ms = now_ms();
    out_thread = std::thread(flusher);
}

void console_output_put(const uint8_t *data, size_t len) {
    // The time is stored before output_seen, so console_output_idle_ms never pairs a set flag with
    // a time older than this output.
    last_output_ms = now_ms();
    output_seen = true;
    std::lock_guard<std::mutex> lock(out_mutex);
    out_buffer.append(reinterpret_cast<const char *>(data), len);
    out_cv.notify_one();
}

bool console_output_stop() {
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        out_stop = true;
        out_cv.notify_one();
    }
    // The join waits for the last flush, after which out_failed is final and can be read without
    // the lock.
    if (out_thread.joinable()) out_thread.join();
    return !out_failed;
}

int64_t console_output_idle_ms() {
    return output_seen ? now_ms() - last_output_ms.load() : 0;
}

void console_sigint_as_ctrl_c() {
    // The pipe has to exist before the handler that writes to it is installed. If it cannot be
    // made, SIGINT keeps its previous action.
    if (pipe(sigint_pipe) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    std::thread([] {
        for (;;) {
            char c;
            ssize_t n = read(sigint_pipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            uint8_t ctrl_c = 3;
            sim::console_feed(&ctrl_c, 1);
        }
    }).detach();
}

void reset_button_on_sigusr1() {
    // Same scheme as for SIGINT: the handler only wakes the thread, and the reset is pressed from
    // ordinary thread context.
    if (pipe(sigusr1_pipe) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = on_sigusr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    std::thread([] {
        for (;;) {
            char c;
            ssize_t n = read(sigusr1_pipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sim::press_reset();
        }
    }).detach();
}

int pty_open(std::string *path, std::string *error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return -1;
    }
    const char *name = ptsname(master);
    if (name == nullptr) {
        *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        close(master);
        return -1;
    }
    *path = name;
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            // In the default mode the slave would echo what the simulator writes back to it as
            // input and turn "\n" into "\r\n".
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        // Kept open for the life of the simulator (see the header).
    }
    return master;
}

} // namespace host
