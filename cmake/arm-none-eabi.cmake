# Cross build for the board's processor: Cortex-M33 with single-precision FPU,
# bare metal with newlib (the emulated board's back-end of the RTOS layer).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ORRERY_M33 ON CACHE BOOL "Cross build for the Cortex-M33" FORCE)
