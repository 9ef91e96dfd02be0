// Disk-access registry: disks registered by name with their callbacks.
#include <cstring>

#include <zephyr/storage/disk_access.h>

#include "kernel_core.h"

using namespace sim::detail;

namespace {

// Keeps registered disks in a singly linked list threaded through their own next fields, so
// nothing is copied and a disk must stay alive while registered. The access calls look a disk up
// by name and forward to its ops table. Walks and changes of the list run with the processor held;
// the driver callbacks run after the lookup has released its own hold.
struct disk_info *disks = nullptr;

struct disk_info *find(const char *name) {
    if (!name) return nullptr;
    CpuHold hold;
    for (struct disk_info *d = disks; d; d = d->next)
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

} // namespace

void sim::detail::disk_reset() {
    CpuHold hold;
    disks = nullptr;
}

extern "C" {

int disk_access_register(struct disk_info *disk) {
    if (!disk || !disk->name || !disk->ops) return -EINVAL;
    // Also catches the same disk registered twice, which could otherwise link a node to itself and
    // make the list endless.
    if (find(disk->name)) return -EINVAL;
    CpuHold hold;
    disk->next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(struct disk_info *disk) {
    CpuHold hold;
    // Walks the links rather than the nodes, so removing the head needs no special case.
    for (struct disk_info **p = &disks; *p; p = &(*p)->next) {
        if (*p == disk) {
            *p = disk->next;
            disk->next = nullptr;
            return 0;
        }
    }
    return -EINVAL;
}

int disk_access_init(const char *pdrv) {
    struct disk_info *d = find(pdrv);
    if (!d) return -EINVAL;
    // Having no init callback counts as success, whereas a missing read, write or ioctl gives
    // -ENOTSUP.
    return d->ops->init ? d->ops->init(d) : 0;
}

int disk_access_status(const char *pdrv) {
    struct disk_info *d = find(pdrv);
    if (!d) return DISK_STATUS_NOMEDIA;
    return d->ops->status ? d->ops->status(d) : DISK_STATUS_OK;
}

int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *d = find(pdrv);
    if (!d) return -EINVAL;
    return d->ops->read ? d->ops->read(d, data_buf, start_sector, num_sector) : -ENOTSUP;
}

int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *d = find(pdrv);
    if (!d) return -EINVAL;
    return d->ops->write ? d->ops->write(d, data_buf, start_sector, num_sector) : -ENOTSUP;
}

int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buf) {
    struct disk_info *d = find(pdrv);
    if (!d) return -EINVAL;
    return d->ops->ioctl ? d->ops->ioctl(d, cmd, buf) : -ENOTSUP;
}

} // extern "C"
