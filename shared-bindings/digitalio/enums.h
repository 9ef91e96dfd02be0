// digitalio.Direction, digitalio.DriveMode and digitalio.Pull.
#pragma once

#include "shared-bindings/util/enum.h"

// Pairs the numbers the board layer works with and the type objects scripts see; the uint8_t base
// lets a value fit a one-byte field.
enum digitalio_direction_t : uint8_t { DIRECTION_INPUT = 0, DIRECTION_OUTPUT = 1 };
enum digitalio_drive_mode_t : uint8_t { DRIVE_MODE_PUSH_PULL = 0, DRIVE_MODE_OPEN_DRAIN = 1 };
enum digitalio_pull_t : uint8_t { PULL_NONE = 0, PULL_UP = 1, PULL_DOWN = 2 };

extern const kel_obj_type_t digitalio_direction_type;
extern const kel_obj_type_t digitalio_drive_mode_type;
extern const kel_obj_type_t digitalio_pull_type;
