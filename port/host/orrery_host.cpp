// The host program build/orrery: parses the command line, powers up the
// simulated board with its flash file, and runs the firmware on the board's
// main thread with the console on this terminal.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "lib/zephyr/sim/board_sim.h"
#include "port/host/options.h"
#include "port/host/terminal.h"
#include "port/main.h"
#include "port/vm_session.h"
#include "shared/runtime/pyexec.h"

namespace {

[[noreturn]] void quit_simulator() {
    host::console_output_stop();
    host::terminal_restore();
    std::fflush(nullptr);
    std::_Exit(0);  // flash is written through operation by operation
}

int boot(const host::Options &options, std::FILE *log) {
    sim::BoardOptions board;
    board.flash_path = options.flash;
    board.log = log;
    std::string error;
    if (sim::power_on(board, &error) != 0) {
        std::fprintf(stderr, "orrery: %s\n", error.c_str());
        return 2;
    }
    host::console_output_start();
    sim::console_set_sink(host::console_output_put);
    host::terminal_raw_begin();
    host::console_input_start(quit_simulator);
    int result = sim::run_main(orrery_main);
    host::console_output_stop();
    host::terminal_restore();
    sim::power_off();
    return result < 0 ? 1 : result;
}

// Reads a whole program file; false with the reason in `error`.
bool read_file(const std::string &path, std::string &out, std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = !std::ferror(f);
    if (!ok) error = std::strerror(errno);
    std::fclose(f);
    return ok;
}

// The exit status a shell expects for a run's result code: 0 after a normal
// end or a reload, the low 8 bits of a SystemExit status (so -1 gives 255),
// 130 after Ctrl-C and 1 after any other uncaught exception.
int exit_status_of(int result) {
    if (result & RESULT_SYSTEM_EXIT) return result & 0xff;
    if (result == RESULT_RELOAD || result == RESULT_OK) return 0;
    if (result == RESULT_KEYBOARD_INTERRUPT) return 130;
    return 1;
}

// `run` and `dis`: one interpreter session over the program file.
int run_program(const host::Options &options) {
    const bool dis = options.command == host::Options::Command::Dis;
    const char *what = dis ? "dis" : "run";
    std::string src, error;
    if (!read_file(options.program, src, error)) {
        std::fprintf(stderr, "orrery: %s: cannot open '%s': %s\n", what, options.program.c_str(), error.c_str());
        return 2;
    }
    orrery_vm_config_t config = {options.heap, options.pystack};
    int result = 0;
    bool started = dis ? orrery_dis_source(&config, src.data(), src.size(), options.program.c_str(), &result)
                       : orrery_run_source(&config, src.data(), src.size(), options.program.c_str(), &result);
    std::fflush(stdout);
    if (!started) {
        std::fprintf(stderr, "orrery: %s: not enough memory for the heap and frame stack\n", what);
        return 2;
    }
    return dis ? result : exit_status_of(result);
}

}  // namespace

int main(int argc, char **argv) {
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "orrery: %s\n%s", error.c_str(), host::usage());
        return 2;
    }
    if (options.command == host::Options::Command::Help) {
        std::fputs(host::usage(), stdout);
        return 0;
    }
    std::FILE *log = stderr;
    if (!options.log.empty()) {
        log = std::fopen(options.log.c_str(), "w");
        if (!log) {
            std::perror(("orrery: " + options.log).c_str());
            return 2;
        }
    }
    if (options.command == host::Options::Command::Run || options.command == host::Options::Command::Dis) {
        return run_program(options);
    }
    return boot(options, log);
}
