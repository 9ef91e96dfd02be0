// FAT kit: directories. A DIR is a cursor over 32-byte entries (the fixed FAT12/16
// root or a cluster chain); this file finds, reads, adds and removes named entries
// with their long-name pieces, and resolves paths. Every walk is bounded by the
// 65536-entry directory limit, so broken or looping chains end in an error.
#include "lib/fatfs/ff_internal.h"

namespace ff {

namespace {
// Walks, searches and edits directories, and turns paths into directory positions. A cursor keeps
// an entry index in line with the cluster and sector that hold it, and sector 0 means it has run
// off the end. Entry pointers lead into the volume's single sector window, so moving the window
// makes them stale, and changes to it must be flagged in wflag. The long-name buffer is shared
// too: it holds the wanted name during a search and the stored name after a read.
constexpr DWORD kNone = 0xFFFFFFFF;
constexpr UINT kEntPerSect = SS / SZDIRE;

bool is_root(const DIR *dp) {
    return dp->sclust == dir_root_clust(dp->fs);
}

// Looks for a live entry whose 8.3 name is exactly dp->fn.
FRESULT sfn_exists(DIR *dp) {
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) return res;
        const BYTE *e = dir_ptr(dp);
        if (e[0] == 0) return FR_NO_FILE;
        if (e[0] != DDEM && (e[DIR_Attr] & 0x3F) != AM_LFN) {
            UINT i = 0;
            while (i < 11 && e[i] == dp->fn[i]) i++;
            if (i == 11) return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res;
}
} // namespace

// A result of 0 stands for the fixed FAT12/16 root, which has no cluster chain; the FAT32 root is
// an ordinary chain.
DWORD dir_root_clust(const FATFS *fs) {
    return fs->fs_type == FS_FAT32 ? fs->dirbase : 0;
}

// The entry's sector must already be in the window. With 16 entries per sector, index 35 gives
// slot 3, byte offset 96.
BYTE *dir_ptr(DIR *dp) {
    return dp->fs->win + (dp->index % kEntPerSect) * SZDIRE;
}

FRESULT dir_access(DIR *dp) {
    if (dp->sect == 0) return FR_INT_ERR;
    return move_window(dp->fs, dp->sect);
}

FRESULT dir_open(DIR *dp, FATFS *fs, DWORD clst) {
    dp->fs = fs;
    dp->id = fs->id;
    dp->sclust = clst ? clst : dir_root_clust(fs);
    dp->blk_ofs = kNone;
    return dir_sdi(dp, 0);
}

FRESULT dir_sdi(DIR *dp, DWORD index) {
    FATFS *fs = dp->fs;
    // The cursor counts as ended until the seek succeeds, so a failed seek cannot leave it on the
    // old sector.
    dp->sect = 0;
    if (index >= kMaxDirEntries) return FR_INT_ERR;
    DWORD clst = dp->sclust;
    if (clst == 0) { // the fixed root directory
        if (fs->fs_type == FS_FAT32 || index >= fs->n_rootdir) return FR_INT_ERR;
        dp->sect = fs->dirbase + index / kEntPerSect;
    } else {
        // Whole clusters are skipped by following the chain. With 2 sectors, or 32 entries, per
        // cluster, index 85 follows two links and leaves 21: sector 1 of the third cluster, where
        // dir_ptr picks slot 5.
        DWORD per = (DWORD)fs->csize * kEntPerSect, ofs = index;
        for (; ofs >= per; ofs -= per) {
            clst = get_fat(fs, clst);
            if (clst == kDiskErr) return FR_DISK_ERR;
            if (!valid_clust(fs, clst)) return FR_INT_ERR;
        }
        LBA_t s = clst2sect(fs, clst);
        if (s == 0) return FR_INT_ERR;
        dp->sect = s + ofs / kEntPerSect;
    }
    dp->clust = clst;
    dp->index = index;
    return FR_OK;
}

// Steps to the next entry, reading the FAT only when a cluster is used up. The end gives
// FR_NO_FILE, unless stretch asks for the chain to be extended; the fixed root cannot grow either
// way.
FRESULT dir_next(DIR *dp, bool stretch) {
    FATFS *fs = dp->fs;
    DWORD index = dp->index + 1;
    if (dp->sect == 0 || index >= kMaxDirEntries) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (index % kEntPerSect == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (index >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((index / kEntPerSect) % fs->csize == 0) {
            DWORD c = get_fat(fs, dp->clust);
            if (c == kDiskErr) return FR_DISK_ERR;
            if (c < 2) return FR_INT_ERR;
            if (c == kEoc) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                c = create_chain(fs, dp->clust);
                if (c == 0) return FR_DENIED;
                if (c == 1) return FR_INT_ERR;
                if (c == kDiskErr) return FR_DISK_ERR;
                // Old data in the new cluster would read as entries; zeros make its slots free and
                // mark the end of the directory.
                FRESULT res = zero_cluster(fs, c);
                if (res != FR_OK) return res;
            } else if (!valid_clust(fs, c)) {
                return FR_INT_ERR;
            }
            dp->clust = c;
            dp->sect = clst2sect(fs, c);
        }
    }
    dp->index = index;
    return FR_OK;
}

// Returns the first suitable entry at or after the cursor and stays on it, so the caller must step
// on before reading again. With vol set it looks for the volume label instead of files and
// directories.
FRESULT dir_read(DIR *dp, bool vol) {
    FATFS *fs = dp->fs;
    BYTE ord = 0xFF, sum = 0;
    UINT len = 0;
    FRESULT res = FR_NO_FILE;
    dp->blk_ofs = kNone;
    while (dp->sect) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) break;
        const BYTE *e = dir_ptr(dp);
        BYTE c = e[0], a = e[DIR_Attr] & 0x3F;
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (c == DDEM) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                // Long-name pieces are stored last first, so a three-piece name reads 0x43, 0x02,
                // 0x01 before its 8.3 entry. The count must fall by one with an unchanged
                // checksum, or ord becomes 0xFF.
                ord = c & 0x3F;
                sum = e[LDIR_Chksum];
                dp->blk_ofs = dp->index;
                if (!lfn_take(e, fs->lfn, &len, false)) ord = 0xFF;
            } else if (ord != 0xFF && c == ord - 1 && e[LDIR_Chksum] == sum) {
                ord = c;
                if (!lfn_take(e, fs->lfn, &len, false)) ord = 0xFF;
            } else {
                ord = 0xFF;
            }
        } else {
            bool is_vol = (a & AM_VOL) != 0;
            if (is_vol == vol && (vol || c != '.')) {
                // The pieces belong to this entry only if the count reached 1 and the checksum
                // fits its 8.3 name; otherwise they are orphans and are dropped.
                if (ord == 1 && sum == sum_sfn(e)) {
                    fs->lfn[len] = 0;
                } else {
                    fs->lfn[0] = 0;
                    dp->blk_ofs = kNone;
                }
                return FR_OK;
            }
            ord = 0xFF;
        }
        if ((res = dir_next(dp, false)) != FR_OK) break;
    }
    dp->sect = 0;
    return res;
}

