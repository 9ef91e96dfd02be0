// SPI on the RTOS SPI driver: the asynchronous transceive call with a poll
// signal, waited on while background tasks run; two configuration records
// so a running transfer's record is never changed.
#include "shared-bindings/busio/SPI.h"

#include <string.h>

#include "py/gc.h"
#include "py/port_hooks.h"
#include "supervisor/shared/interrupt_char.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t kDefaultFrequency = 100000;

// Runs one transfer and waits for it; false on any failure.
bool transceive(busio_spi_obj_t *self, const void *out_data, void *in_data, size_t len) {
    struct spi_buf tx_buf = {const_cast<void *>(out_data), len};
    struct spi_buf rx_buf = {in_data, len};
    struct spi_buf_set tx = {&tx_buf, 1};
    struct spi_buf_set rx = {&rx_buf, 1};
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config],
            out_data != nullptr ? &tx : nullptr, in_data != nullptr ? &rx : nullptr, &self->signal) != 0) {
        return false;
    }
    unsigned int signaled = 0;
    int result = 0;
    k_poll_signal_check(&self->signal, &signaled, &result);
    while (!signaled) {
        if (kel_hal_is_interrupted()) {
            return false;
        }
        background_callback_run_all();
        k_poll_signal_check(&self->signal, &signaled, &result);
    }
    return result == 0;
}

} // namespace

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device) {
    self->base.type = &busio_spi_type;
    self->spi_device = device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    memset(self->config, 0, sizeof self->config);
    self->config[0].frequency = kDefaultFrequency;
    self->config[0].operation = SPI_WORD_SET(8);
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
}

bool common_hal_busio_spi_configure(
    busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase, uint8_t bits) {
    spi_operation_t operation =
        SPI_WORD_SET(bits) | (polarity ? SPI_MODE_CPOL : 0) | (phase ? SPI_MODE_CPHA : 0);
    const struct spi_config &active = self->config[self->active_config];
    if (active.frequency != baudrate || active.operation != operation) {
        uint8_t other = self->active_config ^ 1;
        self->config[other] = active;
        self->config[other].frequency = baudrate;
        self->config[other].operation = operation;
        self->active_config = other;
    }
    return true;
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    return len == 0 || transceive(self, data, nullptr, len);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    if (write_value == 0) {
        return transceive(self, nullptr, data, len);
    }
    // The filler must outlive the transfer; one abandoned by an interrupt may
    // still be running, so the filler is then left to the driver rather than
    // freed under it (a heap filler goes with the heap at the end of the run).
    bool on_heap = gc_alloc_possible();
    uint8_t *filler = static_cast<uint8_t *>(on_heap ? m_malloc(len) : port_malloc(len, true));
    if (filler == nullptr) {
        return false;
    }
    memset(filler, write_value, len);
    bool ok = transceive(self, filler, data, len);
    if (ok) {
        if (on_heap) {
            m_free(filler);
        } else {
            port_free(filler);
        }
    }
    return ok;
}

bool common_hal_busio_spi_transfer(
    busio_spi_obj_t *self, const uint8_t *out_data, uint8_t *in_data, size_t len) {
    return len == 0 || transceive(self, out_data, in_data, len);
}

uint32_t common_hal_busio_spi_get_frequency(const busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    if (k_mutex_lock(&self->mutex, K_NO_WAIT) != 0) {
        return false;
    }
    self->has_lock = true;
    return true;
}

bool common_hal_busio_spi_has_lock(const busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    while (!common_hal_busio_spi_try_lock(self)) {
        if (supervisor_ticks_ms64() > deadline || kel_hal_is_interrupted()) {
            return false;
        }
        background_callback_run_all();
    }
    return true;
}
