// The host program build/orrery: parses the command line, powers up the
// simulated board with its flash file, and runs the firmware on the board's
// main thread with the console on this terminal, a pseudo-terminal, or (for
// the one-program tools) standard input and output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/zephyr/sim/board_sim.h"
#include "port/host/drive_mount.h"
#include "port/board_hooks.h"
#include "port/host/hid_log.h"
#include "port/host/options.h"
#include "port/host/world.h"
#include "port/host/run_console.h"
#include "port/host/terminal.h"
#include "port/host/usb_link.h"
#include "port/host/usb_bus.h"
#include "port/host/vfs_host.h"
#include "port/main.h"
#include "port/run_files.h"
#include "port/vm_session.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"

namespace {

// How long the board must stay quiet after its input ended before a
// non-interactive session ends.
constexpr int64_t kIdleAfterInputEndMs = 300;

[[noreturn]] void quit_simulator() {
    host::drive_unmount();
    host::console_output_stop();
    host::terminal_restore();
    std::fflush(nullptr);
    std::_Exit(0); // flash is written through operation by operation
}

// Standard input ended (not a terminal): quit once the board has gone quiet.
void quit_when_idle() {
    while (host::console_output_idle_ms() < kIdleAfterInputEndMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    quit_simulator();
}

// The data channel's pseudo-terminal: with --pty its path is the next line
// of standard output, after the console's; otherwise a notice on stderr.
void print_data_pty(const std::string &path) {
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
}
void tell_data_pty(const std::string &path) {
    std::fprintf(stderr, "orrery: USB data channel on %s\r\n", path.c_str());
}

int boot(const host::Options &options, std::FILE *log) {
    sim::BoardOptions board;
    board.flash_path = options.flash;
    board.log = log;
    std::string error;
    int in_fd = STDIN_FILENO;
    int out_fd = STDOUT_FILENO;
    if (options.pty) {
        std::string path;
        int master = host::pty_open(&path, &error);
        if (master < 0) {
            std::fprintf(stderr, "orrery: %s\n", error.c_str());
            return 2;
        }
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        in_fd = out_fd = master;
    }
    if (sim::power_on(board, &error) != 0) {
        std::fprintf(stderr, "orrery: %s\n", error.c_str());
        return 2;
    }
    if (!options.world.empty() && !host::world_load(options.world, error)) {
        std::fprintf(stderr, "orrery: %s\n", error.c_str());
        sim::power_off();
        return 2;
    }
    if (!options.drive.empty() && !host::drive_mount(options.drive, error)) {
        if (host::drive_supported()) {
            std::fprintf(stderr, "orrery: --drive: %s\n", error.c_str());
            sim::power_off();
            host::world_close();
            return 2;
        }
        std::fprintf(stderr, "orrery: --drive: %s; the board runs without it\n", error.c_str());
    }
    if (!options.hid_log.empty() && !host::hid_log_open(options.hid_log, error)) {
        std::fprintf(stderr, "orrery: %s\n", error.c_str());
        host::drive_unmount();
        sim::power_off();
        host::world_close();
        return 2;
    }
    // The computer the board is plugged into takes its HID reports.
    host::hid_host_register();
    host::usb_bus_start();
    host::console_output_start(out_fd, nullptr);
    sim::console_set_sink(host::console_output_put);
    host::InputOptions input;
    input.fd = in_fd;
    input.quit = quit_simulator;
    if (!options.pty) {
        bool interactive = isatty(STDIN_FILENO);
        host::terminal_raw_begin();
        input.quit_key = interactive;
        if (!interactive) input.on_end = quit_when_idle;
    }
    host::drive_unmount_on_signals();
    host::console_input_start(input);
    host::UsbLinkOptions usb;
    usb.on_data_pty = options.pty ? print_data_pty : tell_data_pty;
    host::usb_link_start(usb);
    host::reset_button_on_sigusr1();
    int result = sim::run_main(orrery_main);
    host::drive_unmount();
    host::console_output_stop();
    host::terminal_restore();
    host::usb_bus_stop();
    host::hid_log_close();
    sim::power_off();
    host::world_close();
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

// What a `run` sets up inside its VM run: the program's folder as the root
// (unless it runs on a flash image) and the USB HID report buffers.
struct run_start_t {
    const std::string *folder;
    bool usb;
};

void start_run(void *arg) {
    const run_start_t *start = static_cast<const run_start_t *>(arg);
    if (start->folder != nullptr) {
        orrery_vfs_host_mount_root(start->folder->c_str());
    }
    if (start->usb) {
        usb_setup_with_vm();
    }
}

void write_to_string(void *ctx, const uint8_t *data, size_t len) {
    static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(data), len);
}

[[noreturn]] void stdout_failed(int err) {
    std::fprintf(stderr, "orrery: writing the program's output failed: %s\n", std::strerror(err));
    std::_Exit(1);
}

// One tool run on the board's main thread; the entry gets what it needs here.
struct tool_job_t {
    host::Options::Command command;
    const std::string *src;
    const char *name;
    orrery_vm_config_t config;
    bool on_flash;
    const char *flash_name;
    std::string *image; // compile: the .kel bytes
    int result;
    bool volume_missing;
    bool usb; // start the board's USB device for the simulated host
};
tool_job_t g_job;

int tool_entry(void) {
    tool_job_t &job = g_job;
    orrery_tool_services_start();
    if (job.usb) {
        usb_init();
    }
    if (job.on_flash) {
        if (!run_files_init(true, false)) {
            job.volume_missing = true;
            return 0;
        }
        run_files_start_workflow();
    }
    const char *src = job.src->data();
    size_t len = job.src->size();
    switch (job.command) {
        case host::Options::Command::Dis:
            orrery_dis_source(&job.config, src, len, job.name, &job.result);
            break;
        case host::Options::Command::Compile:
            orrery_compile_source(&job.config, src, len, job.name, write_to_string, job.image, &job.result);
            break;
        default:
            orrery_run_source(&job.config, src, len, job.name, &job.result);
            break;
    }
    if (job.on_flash) {
        filesystem_flush();
    }
    return 0;
}

// Powers up the board (blank in memory, or with the given flash file) with
// the console on standard input and output and runs the job; false (after a
// message) when the board cannot run it.
bool run_tool(const char *what, const std::string &flash, std::FILE *log,
    const std::string &world = std::string(), const std::string &hid_log = std::string()) {
    sim::BoardOptions board;
    board.flash_path = flash;
    board.log = log;
    std::string error;
    if (sim::power_on(board, &error) != 0) {
        std::fprintf(stderr, "orrery: %s: %s\n", what, error.c_str());
        return false;
    }
    if (!world.empty() && !host::world_load(world, error)) {
        std::fprintf(stderr, "orrery: %s: %s\n", what, error.c_str());
        sim::power_off();
        return false;
    }
    if (!hid_log.empty()) {
        if (!host::hid_log_open(hid_log, error)) {
            std::fprintf(stderr, "orrery: %s: %s\n", what, error.c_str());
            sim::power_off();
            host::world_close();
            return false;
        }
        host::usb_bus_start();
    }
    std::signal(SIGPIPE, SIG_IGN);
    host::console_output_start(STDOUT_FILENO, stdout_failed);
    sim::console_set_sink([](const uint8_t *data, size_t len) {
        host::run_console_output(data, len, host::console_output_put);
    });
    host::run_console_begin();
    host::console_sigint_as_ctrl_c();
    // A reset of the board (sys_reboot) ends the run, as a restart would.
    if (sim::run_main(tool_entry, 1) < 0) {
        g_job.result = RESULT_OK;
    }
    bool written = host::console_output_stop();
    host::usb_bus_stop();
    host::hid_log_close();
    sim::power_off();
    host::world_close();
    if (g_job.volume_missing) {
        std::fprintf(stderr, "orrery: %s: no usable volume in '%s'\n", what, flash.c_str());
        return false;
    }
    if (!written) {
        g_job.result = 1;
    }
    return true;
}

// `compile`: the precompiled module of the source, written to -o or FILE.kel.
int compile_program(const host::Options &options, const std::string &src, std::FILE *log) {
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
    std::string image;
    g_job = {options.command, &src, name.c_str(), {options.heap, options.pystack, nullptr, nullptr}, false,
        nullptr, &image, 0, false, false};
    if (!run_tool("compile", "", log)) return 2;
    if (g_job.result != 0) return 1;
    std::FILE *f = std::fopen(out_path.c_str(), "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() ||
        std::fclose(f) != 0) {
        std::fprintf(
            stderr, "orrery: compile: cannot write '%s': %s\n", out_path.c_str(), std::strerror(errno));
        return 2;
    }
    return 0;
}

// `run` and `dis` (and `compile`): one VM run over the program file.
int run_program(const host::Options &options, std::FILE *log) {
    const bool dis = options.command == host::Options::Command::Dis;
    const char *what = dis ? "dis" : options.command == host::Options::Command::Compile ? "compile" : "run";
    std::string src, error;
    if (!read_file(options.program, src, error)) {
        std::fprintf(
            stderr, "orrery: %s: cannot open '%s': %s\n", what, options.program.c_str(), error.c_str());
        return 2;
    }
    if (options.command == host::Options::Command::Compile) {
        return compile_program(options, src, log);
    }
    std::string folder = folder_of(options.program);
    const bool on_flash = !dis && !options.run_flash.empty();
    const bool usb = !dis && !options.hid_log.empty();
    g_job = {options.command, &src, options.program.c_str(),
        {options.heap, options.pystack, nullptr, nullptr}, on_flash, nullptr, nullptr, 0, false, usb};
    run_start_t start = {!dis && !on_flash ? &folder : nullptr, usb};
    if (start.folder != nullptr || start.usb) {
        g_job.config.on_start = start_run;
        g_job.config.on_start_arg = &start;
    }
    if (!run_tool(what, on_flash ? options.run_flash : std::string(), log, options.world, options.hid_log))
        return 2;
    return dis ? g_job.result : exit_status_of(g_job.result);
}

} // namespace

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
