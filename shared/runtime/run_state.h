// What the supervisor's run cycle tells the rest of the firmware about the
// current VM run.
#pragma once

// Between the end of start_kel and the start of the clean-up.
bool vm_is_running(void);
