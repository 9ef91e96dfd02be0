// Parsing of the host program's command line.
#include "port/host/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// `--name VALUE` or `--name=VALUE`; advances i past what it used.
bool take_value(int argc, char **argv, int &i, const char *name, std::string &value, std::string &error) {
    // Callers test the argument against name first, so arg begins with name and arg[n] is either
    // the terminating zero or '='. Calling this with an argument that did not match could read
    // past its end.
    const char *arg = argv[i];
    size_t n = std::strlen(name);
    if (arg[n] == '=') {
        value = arg + n + 1;
    } else if (i + 1 < argc) {
        // Leaves i on the value, and the caller's loop then steps past it. The next argument is
        // taken whatever it looks like: `--log --pty` logs to a file called --pty and does not
        // switch the pseudo-terminal on.
        value = argv[++i];
    } else {
        error = std::string("option ") + name + " needs a value";
        return false;
    }
    // Catches both `--log=` and `--log ""`. An empty string in Options means that the option was
    // not given, so letting one through would silently drop what the user asked for.
    if (value.empty()) {
        error = std::string("option ") + name + " needs a value";
        return false;
    }
    return true;
}

// True for the bare name or the name followed by '=', so `--log` and `--log=x` match but `--logs`
// does not. The && matters: arg[n] is read only once the first n characters are known to be equal,
// which keeps the read inside a shorter arg.
bool matches(const char *arg, const char *name) {
    size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

bool parse_bytes(const std::string &text, const char *name, uint32_t &out, std::string &error) {
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure here.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the radix from the prefix: 65536 and 0x10000 give the same size, while a
    // leading zero means octal, so 010 is 8.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // *end is not zero when text follows the number, as in `64k`. The minus sign needs its own
    // test because strtoull accepts it and wraps the result: -18446744073709551615 would come back
    // as 1. Zero is refused because a heap of 0 in Options stands for the default.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v == 0 || v > 0xFFFFFFFFull) {
        error = std::string("option ") + name + " needs a positive number of bytes, not '" + text + "'";
        return false;
    }
    // The range test above makes this cast lossless; 4294967295 is the largest value that gets
    // here. On failure out keeps what it held.
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// Printed on standard output for --help, and on stderr after the message when parsing fails. The
// text is kept by hand, so a change to an option in parse_options or to the default flash name in
// Options has to be repeated here.
const char *usage() {
    return "usage: orrery [--flash FILE] [--pty] [--log FILE] [--world FILE] [--drive PATH]\n"
           "              [--hid-log FILE]\n"
           "       orrery run FILE.py [--heap BYTES] [--pystack BYTES] [--log FILE] [--world FILE]\n"
           "                  [--hid-log FILE]\n"
           "       orrery run FILE.py --flash IMG [--heap BYTES] [--pystack BYTES]\n"
           "       orrery dis FILE.py [--heap BYTES]\n"
           "       orrery compile FILE.py [-o FILE.kel] [--heap BYTES]\n"
           "       orrery --help\n"
           "\n"
           "Boots the simulated Raspberry Pi Pico 2 board with the console on this\n"
           "terminal (raw mode when it is a terminal; Ctrl-] quits the simulator;\n"
           "Ctrl-C and Ctrl-D go to the board). When standard input is not a\n"
           "terminal, the simulator quits once it has ended and the board is idle.\n"
           "SIGUSR1 presses the board's reset button (a warm restart; pressed during\n"
           "the safe-mode window after start-up, it makes the board start in safe mode).\n"
           "The tools below give the program's console on standard input and output;\n"
           "Ctrl-C (SIGINT) is the console's Ctrl-C.\n"
           "\n"
           "subcommands:\n"
           "  (none)           boot the board; exits when the firmware stops\n"
           "  run FILE.py      run one program on a fresh board in memory, with FILE's\n"
           "                   folder mounted at / (imports and relative file names\n"
           "                   work from there); with --flash IMG against the board's\n"
           "                   own volume in IMG instead (FILE is still the program)\n"
           "  dis FILE.py      compile FILE and print each function's prelude,\n"
           "                   constants and instructions with their source lines\n"
           "  compile FILE.py  write the precompiled module FILE.kel (or -o FILE.kel),\n"
           "                   which import loads in place of the source\n"
           "\n"
           "options:\n"
           "  --flash FILE     the board's flash (default orrery-flash.img; a missing\n"
           "                   file becomes a blank, erased 4 MiB flash)\n"
           "  --pty            put the console on a new pseudo-terminal instead: its\n"
           "                   path is printed on the first line of standard output,\n"
           "                   for serial terminals (picocom, tio) and host tools;\n"
           "                   the simulator runs until it is interrupted or killed.\n"
           "                   When the boot script enables the USB data channel\n"
           "                   (usb_cdc.enable(data=True)), it gets a pseudo-terminal\n"
           "                   of its own: with --pty its path is the next line of\n"
           "                   standard output, otherwise a notice on stderr names it\n"
           "  --log FILE       board diagnostics to FILE instead of stderr\n"
           "  --world FILE     boot, run: attach the devices, buttons and pin log that\n"
           "                   FILE describes (see the README)\n"
           "  --drive PATH     boot: show the board's USB drive as the file PATH (made\n"
           "                   when missing, removed again at exit) for this machine's\n"
           "                   tools: mdir -i PATH ::, mcopy -i PATH code.py ::,\n"
           "                   fsck.fat -n PATH; its reads and writes go to the board\n"
           "                   as the USB host's commands (needs FUSE)\n"
           "  --hid-log FILE   boot, run: a simulated computer takes the board's USB HID\n"
           "                   reports and writes each to FILE as it arrives, one line:\n"
           "                   \"id N: BYTES\" (report ID, 0 without IDs, and the report's\n"
           "                   bytes in hex) and a decoded form for the keyboard\n"
           "                   (\" keyboard LeftShift+a\", \" keyboard (none)\"), the mouse\n"
           "                   (\" mouse buttons=1+2 x=5 y=-5 wheel=0\") and consumer\n"
           "                   control (\" consumer 0x00e9 VolumeUp\"); in `run` the board\n"
           "                   then starts its USB device too\n"
           "  --heap BYTES     run, dis: initial heap size of the program\n"
           "  --pystack BYTES  run: frame-stack size of the program\n"
           "  -h, --help       this text\n";
}

// Works in two steps: the first argument may choose a subcommand, then one loop sorts the rest by
// that choice. Only the command line is checked; the files it names are opened later by the
// callers. On false, out may be partly filled.
bool parse_options(int argc, char **argv, Options &out, std::string &error) {
    // Starts from the defaults, so Command::Boot stands when no subcommand follows.
    out = Options{};
    int i = 1;
    // A subcommand counts only as the first argument. In `orrery --log f run a.py` the command
    // stays Boot, and `run` is then reported as an unexpected argument.
    if (i < argc && std::strcmp(argv[i], "run") == 0) {
        out.command = Options::Command::Run;
        i++;
    } else if (i < argc && std::strcmp(argv[i], "dis") == 0) {
        out.command = Options::Command::Dis;
        i++;
    } else if (i < argc && std::strcmp(argv[i], "compile") == 0) {
        out.command = Options::Command::Compile;
        i++;
    }
    // Can be worked out once, because the loop changes the command only for help, which returns at
    // once.
    const bool takes_program = out.command == Options::Command::Run || out.command == Options::Command::Dis ||
        out.command == Options::Command::Compile;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        std::string value;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            // Returns before the check for a program, so `orrery run --help` succeeds. Arguments
            // are read left to right, so an error ahead of --help is still reported instead.
            out.command = Options::Command::Help;
            return true;
        } else if (matches(arg, "--log")) {
            if (!take_value(argc, argv, i, "--log", out.log, error)) return false;
        } else if (matches(arg, "--world") &&
            (out.command == Options::Command::Boot || out.command == Options::Command::Run)) {
            // An option that the chosen command does not take fails its branch's command test and
            // falls through to the unknown option error, as --world does after dis.
            if (!take_value(argc, argv, i, "--world", out.world, error)) return false;
        } else if (matches(arg, "--hid-log") &&
            (out.command == Options::Command::Boot || out.command == Options::Command::Run)) {
            if (!take_value(argc, argv, i, "--hid-log", out.hid_log, error)) return false;
        } else if (matches(arg, "--flash") && out.command == Options::Command::Boot) {
            if (!take_value(argc, argv, i, "--flash", out.flash, error)) return false;
        } else if (matches(arg, "--flash") && out.command == Options::Command::Run) {
            // Kept apart from flash, which has a default file name: run_program tells from an
            // empty run_flash that the program's own folder is to be mounted.
            if (!take_value(argc, argv, i, "--flash", out.run_flash, error)) return false;
        } else if ((std::strcmp(arg, "-o") == 0 || matches(arg, "--output")) &&
            out.command == Options::Command::Compile) {
            // The second character tells `-o` from `--output`, and take_value needs the exact name
            // to find where it ends. `-o` is compared whole, so `-oFILE` and `-o=FILE` end up as
            // unknown options.
            if (!take_value(argc, argv, i, arg[1] == 'o' ? "-o" : "--output", out.output, error))
                return false;
        } else if (matches(arg, "--drive") && out.command == Options::Command::Boot) {
            if (!take_value(argc, argv, i, "--drive", out.drive, error)) return false;
        } else if (std::strcmp(arg, "--pty") == 0 && out.command == Options::Command::Boot) {
            out.pty = true;
        } else if (matches(arg, "--heap") && takes_program) {
            // The || runs parse_bytes only after take_value has succeeded, so its text[0] test
            // sees a non-empty string.
            if (!take_value(argc, argv, i, "--heap", value, error) ||
                !parse_bytes(value, "--heap", out.heap, error))
                return false;
        } else if (matches(arg, "--pystack") && out.command == Options::Command::Run) {
            if (!take_value(argc, argv, i, "--pystack", value, error) ||
                !parse_bytes(value, "--pystack", out.pystack, error))
                return false;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A lone `-` does not come here; it is handled as a plain argument, so `run -` takes
            // it as the program's file name.
            error = std::string("unknown option '") + arg + "'";
            return false;
        } else if (takes_program && out.program.empty()) {
            // The program may stand before, between or after the options. A second plain argument
            // is an error and is not passed on to the program.
            out.program = arg;
        } else {
            error = std::string("unexpected argument '") + arg + "'";
            return false;
        }
    }
    // Tested only after the loop, since the program may be the last argument.
    if (takes_program && out.program.empty()) {
        error = out.command == Options::Command::Run ? "run: no program file given"
            : out.command == Options::Command::Dis   ? "dis: no source file given"
                                                     : "compile: no source file given";
        return false;
    }
    return true;
}

} // namespace host