// Searches for the name in fs->lfn, which the stored pieces are compared with but not loaded into.
// Either the long or the 8.3 name may match.
FRESULT dir_find(DIR *dp) {
    FATFS *fs = dp->fs;
    UINT tlen = wlen(fs->lfn);
    BYTE ord = 0xFF, sum = 0;
    bool match = false;
    DWORD start = kNone;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
        const BYTE *e = dir_ptr(dp);
        BYTE c = e[0], a = e[DIR_Attr] & 0x3F;
        if (c == 0) return FR_NO_FILE;
        UINT l = tlen;
        if (c == DDEM || (a != AM_LFN && (a & AM_VOL))) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if ((c & LLEF) && (c & 0x3F) != 0 && (c & 0x3F) <= 20) {
                ord = c & 0x3F;
                sum = e[LDIR_Chksum];
                start = dp->index;
                match = lfn_take(e, fs->lfn, &l, true);
            } else if (ord != 0xFF && c == ord - 1 && e[LDIR_Chksum] == sum) {
                ord = c;
                match = match && lfn_take(e, fs->lfn, &l, true);
            } else {
                ord = 0xFF;
            }
        } else {
            bool has_lfn = ord == 1 && sum == sum_sfn(e);
            if ((has_lfn && match) || (c != '.' && sfn_matches(e, fs->lfn))) {
                // The start of the long-name pieces is kept even when the 8.3 name matched,
                // because dir_remove must delete them as well.
                dp->blk_ofs = has_lfn ? start : kNone;
                return FR_OK;
            }
            ord = 0xFF;
        }
        res = dir_next(dp, false);
    }
    return res;
}

