// The world description file: one statement per line, `#` starts a comment.
//
//   i2c BUS ADDRESS [SIZE] [REG=VALUE ...]   register-file device (auto-increment)
//   spi BUS [CS=GPIO] [FILL=BYTE] BYTE ...    device answering BYTE ... then FILL
//   uart BUS loopback                         what the board sends comes back
//   button GPIO pressed|released [high]       a button to ground (or to 3V3 with
//                                             `high`): pressed drives the pin
//   pinlog FILE                               every change of what the board
//                                             drives: "MS GPIO LEVEL" (LEVEL 0, 1
//                                             or z), MS since the world loaded
//
// Numbers are decimal or 0x hexadecimal.
#include "port/host/world.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "lib/zephyr/sim/board_sim.h"

namespace host {
namespace {

// Builds the simulated surroundings by carrying out a text description line by line. world_load
// strips comments, picks a parser by the first word and adds the file name and line number to a
// parser's message. A parser checks its whole statement before it attaches anything to the
// simulator, but statements take effect one by one, so those before a faulty line stay in force.
// pin_log and loaded_at are shared between loading, the pin observer and world_close, which ends
// the logging.
std::FILE *pin_log = nullptr;
// Set once at the start of world_load, before any statement is carried out; log times count from
// here, not from the pinlog line.
std::chrono::steady_clock::time_point loaded_at;

// Decimal, or hexadecimal after 0x: a leading zero does not make it octal.
bool number(const std::string &text, long max, long &out) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // strtol would skip blanks and accept a sign; requiring a digit first rules out "-1" and "+3".
    // A decimal text such as "a5" passes here but fails below, where strtol stops at the "a".
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(digits.c_str(), &end, hex ? 16 : 10);
    // errno catches values too large for a long, and *end catches trailing characters such as the
    // "k" in "4k". out is written only on success, so callers can preset a default and keep it.
    if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
    out = v;
    return true;
}

// Nothing but blanks is left of the statement.
bool at_end(std::istringstream &in) {
    std::string extra;
    return !(in >> extra);
}

bool parse_i2c(std::istringstream &in, std::string &error) {
    std::string bus_text, addr_text, word;
    long bus, address, size = 256;
    if (!(in >> bus_text >> addr_text) || !number(bus_text, 1, bus) || !number(addr_text, 127, address)) {
        error = "expected: i2c BUS(0-1) ADDRESS(0-127) [SIZE] [REG=VALUE ...]";
        return false;
    }
    std::vector<std::pair<long, long>> values;
    bool first = true;
    while (in >> word) {
        size_t eq = word.find('=');
        long reg, value;
        // A size is recognised only as the first word after the address; later on, a bare number
        // is an error. Without one the device has 256 registers.
        if (eq == std::string::npos && first && number(word, 65536, size) && size > 0) {
            first = false;
            continue;
        }
        first = false;
        if (eq == std::string::npos || !number(word.substr(0, eq), 65535, reg) ||
            !number(word.substr(eq + 1), 255, value)) {
            error = "bad register value '" + word + "' (REG=VALUE)";
            return false;
        }
        values.emplace_back(reg, value);
    }
    auto device = std::make_shared<sim::I2cRegisterFile>(static_cast<size_t>(size));
    // Registers are held against the size only once the line is read. With "i2c 0 0x48 16
    // 0x0F=0x33" register 15 fits in 16, while 16=1 would be refused. If a register is named
    // twice, the later value wins.
    for (auto [reg, value] : values) {
        if (reg >= size) {
            error = "register " + std::to_string(reg) + " beyond the device's " + std::to_string(size);
            return false;
        }
        device->regs[static_cast<size_t>(reg)] = static_cast<uint8_t>(value);
    }
    sim::i2c_attach(static_cast<unsigned>(bus), static_cast<uint16_t>(address), device);
    return true;
}

bool parse_spi(std::istringstream &in, std::string &error) {
    std::string bus_text, word;
    // cs stays -1 when no CS= is given and is passed on like that.
    long bus, cs = -1, fill = 0xFF;
    if (!(in >> bus_text) || !number(bus_text, 1, bus)) {
        error = "expected: spi BUS(0-1) [CS=GPIO] [FILL=BYTE] BYTE ...";
        return false;
    }
    std::vector<uint16_t> script;
    while (in >> word) {
        long v;
        // rfind with position 0 is a prefix test. A CS= or FILL= whose number is out of range
        // falls through to the last branch and is reported as a bad answer.
        if (word.rfind("CS=", 0) == 0 && number(word.substr(3), sim::kGpioCount - 1, v)) {
            cs = v;
        } else if (word.rfind("FILL=", 0) == 0 && number(word.substr(5), 0xFFFF, v)) {
            fill = v;
        } else if (number(word, 0xFFFF, v)) {
            // Plain numbers form the answer in the order written; CS= and FILL= may stand anywhere
            // among them. Values up to 0xFFFF are taken, not only bytes.
            script.push_back(static_cast<uint16_t>(v));
        } else {
            error = "bad SPI answer '" + word + "'";
            return false;
        }
    }
    auto device = std::make_shared<sim::SpiScripted>();
    device->answer(script);
    device->fill = static_cast<uint16_t>(fill);
    sim::spi_attach(static_cast<unsigned>(bus), device, static_cast<int>(cs));
    return true;
}

bool parse_uart(std::istringstream &in, std::string &error) {
    std::string bus_text, mode;
    long bus;
    if (!(in >> bus_text >> mode) || !number(bus_text, 1, bus) || mode != "loopback" || !at_end(in)) {
        error = "expected: uart BUS(0-1) loopback";
        return false;
    }
    sim::uart_set_loopback(static_cast<unsigned>(bus), true);
    return true;
}

bool parse_button(std::istringstream &in, std::string &error) {
    std::string pin_text, state, wiring;
    long pin;
    if (!(in >> pin_text >> state) || !number(pin_text, sim::kGpioCount - 1, pin) ||
        (state != "pressed" && state != "released")) {
        error = "expected: button GPIO pressed|released [high]";
        return false;
    }
    in >> wiring;
    // wiring stays empty when the line ends after the state, which selects the button to ground.
    if (!wiring.empty() && wiring != "high") {
        error = "a button is wired to ground (default) or `high`";
        return false;
    }
    if (!at_end(in)) {
        error = "expected: button GPIO pressed|released [high]";
        return false;
    }
    int active = wiring == "high" ? 1 : 0;
    // "pressed" drives 0, or 1 with `high`. "released" passes -1 for either wiring, not the
    // opposite level, because an open button does not hold the pin.
    sim::gpio_drive(static_cast<unsigned>(pin), state == "pressed" ? active : -1);
    return true;
}

// Called by the simulator with the pin and its new level; a negative level means the board no
// longer drives it. Pin 25 going high after 120 ms is logged as "120 GP25 1".
void log_drive(unsigned pin, int level) {
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loaded_at)
            .count());
    if (level < 0) {
        std::fprintf(pin_log, "%ld GP%u z\n", ms, pin);
    } else {
        std::fprintf(pin_log, "%ld GP%u %d\n", ms, pin, level);
    }
    // Written out line by line, so the log is complete up to the last change even if the process
    // is killed.
    std::fflush(pin_log);
}

