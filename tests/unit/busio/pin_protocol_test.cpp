// digitalinout_protocol_from_pin, the way other modules take a pin and drive
// it: a Pin gives a new input DigitalInOut, None is allowed only on request,
// anything else is a TypeError; the pin is driven through the GPIO port.
#include <gtest/gtest.h>

#include "py/nlr.h"
#include "py/objexcept.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "tests/support/kel_test_vm.h"
#include "tests/unit/zephyr/board_fixture.h"

namespace {

alignas(16) uint8_t heap_mem[16 * 1024];

class PinProtocol : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = sizeof(heap_mem);
        kel_test::vm_start(o);
    }
    void TearDown() override {
        kel_test::vm_stop();
        BoardTest::TearDown();
    }
    // The type of what the call raised, or null.
    const kel_obj_type_t *raised(kel_obj_t pin, bool allow_none) {
        nlr_buf_t nlr;
        bool owns = false;
        if (nlr_push(&nlr) == 0) {
            digitalinout_protocol_from_pin(pin, KEL_QSTR_pin, allow_none, false, &owns);
            nlr_pop();
            return nullptr;
        }
        return static_cast<kel_obj_base_t *>(nlr.ret_val)->type;
    }
};

TEST_F(PinProtocol, PinGivesADrivableDigitalInOut) {
    bool owns = false;
    digitalio_digitalinout_obj_t *d =
        digitalinout_protocol_from_pin(KEL_OBJ_FROM_PTR(&mcu_pin_objs[7]), KEL_QSTR_pin, false, false, &owns);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(owns);
    EXPECT_EQ(common_hal_digitalio_digitalinout_get_direction(d), DIRECTION_INPUT);
    sim::gpio_drive(7, 1);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(d));
    sim::gpio_drive(7, -1);
    ASSERT_TRUE(common_hal_digitalio_digitalinout_switch_to_output(d, true, DRIVE_MODE_PUSH_PULL));
    EXPECT_EQ(sim::gpio_board_drive(7), 1);
    common_hal_digitalio_digitalinout_set_value(d, false);
    EXPECT_EQ(sim::gpio_board_drive(7), 0);
    ASSERT_TRUE(common_hal_digitalio_digitalinout_set_drive_mode(d, DRIVE_MODE_OPEN_DRAIN));
    common_hal_digitalio_digitalinout_set_value(d, true);
    EXPECT_EQ(sim::gpio_board_drive(7), -1); // open drain lets go
    common_hal_digitalio_digitalinout_deinit(d);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(d));
}

TEST_F(PinProtocol, NoneOnlyWhenAllowedAndOtherObjectsRefused) {
    bool owns = true;
    EXPECT_EQ(digitalinout_protocol_from_pin(kel_const_none, KEL_QSTR_pin, true, false, &owns), nullptr);
    EXPECT_FALSE(owns);
    EXPECT_EQ(raised(kel_const_none, false), &kel_type_TypeError);
    EXPECT_EQ(raised(KEL_OBJ_NEW_SMALL_INT(7), true), &kel_type_TypeError);
    EXPECT_EQ(raised(KEL_OBJ_FROM_PTR(&mcu_pin_objs[3]), false), nullptr);
}

} // namespace
