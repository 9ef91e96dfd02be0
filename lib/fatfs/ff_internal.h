// Internals shared by the FAT kit's source files: on-disk layouts, the sector
// window, FAT access, names and directory cursors.
#pragma once

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

namespace ff {

// Little-endian field access.
inline WORD ld_word(const BYTE *p) {
    return (WORD)(p[0] | (p[1] << 8));
}
inline DWORD ld_dword(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
inline void st_word(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st_dword(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}
void mem_set(void *dst, int v, UINT n);
void mem_cpy(void *dst, const void *src, UINT n);

constexpr UINT SS = FF_MAX_SS;
constexpr DWORD kDiskErr = 0xFFFFFFFF; // get_fat/create_chain: the device failed
constexpr DWORD kEoc = 0x0FFFFFFF; // get_fat: end of chain (any FAT type)
constexpr LBA_t kNoSector = 0xFFFFFFFF;
constexpr DWORD kMaxDirEntries = 0x10000; // a directory holds at most 65536 entries
constexpr UINT kMaxDepth = 128; // ".." walks give up beyond this depth

// Boot sector (BPB) fields.
enum : UINT {
    BS_JmpBoot = 0,
    BS_OEMName = 3,
    BPB_BytsPerSec = 11,
    BPB_SecPerClus = 13,
    BPB_RsvdSecCnt = 14,
    BPB_NumFATs = 16,
    BPB_RootEntCnt = 17,
    BPB_TotSec16 = 19,
    BPB_Media = 21,
    BPB_FATSz16 = 22,
    BPB_SecPerTrk = 24,
    BPB_NumHeads = 26,
    BPB_HiddSec = 28,
    BPB_TotSec32 = 32,
    BS_DrvNum = 36,
    BS_NTres = 37,
    BS_BootSig = 38,
    BS_VolID = 39,
    BS_VolLab = 43,
    BS_FilSysType = 54,
    BPB_FATSz32 = 36,
    BPB_ExtFlags32 = 40,
    BPB_FSVer32 = 42,
    BPB_RootClus32 = 44,
    BPB_FSInfo32 = 48,
    BPB_BkBootSec32 = 50,
    BS_DrvNum32 = 64,
    BS_NTres32 = 65,
    BS_BootSig32 = 66,
    BS_VolID32 = 67,
    BS_VolLab32 = 71,
    BS_FilSysType32 = 82,
    BS_55AA = 510,
    FSI_LeadSig = 0,
    FSI_StrucSig = 484,
    FSI_Free_Count = 488,
    FSI_Nxt_Free = 492,
    MBR_Table = 446,
    SZ_PTE = 16,
    PTE_System = 4,
    PTE_StLba = 8,
    PTE_SizLba = 12,
};

// Directory entry fields (32 bytes).
enum : UINT {
    DIR_Name = 0,
    DIR_Attr = 11,
    DIR_NTres = 12,
    DIR_CrtTime10 = 13,
    DIR_CrtTime = 14,
    DIR_CrtDate = 16,
    DIR_LstAccDate = 18,
    DIR_FstClusHI = 20,
    DIR_ModTime = 22,
    DIR_ModDate = 24,
    DIR_FstClusLO = 26,
    DIR_FileSize = 28,
    SZDIRE = 32,
    LDIR_Ord = 0,
    LDIR_Attr = 11,
    LDIR_Type = 12,
    LDIR_Chksum = 13,
    LDIR_FstClusLO = 26,
};
constexpr BYTE DDEM = 0xE5; // deleted entry
constexpr BYTE RDDEM = 0x05; // stands for a leading 0xE5 in a name
constexpr BYTE LLEF = 0x40; // last (first stored) long-name entry
constexpr BYTE NT_BODY_LOWER = 0x08, NT_EXT_LOWER = 0x10; // DIR_NTres case bits

// Name flags (DIR.fn[11]) set while parsing a path component.
constexpr BYTE NS_LOSS = 0x01; // the 8.3 name lost characters: needs a ~N tail
constexpr BYTE NS_LFN = 0x02; // needs long-name entries
constexpr BYTE NS_LAST = 0x04; // last component of the path
constexpr BYTE NS_BODY = 0x08; // body all lower case
constexpr BYTE NS_EXT = 0x10; // extension all lower case
constexpr BYTE NS_DOT = 0x20; // "." or ".."
constexpr BYTE NS_NONAME = 0x80; // the path names the start directory itself
constexpr UINT NSFLAG = 11;

// Internal open-state flags (FIL.flag above the FA_ bits).
constexpr BYTE FA_MODIFIED = 0x40; // directory entry needs updating
constexpr BYTE FA_DIRTY = 0x80; // buf holds unwritten data

// Volume: window, FAT and chains (ff_volume.cpp).
FRESULT sync_window(FATFS *fs);
FRESULT move_window(FATFS *fs, LBA_t sect);
FRESULT sync_fs(FATFS *fs);
FRESULT mount_volume(FATFS *fs, bool write);
FRESULT validate(FATFS *fs, WORD id, bool write);
LBA_t clst2sect(const FATFS *fs, DWORD clst); // 0 for a cluster outside the volume
inline bool valid_clust(const FATFS *fs, DWORD c) {
    return c >= 2 && c < fs->n_fatent;
}
DWORD get_fat(FATFS *fs, DWORD clst); // next link, kEoc, 0 free, kDiskErr, or 1 on a bad argument
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val);
DWORD create_chain(FATFS *fs, DWORD clst); // new cluster after clst: 0 full, 1 bad chain, kDiskErr
FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst);
FRESULT zero_cluster(FATFS *fs, DWORD clst);
DWORD ld_clust(const FATFS *fs, const BYTE *dir);
void st_clust(const FATFS *fs, BYTE *dir, DWORD clst);
FRESULT count_free(FATFS *fs, DWORD *nfree);

// Names (ff_name.cpp).
FRESULT create_name(DIR *dp, const TCHAR **path); // one component into fs->lfn and dp->fn
BYTE sum_sfn(const BYTE *sfn);
WCHAR wupper(WCHAR c);
bool lfn_take(const BYTE *ent, WCHAR *buf, UINT *len, bool compare);
void lfn_put(BYTE *ent, const WCHAR *lfn, UINT ord, BYTE sum, bool last);
UINT sfn_to_utf16(const BYTE *ent, WCHAR *out, bool apply_case); // returns the length
bool sfn_matches(const BYTE *ent, const WCHAR *name);
void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq);
UINT utf16_to_utf8(const WCHAR *s, UINT n, TCHAR *out, UINT cap); // 0 if it does not fit
UINT wlen(const WCHAR *s);

