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

// Compiles a source file and prints its disassembly on stdout.
int disassemble(const host::Options &options) {
    std::ifstream in(options.program, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orrery: dis: cannot open '%s'\n", options.program.c_str());
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string src = text.str();
    orrery_vm_config_t config = {options.heap, 0};
    int result = orrery_dis_source(&config, src.data(), src.size(), options.program.c_str());
    std::fflush(stdout);
    if (result < 0) {
        std::fprintf(stderr, "orrery: dis: not enough memory for the heap\n");
        return 2;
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
    if (options.command == host::Options::Command::Run) {
        std::fprintf(stderr, "orrery: run: the interpreter is not built yet\n");
        return 2;
    }
    if (options.command == host::Options::Command::Dis) {
        return disassemble(options);
    }
    return boot(options, log);
}
