// The simulated board as a whole: power-up and power-down, the board's RAM
// region, __noinit memory, device lookup, hardware information, random
// numbers and the RTOS log console.
#include <sys/random.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <zephyr/device.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/logging/log.h>
#include <zephyr/random/random.h>
#include <zephyr/sys/printk.h>

#include "lib/zephyr/sim/board_sim.h"
#include "sim_internal.h"

using namespace sim::detail;

/* ---- RAM ---- */

// The board's RAM. The first kStaticDataBytes stand for the
// image's static data; the firmware's allocator owns the rest.
extern "C" {
// The name needs C linkage because the assembler block below refers to it unmangled.
alignas(16) char orrery_board_ram[sim::kRamBytes];
}
// Two steps are needed because # quotes its argument unexpanded. ORRERY_STR expands the board
// macro first, and ORRERY_STR2 then quotes the resulting value.
#define ORRERY_STR2(x) #x
#define ORRERY_STR(x) ORRERY_STR2(x)
// These symbols take no storage: they are addresses inside the array. The span from _image_ram_end
// to __kernel_ram_end is the free region, so both offsets must stay in step with the constants in
// board_sim.h.
asm(".globl __kernel_ram_start\n"
    ".set __kernel_ram_start, orrery_board_ram\n"
    ".globl _image_ram_end\n"
    ".set _image_ram_end, orrery_board_ram + " ORRERY_STR(ORRERY_BOARD_STATIC_DATA_BYTES) "\n"
    ".globl __kernel_ram_end\n"
    ".set __kernel_ram_end, orrery_board_ram + " ORRERY_STR(ORRERY_BOARD_RAM_BYTES) "\n");

// Bounds of the __noinit section (absent when no firmware object uses it).
extern "C" {
// Weak, so the image still links when nothing is placed in the section. Both addresses are then
// null, which power_on tests before clearing.
extern char __start_orrery_noinit[] __attribute__((weak));
extern char __stop_orrery_noinit[] __attribute__((weak));
}

namespace {

// Guards log_file, log_capturing and log_captured, since firmware threads and the host side may
// log at the same time.
std::mutex log_mutex;
std::FILE *log_file = stderr;
bool log_capturing = false;
std::string log_captured;
bool is_powered = false;
// Filled by power_on and unchanged until the next power-up.
uint8_t device_id[32];

// Name lookup and the ready marking at power-up both walk this table, so a device left out of it
// can be neither found by name nor made ready again.
const struct device *const all_devices[] = {
    &__device_dts_DT_N_gpio0,
    &__device_dts_DT_N_i2c0,
    &__device_dts_DT_N_i2c1,
    &__device_dts_DT_N_spi0,
    &__device_dts_DT_N_spi1,
    &__device_dts_DT_N_uart0,
    &__device_dts_DT_N_uart1,
    &__device_dts_DT_N_cdc_acm_uart0,
    &__device_dts_DT_N_cdc_acm_uart1,
    &__device_dts_DT_N_qmi,
};

// A 32-byte ID that depends only on `seed`.
void derive_device_id(const std::string &seed) {
    // FNV-1a folds the seed into 64 bits. The loop below then stretches that to four 8-byte words,
    // advancing h before each one so that the words differ.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : seed) h = (h ^ c) * 0x100000001b3ull;
    for (size_t i = 0; i < sizeof device_id; i += 8) {
        h += 0x9e3779b97f4a7c15ull; // splitmix64
        uint64_t z = h;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        std::memcpy(device_id + i, &z, 8);
    }
}

// An explicit seed wins. Boards with flash in memory only share one fixed seed, and so one ID.
// Otherwise the resolved path is used, so that different spellings of the same file give the same
// ID; if it can't be resolved, the path is taken as given.
std::string id_seed(const sim::BoardOptions &options) {
    if (!options.device_id_seed.empty()) return options.device_id_seed;
    if (options.flash_path.empty()) return "orrery:memory";
    char *real = realpath(options.flash_path.c_str(), nullptr);
    std::string seed = std::string("orrery:") + (real ? real : options.flash_path.c_str());
    std::free(real);
    return seed;
}

// Formats in two passes, first to measure and then to write. The measuring pass uses up its
// argument list, hence the copy. For "id 7" it measures 4, allocates 5 for the terminator and
// trims back to 4. An empty result or a format error gives an empty string.
std::string vformat(const char *fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

} // namespace

// Capturing takes precedence over the log file, and with neither the text is dropped. The flush
// makes each write visible at once.
void sim::detail::log_write(const char *text, size_t len) {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (log_capturing) {
        log_captured.append(text, len);
    } else if (log_file) {
        std::fwrite(text, 1, len, log_file);
        std::fflush(log_file);
    }
}

void sim::detail::log_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    log_write(s.data(), s.size());
}