bool parse_pinlog(std::istringstream &in, std::string &error) {
    std::string path;
    if (!(in >> path) || !at_end(in)) {
        error = "expected: pinlog FILE";
        return false;
    }
    // A second pinlog statement ends the first log and carries on in the new file. An existing
    // file of that name is emptied.
    if (pin_log) std::fclose(pin_log);
    pin_log = std::fopen(path.c_str(), "w");
    if (!pin_log) {
        error = "cannot write '" + path + "'";
        return false;
    }
    sim::gpio_set_drive_observer(log_drive);
    return true;
}

} // namespace

bool world_load(const std::string &path, std::string &error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot open world file '" + path + "'";
        return false;
    }
    loaded_at = std::chrono::steady_clock::now();
    std::string line;
    for (int number_of_line = 1; std::getline(file, line); number_of_line++) {
        // Cut before the words are split, so "#" cannot be part of a file name either.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string kind;
        // Blank and comment-only lines are skipped, but the loop still counts them, so reported
        // line numbers match the file.
        if (!(in >> kind)) continue;
        bool ok;
        if (kind == "i2c") {
            ok = parse_i2c(in, error);
        } else if (kind == "spi") {
            ok = parse_spi(in, error);
        } else if (kind == "uart") {
            ok = parse_uart(in, error);
        } else if (kind == "button") {
            ok = parse_button(in, error);
        } else if (kind == "pinlog") {
            ok = parse_pinlog(in, error);
        } else {
            error = "unknown statement '" + kind + "'";
            ok = false;
        }
        if (!ok) {
            error = path + ":" + std::to_string(number_of_line) + ": " + error;
            return false;
        }
    }
    return true;
}

void world_close() {
    // The observer goes first: log_drive writes to pin_log without checking it, so it must not be
    // called once the file is closed. Clearing pin_log makes a second call harmless, and without a
    // pinlog statement there is nothing to close.
    sim::gpio_set_drive_observer(nullptr);
    if (pin_log) {
        std::fclose(pin_log);
        pin_log = nullptr;
    }
}

} // namespace host
