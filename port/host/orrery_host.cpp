// The host program build/orrery: parses the command line, powers up the
// simulated board with its flash file, and runs the firmware on the board's
// main thread with the console on this terminal.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/zephyr/sim/board_sim.h"
#include "port/host/options.h"
#include "port/host/terminal.h"
#include "port/main.h"
#include "port/vm_session.h"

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

bool read_file(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// `run` and `dis`: one interpreter session over the program file. Until the
// supervisor exists, `run` executes the file directly in one session.
int run_program(const host::Options &options) {
    const bool dis = options.command == host::Options::Command::Dis;
    const char *what = dis ? "dis" : "run";
    std::string src;
    if (!read_file(options.program, src)) {
        std::fprintf(stderr, "orrery: %s: cannot open '%s'\n", what, options.program.c_str());
        return 2;
    }
    orrery_vm_config_t config = {options.heap, options.pystack};
    int result = dis ? orrery_dis_source(&config, src.data(), src.size(), options.program.c_str())
                     : orrery_run_source(&config, src.data(), src.size(), options.program.c_str());
    std::fflush(stdout);
    if (result < 0) {
        std::fprintf(stderr, "orrery: %s: not enough memory for the heap and frame stack\n", what);
        return 2;
    }
    if (result & ORRERY_RESULT_SYSTEM_EXIT) {
        return result & 0xff;
    }
    return result;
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
