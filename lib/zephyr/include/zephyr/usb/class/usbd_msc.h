// Mass-storage class of the USB device stack: logical units backed by named
// disks of the disk-access layer, with their SCSI inquiry strings.
#pragma once

#include <stdint.h>

struct usbd_msc_lun {
    const char *disk;
    const char *vendor; // at most 8 characters
    const char *product; // at most 16
    const char *revision; // at most 4
    struct usbd_msc_lun *next;
};

extern "C" void usbd_msc_lun_add(struct usbd_msc_lun *lun);

// Defines logical unit `id` over the disk named `disk_name`.
#define USBD_DEFINE_MSC_LUN(id, disk_name, t_vendor, t_product, t_revision)                               \
    static struct usbd_msc_lun usbd_msc_lun_##id = {disk_name, t_vendor, t_product, t_revision, nullptr}; \
    __attribute__((constructor)) static void usbd_msc_lun_add_##id(void) {                                \
        usbd_msc_lun_add(&usbd_msc_lun_##id);                                                             \
    }
