// Simulated I2C controllers (i2c0, i2c1) and SPI controllers (spi0, spi1),
// each carrying targets attached through the back-end API.
#include <map>
#include <mutex>
#include <vector>

#include <zephyr/drivers/i2c.h>
#include <zephyr/drivers/spi.h>

#include "lib/zephyr/sim/board_sim.h"
#include "sim_internal.h"

using namespace sim::detail;

namespace {

// Targets are keyed by address, one per address, and the bus shares ownership of them. The
// configuration is only stored and reported back; transfers don't depend on it.
struct I2cBus {
    std::map<uint16_t, std::shared_ptr<sim::I2cTarget>> targets;
    uint32_t config = I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_STANDARD);
};
struct SpiAttachment {
    std::shared_ptr<sim::SpiTarget> target;
    int cs_pin;
};
struct SpiBus {
    std::vector<SpiAttachment> targets;
    sim::SpiSettings last;
};

// Bus state and target calls are serialised by the processor lock (a
// synchronous transfer holds interrupts off for its, instantaneous, duration).
I2cBus i2c_buses[2];
SpiBus spi_buses[2];

const DeviceConfig i2c0_config{Kind::I2c, 0}, i2c1_config{Kind::I2c, 1};
const DeviceConfig spi0_config{Kind::Spi, 0}, spi1_config{Kind::Spi, 1};
struct device_state i2c0_state {
    0, true
}, i2c1_state{0, true}, spi0_state{0, true}, spi1_state{0, true};

/* ---- SPI transfer ---- */

// Walks a buffer set byte by byte.
struct BufCursor {
    // Points into the vector it is built from, so that vector must outlive the cursor and stay
    // unchanged.
    const struct spi_buf *bufs = nullptr;
    size_t count = 0, index = 0, offset = 0;
    explicit BufCursor(const std::vector<struct spi_buf> &v) : bufs(v.data()), count(v.size()) {}
    bool next(uint8_t **where) { // *where is null for a buffer without memory
        // A loop rather than a single test, so that empty buffers are skipped. With lengths 2, 0
        // and 1, three calls succeed and the fourth returns false.
        while (index < count && offset >= bufs[index].len) {
            index++;
            offset = 0;
        }
        if (index >= count) return false;
        *where = bufs[index].buf ? static_cast<uint8_t *>(bufs[index].buf) + offset : nullptr;
        offset++;
        return true;
    }
};

// Counts bytes, including those of buffers without memory, which still take up time on the bus.
size_t total(const std::vector<struct spi_buf> &v) {
    size_t n = 0;
    for (const auto &b : v) n += b.len;
    return n;
}

// Copies the buffer descriptions, not the data they point to. A missing set becomes an empty
// vector.
std::vector<struct spi_buf> copy_set(const struct spi_buf_set *set) {
    std::vector<struct spi_buf> v;
    if (set && set->buffers) v.assign(set->buffers, set->buffers + set->count);
    return v;
}

// Frames travel as uint16_t in SpiTarget::exchange, hence the limit of 16 bits.
int check_config(const struct device *dev, const struct spi_config *config) {
    if (!is_kind(dev, Kind::Spi)) return -EINVAL;
    if (!config || config->frequency == 0) return -EINVAL;
    if (config->operation & SPI_OP_MODE_SLAVE) return -ENOTSUP;
    unsigned bits = SPI_WORD_SIZE_GET(config->operation);
    if (bits < 4 || bits > 16) return -EINVAL;
    return 0;
}

// Runs one full-duplex transfer with the processor held. The settings are recorded even when no
// target is selected.
int spi_run(unsigned bus_index, struct spi_config config, const std::vector<struct spi_buf> &tx,
    const std::vector<struct spi_buf> &rx) {
    CpuHold hold;
    SpiBus &bus = spi_buses[bus_index];
    bus.last = {config.frequency, config.operation};
    unsigned bits = SPI_WORD_SIZE_GET(config.operation);
    size_t width = bits <= 8 ? 1 : 2;
    // Keeps only the bits of one word: 12 bits give 0x0FFF.
    uint16_t mask = static_cast<uint16_t>((1u << bits) - 1);
    // The longer direction sets the length, rounded up to whole words. With 3 bytes out, 5 bytes
    // in and 2-byte words, that is (5 + 1) / 2 = 3 frames.
    size_t frames = (std::max(total(tx), total(rx)) + width - 1) / width;
    std::vector<sim::SpiTarget *> selected;
    // Chip selects are sampled once, before the first frame; a pin that changes during the
    // transfer has no effect on it.
    for (auto &a : bus.targets)
        if (a.cs_pin < 0 || sim::gpio_level(static_cast<unsigned>(a.cs_pin)) == 0)
            selected.push_back(a.target.get());
    BufCursor out(tx), in(rx);
    for (size_t f = 0; f < frames; f++) {
        uint16_t mosi = 0;
        for (size_t b = 0; b < width; b++) {
            uint8_t *p;
            // Words are stored low byte first: 0x34, 0x12 goes out as 0x1234. Once the transmit
            // data has run out, or where a buffer has no memory, zeros are sent.
            if (out.next(&p) && p) mosi |= static_cast<uint16_t>(*p << (8 * b));
        }
        mosi &= mask;
        uint16_t miso = mask; // nothing selected: the line idles high
        // Answers are ANDed, so a 0 from any selected target wins: 0xF0 and 0x3C read as 0x30.
        for (sim::SpiTarget *t : selected) miso &= t->exchange(mosi, bits);
        miso &= mask;
        for (size_t b = 0; b < width; b++) {
            uint8_t *p;
            // Received bytes without a place to go are dropped, but the frame is still exchanged.
            if (in.next(&p) && p) *p = static_cast<uint8_t>(miso >> (8 * b));
        }
    }
    return 0;
}

