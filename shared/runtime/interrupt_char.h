// The console's interrupt character: while armed, receiving it makes a
// KeyboardInterrupt pending for the interpreter.
#pragma once

// Sets the interrupt character; -1 disarms it.
void kel_hal_set_interrupt_char(int c);
