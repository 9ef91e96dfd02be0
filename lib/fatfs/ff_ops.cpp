// FAT kit: name-space operations. stat, directory listing, mkdir, unlink, rename,
// current directory, time stamps and the volume label.
#include "lib/fatfs/ff_internal.h"

using namespace ff;

namespace {

constexpr BYTE kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Besides filling new directories, this is what f_rename compares with before it rewrites a parent
// link.
constexpr BYTE kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The directory id (0 = root) of the directory a cursor walks.
DWORD dir_id(const DIR *dp) {
    // The root may have a start cluster of its own; folding it to 0 gives the root one id, so ids
    // can be compared directly.
    return dp->sclust == dir_root_clust(dp->fs) ? 0 : dp->sclust;
}

// The start cluster of a directory entry that must name a directory; 0 = root.
FRESULT entry_dir(DIR *dp, DWORD *clst) {
    const BYTE *e = dir_ptr(dp);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    DWORD c = ld_clust(dp->fs, e);
    // Cluster 0 is accepted because a ".." entry whose parent is the root stores 0.
    if (c != 0 && !valid_clust(dp->fs, c)) return FR_INT_ERR;
    *clst = c == dir_root_clust(dp->fs) ? 0 : c;
    return FR_OK;
}

// Makes e a new directory entry starting at clst, created at tm.
void put_dir_entry(const FATFS *fs, BYTE *e, DWORD clst, DWORD tm) {
    // The name bytes are left alone, and marking the window dirty is up to the caller.
    e[DIR_Attr] = AM_DIR;
    stamp_new_entry(e, tm);
    st_clust(fs, e, clst);
}

// Clears the whole entry first, so fields not set here, such as the size, read as zero.
void put_dot_entry(const FATFS *fs, BYTE *e, const BYTE *name, DWORD clst, DWORD tm) {
    mem_set(e, 0, SZDIRE);
    mem_cpy(e, name, 11);
    put_dir_entry(fs, e, clst, tm);
}

// Opens dj on the root directory and finds its volume-label entry.
FRESULT find_label(FATFS *fs, DIR *dj) {
    // A result of FR_NO_FILE means the volume has no label entry; both callers treat that as a
    // normal case.
    FRESULT res = dir_open(dj, fs, 0);
    if (res == FR_OK) res = dir_read(dj, true);
    return res;
}

// The directory id (0 = root) that path names, which must be a directory.
FRESULT find_dir(FATFS *fs, const TCHAR *path, DWORD *id) {
    DIR dj;
    FRESULT res = look_up(fs, &dj, path, false);
    if (res == FR_OK) {
        *id = dir_id(&dj);
        // With NS_NONAME the path led to a directory without naming an entry, so the cursor's own
        // directory is the answer. Otherwise the entry found must itself be a directory.
        if (!(dj.fn[NSFLAG] & NS_NONAME)) res = entry_dir(&dj, id);
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

UINT str_len(const char *s) {
    UINT n = 0;
    while (s[n]) n++;
    return n;
}

// Writes the label (11 bytes) into the boot sector and, on FAT32, its backup.
FRESULT put_bpb_label(FATFS *fs, const BYTE *name) {
    bool f32 = fs->fs_type == FS_FAT32;
    FRESULT res = move_window(fs, fs->volbase);
    if (res != FR_OK) return res;
    LBA_t backup = 0;
    if (f32) {
        DWORD bk = ld_word(fs->win + BPB_BkBootSec32);
        // The backup must lie inside the reserved area; a damaged number could otherwise direct
        // this write into the FAT or the data.
        if (bk != 0 && bk < ld_word(fs->win + BPB_RsvdSecCnt)) backup = fs->volbase + bk;
    }
    // Runs once for the main boot sector and once more if there is a backup. Moving to the backup
    // writes out the changed main sector; the last change stays in the window for the caller's
    // sync_fs.
    for (LBA_t s = fs->volbase;; s = backup) {
        if ((res = move_window(fs, s)) != FR_OK) return res;
        if (fs->win[f32 ? BS_BootSig32 : BS_BootSig] == 0x29) { // extended BPB present
            mem_cpy(fs->win + (f32 ? BS_VolLab32 : BS_VolLab), name, 11);
            fs->wflag = 1;
        }
        if (backup == 0 || s == backup) return FR_OK;
    }
}

} // namespace

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    DIR dj;
    FRESULT res = find_entry(fs, &dj, path, false);
    if (res != FR_OK) return res;
    // A null fno turns the call into a plain existence test.
    if (fno) {
        if ((res = dir_reload_name(&dj)) != FR_OK) return res;
        get_fileinfo(&dj, fno);
    }
    return FR_OK;
}

FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path) {
    if (!dp) return FR_INVALID_OBJECT;
    // A cursor without a volume is refused by validate, so a failed open leaves dp unusable
    // instead of half set up.
    dp->fs = nullptr;
    DWORD c;
    FRESULT res = find_dir(fs, path, &c);
    if (res == FR_OK) res = dir_open(dp, fs, c);
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) dp->fs = nullptr;
    return res;
}