/* ---- I2C transfer ---- */

int i2c_run(unsigned bus_index, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    CpuHold hold;
    auto it = i2c_buses[bus_index].targets.find(addr);
    sim::I2cTarget *target = it == i2c_buses[bus_index].targets.end() ? nullptr : it->second.get();
    bool started = false, reading = false;
    for (uint8_t i = 0; i < num_msgs; i++) {
        struct i2c_msg &m = msgs[i];
        bool read = m.flags & I2C_MSG_READ;
        // A change of direction needs a new start even without the RESTART flag. A register write
        // followed by a plain read therefore calls start(false) and then start(true). A message of
        // length 0 still addresses the target, which lets a caller probe for it.
        if (!started || (m.flags & I2C_MSG_RESTART) || read != reading) {
            if (!target || !target->start(read)) {
                if (target) target->stop();
                return -EIO;
            }
            started = true;
            reading = read;
        }
        for (uint32_t k = 0; k < m.len; k++) {
            if (read) {
                m.buf[k] = target->read();
            } else if (!target->write(m.buf[k])) {
                // A refused data byte ends the transaction: the target sees a stop, and the
                // remaining bytes and messages are not sent.
                target->stop();
                return -EIO;
            }
        }
        if (m.flags & I2C_MSG_STOP) {
            target->stop();
            // The next message, if there is one, has to address the target again.
            started = false;
        }
    }
    if (started) target->stop();
    return 0;
}

} // namespace

extern "C" {
const struct device __device_dts_DT_N_i2c0 = {"i2c0", &i2c0_config, nullptr, &i2c0_state, nullptr};
const struct device __device_dts_DT_N_i2c1 = {"i2c1", &i2c1_config, nullptr, &i2c1_state, nullptr};
const struct device __device_dts_DT_N_spi0 = {"spi0", &spi0_config, nullptr, &spi0_state, nullptr};
const struct device __device_dts_DT_N_spi1 = {"spi1", &spi1_config, nullptr, &spi1_state, nullptr};

// Every message is checked before the first byte moves, so a bad argument never leaves a transfer
// half done. Zero messages count as success, even with a null array.
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (!is_kind(dev, Kind::I2c)) return -EINVAL;
    if (num_msgs == 0) return 0;
    if (!msgs) return -EINVAL;
    for (uint8_t i = 0; i < num_msgs; i++) {
        if (msgs[i].flags & I2C_MSG_ADDR_10_BITS) return -ENOTSUP;
        if (msgs[i].len > 0 && !msgs[i].buf) return -EINVAL;
    }
    if (addr > 0x7F) return -EINVAL;
    // The last message always ends with a stop. The flag is set in the caller's own array and
    // stays there after the call.
    msgs[num_msgs - 1].flags |= I2C_MSG_STOP;
    return i2c_run(index_of(dev), msgs, num_msgs, addr);
}

// A rejected value leaves the previous configuration in place.
int i2c_configure(const struct device *dev, uint32_t dev_config) {
    if (!is_kind(dev, Kind::I2c)) return -EINVAL;
    if (!(dev_config & I2C_MODE_CONTROLLER)) return -ENOTSUP;
    if (dev_config & I2C_ADDR_10_BITS) return -ENOTSUP;
    uint32_t speed = I2C_SPEED_GET(dev_config);
    if (speed < I2C_SPEED_STANDARD || speed > I2C_SPEED_FAST_PLUS) return -EINVAL;
    CpuHold hold;
    i2c_buses[index_of(dev)].config = dev_config;
    return 0;
}