// After a search fs->lfn holds the name as the caller gave it; this rereads the pieces for the
// stored spelling. The read must end on the same entry, else the directory is inconsistent.
FRESULT dir_reload_name(DIR *dp) {
    if (dp->blk_ofs == kNone) {
        dp->fs->lfn[0] = 0;
        return FR_OK;
    }
    DWORD index = dp->index;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) res = dir_read(dp, false);
    if (res == FR_OK && dp->index != index) res = FR_INT_ERR;
    return res;
}

// Finds n free entries in a row and leaves the cursor on the last. A used entry restarts the
// count, since a long name and its 8.3 entry must be adjacent.
FRESULT dir_alloc(DIR *dp, UINT n) {
    FRESULT res = dir_sdi(dp, 0);
    UINT cnt = 0;
    while (res == FR_OK) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) return res;
        BYTE c = dir_ptr(dp)[0];
        if (c == DDEM || c == 0) {
            if (++cnt == n) return FR_OK;
        } else {
            cnt = 0;
        }
        res = dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

FRESULT dir_register(DIR *dp) {
    FATFS *fs = dp->fs;
    BYTE sn[12];
    mem_cpy(sn, dp->fn, 12);
    UINT n_ent = 1;
    FRESULT res;
    if (sn[NSFLAG] & NS_LFN) {
        // With NS_LOSS set the plain 8.3 form is skipped and numbering starts at 1; otherwise the
        // plain form is tried first. The last number tried is 99.
        UINT seq = (sn[NSFLAG] & NS_LOSS) ? 1 : 0;
        for (; seq < 100; seq++) { // the first 8.3 name no other entry uses
            if (seq) gen_numname(dp->fn, sn, fs->lfn, seq);
            res = sfn_exists(dp);
            if (res == FR_NO_FILE) break;
            if (res != FR_OK) return res;
        }
        if (seq == 100) return FR_DENIED;
        // Each piece holds 13 characters, so a 20-character name needs (20 + 12) / 13 = 2 pieces
        // and three entries in all.
        n_ent += (wlen(fs->lfn) + 12) / 13;
    }
    if ((res = dir_alloc(dp, n_ent)) != FR_OK) return res;
    dp->blk_ofs = kNone;
    if (n_ent > 1) {
        // The checksum ties the pieces to the 8.3 entry, so it is taken only after numbering has
        // settled that name.
        BYTE sum = sum_sfn(dp->fn);
        // The cursor is on the last entry of the run. For three entries ending at index 7 it goes
        // back to 5; pieces 2 and 1 fill 5 and 6, and the 8.3 entry takes 7.
        if ((res = dir_sdi(dp, dp->index - (n_ent - 1))) != FR_OK) return res;
        dp->blk_ofs = dp->index;
        for (UINT ord = n_ent - 1; ord >= 1; ord--) {
            if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
            lfn_put(dir_ptr(dp), fs->lfn, ord, sum, ord == n_ent - 1);
            fs->wflag = 1;
            if ((res = dir_next(dp, false)) != FR_OK) return res;
        }
    }
    if ((res = move_window(fs, dp->sect)) != FR_OK) return res;
    BYTE *e = dir_ptr(dp);
    mem_set(e, 0, SZDIRE);
    mem_cpy(e + DIR_Name, dp->fn, 11);
    if (!(sn[NSFLAG] & NS_LFN)) e[DIR_NTres] = sn[NSFLAG] & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    return FR_OK;
}