// Closing just detaches the cursor from its volume. A second close gets FR_INVALID_OBJECT, because
// validate refuses a null fs.
FRESULT f_closedir(DIR *dp) {
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = validate(dp->fs, dp->id, false);
    if (res == FR_OK) dp->fs = nullptr;
    return res;
}

// Returns one entry per call. The end of the directory is FR_OK with an empty fname, and a null
// fno rewinds the cursor.
FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = validate(dp->fs, dp->id, false);
    if (res != FR_OK) return res;
    if (!fno) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    get_fileinfo(dp, fno);
    // Steps past the entry just reported so that the next call does not repeat it. Reaching the
    // end here is no error, since fno already holds a good entry.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

// The cluster is allocated, cleared and given its dot entries before the name is registered. An
// interruption therefore leaves at worst an unused cluster, not a name leading to stale data.
FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    DIR dj;
    FRESULT res = look_up(fs, &dj, path, true);
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    DWORD dcl = create_chain(fs, 0);
    // create_chain reports through reserved values: 0 for a full volume, 1 for inconsistent links
    // and kDiskErr for failed I/O.
    if (dcl == 0) return FR_DENIED;
    if (dcl == 1) return FR_INT_ERR;
    if (dcl == kDiskErr) return FR_DISK_ERR;
    DWORD tm = get_fattime();
    res = zero_cluster(fs, dcl); // leaves the cluster's first sector in the window
    if (res == FR_OK) {
        put_dot_entry(fs, fs->win, kDot, dcl, tm);
        // The parent id is 0 when the parent is the root, which is the form that entry_dir
        // accepts.
        put_dot_entry(fs, fs->win + SZDIRE, kDotDot, dir_id(&dj), tm);
        fs->wflag = 1;
        res = dir_register(&dj);
    }
    // No entry refers to the new cluster yet, so it goes back to the free pool.
    if (res != FR_OK) {
        (void)remove_chain(fs, dcl, 0); // the first error is the one to report
        return res;
    }
    // The registered entry has its name but still needs the directory attribute, the times and the
    // start cluster.
    put_dir_entry(fs, dir_ptr(&dj), dcl, tm);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    DIR dj;
    FRESULT res = find_entry(fs, &dj, path, true);
    if (res != FR_OK) return res;
    const BYTE *e = dir_ptr(&dj);
    if (e[DIR_Attr] & AM_RDO) return FR_DENIED;
    // Read now, because opening the directory below moves the window that e points into.
    DWORD dcl = ld_clust(fs, e);
    if (e[DIR_Attr] & AM_DIR) {
        DWORD id;
        if ((res = entry_dir(&dj, &id)) != FR_OK) return res;
        if (id == 0 || id == fs->cdir) return FR_DENIED; // the root, or the current directory
        DIR sd;
        res = dir_open(&sd, fs, id);
        // FR_NO_FILE is the wanted result: it shows that the directory is empty.
        if (res == FR_OK) res = dir_read(&sd, false);
        if (res == FR_OK) return FR_DENIED; // not empty
        if (res != FR_NO_FILE) return res;
    }
    // The entry goes before its clusters. Stopping in between loses some free space, whereas the
    // reverse order could leave a name pointing at clusters given to another file.
    if ((res = dir_remove(&dj)) != FR_OK) return res;
    // An empty file has start cluster 0 and no chain to free.
    if (valid_clust(fs, dcl)) res = remove_chain(fs, dcl, 0);
    // Runs even if freeing failed, so the removed entry reaches the disk; the earlier error still
    // takes precedence.
    FRESULT r2 = sync_fs(fs);
    return res != FR_OK ? res : r2;
}

FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    if (!path_new) return FR_INVALID_NAME;
    DIR djo;
    FRESULT res = find_entry(fs, &djo, path_old, true);
    if (res != FR_OK) return res;
    BYTE buf[SZDIRE];
    // Following the new path reuses the window, so the old entry is kept as a copy.
    mem_cpy(buf, dir_ptr(&djo), SZDIRE);
    bool is_dir = (buf[DIR_Attr] & AM_DIR) != 0;
    DWORD moved = ld_clust(fs, buf);
    DIR djn;
    djn.fs = fs;
    res = follow_path(&djn, path_new);
    if (res == FR_OK) { // the same entry under another case is a rename; anything else exists
        res = (djn.sclust == djo.sclust && djn.index == djo.index) ? FR_NO_FILE : FR_EXIST;
    }
    // FR_NO_FILE is the good case here: the new name is free, and djn stands in the directory that
    // will receive it.
    if (res != FR_NO_FILE) return res;
    if (djn.fn[NSFLAG] & NS_DOT) return FR_INVALID_NAME;
    bool reparent = is_dir && dir_id(&djn) != dir_id(&djo);
    if (reparent) { // a directory may not move into its own subtree
        if (moved == 0 || !valid_clust(fs, moved)) return FR_INT_ERR;
        // Climbs from the new parent to the root. Moving /a (cluster 5) to /a/b/c starts at b,
        // whose parent is 5, and is refused. The depth limit ends the climb if damaged parent
        // links form a loop.
        DWORD c = dir_id(&djn);
        for (UINT depth = 0; c != 0; depth++) {
            if (c == moved) return FR_INVALID_NAME;
            if (depth >= kMaxDepth) return FR_INT_ERR;
            if ((res = parent_of(fs, c, &c)) != FR_OK) return res;
        }
    }
    // The new name is written before the old one is removed, so an interruption leaves two names
    // for the data and not none.
    if ((res = dir_register(&djn)) != FR_OK) return res;
    BYTE *e = dir_ptr(&djn);
    // Copies everything from the creation time to the end of the entry, including start cluster
    // and size. The name and case bytes before it belong to the new entry.
    mem_cpy(e + DIR_CrtTime10, buf + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
    e[DIR_Attr] = is_dir ? buf[DIR_Attr] : (BYTE)(buf[DIR_Attr] | AM_ARC);
    fs->wflag = 1;
    if (reparent) { // point the moved directory's ".." at its new parent
        // ".." is the second entry in the directory's first sector. It is rewritten only if its
        // name really matches.
        if ((res = move_window(fs, clst2sect(fs, moved))) != FR_OK) return res;
        BYTE *dd = fs->win + SZDIRE;
        UINT i = 0;
        while (i < 11 && dd[i] == kDotDot[i]) i++;
        if (i == 11) {
            st_clust(fs, dd, dir_id(&djn));
            fs->wflag = 1;
        }
    }
    if ((res = dir_remove(&djo)) != FR_OK) return res;
    return sync_fs(fs);
}

// The current directory is kept as a cluster id and changes only on success. A fresh mount sets it
// back to the root.
FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    DWORD c;
    FRESULT res = find_dir(fs, path, &c);
    if (res == FR_OK) fs->cdir = c;
    return res;
}

