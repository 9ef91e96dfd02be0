// The firmware's entry, run on the RTOS main thread by the application entry.
#pragma once

// Runs the firmware; returns only when the firmware shuts down (0).
int orrery_main(void);
