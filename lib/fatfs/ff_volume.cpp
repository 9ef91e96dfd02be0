// FAT kit: the sector window, FAT entries and cluster chains, finding and
// checking a volume (superfloppy or MBR partition), FSInfo, free space.
#include "lib/fatfs/ff_internal.h"

namespace ff {

namespace {
WORD g_mount_id; // generation counter: FIL/DIR records of an earlier mount become invalid
}

void mem_set(void *dst, int v, UINT n) {
    BYTE *d = static_cast<BYTE *>(dst);
    while (n--) *d++ = (BYTE)v;
}

// Copies upward, so overlapping ranges work only when dst lies below src.
void mem_cpy(void *dst, const void *src, UINT n) {
    BYTE *d = static_cast<BYTE *>(dst);
    const BYTE *s = static_cast<const BYTE *>(src);
    while (n--) *d++ = *s++;
}

// Writes the window back if it is dirty. Code that changes fs->win must set wflag, or the change
// is lost at the next move_window.
FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // The unsigned subtraction makes a sector before the FAT wrap to a huge value, so one
    // comparison checks both ends. n_fats is 1 when parse_bpb selected a single active FAT, and
    // then nothing is mirrored.
    if (fs->winsect - fs->fatbase < fs->fsize) { // mirror a FAT sector into the other copies
        for (UINT i = 1; i < fs->n_fats; i++) {
            if (disk_write(fs, fs->win, fs->winsect + i * fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// Makes sect the cached sector, writing out a dirty one first. Pointers into fs->win refer to
// different data after a move, so values needed later must be copied beforehand.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs, fs->win, sect, 1) != RES_OK) {
        // A failed read may have altered the buffer; forgetting the sector number forces a fresh
        // read next time.
        fs->winsect = kNoSector;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // fsinfo stays 0 unless load_fsinfo found a valid sector, so an unrecognised one is not
    // overwritten.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsinfo) {
        // The window serves as the build buffer, which is possible only because sync_window has
        // just written out its contents.
        mem_set(fs->win, 0, SS);
        st_dword(fs->win + FSI_LeadSig, 0x41615252);
        st_dword(fs->win + FSI_StrucSig, 0x61417272);
        st_dword(fs->win + FSI_Free_Count, fs->free_clst);
        st_dword(fs->win + FSI_Nxt_Free, fs->last_clst);
        // Stored little-endian, this puts 55 AA into the sector's last two bytes.
        st_dword(fs->win + 508, 0xAA550000);
        fs->winsect = fs->fsinfo;
        // fsi_flag is still set if this fails, so a later sync tries again.
        if (disk_write(fs, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
        fs->fsi_flag = 0;
    }
    if (disk_ioctl(fs, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Data clusters are numbered from 2: with 8 sectors per cluster, cluster 5 starts at database +
// 24. The result 0 means an invalid cluster.
LBA_t clst2sect(const FATFS *fs, DWORD clst) {
    if (!valid_clust(fs, clst)) return 0;
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}

// Returns the link stored for clst: 0 for a free cluster, 1 for a cluster number out of range,
// kDiskErr for a failed read, and kEoc for every end-of-chain value, so callers need not know the
// FAT type.
DWORD get_fat(FATFS *fs, DWORD clst) {
    if (!valid_clust(fs, clst)) return 1;
    DWORD v;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // An entry takes one and a half bytes. Cluster 5 starts at byte 7 and uses its high
            // nibble plus all of byte 8. With 512-byte sectors cluster 341 starts at byte 511, so
            // its second byte is in the next sector; hence the second move_window, with the first
            // byte already saved in w.
            UINT bc = clst + clst / 2;
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return kDiskErr;
            UINT w = fs->win[bc % SS];
            bc++;
            if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return kDiskErr;
            w |= (UINT)fs->win[bc % SS] << 8;
            v = (clst & 1) ? (w >> 4) : (w & 0xFFF);
            return v >= 0xFF8 ? kEoc : v;
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return kDiskErr;
            v = ld_word(fs->win + clst % (SS / 2) * 2);
            return v >= 0xFFF8 ? kEoc : v;
        default:
            if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return kDiskErr;
            // The top four bits are reserved and not part of the link.
            v = ld_dword(fs->win + clst % (SS / 4) * 4) & 0x0FFFFFFF;
            return v >= 0x0FFFFFF8 ? kEoc : v;
    }
}

// Changes one entry in the window only; the disk and the FAT copies follow when the window is
// flushed.
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (!valid_clust(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            val &= 0xFFF;
            if ((res = move_window(fs, fs->fatbase + bc / SS)) != FR_OK) return res;
            // The byte shared with the neighbouring cluster keeps the other nibble. Storing 0xABC
            // for cluster 5 puts C into the high nibble of byte 7 and 0xAB into byte 8.
            BYTE *p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
            // Must be set before the next move_window, which would otherwise drop this byte when
            // the entry crosses a sector boundary.
            fs->wflag = 1;
            bc++;
            if ((res = move_window(fs, fs->fatbase + bc / SS)) != FR_OK) return res;
            p = fs->win + bc % SS;
            *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            if ((res = move_window(fs, fs->fatbase + clst / (SS / 2))) != FR_OK) return res;
            st_word(fs->win + clst % (SS / 2) * 2, (WORD)val);
            fs->wflag = 1;
            return FR_OK;
        default: {
            if ((res = move_window(fs, fs->fatbase + clst / (SS / 4))) != FR_OK) return res;
            BYTE *p = fs->win + clst % (SS / 4) * 4;
            st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000)); // keep the reserved bits
            fs->wflag = 1;
            return FR_OK;
        }
    }
}

// Starts a new chain when clst is 0, otherwise extends the chain at clst. Returns the cluster, 0
// if the volume is full, 1 if the links are inconsistent, or kDiskErr.
DWORD create_chain(FATFS *fs, DWORD clst) {
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        // With no usable hint the search starts at 1, so the first cluster tried is 2.
        if (!valid_clust(fs, scl)) scl = 1;
    } else {
        DWORD cs = get_fat(fs, clst);
        if (cs == kDiskErr) return cs;
        if (cs < 2) return 1;
        if (cs != kEoc) return cs < fs->n_fatent ? cs : 1; // already linked onward
        scl = clst;
    }
    // An unknown count is 0xFFFFFFFF, so it passes this shortcut and the scan decides.
    if (fs->free_clst == 0) return 0;
    DWORD ncl = scl;
    // Limits the scan to one full round. With n_fatent 10 and a start at 8 it tries 9, then 2 to
    // 8, which is eight clusters.
    DWORD n = fs->n_fatent - 2;
    for (;;) {
        if (n-- == 0) return 0; // every cluster checked: the volume is full
        if (++ncl >= fs->n_fatent) ncl = 2;
        DWORD v = get_fat(fs, ncl);
        if (v == 0) break;
        if (v == kDiskErr) return v;
    }
    // The new cluster is marked as the end before the old tail points to it, so the chain does not
    // lead into a free cluster in between.
    if (put_fat(fs, ncl, kEoc) != FR_OK) return kDiskErr;
    if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return kDiskErr;
    fs->last_clst = ncl;
    if (fs->free_clst <= fs->n_fatent - 2 && fs->free_clst > 0) fs->free_clst--;
    fs->fsi_flag = 1;
    return ncl;
}

// Frees the chain from clst onward. A nonzero pclst is the cluster before it and becomes the new
// end first, so the part that is kept does not point at freed clusters.
FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (!valid_clust(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    if (pclst != 0 && (res = put_fat(fs, pclst, kEoc)) != FR_OK) return res;
    for (DWORD n = 0; n < fs->n_fatent; n++) { // a loop meets a freed cluster: bounded anyway
        // The link must be read before the entry is cleared, or the rest of the chain could not be
        // found.
        DWORD nxt = get_fat(fs, clst);
        if (nxt == kDiskErr) return FR_DISK_ERR;
        if (nxt < 2) return FR_INT_ERR;
        if ((res = put_fat(fs, clst, 0)) != FR_OK) return res;
        // An unknown count fails this test and stays unknown.
        if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        fs->fsi_flag = 1;
        if (nxt == kEoc) return FR_OK;
        if (!valid_clust(fs, nxt)) return FR_INT_ERR;
        clst = nxt;
    }
    return FR_INT_ERR;
}

FRESULT zero_cluster(FATFS *fs, DWORD clst) {
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    // The buffer is about to be overwritten, so pending changes go out first.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    mem_set(fs->win, 0, SS);
    // The buffer matches each sector of the cluster, and the window is declared to hold the first;
    // f_mkdir builds its dot entries there without another read.
    fs->winsect = sect;
    for (UINT i = 0; i < fs->csize; i++) {
        if (disk_write(fs, fs->win, sect + i, 1) != RES_OK) {
            fs->winsect = kNoSector;
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD c = ld_word(dir + DIR_FstClusLO);
    // The high half counts only on FAT32; on the other types that field is ignored, and st_clust
    // leaves it unwritten.
    if (fs->fs_type == FS_FAT32) c |= (DWORD)ld_word(dir + DIR_FstClusHI) << 16;
    return c;
}

void st_clust(const FATFS *fs, BYTE *dir, DWORD clst) {
    st_word(dir + DIR_FstClusLO, (WORD)clst);
    if (fs->fs_type == FS_FAT32) st_word(dir + DIR_FstClusHI, (WORD)(clst >> 16));
}

// Uses the cached count if it is plausible. The unknown marker 0xFFFFFFFF exceeds any cluster
// total and leads to a full scan, whose result is cached and flagged for the FSInfo sector.
FRESULT count_free(FATFS *fs, DWORD *nfree) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nfree = fs->free_clst;
        return FR_OK;
    }
    DWORD n = 0;
    if (fs->fs_type == FS_FAT12) {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v = get_fat(fs, c);
            if (v == kDiskErr) return FR_DISK_ERR;
            if (v == 0) n++;
        }
    } else {
        // Entries of these types do not cross sector boundaries, so the window can be read
        // directly; move_window returns at once while the sector stays the same.
        UINT per = fs->fs_type == FS_FAT16 ? SS / 2 : SS / 4;
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            FRESULT res = move_window(fs, fs->fatbase + c / per);
            if (res != FR_OK) return res;
            DWORD v = fs->fs_type == FS_FAT16 ? ld_word(fs->win + c % per * 2)
                                              : ld_dword(fs->win + c % per * 4) & 0x0FFFFFFF;
            if (v == 0) n++;
        }
    }
    fs->free_clst = n;
    fs->fsi_flag = 1;
    *nfree = n;
    return FR_OK;
}

namespace {

bool pow2(UINT v) {
    // v & (v - 1) clears the lowest set bit: 8 leaves 0, while 12 leaves 8.
    return v != 0 && (v & (v - 1)) == 0;
}

// Whether the sector in the window looks like a FAT boot sector.
bool is_fat_vbr(const BYTE *b) {
    if (!(b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8)) return false;
    // The power-of-two test also excludes 0, which parse_bpb relies on when it divides by the
    // cluster size.
    return ld_word(b + BPB_BytsPerSec) == SS && pow2(b[BPB_SecPerClus]) && ld_word(b + BPB_RsvdSecCnt) != 0 &&
        b[BPB_NumFATs] >= 1 && b[BPB_NumFATs] <= 2;
}

// Finds the boot sector: sector 0 itself, or the chosen/first FAT partition of an MBR.
FRESULT find_volume(FATFS *fs, LBA_t *bsect) {
    if (move_window(fs, 0) != FR_OK) return FR_DISK_ERR;
    // Only part 0 accepts a volume without a partition table; a chosen partition goes straight to
    // the table.
    if (fs->part == 0 && is_fat_vbr(fs->win)) {
        *bsect = 0;
        return FR_OK;
    }
    if (ld_word(fs->win + BS_55AA) != 0xAA55 || fs->part > 4) return FR_NO_FILESYSTEM;
    // All four starts are copied out first, because testing a partition loads its boot sector over
    // the table in the window.
    LBA_t start[4];
    for (UINT i = 0; i < 4; i++) {
        const BYTE *pte = fs->win + MBR_Table + i * SZ_PTE;
        start[i] = pte[PTE_System] ? ld_dword(pte + PTE_StLba) : 0;
    }
    // Part 2 checks just index 1; part 0 tries all four in order.
    UINT first = fs->part ? fs->part - 1 : 0, last = fs->part ? fs->part : 4;
    for (UINT i = first; i < last; i++) {
        if (start[i] == 0) continue;
        if (move_window(fs, start[i]) != FR_OK) return FR_DISK_ERR;
        if (is_fat_vbr(fs->win)) {
            *bsect = start[i];
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Reads the FAT32 FSInfo sector's free count and allocation hint, if it is valid.
void load_fsinfo(FATFS *fs, DWORD nrsv) {
    DWORD fsi = ld_word(fs->win + BPB_FSInfo32);
    // Returning early is harmless to the mount: the count and hint keep the unknown values set by
    // mount_volume, and fsinfo stays 0.
    if (fsi == 0 || fsi >= nrsv) return;
    if (move_window(fs, fs->volbase + fsi) != FR_OK) return;
    if (ld_dword(fs->win + FSI_LeadSig) != 0x41615252 || ld_dword(fs->win + FSI_StrucSig) != 0x61417272) {
        return;
    }
    fs->fsinfo = fs->volbase + fsi;
    DWORD fr = ld_dword(fs->win + FSI_Free_Count), nx = ld_dword(fs->win + FSI_Nxt_Free);
    // The stored numbers are only hints, so values outside the volume's range are ignored.
    if (fr <= fs->n_fatent - 2) fs->free_clst = fr;
    if (valid_clust(fs, nx)) fs->last_clst = nx;
}

// Checks the boot sector in the window and fills in the volume geometry.
FRESULT parse_bpb(FATFS *fs, LBA_t bsect) {
    const BYTE *b = fs->win;
    // The 64-bit type keeps the products and sums below from overflowing on damaged values. A zero
    // 16-bit field means that the 32-bit one applies.
    QWORD fasize = ld_word(b + BPB_FATSz16);
    if (fasize == 0) fasize = ld_dword(b + BPB_FATSz32);
    UINT nfats = b[BPB_NumFATs], csize = b[BPB_SecPerClus];
    UINT nroot = ld_word(b + BPB_RootEntCnt);
    QWORD tsect = ld_word(b + BPB_TotSec16);
    if (tsect == 0) tsect = ld_dword(b + BPB_TotSec32);
    DWORD nrsv = ld_word(b + BPB_RsvdSecCnt);
    if (fasize == 0 || nroot % (SS / SZDIRE) != 0 || bsect + tsect > 0xFFFFFFFFull) {
        return FR_NO_FILESYSTEM;
    }
    QWORD sysect = nrsv + fasize * nfats + nroot / (SS / SZDIRE);
    if (tsect <= sysect) return FR_NO_FILESYSTEM;
    // With 2880 sectors, one reserved, two FATs of 9, 224 root entries and one sector per cluster,
    // 33 sectors are overhead and 2847 clusters remain, which makes it FAT12. The type follows
    // from this count alone.
    QWORD nclst = (tsect - sysect) / csize;
    if (nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    BYTE fmt = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    // One past the highest cluster number, since numbering starts at 2; valid_clust depends on it
    // below.
    fs->n_fatent = (DWORD)nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = (LBA_t)(bsect + sysect);
    fs->csize = (WORD)csize;
    fs->n_fats = (BYTE)nfats;
    fs->fsize = (DWORD)fasize;
    fs->n_rootdir = (WORD)nroot;
    QWORD szbfat;
    if (fmt == FS_FAT32) {
        if (ld_word(b + BPB_FSVer32) != 0 || nroot != 0 || ld_word(b + BPB_FATSz16) != 0) {
            return FR_NO_FILESYSTEM;
        }
        // On FAT32 dirbase is a cluster number; on FAT12 and FAT16, set further down, it is a
        // sector number.
        fs->dirbase = ld_dword(b + BPB_RootClus32) & 0x0FFFFFFF;
        if (!valid_clust(fs, fs->dirbase)) return FR_NO_FILESYSTEM;
        szbfat = (QWORD)fs->n_fatent * 4;
        WORD ext = ld_word(b + BPB_ExtFlags32);
        if (ext & 0x80) { // mirroring off: only the active FAT is used
            if ((ext & 0x0F) >= nfats) return FR_NO_FILESYSTEM;
            fs->fatbase += (ext & 0x0F) * fs->fsize;
            fs->n_fats = 1;
        }
    } else {
        if (nroot == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + (LBA_t)(fasize * nfats);
        // FAT12 needs one and a half bytes per entry, rounded up: 5 entries take 8 bytes.
        szbfat = fmt == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : (QWORD)fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    // The FAT must have an entry for every cluster, or lookups of high clusters would read past
    // its end.
    if (fasize < (szbfat + SS - 1) / SS) return FR_NO_FILESYSTEM;
    // A nonzero type marks the volume as mounted, so it is set only after the checks have passed.
    // load_fsinfo comes last because it moves the window away from the boot sector that b points
    // into.
    fs->fs_type = fmt;
    if (fmt == FS_FAT32) load_fsinfo(fs, nrsv);
    return FR_OK;
}

} // namespace

// Operations that take a path or volume start here, so a volume is mounted on first use. If it is
// already mounted and the drive is still ready, only write protection is checked.
FRESULT mount_volume(FATFS *fs, bool write) {
    if (!fs) return FR_NOT_ENABLED;
    if (fs->fs_type) {
        DSTATUS st = disk_status(fs);
        if (!(st & STA_NOINIT)) {
            if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    // From here on the old state is void: a dirty window is discarded, and kNoSector makes
    // find_volume read sector 0 afresh.
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->fsi_flag = 0;
    fs->winsect = kNoSector;
    DSTATUS st = disk_initialize(fs);
    if (st & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    WORD ss = SS;
    // A driver that does not answer the query is accepted; only a reported different size is
    // refused.
    if (disk_ioctl(fs, GET_SECTOR_SIZE, &ss) == RES_OK && ss != SS) return FR_NO_FILESYSTEM;
    LBA_t bsect = 0;
    FRESULT res = find_volume(fs, &bsect);
    if (res != FR_OK) return res;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsinfo = 0;
    fs->cdir = 0;
    res = parse_bpb(fs, bsect);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // Skips 0 on wrap-around, so no mount gets id 0.
    if (++g_mount_id == 0) g_mount_id = 1;
    fs->id = g_mount_id;
    return FR_OK;
}

// Checks an open object without mounting again. After a remount the ids differ, so objects from
// the earlier mount are refused.
FRESULT validate(FATFS *fs, WORD id, bool write) {
    if (!fs || !fs->fs_type || fs->id != id) return FR_INVALID_OBJECT;
    DSTATUS st = disk_status(fs);
    if (st & STA_NOINIT) return FR_INVALID_OBJECT;
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    return FR_OK;
}

} // namespace ff

using namespace ff;

// Forces a fresh mount: clearing fs_type makes mount_volume take its full path, which also ends
// objects opened before. fs_type is read first, so a new FATFS must start out zeroed.
FRESULT f_mount(FATFS *fs) {
    if (!fs) return FR_NOT_ENABLED;
    if (fs->fs_type && !(disk_status(fs) & STA_NOINIT))
        (void)sync_fs(fs); // keep pending changes (best effort)
    fs->fs_type = 0;
    return mount_volume(fs, false);
}

FRESULT f_umount(FATFS *fs) {
    if (!fs) return FR_NOT_ENABLED;
    FRESULT res = FR_OK;
    if (fs->fs_type && !(disk_status(fs) & STA_NOINIT)) res = sync_fs(fs);
    // Cleared even if the sync failed; the error is returned, but the volume counts as unmounted.
    fs->fs_type = 0;
    return res;
}

// The result is in clusters; multiplying by fs->csize gives sectors. The first call may scan the
// whole FAT, and later ones use the cached count.
FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    if (!nclst) return FR_INVALID_PARAMETER;
    return count_free(fs, nclst);
}
