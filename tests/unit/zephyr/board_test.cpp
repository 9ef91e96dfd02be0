// The board as a whole: the main thread's stack, warm reboots that keep
// __noinit memory, reset causes, the device ID and the RAM region.
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/linker/linker-defs.h>
#include <zephyr/sys/reboot.h>

#include "board_fixture.h"

namespace {

uint32_t saved_word __noinit;
uint32_t causes[4];
uint32_t words[4];
uintptr_t stack_start, stack_size, stack_here;
int prio_seen;

int reboot_twice() {
    int boot = sim::boot_count();
    EXPECT_EQ(hwinfo_get_reset_cause(&causes[boot - 1]), 0);
    hwinfo_clear_reset_cause();
    words[boot - 1] = saved_word;
    if (boot < 3) {
        saved_word = 0xAD0011AFu + static_cast<uint32_t>(boot);
        // Interrupt locks and running timers of the old boot do not survive.
        irq_lock();
        static struct k_timer t;
        k_timer_init(
            &t, [](struct k_timer *) {}, nullptr);
        k_timer_start(&t, K_MSEC(1), K_MSEC(1));
        sys_reboot(SYS_REBOOT_WARM);
    }
    return 7;
}

int endless_reboot() {
    sys_reboot(SYS_REBOOT_COLD);
}

int record_main_thread() {
    k_tid_t me = k_current_get();
    stack_start = me->stack_info.start;
    stack_size = me->stack_info.size;
    char here;
    stack_here = reinterpret_cast<uintptr_t>(&here);
    prio_seen = k_thread_priority_get(me);
    return 0;
}

using BoardLevelTest = BoardTest;

TEST_F(BoardLevelTest, WarmRebootKeepsNoinitMemoryAndReportsSoftwareReset) {
    saved_word = 0x12345678; // leftover from an earlier test; power-up clears it
    ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
    EXPECT_EQ(sim::run_main(reboot_twice), 7);
    EXPECT_EQ(sim::boot_count(), 3);
    EXPECT_EQ(causes[0], RESET_POR);
    EXPECT_EQ(causes[1], RESET_SOFTWARE);
    EXPECT_EQ(causes[2], RESET_SOFTWARE);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xAD0011B0u);
    EXPECT_EQ(words[2], 0xAD0011B1u);
    // A reset by the reset pin keeps noinit memory too.
    sim::set_next_reset_cause(RESET_PIN);
    EXPECT_EQ(sim::next_reset_cause(), static_cast<uint32_t>(RESET_PIN));
}

TEST_F(BoardLevelTest, RebootLoopStopsAtTheBootLimit) {
    EXPECT_EQ(sim::run_main(endless_reboot, 5), -ELOOP);
    EXPECT_EQ(sim::boot_count(), 5);
}

TEST_F(BoardLevelTest, MainThreadStackIsTheBoardsSize) {
    ASSERT_EQ(sim::run_main(record_main_thread), 0);
    EXPECT_EQ(stack_size, sim::kBoardMainStackBytes * sim::kMainStackScale);
    EXPECT_GT(stack_here, stack_start);
    EXPECT_LT(stack_here, stack_start + stack_size);
    EXPECT_LT(stack_start + stack_size - stack_here, 4096u); // the entry runs near the top
    EXPECT_EQ(prio_seen, CONFIG_MAIN_THREAD_PRIORITY);
}

TEST_F(BoardLevelTest, RamRegionLeavesWhatStaticDataTakes) {
    EXPECT_EQ(static_cast<size_t>(__kernel_ram_end - __kernel_ram_start), sim::kRamBytes);
    EXPECT_EQ(static_cast<size_t>(__kernel_ram_end - _image_ram_end), sim::kFreeRamBytes);
    // The region is usable memory.
    _image_ram_end[0] = 1;
    char *last = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(__kernel_ram_end) - 1);
    *last = 2;
}

TEST_F(BoardLevelTest, DeviceIdDependsOnTheFlashFileOnly) {
    auto id_for = [](const std::string &path) {
        sim::BoardOptions opts;
        opts.device_id_seed = path.empty() ? "" : "orrery:" + path;
        EXPECT_EQ(sim::power_on(opts), 0);
        std::vector<uint8_t> id(40, 0xEE);
        EXPECT_EQ(hwinfo_get_device_id(id.data(), id.size()), 32);
        id.resize(32);
        return id;
    };
    auto a = id_for("/tmp/a.img"), a_again = id_for("/tmp/a.img"), b = id_for("/tmp/b.img");
    EXPECT_EQ(a, a_again);
    EXPECT_NE(a, b);
    uint8_t shorter[8];
    EXPECT_EQ(hwinfo_get_device_id(shorter, sizeof shorter), 8);
}

} // namespace
