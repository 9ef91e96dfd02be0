// FAT kit: formatting. f_mkfs lays out a FAT12/16/32 volume over the whole device
// (with or without a one-partition MBR) or over an existing MBR partition
// (FATFS.part), choosing the FAT type and cluster size from the size when asked.
//
// Layout choices: one FAT; FAT12/16 have 1 reserved sector and a 512-entry root;
// FAT32 has 32 reserved sectors (FSInfo at 1, backup boot sector at 6, backup
// FSInfo at 7) and its root in cluster 2. The automatic cluster size is the
// smallest that keeps FAT12/16 within 65524 clusters; FAT32 follows the usual
// size table. FAT32 is chosen from 512 MiB up, or when only it is allowed.
#include "lib/fatfs/ff_internal.h"

using namespace ff;

namespace {

// The geometry that plan works out and that write_volume and build_boot turn into sectors. It is
// complete only when the planning function returned true; a failed try may leave some fields set.
struct Layout {
    BYTE fmt; // FS_FAT12/16/32
    UINT csize; // sectors per cluster
    UINT nrsv; // reserved sectors
    UINT nfats;
    UINT nroot; // root entries (FAT12/16)
    DWORD fatsz; // sectors per FAT
    // The FAT needs two entries more than this, because clusters are numbered from 2.
    DWORD nclst; // data clusters
};

constexpr UINT kFats = 1;
constexpr UINT kRootEntries = 512;
constexpr DWORD kFat32Threshold = 1048576; // 512 MiB in sectors

// Rounds up, in 64 bits so that the sum cannot overflow for sector counts: 1030 bytes in 512-byte
// sectors take 3.
DWORD div_up(QWORD a, QWORD b) {
    return (DWORD)((a + b - 1) / b);
}

// Sizes the FAT from a cluster count that ignores the FAT's own space, so it comes out large
// enough, then recounts. For 32768 sectors and 4 per cluster, the 12-bit pass leaves 8177
// clusters, too many for FAT12; the 16-bit pass leaves 8175 and picks FAT16.
bool plan_fat16(LBA_t sz, UINT cs, Layout *l) {
    l->nrsv = 1, l->nfats = kFats, l->nroot = kRootEntries, l->csize = cs;
    DWORD fixed = l->nrsv + kRootEntries * SZDIRE / SS;
    for (UINT bits = 12; bits <= 16; bits += 4) {
        if (sz <= fixed) return false;
        QWORD n0 = (sz - fixed) / cs;
        DWORD fatsz = div_up(((n0 + 2) * bits + 7) / 8, SS);
        QWORD over = fixed + (QWORD)l->nfats * fatsz;
        if (sz <= over + cs) return false;
        QWORD n = (sz - over) / cs;
        // The FAT type follows from the cluster count alone. The larger 16-bit table can push the
        // count below 4085, and the volume is then marked FAT12 even on the second pass.
        if (n < 4085 || (bits == 16 && n < 65525)) {
            l->fmt = n < 4085 ? FS_FAT12 : FS_FAT16;
            l->fatsz = fatsz;
            l->nclst = (DWORD)n;
            return true;
        }
    }
    return false;
}

bool plan_fat32(LBA_t sz, UINT cs, Layout *l) {
    l->nrsv = 32, l->nfats = kFats, l->nroot = 0, l->csize = cs;
    if (sz <= l->nrsv) return false;
    QWORD n0 = (sz - l->nrsv) / cs;
    DWORD fatsz = div_up((n0 + 2) * 4, SS);
    QWORD over = l->nrsv + (QWORD)l->nfats * fatsz;
    if (sz <= over) return false;
    QWORD n = (sz - over) / cs;
    // Fewer clusters would be taken for FAT16. At the upper limit the highest cluster number is
    // 0x0FFFFFF6, just below the bad-cluster mark.
    if (n < 65525 || n > 0x0FFFFFF5) return false;
    l->fmt = FS_FAT32;
    l->fatsz = fatsz;
    l->nclst = (DWORD)n;
    return true;
}

// A given cluster size gets a single try. Otherwise sizes are tried in turn, and the first that
// fits the requested FAT type wins.
bool plan(LBA_t sz, bool fat32, UINT au_sect, Layout *l) {
    if (au_sect) return fat32 ? plan_fat32(sz, au_sect, l) : plan_fat16(sz, au_sect, l);
    if (!fat32) {
        for (UINT cs = 1; cs <= 64; cs <<= 1) {
            if (plan_fat16(sz, cs, l)) return true;
        }
        return false;
    }
    // For example, 8388608 sectors (4 GiB) start at 8 sectors, or 4 KiB, per cluster.
    UINT cs = sz <= 532480 ? 1 : sz <= 16777216 ? 8 : sz <= 33554432 ? 16 : sz <= 67108864 ? 32 : 64;
    for (UINT c = cs; c >= 1; c >>= 1) { // smaller clusters if the count is too low for FAT32
        if (plan_fat32(sz, c, l)) return true;
    }
    for (UINT c = cs * 2; c <= 128; c <<= 1) {
        if (plan_fat32(sz, c, l)) return true;
    }
    return false;
}

// Writes `count` zero sectors from `sect`, using the work buffer.
FRESULT zero_sectors(FATFS *fs, BYTE *buf, UINT szb, LBA_t sect, DWORD count) {
    // Clearing once is enough, as the loop writes the same buffer again: 100 sectors with a
    // 32-sector buffer go out as 32, 32, 32 and 4. A count of 0 writes nothing.
    mem_set(buf, 0, szb * SS);
    while (count) {
        UINT n = count < szb ? count : szb;
        if (disk_write(fs, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        sect += n, count -= n;
    }
    return FR_OK;
}

// Converts to a cylinder, head and sector address for 255 heads and 63 sectors, with sectors
// counted from 1: LBA 2048 is cylinder 0, head 32, sector 33. Addresses past cylinder 1023 do not
// fit the 10-bit field and get the highest values.
void put_chs(BYTE *p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63), head = (lba / 63) % 255, sec = lba % 63 + 1;
    if (cyl > 1023) cyl = 1023, head = 254, sec = 63;
    p[0] = (BYTE)head;
    // The top two bits carry cylinder bits 8 and 9: cylinder 600 (0x258) puts 0x80 here and 0x58
    // in the next byte.
    p[1] = (BYTE)(sec | ((cyl >> 2) & 0xC0));
    p[2] = (BYTE)cyl;
}

void build_boot(BYTE *b, const Layout &l, LBA_t b_vol, LBA_t sz_vol, DWORD volid) {
    mem_set(b, 0, SS);
    bool f32 = l.fmt == FS_FAT32;
    // The jump lands on the halt code written at the end: 2 + 0x58 is 90 for FAT32 and 2 + 0x3C is
    // 62 otherwise.
    b[0] = 0xEB, b[1] = f32 ? 0x58 : 0x3C, b[2] = 0x90;
    mem_cpy(b + BS_OEMName, "MSWIN4.1", 8);
    st_word(b + BPB_BytsPerSec, SS);
    b[BPB_SecPerClus] = (BYTE)l.csize;
    st_word(b + BPB_RsvdSecCnt, (WORD)l.nrsv);
    b[BPB_NumFATs] = (BYTE)l.nfats;
    st_word(b + BPB_RootEntCnt, (WORD)l.nroot);
    // Just one of the two size fields is filled; the other stays 0 from the clearing above.
    if (sz_vol < 0x10000) {
        st_word(b + BPB_TotSec16, (WORD)sz_vol);
    } else {
        st_dword(b + BPB_TotSec32, sz_vol);
    }
    b[BPB_Media] = 0xF8;
    st_word(b + BPB_SecPerTrk, 63);
    st_word(b + BPB_NumHeads, 255);
    st_dword(b + BPB_HiddSec, b_vol);
    UINT code;
    // The two layouts share offsets from 36 on, so each branch writes its own fields only. The
    // FSInfo and backup sector numbers must match where write_volume puts those sectors.
    if (f32) {
        st_dword(b + BPB_FATSz32, l.fatsz);
        st_dword(b + BPB_RootClus32, 2);
        st_word(b + BPB_FSInfo32, 1);
        st_word(b + BPB_BkBootSec32, 6);
        b[BS_DrvNum32] = 0x80;
        b[BS_BootSig32] = 0x29;
        st_dword(b + BS_VolID32, volid);
        mem_cpy(b + BS_VolLab32, "NO NAME    ", 11);
        mem_cpy(b + BS_FilSysType32, "FAT32   ", 8);
        code = 90;
    } else {
        st_word(b + BPB_FATSz16, (WORD)l.fatsz);
        b[BS_DrvNum] = 0x80;
        b[BS_BootSig] = 0x29;
        st_dword(b + BS_VolID, volid);
        mem_cpy(b + BS_VolLab, "NO NAME    ", 11);
        mem_cpy(b + BS_FilSysType, l.fmt == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
        code = 62;
    }
    b[code] = 0xF4, b[code + 1] = 0xEB, b[code + 2] = 0xFD; // not bootable: halt
    st_word(b + BS_55AA, 0xAA55);
}

void build_fsinfo(BYTE *b, DWORD nfree) {
    mem_set(b, 0, SS);
    st_dword(b + FSI_LeadSig, 0x41615252);
    st_dword(b + FSI_StrucSig, 0x61417272);
    st_dword(b + FSI_Free_Count, nfree);
    st_dword(b + FSI_Nxt_Free, 2);
    // Stored low byte first, this puts the 0x55, 0xAA signature in the last two bytes.
    st_dword(b + 508, 0xAA550000);
}

// Clears the system areas, then builds each special sector in the first sector of buf, so each
// must be written before the next is built.
FRESULT write_volume(FATFS *fs, BYTE *buf, UINT szb, const Layout &l, LBA_t b_vol, LBA_t sz_vol) {
    FRESULT res;
    LBA_t fatbase = b_vol + l.nrsv;
    // A FAT32 root starts as one cluster; the fixed root takes 512 * 32 bytes, or 32 sectors of
    // 512.
    DWORD rootsz = l.fmt == FS_FAT32 ? l.csize : l.nroot * SZDIRE / SS;
    LBA_t rootsect = fatbase + (LBA_t)l.nfats * l.fatsz; // FAT12/16 root, or cluster 2
    // Clear the reserved area (except the boot sector), the FATs and the root directory.
    if ((res = zero_sectors(fs, buf, szb, b_vol + 1, l.nrsv - 1)) != FR_OK) return res;
    if ((res = zero_sectors(fs, buf, szb, fatbase, l.nfats * l.fatsz)) != FR_OK) return res;
    if ((res = zero_sectors(fs, buf, szb, rootsect, rootsz)) != FR_OK) return res;
    mem_set(buf, 0, SS);
    if (l.fmt == FS_FAT32) {
        // The first two FAT entries are reserved, and the lowest byte repeats the media byte 0xF8
        // of the boot sector. The same pair is packed as two 16-bit or two 12-bit entries below.
        st_dword(buf + 0, 0x0FFFFFF8);
        st_dword(buf + 4, 0x0FFFFFFF);
        st_dword(buf + 8, 0x0FFFFFFF); // the root directory's cluster
    } else if (l.fmt == FS_FAT16) {
        st_dword(buf + 0, 0xFFFFFFF8);
    } else {
        st_dword(buf + 0, 0x00FFFFF8);
    }
    for (UINT i = 0; i < l.nfats; i++) {
        if (disk_write(fs, buf, fatbase + i * l.fatsz, 1) != RES_OK) return FR_DISK_ERR;
    }
    if (l.fmt == FS_FAT32) {
        // The root directory already uses one cluster.
        build_fsinfo(buf, l.nclst - 1);
        if (disk_write(fs, buf, b_vol + 1, 1) != RES_OK) return FR_DISK_ERR;
        if (disk_write(fs, buf, b_vol + 7, 1) != RES_OK) return FR_DISK_ERR;
    }
    build_boot(buf, l, b_vol, sz_vol, make_volid());
    if (l.fmt == FS_FAT32 && disk_write(fs, buf, b_vol + 6, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_write(fs, buf, b_vol, 1) != RES_OK) return FR_DISK_ERR; // last: the volume appears
    return FR_OK;
}

// Rebuilds sector 0 with a single partition entry, so any earlier partition table is lost.
FRESULT write_mbr(FATFS *fs, BYTE *buf, BYTE fmt, LBA_t b_vol, LBA_t sz_vol) {
    mem_set(buf, 0, SS);
    BYTE *pte = buf + MBR_Table;
    put_chs(pte + 1, b_vol);
    // A FAT16 partition below 65536 sectors gets the small type 0x04, a larger one 0x06.
    pte[PTE_System] = fmt == FS_FAT32 ? 0x0C : fmt == FS_FAT12 ? 0x01 : sz_vol < 0x10000 ? 0x04 : 0x06;
    put_chs(pte + 5, b_vol + sz_vol - 1);
    st_dword(pte + PTE_StLba, b_vol);
    st_dword(pte + PTE_SizLba, sz_vol);
    st_word(buf + BS_55AA, 0xAA55);
    return disk_write(fs, buf, 0, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

} // namespace

// Picks the target area, plans the layout, then writes the volume, the MBR if one is wanted, and
// syncs the device. Nothing is written before a plan has succeeded.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    if (!fs) return FR_NOT_ENABLED;
    // Drops the mounted state first, even if the call is then refused. fs->win may serve as the
    // work buffer, so its old content must not count as a cached or unwritten sector.
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = kNoSector;
    if (!(opt & (FM_FAT | FM_FAT32))) return FR_INVALID_PARAMETER;
    // au is in bytes; au & (au - 1) is 0 only for powers of two, so 4096 passes and 3000 does not.
    if (au != 0 && (au < SS || au > 32768 || (au & (au - 1)))) return FR_INVALID_PARAMETER;
    BYTE *buf = work ? static_cast<BYTE *>(work) : fs->win;
    UINT szb = work ? len / SS : 1;
    if (szb == 0) return FR_NOT_ENOUGH_CORE;
    DSTATUS st = disk_initialize(fs);
    if (st & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    WORD ss = SS;
    if (disk_ioctl(fs, GET_SECTOR_SIZE, &ss) == RES_OK && ss != SS) return FR_DISK_ERR;

    LBA_t b_vol, sz_vol;
    bool new_mbr = false;
    if (fs->part) { // format inside an existing partition
        if (fs->part > 4) return FR_INVALID_PARAMETER;
        if (disk_read(fs, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        const BYTE *pte = buf + MBR_Table + (fs->part - 1) * SZ_PTE;
        b_vol = ld_dword(pte + PTE_StLba);
        sz_vol = ld_dword(pte + PTE_SizLba);
        if (ld_word(buf + BS_55AA) != 0xAA55 || pte[PTE_System] == 0 || b_vol == 0 || sz_vol == 0) {
            return FR_MKFS_ABORTED;
        }
    } else {
        LBA_t sz_disk;
        if (disk_ioctl(fs, GET_SECTOR_COUNT, &sz_disk) != RES_OK) return FR_DISK_ERR;
        if (opt & FM_SFD) {
            b_vol = 0;
        } else {
            // From 64 MiB up (with 512-byte sectors) the partition starts at 1 MiB, on smaller
            // devices at sector 63.
            b_vol = sz_disk >= 131072 ? 2048 : 63;
            new_mbr = true;
        }
        // Without this check the subtraction below could wrap on a tiny device.
        if (sz_disk <= b_vol) return FR_MKFS_ABORTED;
        sz_vol = sz_disk - b_vol;
    }

    Layout l;
    bool allow16 = opt & FM_FAT, allow32 = opt & FM_FAT32;
    bool first32 = allow32 && (!allow16 || sz_vol >= kFat32Threshold);
    UINT au_sect = au / SS;
    bool ok = plan(sz_vol, first32, au_sect, &l);
    // The other type is tried if the caller allows it: 2,000,000 sectors with 32 KiB clusters give
    // about 31,250 clusters, too few for FAT32 but fine for FAT16.
    if (!ok && (first32 ? allow16 : allow32)) ok = plan(sz_vol, !first32, au_sect, &l);
    if (!ok) return FR_MKFS_ABORTED;

    FRESULT res = write_volume(fs, buf, szb, l, b_vol, sz_vol);
    if (res == FR_OK && new_mbr) res = write_mbr(fs, buf, l.fmt, b_vol, sz_vol);
    if (res == FR_OK && disk_ioctl(fs, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}
