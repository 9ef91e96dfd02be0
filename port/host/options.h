// Command line of the host program: subcommands and options.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct Options {
    enum class Command { Boot, Run, Dis, Compile, Help } command = Command::Boot;
    std::string flash = "orrery-flash.img";
    std::string log; // empty: stderr
    bool pty = false; // boot: console on a new pseudo-terminal
    std::string program; // run, dis, compile: the source file
    std::string run_flash; // run: the board's flash file to run against (empty: FILE's folder)
    std::string world; // boot, run: the world description file (empty: none)
    std::string drive; // boot: the file that shows the board's USB drive (empty: none)
    std::string hid_log; // boot, run: where the HID reports go (empty: nowhere)
    std::string output; // compile: the .kel file (empty: FILE with .kel)
    uint32_t heap = 0; // run: 0 means the default
    uint32_t pystack = 0;
};

// Parses argv. Returns true with `out` filled, or false with a message in `error`.
bool parse_options(int argc, char **argv, Options &out, std::string &error);
const char *usage();

} // namespace host