// Directories (ff_dir.cpp).
FRESULT dir_sdi(DIR *dp, DWORD index);
FRESULT dir_next(DIR *dp, bool stretch);
BYTE *dir_ptr(DIR *dp); // the current entry inside fs->win (after a move_window)
FRESULT dir_access(DIR *dp); // loads the current entry's sector
FRESULT dir_find(DIR *dp);
FRESULT dir_read(DIR *dp, bool vol); // next live entry; its long name in fs->lfn (empty if none)
FRESULT dir_alloc(DIR *dp, UINT n); // n free entries in a row; dp left on the last
FRESULT dir_register(DIR *dp);
FRESULT dir_reload_name(DIR *dp); // after dir_find: the stored long name into fs->lfn
FRESULT dir_open(DIR *dp, FATFS *fs, DWORD clst); // clst 0 = root
FRESULT dir_remove(DIR *dp);
FRESULT follow_path(DIR *dp, const TCHAR *path);
// Checks path, mounts fs (for writing when write) and follows path with dp: the
// mount's error, or follow_path's result with dp on the entry or where it would go.
FRESULT look_up(FATFS *fs, DIR *dp, const TCHAR *path, bool write);
// look_up for an entry that must exist and be named (not the start directory).
FRESULT find_entry(FATFS *fs, DIR *dp, const TCHAR *path, bool write);
// Stamps a new entry's creation, modification and access times with tm.
void stamp_new_entry(BYTE *ent, DWORD tm);
FRESULT parent_of(FATFS *fs, DWORD clst, DWORD *parent);
void get_fileinfo(DIR *dp, FILINFO *fno);
DWORD dir_root_clust(const FATFS *fs); // the root's start cluster as DIR.sclust uses it

} // namespace ff
