// Disk-access registry: named block devices with five callbacks, reached by
// name through disk_access_*.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <zephyr/device.h>

#define DISK_IOCTL_GET_SECTOR_COUNT 1
#define DISK_IOCTL_GET_SECTOR_SIZE 2
#define DISK_IOCTL_GET_ERASE_BLOCK_SZ 4
#define DISK_IOCTL_CTRL_SYNC 5
#define DISK_IOCTL_CTRL_INIT 6
#define DISK_IOCTL_CTRL_DEINIT 7

#define DISK_STATUS_OK 0x00
#define DISK_STATUS_UNINIT 0x01
#define DISK_STATUS_NOMEDIA 0x02
#define DISK_STATUS_WR_PROTECT 0x04

struct disk_info;

struct disk_operations {
    int (*init)(struct disk_info *disk);
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*write)(struct disk_info *disk, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buff);
};

// Owned by the registrant; linked into the registry by disk_access_register.
struct disk_info {
    struct disk_info *next;
    const char *name;
    const struct disk_operations *ops;
    const struct device *dev;
};

extern "C" {
// 0; -EINVAL without a name or operations, or when the name is taken.
[[nodiscard]] int disk_access_register(struct disk_info *disk);
int disk_access_unregister(struct disk_info *disk);
// By name. -EINVAL for an unknown disk (status: DISK_STATUS_NOMEDIA);
// -ENOTSUP when the disk lacks the callback; otherwise the callback's result.
[[nodiscard]] int disk_access_init(const char *pdrv);
int disk_access_status(const char *pdrv);
[[nodiscard]] int disk_access_read(
    const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
[[nodiscard]] int disk_access_write(
    const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
[[nodiscard]] int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buf);
}
