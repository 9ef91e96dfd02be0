// Block-device interface of the FAT kit: 512-byte sectors. The caller (the storage
// layer, or a test's in-memory disk) supplies these functions; each receives the
// volume record, whose `drv` field holds the caller's device handle.
#pragma once

#include "lib/fatfs/ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;
#define STA_NOINIT 0x01 // not initialised
#define STA_NODISK 0x02 // no medium
#define STA_PROTECT 0x04 // write-protected

typedef enum FF_NODISCARD {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

// disk_ioctl commands.
#define CTRL_SYNC 0 // finish pending writes
#define GET_SECTOR_COUNT 1 // LBA_t: sectors on the device
#define GET_SECTOR_SIZE 2 // WORD: bytes per sector
#define GET_BLOCK_SIZE 3 // DWORD: erase block size in sectors
#define CTRL_TRIM 4 // LBA_t[2]: sectors no longer used
#define IOCTL_INIT 5
#define IOCTL_STATUS 6

DSTATUS disk_initialize(FATFS *fs);
DSTATUS disk_status(FATFS *fs);
DRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(FATFS *fs, BYTE cmd, void *buff);

#ifdef __cplusplus
}
#endif
