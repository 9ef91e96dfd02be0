// Logging macros: LOG_MODULE_REGISTER(name[, level]) once per file, then
// LOG_ERR/WRN/INF/DBG(fmt, ...). Each message becomes one line
// "<lvl> name: text" on the RTOS log console.
#pragma once

#include <zephyr/autoconf.h>

#define LOG_LEVEL_NONE 0
#define LOG_LEVEL_ERR 1
#define LOG_LEVEL_WRN 2
#define LOG_LEVEL_INF 3
#define LOG_LEVEL_DBG 4

extern "C" void z_log_msg(int level, const char *module, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
extern "C" void z_log_hexdump(
    int level, const char *module, const void *data, unsigned length, const char *title);

#define Z_LOG_LEVEL_PICK(name, level, ...) level
#define LOG_MODULE_REGISTER(name, ...)                                   \
    [[maybe_unused]] static const char *const z_log_module_name = #name; \
    [[maybe_unused]] static constexpr int z_log_module_level =           \
        Z_LOG_LEVEL_PICK(name __VA_OPT__(, ) __VA_ARGS__, CONFIG_LOG_DEFAULT_LEVEL)
#define LOG_MODULE_DECLARE(name, ...) LOG_MODULE_REGISTER(name __VA_OPT__(, ) __VA_ARGS__)

#define Z_LOG(level, ...)                                                                    \
    do {                                                                                     \
        if ((level) <= z_log_module_level) z_log_msg(level, z_log_module_name, __VA_ARGS__); \
    } while (0)
#define LOG_ERR(...) Z_LOG(LOG_LEVEL_ERR, __VA_ARGS__)
#define LOG_WRN(...) Z_LOG(LOG_LEVEL_WRN, __VA_ARGS__)
#define LOG_INF(...) Z_LOG(LOG_LEVEL_INF, __VA_ARGS__)
#define LOG_DBG(...) Z_LOG(LOG_LEVEL_DBG, __VA_ARGS__)
#define Z_LOG_HEXDUMP(level, data, length, str)                                                        \
    do {                                                                                               \
        if ((level) <= z_log_module_level) z_log_hexdump(level, z_log_module_name, data, length, str); \
    } while (0)
#define LOG_HEXDUMP_ERR(data, length, str) Z_LOG_HEXDUMP(LOG_LEVEL_ERR, data, length, str)
#define LOG_HEXDUMP_WRN(data, length, str) Z_LOG_HEXDUMP(LOG_LEVEL_WRN, data, length, str)
#define LOG_HEXDUMP_INF(data, length, str) Z_LOG_HEXDUMP(LOG_LEVEL_INF, data, length, str)
#define LOG_HEXDUMP_DBG(data, length, str) Z_LOG_HEXDUMP(LOG_LEVEL_DBG, data, length, str)
