// FAT file-system kit: the FatFs-style calls the storage layer uses (FAT12/16/32,
// long file names, UTF-8 paths), over the block device of diskio.h. No heap: all
// state lives in the FATFS, FIL and DIR records the caller owns.
//
// Every call names its volume explicitly (the FATFS record, or the FIL/DIR opened
// on it). Paths are relative to the volume: a leading "/" starts at the root,
// anything else at the volume's current directory (f_chdir). "/" and "\" both
// separate components; "." and ".." are understood. A volume is mounted by
// f_mount, or on first use by any call after the record was set up: zero the
// FATFS record once, then set drv and part.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A result code that the caller must look at: ignoring one loses an error.
#ifdef __cplusplus
#define FF_NODISCARD [[nodiscard]]
#else
#define FF_NODISCARD
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef uint16_t WCHAR;
typedef char TCHAR; // paths and names are UTF-8
typedef DWORD FSIZE_t; // FAT files are below 4 GiB
typedef DWORD LBA_t; // sector number

#define FF_MAX_SS 512 // the only sector size supported
#define FF_MAX_LFN 255 // longest name, in UTF-16 units
#define FF_LFN_BUF 255 // FILINFO.fname capacity in UTF-8 bytes (without the NUL)
#define FF_SFN_BUF 12 // FILINFO.altname capacity (8.3 name, without the NUL)
#define FF_LABEL_BUF 12 // f_getlabel buffer size (11 characters and the NUL)

// Result codes of every call.
typedef enum FF_NODISCARD {
    FR_OK = 0,
    FR_DISK_ERR = 1, // the block device failed
    FR_INT_ERR = 2, // the volume's structure is inconsistent
    FR_NOT_READY = 3, // the device did not initialise
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7, // not allowed (read-only, not empty, full directory...)
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9, // the FIL/DIR is not open on a mounted volume
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12, // no FATFS record
    FR_NO_FILESYSTEM = 13, // no valid FAT volume found
    FR_MKFS_ABORTED = 14, // f_mkfs cannot format with these options
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17, // a caller buffer is too small
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

// FAT sub-types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// Volume record: one per mounted volume, with its one-sector window.
typedef struct FATFS {
    void *drv; // caller's device handle (the disk functions receive the FATFS)
    BYTE part; // partition to use: 0 = superfloppy or first FAT partition, 1-4 = that MBR entry
    BYTE fs_type; // 0 = not mounted, else FS_FAT12/16/32
    BYTE n_fats; // FAT copies written
    BYTE wflag; // win holds changes not yet written
    BYTE fsi_flag; // FAT32 FSInfo needs writing
    BYTE pad;
    WORD id; // mount generation: FIL/DIR records carry it
    WORD csize; // sectors per cluster
    WORD n_rootdir; // FAT12/16 root directory entries
    DWORD n_fatent; // clusters + 2
    DWORD fsize; // sectors per FAT
    DWORD last_clst; // allocation hint
    DWORD free_clst; // free clusters, 0xFFFFFFFF when unknown
    DWORD cdir; // current directory start cluster (0 = root)
    LBA_t volbase; // first sector of the volume
    LBA_t fatbase; // first sector of the (active) FAT
    LBA_t dirbase; // FAT12/16: root directory sector; FAT32: root cluster
    LBA_t database; // first sector of cluster 2
    LBA_t fsinfo; // FAT32 FSInfo sector (0 = none)
    LBA_t winsect; // sector in win, 0xFFFFFFFF = none
    WCHAR lfn[FF_MAX_LFN + 2]; // name work area (UTF-16)
    BYTE win[FF_MAX_SS] __attribute__((aligned(4)));
} FATFS;

// Open file record.
typedef struct FIL {
    FATFS *fs;
    WORD id;
    BYTE flag; // access mode and state bits
    BYTE err; // sticky error (FRESULT) after a failure
    DWORD sclust; // first cluster (0 = no data)
    FSIZE_t obj_size;
    FSIZE_t fptr;
    DWORD clust; // cluster holding byte fptr-1 (0 while fptr is 0)
    LBA_t sect; // sector held in buf (0 = none)
    LBA_t dir_sect; // sector of the directory entry
    UINT dir_ofs; // byte offset of the entry in that sector
    BYTE dir_name[11]; // the entry's 8.3 name, to check the entry is still this file's
    BYTE pad[1];
    DWORD *cltbl; // fast-seek cluster map (set by the caller), or NULL
    BYTE buf[FF_MAX_SS] __attribute__((aligned(4)));
} FIL;

// Open directory record.
typedef struct DIR {
    FATFS *fs;
    WORD id;
    BYTE pad[2];
    DWORD sclust; // first cluster (0 = FAT12/16 root)
    DWORD clust; // current cluster
    LBA_t sect; // current sector (0 = end reached)
    DWORD index; // current entry index
    DWORD blk_ofs; // index of the first entry of the found object's name, 0xFFFFFFFF = none
    BYTE fn[12]; // 8.3 name being looked up, and name flags in fn[11]
} DIR;

// File information.
typedef struct FILINFO {
    FSIZE_t fsize;
    WORD fdate; // bits 15-9 year-1980, 8-5 month, 4-0 day
    WORD ftime; // bits 15-11 hour, 10-5 minute, 4-0 seconds/2
    BYTE fattrib; // AM_* bits
    TCHAR altname[FF_SFN_BUF + 1]; // 8.3 name
    TCHAR fname[FF_LFN_BUF + 1]; // long name (or the 8.3 name)
} FILINFO;

// f_open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs options.
#define FM_FAT 0x01 // FAT12 or FAT16
#define FM_FAT32 0x02
#define FM_EXFAT 0x04 // not supported
#define FM_ANY 0x07
#define FM_SFD 0x08 // no partition table

// Attribute bits.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_DIR 0x10
#define AM_ARC 0x20

// f_lseek with this offset builds the fast-seek map in fp->cltbl: cltbl[0] holds the
// table size in DWORDs; on FR_NOT_ENOUGH_CORE it is set to the size needed.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

FRESULT f_mount(FATFS *fs);
FRESULT f_umount(FATFS *fs);
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path);
FRESULT f_closedir(DIR *dp);
FRESULT f_readdir(DIR *dp, FILINFO *fno); // fno NULL rewinds; end: fno->fname[0] == 0
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn); // label: FF_LABEL_BUF bytes, or NULL
FRESULT f_setlabel(FATFS *fs, const TCHAR *label); // "" removes the label

#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj_size)
#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj_size))
#define f_error(fp) ((fp)->err)
#define f_rewind(fp) f_lseek((fp), 0)

// Supplied by the caller: the time stamp for written entries (the FAT date in the
// high half, the time in the low half) and the serial number of a new volume.
DWORD get_fattime(void);
DWORD make_volid(void);

#ifdef __cplusplus
}
#endif