int i2c_get_config(const struct device *dev, uint32_t *dev_config) {
    if (!is_kind(dev, Kind::I2c)) return -EINVAL;
    CpuHold hold;
    *dev_config = i2c_buses[index_of(dev)].config;
    return 0;
}

int spi_transceive(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs) {
    int err = check_config(dev, config);
    if (err) return err;
    return spi_run(index_of(dev), *config, copy_set(tx_bufs), copy_set(rx_bufs));
}

// Only configuration errors are returned here, and the signal is then not raised. Otherwise the
// return value is 0 and the transfer's result arrives through the signal. The data buffers must
// stay valid until then.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    int err = check_config(dev, config);
    if (err) return err;
    // The buffer descriptions are taken now; the data moves later, in the
    // completion interrupt, as a DMA transfer would.
    unsigned bus = index_of(dev);
    struct spi_config cfg = *config;
    // Everything is captured by value, because the caller's configuration and buffer sets may be
    // gone when the interrupt runs. Chip selects are also sampled at that point, not at the call.
    irq_post([bus, cfg, tx = copy_set(tx_bufs), rx = copy_set(rx_bufs), sig] {
        int result = spi_run(bus, cfg, tx, rx);
        if (sig) k_poll_signal_raise(sig, result);
    });
    return 0;
}

// No transfer keeps the bus locked, so there is nothing to release beyond checking the device.
int spi_release(const struct device *dev, const struct spi_config *) {
    return is_kind(dev, Kind::Spi) ? 0 : -EINVAL;
}

} // extern "C"

// Restores the controllers' settings but leaves the targets attached; bus_world_reset is the one
// that removes them.
void sim::detail::bus_reset() {
    CpuHold hold;
    for (auto &b : i2c_buses) b.config = I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_STANDARD);
    for (auto &b : spi_buses) b.last = {};
}

namespace sim {

bool I2cRegisterFile::start(bool read) {
    // A write start makes the next byte select the register. A read start leaves the pointer
    // alone, so reading continues from the register selected before.
    expect_pointer_ = !read;
    return true;
}

bool I2cRegisterFile::write(uint8_t byte) {
    // Refusing here also keeps the modulo below from dividing by zero.
    if (regs.empty()) return false;
    if (expect_pointer_) {
        // Wraps into the file: with 16 registers, byte 0x12 selects register 2.
        pointer = byte % regs.size();
        expect_pointer_ = false;
    } else {
        regs[pointer] = byte;
        pointer = (pointer + 1) % regs.size();
    }
    return true;
}

uint8_t I2cRegisterFile::read() {
    if (regs.empty()) return 0xFF;
    uint8_t v = regs[pointer];
    pointer = (pointer + 1) % regs.size();
    return v;
}

// The script is read through an index and never shortened, so answer() can append more frames at
// any point between exchanges.
uint16_t SpiScripted::exchange(uint16_t mosi, unsigned) {
    received.push_back(mosi);
    return next_ < script_.size() ? script_[next_++] : fill;
}

// An existing target at the same address is replaced. A bus number other than 0 or 1 is ignored.
void i2c_attach(unsigned bus, uint16_t address, std::shared_ptr<I2cTarget> target) {
    if (bus >= 2) return;
    CpuHold hold;
    i2c_buses[bus].targets[address] = std::move(target);
}

void i2c_detach(unsigned bus, uint16_t address) {
    if (bus >= 2) return;
    CpuHold hold;
    i2c_buses[bus].targets.erase(address);
}

// Returns 0 for a bus that doesn't exist.
uint32_t i2c_config(unsigned bus) {
    CpuHold hold;
    return bus < 2 ? i2c_buses[bus].config : 0;
}

// Targets add up, and several may share a chip select; their answers are then combined in spi_run.
void spi_attach(unsigned bus, std::shared_ptr<SpiTarget> target, int cs_pin) {
    if (bus >= 2) return;
    CpuHold hold;
    spi_buses[bus].targets.push_back({std::move(target), cs_pin});
}

void spi_detach_all(unsigned bus) {
    if (bus >= 2) return;
    CpuHold hold;
    spi_buses[bus].targets.clear();
}

SpiSettings spi_last_settings(unsigned bus) {
    CpuHold hold;
    return bus < 2 ? spi_buses[bus].last : SpiSettings{};
}

} // namespace sim

// Called at power-up, so a new board starts with empty buses and tests must attach their targets
// after power_on.
void sim::detail::bus_world_reset() {
    CpuHold hold;
    for (auto &b : i2c_buses) b.targets.clear();
    for (auto &b : spi_buses) b.targets.clear();
}
