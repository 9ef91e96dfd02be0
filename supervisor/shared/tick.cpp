// Time base, the reference-counted 1 ms tick with its per-tick work, and
// sleeping that keeps background work going until the time is up or an
// exception is pending.
#include "supervisor/shared/tick.h"

#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/critical_section.h"
#include "supervisor/shared/interrupt_char.h"

namespace {

uint32_t tick_enable_count = 0;
// Queued at most once however many ticks pass before the main thread runs it.
background_callback_t tick_callback;

} // namespace

// Stand-ins until the file system and the displays supply their own.
__attribute__((weak)) void filesystem_tick(void) {}
__attribute__((weak)) void filesystem_background(void) {}
__attribute__((weak)) void displayio_background(void) {}

uint64_t supervisor_ticks_ms64(void) {
    return port_get_raw_ticks(nullptr) * 1000 / PORT_TICKS_PER_SECOND;
}

uint32_t supervisor_ticks_ms32(void) {
    return static_cast<uint32_t>(supervisor_ticks_ms64());
}

uint64_t supervisor_subticks(void) {
    uint8_t sub = 0;
    uint64_t ticks = port_get_raw_ticks(&sub);
    return ticks * PORT_SUBTICKS_PER_TICK + sub;
}

void supervisor_tick_init(void) {
    tick_enable_count = 0;
    tick_callback.next = tick_callback.prev = nullptr;
}

void supervisor_enable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count++;
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0) {
        tick_enable_count--;
        if (tick_enable_count == 0) {
            port_disable_tick();
        }
    }
    common_hal_mcu_enable_interrupts();
}

uint32_t supervisor_tick_enable_count(void) {
    return tick_enable_count;
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_background_tick(void *data) {
    (void)data;
    displayio_background();
    filesystem_background();
}

void kel_hal_delay_ms(uint32_t ms) {
    constexpr uint64_t SUBTICKS_PER_SECOND = PORT_TICKS_PER_SECOND * PORT_SUBTICKS_PER_TICK;
    uint64_t end = supervisor_subticks() + static_cast<uint64_t>(ms) * SUBTICKS_PER_SECOND / 1000;
    int64_t remaining = static_cast<int64_t>(end - supervisor_subticks());
    while (remaining >= 1 && !kel_hal_is_interrupted()) {
        background_callback_run_all();
        if (kel_hal_is_interrupted()) {
            return;
        }
        if (remaining >= PORT_SUBTICKS_PER_TICK) {
            uint64_t ticks = static_cast<uint64_t>(remaining) / PORT_SUBTICKS_PER_TICK;
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ticks));
            port_idle_until_interrupt();
        }
        remaining = static_cast<int64_t>(end - supervisor_subticks());
    }
}
