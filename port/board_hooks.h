// Hooks the run cycle calls into other parts of the firmware: pins, USB,
// displays and the processor identifier. Each part defines its own; the weak
// stand-ins in board_hooks.cpp do nothing until it is linked.
#pragma once

#include <stddef.h>
#include <stdint.h>

void reset_all_pins(void);
void reset_displays(void);
void common_hal_displayio_auto_primary_display(void);
void usb_init(void);
void usb_set_defaults(void);
void usb_setup_with_vm(void);
// End of a VM run: USB state kept on the collected heap is dropped.
void usb_cleanup_after_vm(void);
// The 32-byte processor identifier (missing bytes zero).
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 32;
