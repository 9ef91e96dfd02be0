// Test fixture: a freshly powered simulated board with a blank memory flash
// and the flash block device forgotten, as after a reset.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs_fat.h"
#include "lib/zephyr/sim/board_sim.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/port_heap.h"

constexpr uint32_t kAreaOffset = 0x100000;
constexpr uint32_t kPage = 4096;

class FlashBoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::log_capture(true);
        ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
        port_heap_init(); // the board's RAM is new: so is the allocator over it
        supervisor_flash_reset();
    }
    void TearDown() override {
        supervisor_flash_reset();
        sim::power_off();
        sim::log_take();
        sim::log_capture(false);
    }
    // A warm start: RAM (the cache) is gone, the flash stays.
    void restart() {
        supervisor_flash_reset();
        sim::flash_cut_power_after(-1);
    }
};

inline std::vector<uint8_t> block_of(uint8_t fill) {
    return std::vector<uint8_t>(512, fill);
}
