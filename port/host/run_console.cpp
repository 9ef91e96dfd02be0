// Standard input and output as the console of `orrery run`.
#include "port/host/run_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace host {

namespace {

// Input is handed out one byte at a time from a buffer that a single read() refills, while output
// passes through a filter that remembers a "\r" between calls. The two directions share no state,
// and nothing here is locked, so each expects one calling thread at a time.
bool active = false;
bool ended = false;
uint8_t buf[4096];
size_t buf_pos = 0;
size_t buf_len = 0;
bool pending_cr = false; // a "\r" at the end of the last output piece

} // namespace

void run_console_begin() {
    active = true;
}

bool run_console_active() {
    return active;
}

int run_console_read(int timeout_ms) {
    if (buf_pos < buf_len) return buf[buf_pos++];
    if (ended) return -1;
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&pfd, 1, timeout_ms);
    // A timeout and a failed poll, such as one cut short by a signal, both mean "nothing yet", so
    // the caller can simply ask again.
    if (r <= 0) return -2;
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -2;
    if (n <= 0) {
        ended = true;
        return -1;
    }
    buf_len = static_cast<size_t>(n);
    buf_pos = 1;
    return buf[0];
}

void run_console_output(const uint8_t *data, size_t len, void (*put)(const uint8_t *, size_t)) {
    std::string out;
    // One byte more than the input, for a "\r" held back by the previous call.
    out.reserve(len + 1);
    for (size_t i = 0; i < len; i++) {
        uint8_t c = data[i];
        // "a\r" followed by "\nb" puts "a", then "\nb"; "\r\r\n" comes out as "\r\n", since only
        // the "\r" directly before "\n" is dropped.
        if (pending_cr) {
            pending_cr = false;
            if (c != '\n') out.push_back('\r');
        }
        if (c == '\r') {
            pending_cr = true;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    if (!out.empty()) put(reinterpret_cast<const uint8_t *>(out.data()), out.size());
}

} // namespace host