// Directories do not know their own names, so each level is found by searching its parent for the
// entry with the matching cluster. With len 16, "/docs/img" is built at offsets 6 to 15 and then
// moved to the front.
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    if (!buff || len < 2) return FR_NOT_ENOUGH_CORE;
    UINT i = len;
    buff[--i] = 0; // built backwards from the end of the buffer
    DWORD c = fs->cdir;
    FILINFO fno;
    for (UINT depth = 0; c != 0; depth++) {
        if (depth >= kMaxDepth) return FR_INT_ERR;
        DWORD p;
        if ((res = parent_of(fs, c, &p)) != FR_OK) return res;
        DIR d;
        res = dir_open(&d, fs, p);
        while (res == FR_OK) { // find the entry in the parent that names c
            if ((res = dir_read(&d, false)) != FR_OK) break;
            const BYTE *e = dir_ptr(&d);
            if ((e[DIR_Attr] & AM_DIR) && ld_clust(fs, e) == c) break;
            res = dir_next(&d, false);
        }
        // The parent has no entry for its own child, so the tree is inconsistent.
        if (res == FR_NO_FILE) return FR_INT_ERR;
        if (res != FR_OK) return res;
        get_fileinfo(&d, &fno);
        UINT n = str_len(fno.fname);
        // Each level needs its name plus one byte for the slash in front.
        if (i < n + 1) return FR_NOT_ENOUGH_CORE;
        i -= n;
        mem_cpy(buff + i, fno.fname, n);
        buff[--i] = '/';
        c = p;
    }
    // Nothing was added, so this is the root. The earlier test for len >= 2 guarantees the room.
    if (i == len - 1) buff[--i] = '/';
    // Copying upward is right for the overlap because the destination lies below the source; the
    // NUL moves along.
    for (UINT k = 0; i + k < len; k++) buff[k] = buff[i + k];
    return FR_OK;
}

// Changes just the modification time and date, stored in the packed form that fno carries.
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    if (path && !fno) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_entry(fs, &dj, path, true);
    if (res != FR_OK) return res;
    BYTE *e = dir_ptr(&dj);
    st_word(e + DIR_ModTime, fno->ftime);
    st_word(e + DIR_ModDate, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}

// Either output may be null to skip it. label needs room for 11 characters and a NUL, and a volume
// without a label gives an empty string, not an error.
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        res = find_label(fs, &dj);
        label[0] = 0;
        if (res == FR_OK) {
            const BYTE *e = dir_ptr(&dj);
            UINT n = 0;
            for (UINT k = 0; k < 11; k++) {
                BYTE ch = (k == 0 && e[0] == RDDEM) ? DDEM : e[k];
                label[k] = ch < 0x80 ? (TCHAR)ch : '?';
                // n ends after the last non-blank byte, so inner spaces survive: "MY DISK" padded
                // to 11 bytes is cut at 7.
                if (ch != ' ') n = k + 1;
            }
            label[n] = 0;
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    if (vsn) {
        if ((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        *vsn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID));
    }
    return FR_OK;
}

// The label is kept in a root directory entry and in the boot sector, and both are updated. An
// empty or all-blank label removes the entry. The text is checked completely before the directory
// or boot sector is changed.
FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    if (!label) return FR_INVALID_NAME;
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) return res;
    BYTE name[11];
    mem_set(name, ' ', 11);
    UINT n = 0;
    for (const TCHAR *p = label; *p; p++) {
        BYTE c = (BYTE)*p;
        // The length is checked before trailing blanks are trimmed, so a twelfth character is
        // refused even if it is a space.
        if (c < 0x20 || c >= 0x7F || n >= 11) return FR_INVALID_NAME;
        for (const char *bad = "\"*+,./:;<=>?[\\]|"; *bad; bad++) {
            if (c == (BYTE)*bad) return FR_INVALID_NAME;
        }
        if (c >= 'a' && c <= 'z') c -= 0x20;
        name[n++] = c;
    }
    while (n && name[n - 1] == ' ') n--;
    if (name[0] == ' ' && n) return FR_INVALID_NAME;
    DIR dj;
    res = find_label(fs, &dj);
    if (res == FR_OK) {
        BYTE *e = dir_ptr(&dj);
        if (n == 0) {
            e[0] = DDEM;
        } else {
            mem_cpy(e, name, 11);
            // The date word follows the time word, so one 32-bit store sets both.
            st_dword(e + DIR_ModTime, get_fattime());
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n != 0) {
            // find_label left dj on the root directory, so the new slot is taken there.
            if ((res = dir_alloc(&dj, 1)) != FR_OK) return res;
            BYTE *e = dir_ptr(&dj);
            mem_set(e, 0, SZDIRE);
            mem_cpy(e, name, 11);
            e[DIR_Attr] = AM_VOL;
            st_dword(e + DIR_ModTime, get_fattime());
            fs->wflag = 1;
        }
    } else {
        return res;
    }
    // The boot sector field cannot be left out, so it gets the customary text for an unlabelled
    // volume.
    if (n == 0) mem_cpy(name, "NO NAME    ", 11);
    if ((res = put_bpb_label(fs, name)) != FR_OK) return res;
    return sync_fs(fs);
}
