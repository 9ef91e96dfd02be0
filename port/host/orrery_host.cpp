// The host program build/orrery: parses the command line, powers up the
// simulated board with its flash file, and runs the firmware on the board's
// main thread with the console on this terminal.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <climits>

#include "lib/zephyr/sim/board_sim.h"
#include "port/host/options.h"
#include "port/host/terminal.h"
#include "port/host/vfs_host.h"
#include "port/main.h"
#include "port/vm_session.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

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

// The folder holding path, as an absolute host path.
std::string folder_of(const std::string &path) {
    char buf[PATH_MAX];
    std::string abs = realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
    size_t slash = abs.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : abs.substr(0, slash);
}

void mount_folder(void *arg) {
    orrery_vfs_host_mount_root(static_cast<const std::string *>(arg)->c_str());
}

void write_to_string(void *ctx, const uint8_t *data, size_t len) {
    static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(data), len);
}

// `compile`: the precompiled module of the source, written to -o or FILE.kel.
int compile_program(const host::Options &options, const std::string &src) {
    std::string out_path = options.output;
    if (out_path.empty()) {
        out_path = options.program;
        size_t dot = out_path.rfind('.');
        size_t slash = out_path.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) out_path.resize(dot);
        out_path += ".kel";
    }
    // Tracebacks name the file as an import from its folder would.
    size_t slash = options.program.rfind('/');
    std::string name = slash == std::string::npos ? options.program : options.program.substr(slash + 1);
    orrery_vm_config_t config = {options.heap, options.pystack, nullptr, nullptr};
    std::string image;
    int result = 0;
    if (!orrery_compile_source(&config, src.data(), src.size(), name.c_str(), write_to_string, &image, &result)) {
        std::fprintf(stderr, "orrery: compile: not enough memory for the heap and frame stack\n");
        return 2;
    }
    std::fflush(stdout);
    if (result != 0) return 1;
    std::FILE *f = std::fopen(out_path.c_str(), "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "orrery: compile: cannot write '%s': %s\n", out_path.c_str(), std::strerror(errno));
        return 2;
    }
    return 0;
}

// `run --flash IMG`: the board's flash powered up, its volume mounted (or
// created) as at start-up, with the host owning writes as on the board.
bool mount_flash_volume(const host::Options &options, std::FILE *log) {
    sim::BoardOptions board;
    board.flash_path = options.run_flash;
    board.log = log;
    std::string error;
    if (sim::power_on(board, &error) != 0) {
        std::fprintf(stderr, "orrery: run: %s\n", error.c_str());
        return false;
    }
    supervisor_flash_reset();
    if (!filesystem_init(true, false)) {
        std::fprintf(stderr, "orrery: run: no usable volume in '%s'\n", options.run_flash.c_str());
        sim::power_off();
        return false;
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    return true;
}

// A run against the flash volume goes on the board's main thread, so that a
// reset of the board (sys_reboot) ends it as a restart would.
struct flash_run_t {
    const orrery_vm_config_t *config;
    const std::string *src;
    const char *filename;
    int result;
    bool started;
};
flash_run_t flash_run;

int flash_run_entry(void) {
    flash_run.started = orrery_run_source(flash_run.config, flash_run.src->data(), flash_run.src->size(),
        flash_run.filename, &flash_run.result);
    filesystem_flush();
    return 0;
}

// `run`, `dis` and `compile`: one interpreter session over the program file.
int run_program(const host::Options &options, std::FILE *log) {
    const bool dis = options.command == host::Options::Command::Dis;
    const char *what = dis ? "dis" : options.command == host::Options::Command::Compile ? "compile" : "run";
    std::string src, error;
    if (!read_file(options.program, src, error)) {
        std::fprintf(stderr, "orrery: %s: cannot open '%s': %s\n", what, options.program.c_str(), error.c_str());
        return 2;
    }
    if (options.command == host::Options::Command::Compile) {
        return compile_program(options, src);
    }
    std::string folder = folder_of(options.program);
    orrery_vm_config_t config = {options.heap, options.pystack, nullptr, nullptr};
    const bool on_flash = !dis && !options.run_flash.empty();
    if (on_flash) {
        if (!mount_flash_volume(options, log)) return 2;
    } else if (!dis) {
        config.on_start = mount_folder;
        config.on_start_arg = &folder;
    }
    int result = 0;
    bool started;
    if (on_flash) {
        flash_run = {&config, &src, options.program.c_str(), 0, true};
        if (sim::run_main(flash_run_entry, 1) < 0) {
            flash_run.result = RESULT_OK;  // the board reset itself: the run is over
        }
        started = flash_run.started;
        result = flash_run.result;
        sim::power_off();
    } else {
        started = dis ? orrery_dis_source(&config, src.data(), src.size(), options.program.c_str(), &result)
                      : orrery_run_source(&config, src.data(), src.size(), options.program.c_str(), &result);
    }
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
    if (options.command == host::Options::Command::Run || options.command == host::Options::Command::Dis ||
        options.command == host::Options::Command::Compile) {
        return run_program(options, log);
    }
    return boot(options, log);
}
