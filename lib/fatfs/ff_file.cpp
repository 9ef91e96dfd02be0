// FAT kit: files. Open/create, read, write, seek (with an optional fast-seek
// cluster map), truncate, sync and close. Each FIL buffers one sector; whole
// sectors move directly between the caller's buffer and the device.
#include "lib/fatfs/ff_internal.h"

using namespace ff;

namespace {

// One sector of zeros that f_lseek hands to f_write when it grows a file, so a single write from
// it must not exceed SS bytes.
constexpr BYTE kZeros[SS] = {};

// Keeps the error in fp->err, which check_file returns on later calls. A handle whose buffer,
// position or chain may no longer match the device thus stays unusable until it is opened again.
FRESULT abort_file(FIL *fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

// Writes buf back to the sector it belongs to. FA_DIRTY is cleared after the write succeeds, so a
// failure leaves the data marked as unwritten. Call this before the buffer is given over to
// another sector.
FRESULT flush_buf(FIL *fp) {
    if (!(fp->flag & FA_DIRTY)) return FR_OK;
    if (disk_write(fp->fs, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
    fp->flag &= (BYTE)~FA_DIRTY;
    return FR_OK;
}

FRESULT check_file(FIL *fp) {
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(fp->fs, fp->id, false);
    if (res != FR_OK) return res;
    return (FRESULT)fp->err;
}

UINT cluster_bytes(const FATFS *fs) {
    return (UINT)fs->csize * SS;
}

// The cluster holding byte ofs, from the fast-seek map (0 if the map does not cover it).
DWORD map_clust(const FIL *fp, FSIZE_t ofs) {
    // The first word is the table size; (count, start) pairs follow, and a count of 0 ends them.
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = ofs / cluster_bytes(fp->fs);
    for (;;) {
        DWORD n = *tbl++;
        if (n == 0) return 0;
        // With runs (3, 10) and (2, 20), cluster index 4 passes the first run, becomes 1 in the
        // second and gives 20 + 1 = 21.
        if (cl < n) return cl + *tbl;
        cl -= n;
        tbl++;
    }
}

// The cluster for byte fptr when fptr sits on a cluster boundary (reading).
DWORD next_clust(FIL *fp) {
    if (fp->fptr == 0) return fp->sclust;
    if (fp->cltbl) return map_clust(fp, fp->fptr);
    // fp->clust is still the cluster that was just used up, so its FAT link leads to the one
    // wanted.
    return get_fat(fp->fs, fp->clust);
}

// Walks the whole chain once and stores each run of consecutive clusters as a pair. The caller
// must have put the table's capacity, in words, into cltbl[0]; it is replaced by the size needed.
// Chain 5, 6, 7, 9 gives (3, 5) and (1, 9) and needs 6 words. An empty file needs 2.
FRESULT build_map(FIL *fp) {
    FATFS *fs = fp->fs;
    DWORD *tbl = fp->cltbl;
    DWORD tlen = *tbl++, ulen = 2;
    DWORD cl = fp->sclust;
    DWORD walked = 0;
    if (cl != 0) {
        if (!valid_clust(fs, cl)) return FR_INT_ERR;
        for (;;) {
            DWORD start = cl, ncl = 0, pcl;
            ulen += 2; // the size word, one (count, start) pair per run, the end mark
            do {
                pcl = cl;
                ncl++;
                if (++walked > fs->n_fatent) return FR_INT_ERR; // a looping chain
                cl = get_fat(fs, cl);
                if (cl == kDiskErr) return FR_DISK_ERR;
                if (cl < 2) return FR_INT_ERR;
            } while (cl == pcl + 1 && cl != kEoc);
            // A run that does not fit is counted but not stored, so the walk can still report the
            // full size along with FR_NOT_ENOUGH_CORE.
            if (ulen <= tlen) {
                *tbl++ = ncl;
                *tbl++ = start;
            }
            // The end mark is tested first because valid_clust would reject it as out of range.
            if (cl == kEoc) break;
            if (!valid_clust(fs, cl)) return FR_INT_ERR;
        }
    }
    fp->cltbl[0] = ulen;
    if (ulen > tlen) return FR_NOT_ENOUGH_CORE;
    *tbl = 0;
    return FR_OK;
}

} // namespace

// Finds or creates the directory entry, then fills the handle from it. fp->fs stays null until the
// entry's cluster and size have passed their checks, and a failed seek for append sets it back to
// null.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->fs = nullptr;
    // Drops stray bits, so a caller cannot pass in the internal FA_MODIFIED flag that is kept
    // further down.
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    DIR dj;
    FRESULT res = look_up(fs, &dj, path, (mode & ~FA_READ) != 0);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    bool created = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            res = dir_register(&dj);
            created = true;
        } else if (res == FR_OK) {
            BYTE a = dir_ptr(&dj)[DIR_Attr];
            // This holds for all the create modes: even FA_OPEN_ALWAYS with read access is refused
            // on a read-only file.
            if (a & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
        if (res == FR_OK && (created || (mode & FA_CREATE_ALWAYS))) {
            BYTE *e = dir_ptr(&dj);
            // The old start cluster has to be read before the entry is reset to 0, or the chain
            // could no longer be found and freed.
            DWORD old = created ? 0 : ld_clust(fs, e);
            DWORD tm = get_fattime();
            stamp_new_entry(e, tm);
            e[DIR_Attr] = AM_ARC;
            st_clust(fs, e, 0);
            st_dword(e + DIR_FileSize, 0);
            fs->wflag = 1;
            if (old != 0) { // create-always on an existing file: drop its data
                // Freeing the chain works on the FAT and may move the shared window, so the
                // entry's sector is remembered and loaded again for the code below that reads the
                // entry.
                LBA_t ds = fs->winsect;
                res = remove_chain(fs, old, 0);
                if (res == FR_OK) res = move_window(fs, ds);
                if (res == FR_OK) fs->last_clst = old - 1;
            }
            // Makes f_sync update the entry even if nothing is written to the file.
            mode |= FA_MODIFIED;
        }
    } else if (res == FR_OK) {
        BYTE a = dir_ptr(&dj)[DIR_Attr];
        if (a & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (a & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;
    const BYTE *e = dir_ptr(&dj);
    // The sector, offset and name let f_sync find the entry again without the path and check that
    // it is still the same one. With 512-byte sectors, index 35 is entry 3 of its sector, at
    // offset 96.
    fp->dir_sect = fs->winsect;
    fp->dir_ofs = (dj.index % (SS / SZDIRE)) * SZDIRE;
    mem_cpy(fp->dir_name, e, 11);
    fp->sclust = ld_clust(fs, e);
    fp->obj_size = ld_dword(e + DIR_FileSize);
    if (fp->sclust != 0 && !valid_clust(fs, fp->sclust)) return FR_INT_ERR;
    // The product needs 64 bits: 2,000,000 clusters of 8 sectors of 512 bytes are already more
    // than 4 GiB.
    if ((QWORD)fp->obj_size > (QWORD)(fs->n_fatent - 2) * fs->csize * SS) return FR_INT_ERR;
    fp->fs = fs;
    fp->id = fs->id;
    fp->flag = mode & (FA_READ | FA_WRITE | FA_MODIFIED);
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    // Sector 0 stands for an empty buffer, so the first partial access has to load its sector.
    fp->sect = 0;
    fp->cltbl = nullptr;
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->obj_size > 0) {
        res = f_lseek(fp, fp->obj_size);
        if (res != FR_OK) fp->fs = nullptr;
    }
    return res;
}

// Copies partial sectors through buf and reads whole ones straight into the caller's memory.
// Reading at the end of the file is not an error: the call returns FR_OK with *br below btr.
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    if (br) *br = 0;
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    if (!br || (!buff && btr)) return FR_INVALID_PARAMETER;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FATFS *fs = fp->fs;
    BYTE *out = static_cast<BYTE *>(buff);
    FSIZE_t remain = fp->obj_size - fp->fptr;
    // Past the end the subtraction above would wrap to a huge value.
    if (fp->fptr > fp->obj_size) remain = 0;
    if (btr > remain) btr = remain;
    while (btr) {
        UINT n;
        if (fp->fptr % SS == 0) {
            // The mask works because csize is a power of two: with 8 sectors per cluster, file
            // sector 20 is sector 4 of its cluster. A result of 0 means a new cluster begins.
            UINT csect = (fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                DWORD c = next_clust(fp);
                if (c == kDiskErr) return abort_file(fp, FR_DISK_ERR);
                if (!valid_clust(fs, c)) return abort_file(fp, FR_INT_ERR); // chain ends before the size
                fp->clust = c;
            }
            LBA_t sect = clst2sect(fs, fp->clust) + csect;
            UINT cc = btr / SS;
            if (cc) {
                // A transfer stops at the cluster's end, since the next cluster may lie elsewhere.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs, out, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                // The unsigned difference tests both ends of the range: a buffered sector below
                // sect wraps to a large number. For sect 100, cc 4 and buffered sector 102 it is
                // 2, so the third sector of the output is replaced.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    mem_cpy(out + (fp->sect - sect) * SS, fp->buf, SS); // newer than the device
                }
                n = cc * SS;
                out += n, fp->fptr += n, *br += n, btr -= n;
                continue;
            }
            if (fp->sect != sect) {
                if (flush_buf(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
                if (disk_read(fs, fp->buf, sect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        n = SS - fp->fptr % SS;
        if (n > btr) n = btr;
        mem_cpy(out, fp->buf + fp->fptr % SS, n);
        out += n, fp->fptr += n, *br += n, btr -= n;
    }
    return FR_OK;
}

// Mirrors f_read, but takes clusters as it goes. The new size and start cluster stay in the handle
// until f_sync puts them into the directory entry.
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    if (bw) *bw = 0;
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    if (!bw || (!buff && btw)) return FR_INVALID_PARAMETER;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    FATFS *fs = fp->fs;
    const BYTE *in = static_cast<const BYTE *>(buff);
    fp->cltbl = nullptr; // the chain may grow: the map no longer describes it
    // Cuts a write that would pass the largest 32-bit size: at 0xFFFFFF00 a request for 0x200
    // bytes shrinks to 0xFF.
    if ((FSIZE_t)(fp->fptr + btw) < fp->fptr) btw = (UINT)(0xFFFFFFFF - fp->fptr);
    while (btw) {
        UINT n;
        if (fp->fptr % SS == 0) {
            UINT csect = (fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                DWORD c;
                if (fp->fptr == 0) {
                    c = fp->sclust;
                    if (c == 0) c = create_chain(fs, 0);
                } else {
                    c = create_chain(fs, fp->clust);
                }
                // This ends with FR_OK, so callers must compare *bw with btw to notice a full
                // volume.
                if (c == 0) break; // the volume is full
                if (c == 1) return abort_file(fp, FR_INT_ERR);
                if (c == kDiskErr) return abort_file(fp, FR_DISK_ERR);
                fp->clust = c;
                if (fp->sclust == 0) fp->sclust = c;
                fp->flag |= FA_MODIFIED;
            }
            // Old buffered data goes out before the direct write below; flushed later, it could
            // overwrite newer data in the same sector.
            if (flush_buf(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
            LBA_t sect = clst2sect(fs, fp->clust) + csect;
            UINT cc = btw / SS;
            if (cc) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs, in, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
                // Keeps the buffered copy current, because later calls use it without reading the
                // device when the sector matches.
                if (fp->sect - sect < cc) mem_cpy(fp->buf, in + (fp->sect - sect) * SS, SS);
                n = cc * SS;
                in += n, fp->fptr += n, *bw += n, btw -= n;
                if (fp->fptr > fp->obj_size) fp->obj_size = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            // The old content is loaded only if part of it may survive. At or past the end of the
            // file there is nothing in the sector to keep.
            if (fp->sect != sect && fp->fptr < fp->obj_size && disk_read(fs, fp->buf, sect, 1) != RES_OK) {
                return abort_file(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        n = SS - fp->fptr % SS;
        if (n > btw) n = btw;
        mem_cpy(fp->buf + fp->fptr % SS, in, n);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        in += n, fp->fptr += n, *bw += n, btw -= n;
        if (fp->fptr > fp->obj_size) fp->obj_size = fp->fptr;
    }
    return FR_OK;
}

// Moves the position, or builds the fast-seek map when ofs is CREATE_LINKMAP. After a move,
// fp->clust is the cluster of byte ofs - 1, which at a cluster boundary is the one that ends
// there; f_read, f_write and f_truncate count on this.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    FATFS *fs = fp->fs;
    if (ofs == CREATE_LINKMAP) {
        if (!fp->cltbl) return FR_INVALID_PARAMETER;
        res = build_map(fp);
        if (res != FR_OK) fp->cltbl = nullptr;
        return res;
    }
    if (ofs > fp->obj_size) {
        if (!(fp->flag & FA_WRITE)) {
            ofs = fp->obj_size;
        } else { // grow the file: the gap reads back as zeros
            if ((res = f_lseek(fp, fp->obj_size)) != FR_OK) return res;
            while (fp->fptr < ofs) {
                // Growing from 100 to 1200 bytes writes 512, 512 and 76 zeros with 512-byte
                // sectors. f_write also drops the map.
                UINT n = ofs - fp->fptr > SS ? SS : (UINT)(ofs - fp->fptr), bw;
                if ((res = f_write(fp, kZeros, n, &bw)) != FR_OK) return res;
                if (bw < n) break; // volume full: the position shows how far it got
            }
            return FR_OK;
        }
    }
    DWORD bcs = cluster_bytes(fs);
    FSIZE_t ifptr = fp->fptr;
    DWORD clst = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        if (fp->cltbl) {
            clst = map_clust(fp, ofs - 1);
            if (!valid_clust(fs, clst)) return abort_file(fp, FR_INT_ERR);
        } else {
            FSIZE_t pos; // clst holds bytes pos .. pos+bcs-1
            // FAT links lead forward only, so a target in an earlier cluster restarts from the
            // file's first one.
            if (ifptr > 0 && fp->clust != 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
                pos = (ifptr - 1) / bcs * bcs; // go on from the current cluster
                clst = fp->clust;
            } else {
                pos = 0;
                clst = fp->sclust;
                if (!valid_clust(fs, clst)) return abort_file(fp, FR_INT_ERR); // sized file without data
            }
            // With 4096-byte clusters, offset 9000 takes two steps from the start, while 8192
            // takes one and stays in the second cluster.
            for (DWORD steps = 0; ofs - pos > bcs; steps++) {
                if (steps >= fs->n_fatent) return abort_file(fp, FR_INT_ERR); // a looping chain
                clst = get_fat(fs, clst);
                if (clst == kDiskErr) return abort_file(fp, FR_DISK_ERR);
                if (!valid_clust(fs, clst)) return abort_file(fp, FR_INT_ERR);
                pos += bcs;
            }
        }
        nsect = clst2sect(fs, clst) + ((ofs - 1) % bcs) / SS;
    }
    fp->fptr = ofs;
    fp->clust = clst;
    // Only a position inside a sector needs its data in buf; on a sector boundary the next read or
    // write loads what it needs.
    if (fp->fptr % SS && nsect != fp->sect) {
        if (flush_buf(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
        if (disk_read(fs, fp->buf, nsect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
        fp->sect = nsect;
    }
    return FR_OK;
}

// Cuts the file at the current position. fp->clust holds the last byte kept, so the clusters after
// it are freed; at position 0 the whole chain goes.
FRESULT f_truncate(FIL *fp) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj_size) return FR_OK;
    FATFS *fs = fp->fs;
    fp->cltbl = nullptr;
    if (fp->fptr == 0) {
        if (fp->sclust != 0) res = remove_chain(fs, fp->sclust, 0);
        fp->sclust = 0;
    } else {
        DWORD nc = get_fat(fs, fp->clust);
        if (nc == kDiskErr) {
            res = FR_DISK_ERR;
        } else if (nc == kEoc) {
            res = FR_OK;
        } else if (valid_clust(fs, nc)) {
            res = remove_chain(fs, nc, fp->clust);
        } else {
            res = FR_INT_ERR;
        }
    }
    fp->obj_size = fp->fptr;
    fp->flag |= FA_MODIFIED;
    // The buffered sector may lie in a cluster just freed. Writing it now means it cannot later
    // overwrite data of a file that is given that cluster.
    if (res == FR_OK) res = flush_buf(fp);
    return res == FR_OK ? FR_OK : abort_file(fp, res);
}

FRESULT f_sync(FIL *fp) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    // f_write sets this flag together with FA_DIRTY, so buffered data is not missed by the early
    // return.
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    FATFS *fs = fp->fs;
    // File data goes out first, then the entry is updated in the window and sync_fs is called.
    // FA_MODIFIED is cleared last, so a failure does not pass for a finished sync.
    if (flush_buf(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
    if ((res = move_window(fs, fp->dir_sect)) != FR_OK) return abort_file(fp, res);
    BYTE *e = fs->win + fp->dir_ofs;
    for (UINT i = 0; i < 11; i++) { // the entry was removed or reused since the open
        if (e[i] != fp->dir_name[i]) return abort_file(fp, FR_INT_ERR);
    }
    DWORD tm = get_fattime();
    e[DIR_Attr] |= AM_ARC;
    st_clust(fs, e, fp->sclust);
    st_dword(e + DIR_FileSize, fp->obj_size);
    // One 32-bit store fills both the time and the date field; the date is the upper half, used
    // again below as the access date.
    st_dword(e + DIR_ModTime, tm);
    st_word(e + DIR_LstAccDate, (WORD)(tm >> 16));
    fs->wflag = 1;
    res = sync_fs(fs);
    if (res != FR_OK) return abort_file(fp, res);
    fp->flag &= (BYTE)~FA_MODIFIED;
    return FR_OK;
}

// The handle is released only if f_sync succeeds; otherwise fp->fs is kept and the error returned.
FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) fp->fs = nullptr;
    return res;
}
