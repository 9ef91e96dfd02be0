// Section tags for placing data (noinit and friends).
#pragma once
#include <zephyr/toolchain.h>
