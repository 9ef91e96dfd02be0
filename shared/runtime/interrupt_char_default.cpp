// Stand-in interrupt character for builds without the console layer: remembers
// the character and arms nothing.
#include "shared/runtime/interrupt_char.h"

#include "py/misc.h"

namespace {
int stand_in_interrupt_char = -1;
}

KEL_WEAK void kel_hal_set_interrupt_char(int c) {
    stand_in_interrupt_char = c;
}
