// Back-end of the simulated Raspberry Pi Pico 2: what tests and the host
// program use to power the board, run the firmware on its main thread and
// drive the world around it (pins, buses, console, flash). Host-only: firmware
// code never includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zephyr/board_rpi_pico2.h>

namespace sim {

// ---- board constants (from the board definition) ----
constexpr uint32_t kRamBytes = ORRERY_BOARD_RAM_BYTES;
// RAM the image's static data takes on the board; the rest is the
// firmware's free region.
constexpr uint32_t kStaticDataBytes = ORRERY_BOARD_STATIC_DATA_BYTES;
constexpr uint32_t kFreeRamBytes = ORRERY_BOARD_FREE_RAM_BYTES;
constexpr uint32_t kFlashBytes = ORRERY_BOARD_FLASH_BYTES;
constexpr uint32_t kFlashPageBytes = ORRERY_BOARD_FLASH_PAGE_BYTES;
constexpr uint8_t kFlashEraseValue = ORRERY_BOARD_FLASH_ERASE_VALUE;
constexpr unsigned kGpioCount = 30;
constexpr unsigned kLedPin = 25;
constexpr uint32_t kBoardMainStackBytes = ORRERY_BOARD_MAIN_STACK_BYTES;
constexpr uint32_t kMainStackScale = ORRERY_BOARD_SANITIZER_STACK_SCALE;

// ---- power ----
struct BoardOptions {
    std::string flash_path; // empty: flash lives in memory only
    std::string device_id_seed; // empty: derived from flash_path
    std::FILE *log = stderr; // RTOS log console (printk, LOG_*)
};

// Powers the board up: loads (or creates, blank) the flash, resets every
// device, clears __noinit memory, starts the interrupt context. Returns 0, or
// a negative errno with a message in `error` (e.g. a flash file of the wrong size).
int power_on(const BoardOptions &options, std::string *error = nullptr);
// Stops the interrupt context and closes the flash file. Call only while no
// firmware thread runs.
void power_off();
bool powered();

// Runs `entry` on the simulated main thread (its stack modelled on the
// board's main stack size) and waits for it. A warm reboot (sys_reboot) resets the
// RTOS and devices, keeps flash and __noinit memory, and calls `entry` again,
// up to `max_boots` starts in all. Returns entry's result, or -ELOOP when the
// boot limit was reached.
int run_main(int (*entry)(void), int max_boots = 1000);
int boot_count(); // starts since power_on
uint32_t next_reset_cause();
void set_next_reset_cause(uint32_t cause); // what hwinfo reports after the next warm reboot
// Presses the reset button: a warm restart with reset cause RESET_PIN (the
// main thread restarts at its next kernel call).
void press_reset();
// Size of the main thread's stack as the RTOS reports it.
uint32_t main_stack_size();

// ---- log console ----
void log_capture(bool on); // keep log text in memory instead of writing it
std::string log_take(); // captured text since the last call

// ---- GPIO ----
// Drives a pin from outside: 0 or 1, or -1 to let it float.
void gpio_drive(unsigned pin, int level);
int gpio_level(unsigned pin); // the pad's level (0/1)
int gpio_board_drive(unsigned pin); // the level the board drives, or -1 when it drives nothing
bool led(); // the status LED (GPIO25) is lit
// Called (with the processor held) whenever what the board drives onto a pin
// changes: 0, 1, or -1 when it stops driving. Cleared at power-up.
void gpio_set_drive_observer(std::function<void(unsigned pin, int level)> observer);
void set_device_ready(const char *name, bool ready);

// ---- I2C (bus 0 = i2c0, 1 = i2c1) ----
// A target on the bus. start() is called for each (re)start with the
// direction; returning false is a NACK of the address. write() returns false
// to NACK a data byte.
struct I2cTarget {
    virtual ~I2cTarget() = default;
    virtual bool start(bool read) = 0;
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    virtual void stop() {}
};
// Registers with auto-increment: the first byte written after a start selects
// the register, further bytes write from there; reads continue from there.
class I2cRegisterFile : public I2cTarget {
  public:
    explicit I2cRegisterFile(size_t size = 256) : regs(size, 0) {}
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    std::vector<uint8_t> regs;
    size_t pointer = 0;

  private:
    bool expect_pointer_ = false;
};
void i2c_attach(unsigned bus, uint16_t address, std::shared_ptr<I2cTarget> target);
void i2c_detach(unsigned bus, uint16_t address);
uint32_t i2c_config(unsigned bus); // last value given to i2c_configure

// ---- SPI (bus 0 = spi0, 1 = spi1) ----
struct SpiTarget {
    virtual ~SpiTarget() = default;
    // One frame in each direction (word size in bits); the result goes to MISO.
    virtual uint16_t exchange(uint16_t mosi, unsigned bits) = 0;
};
// Records every frame it receives and answers from a script, then with `fill`.
class SpiScripted : public SpiTarget {
  public:
    uint16_t exchange(uint16_t mosi, unsigned bits) override;
    void answer(const std::vector<uint16_t> &frames) {
        script_.insert(script_.end(), frames.begin(), frames.end());
    }
    std::vector<uint16_t> received;
    uint16_t fill = 0xFF;

  private:
    std::vector<uint16_t> script_;
    size_t next_ = 0;
};
// cs_pin < 0: always selected; otherwise selected while that GPIO is low.
void spi_attach(unsigned bus, std::shared_ptr<SpiTarget> target, int cs_pin = -1);
void spi_detach_all(unsigned bus);
struct SpiSettings {
    uint32_t frequency = 0;
    uint16_t operation = 0;
};
SpiSettings spi_last_settings(unsigned bus);

// ---- UART (0 = uart0, 1 = uart1) and the console ----
void uart_set_loopback(unsigned uart, bool on); // TX goes straight back to RX
void uart_feed(unsigned uart, const void *data, size_t len);
std::string uart_take_output(unsigned uart);
// The console (cdc_acm_uart0): bytes typed by the user, and what the firmware
// printed. With a sink set, output goes to it instead of being kept.
void console_feed(const void *data, size_t len);
std::string console_take_output();
void console_set_sink(std::function<void(const uint8_t *, size_t)> sink);
void console_set_dtr(bool on);

// ---- flash ----
struct FlashCounters {
    uint64_t reads = 0, writes = 0, erases = 0, bytes_written = 0;
};
FlashCounters flash_counters();
void flash_reset_counters();
uint32_t flash_page_erases(uint32_t page); // wear of one 4096-byte page
// After `operations` more program/erase operations the power fails: every
// later flash operation returns -EIO and stores nothing. -1 disarms.
void flash_cut_power_after(int64_t operations);
bool flash_power_cut();
// Direct view of the flash contents (for inspection by tests).
std::vector<uint8_t> flash_snapshot(uint32_t offset, uint32_t length);

} // namespace sim