namespace sim {

// A board that is already on is powered off first. If the flash can't be opened, the call returns
// with the board off, though the log file has already been switched.
int power_on(const BoardOptions &options, std::string *error) {
    if (is_powered) power_off();
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_file = options.log;
    }
    int err = flash_open(options.flash_path, error);
    if (err != 0) return err;
    // Comes after flash_open so that a newly created flash file already exists when its path is
    // resolved.
    derive_device_id(id_seed(options));
    // Only power-up clears this memory; a warm reboot has to keep it.
    if (__start_orrery_noinit && __stop_orrery_noinit)
        std::memset(
            __start_orrery_noinit, 0, static_cast<size_t>(__stop_orrery_noinit - __start_orrery_noinit));
    gpio_world_reset();
    uart_world_reset();
    bus_world_reset();
    // Also undoes any set_device_ready(name, false) made by an earlier test.
    for (const struct device *dev : all_devices) dev->state->initialized = true;
    kernel_power_on();
    is_powered = true;
    return 0;
}

void power_off() {
    if (!is_powered) return;
    kernel_power_off();
    flash_close();
    is_powered = false;
}

bool powered() {
    return is_powered;
}

// Switching capture off keeps the text gathered so far until log_take fetches it.
void log_capture(bool on) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_capturing = on;
}

std::string log_take() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return std::exchange(log_captured, std::string());
}

// Unknown names are ignored.
void set_device_ready(const char *name, bool ready) {
    const struct device *dev = device_get_binding(name);
    if (dev) dev->state->initialized = ready;
}

} // namespace sim

extern "C" {

bool device_is_ready(const struct device *dev) {
    return dev && dev->state && dev->state->initialized && dev->state->init_res == 0;
}

const struct device *device_get_binding(const char *name) {
    if (!name) return nullptr;
    for (const struct device *dev : all_devices)
        if (std::strcmp(dev->name, name) == 0) return dev;
    return nullptr;
}

// Copies at most 32 bytes and returns the number copied, so a shorter buffer gets the leading part
// of the ID.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    size_t n = length < sizeof device_id ? length : sizeof device_id;
    std::memcpy(buffer, device_id, n);
    return static_cast<ssize_t>(n);
}

int hwinfo_get_reset_cause(uint32_t *cause) {
    CpuHold hold;
    *cause = current_reset_cause();
    return 0;
}

int hwinfo_clear_reset_cause(void) {
    CpuHold hold;
    // current_reset_cause() yields a reference, so this assignment changes the stored cause
    // itself.
    current_reset_cause() = 0;
    return 0;
}

int hwinfo_get_supported_reset_cause(uint32_t *supported) {
    *supported = RESET_PIN | RESET_SOFTWARE | RESET_BROWNOUT | RESET_POR | RESET_WATCHDOG | RESET_DEBUG;
    return 0;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from where it stopped. Any other error ends it with -EIO.
int sys_csrand_get(void *dst, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -EIO;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

void sys_rand_get(void *dst, size_t len) {
    if (sys_csrand_get(dst, len) != 0) std::memset(dst, 0, len);
}

uint32_t sys_rand32_get(void) {
    uint32_t v = 0;
    sys_rand_get(&v, sizeof v);
    return v;
}

void vprintk(const char *fmt, va_list ap) {
    std::string s = vformat(fmt, ap);
    log_write(s.data(), s.size());
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

// The whole line is built first and written in one call, so lines from different threads don't
// mix. Level 2, module "usb" and text "low" give "<wrn> usb: low". A level outside 0 to 4 gets an
// empty tag.
void z_log_msg(int level, const char *module, const char *fmt, ...) {
    static const char *const names[] = {"", "err", "wrn", "inf", "dbg"};
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    std::string line =
        std::string("<") + names[level < 0 || level > 4 ? 0 : level] + "> " + module + ": " + text + "\n";
    log_write(line.data(), line.size());
}

// Passing the title through "%s" keeps percent signs in it from being read as a format. Rows hold
// 16 bytes, so 20 bytes give a row of 16 and a row of 4. Each row is a separate write, and other
// log lines may fall between them.
void z_log_hexdump(int level, const char *module, const void *data, unsigned length, const char *title) {
    z_log_msg(level, module, "%s", title ? title : "");
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (unsigned i = 0; i < length; i += 16) {
        std::string line;
        char hex[4];
        for (unsigned k = i; k < i + 16 && k < length; k++) {
            std::snprintf(hex, sizeof hex, "%02x ", p[k]);
            line += hex;
        }
        line += "\n";
        log_write(line.data(), line.size());
    }
}

} // extern "C"