// Marks the 8.3 entry and its long-name pieces as deleted; the clusters are not freed here.
// blk_ofs must still be the one found for this entry.
FRESULT dir_remove(DIR *dp) {
    DWORD last = dp->index;
    FRESULT res = dir_sdi(dp, dp->blk_ofs != kNone ? dp->blk_ofs : last);
    while (res == FR_OK) {
        if ((res = move_window(dp->fs, dp->sect)) != FR_OK) break;
        dir_ptr(dp)[0] = DDEM;
        dp->fs->wflag = 1;
        if (dp->index >= last) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Reads the second entry of a subdirectory, which must be its dot-dot entry. A result of 0 means
// the root, and the read moves the shared window.
FRESULT parent_of(FATFS *fs, DWORD clst, DWORD *parent) {
    DIR d;
    FRESULT res = dir_open(&d, fs, clst);
    if (res == FR_OK) res = dir_next(&d, false);
    if (res == FR_OK) res = move_window(fs, d.sect);
    if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    const BYTE *e = dir_ptr(&d);
    static constexpr BYTE dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (UINT i = 0; i < 11; i++) {
        if (e[i] != dotdot[i]) return FR_INT_ERR;
    }
    if (!(e[DIR_Attr] & AM_DIR)) return FR_INT_ERR;
    DWORD p = ld_clust(fs, e);
    if (p == dir_root_clust(fs)) p = 0;
    if (p != 0 && !valid_clust(fs, p)) return FR_INT_ERR;
    *parent = p;
    return FR_OK;
}

// When only the last component is missing, the result is FR_NO_FILE and sclust is left at its
// parent, ready for dir_register. A missing earlier component gives FR_NO_PATH instead.
FRESULT follow_path(DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->fs;
    DWORD root = dir_root_clust(fs);
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\') path++;
        dp->sclust = root;
    } else {
        dp->sclust = fs->cdir ? fs->cdir : root;
    }
    dp->blk_ofs = kNone;
    dp->id = fs->id;
    if (*path == 0) {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) return res;
        BYTE ns = dp->fn[NSFLAG];
        if (ns & NS_DOT) {
            if (dp->fn[1] == '.' && !is_root(dp)) {
                DWORD p;
                if ((res = parent_of(fs, dp->sclust, &p)) != FR_OK) return res;
                dp->sclust = p ? p : root;
            }
            if (ns & NS_LAST) {
                dp->fn[NSFLAG] = NS_NONAME | NS_DOT;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res != FR_OK) return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        if (ns & NS_LAST) return FR_OK;
        const BYTE *e = dir_ptr(dp);
        if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        DWORD c = ld_clust(fs, e);
        if (c != 0 && !valid_clust(fs, c)) return FR_INT_ERR;
        dp->sclust = c ? c : root;
    }
}

FRESULT look_up(FATFS *fs, DIR *dp, const TCHAR *path, bool write) {
    if (!path) return FR_INVALID_NAME;
    // Mounting comes first, because the root cluster and the current directory are known only from
    // a mounted record.
    FRESULT res = mount_volume(fs, write);
    if (res != FR_OK) return res;
    dp->fs = fs;
    return follow_path(dp, path);
}

FRESULT find_entry(FATFS *fs, DIR *dp, const TCHAR *path, bool write) {
    FRESULT res = look_up(fs, dp, path, write);
    if (res != FR_OK) return res;
    // Paths such as / resolve to a directory without landing on an entry, so callers that need an
    // entry are refused.
    return (dp->fn[NSFLAG] & NS_NONAME) ? FR_INVALID_NAME : FR_OK;
}

void stamp_new_entry(BYTE *ent, DWORD tm) {
    // One 32-bit store covers the time field and the date field right after it; the access field
    // takes only the date.
    st_dword(ent + DIR_CrtTime, tm);
    st_dword(ent + DIR_ModTime, tm);
    st_word(ent + DIR_LstAccDate, (WORD)(tm >> 16));
}

// The entry must be in the window, and fs->lfn must hold its stored long name or be empty, as
// dir_read and dir_reload_name leave them.
void get_fileinfo(DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->fs;
    const BYTE *e = dir_ptr(dp);
    WCHAR sfn[13];
    UINT n = sfn_to_utf16(e, sfn, true);
    if (utf16_to_utf8(sfn, n, fno->altname, sizeof fno->altname) == 0) {
        for (UINT i = 0; i < n; i++) fno->altname[i] = sfn[i] < 0x80 ? (TCHAR)sfn[i] : '?';
        fno->altname[n] = 0;
    }
    UINT ln = wlen(fs->lfn);
    // A long name of 255 UTF-16 units can need more UTF-8 bytes than fname holds; the 8.3 name is
    // then reported instead.
    if (ln == 0 || utf16_to_utf8(fs->lfn, ln, fno->fname, sizeof fno->fname) == 0) {
        utf16_to_utf8(sfn, n, fno->fname, sizeof fno->fname); // 8.3 names always fit
    }
    if (fno->fname[0] == 0) fno->fname[0] = '_', fno->fname[1] = 0; // a blank stored name
    fno->fattrib = e[DIR_Attr] & 0x3F;
    fno->fsize = (e[DIR_Attr] & AM_DIR) ? 0 : ld_dword(e + DIR_FileSize);
    fno->fdate = ld_word(e + DIR_ModDate);
    fno->ftime = ld_word(e + DIR_ModTime);
}

} // namespace ff
