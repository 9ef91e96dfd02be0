// Test fixture: a freshly powered simulated board (memory flash, log captured).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "lib/zephyr/sim/board_sim.h"

class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::log_capture(true);
        ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
    }
    void TearDown() override {
        sim::power_off();
        sim::log_take();
        sim::log_capture(false);
    }
};

// Polls `done` for up to `seconds`; true once it holds.
inline bool eventually(const std::function<bool()> &done, double seconds = 2.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}
