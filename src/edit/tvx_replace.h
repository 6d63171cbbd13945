/* SPDX-License-Identifier: MIT */
/*
 * tvx_replace.h - replaces a file by a new version, atomically, ordered
 * against the library's readers and other writers by the file's flock.
 *
 *     TvxReplace_Lock     the file locked, its name checked again
 *     ... the old version read from tFile, a new one planned ...
 *     TvxReplace_Begin    a temporary file beside it, with its owner,
 *                         extended attributes and mode
 *     ... the new version written to tTemp and read back from it ...
 *     TvxReplace_Commit   flushed, renamed over the file, the directory
 *                         flushed, the lock released
 *
 * or TvxReplace_Abandon at any point, which removes the temporary file and
 * releases the lock. The states and what each call does in them are
 * written at the top of tvx_replace.cpp. The caller's stage hook hears of
 * the temporary file's creation, removal and rename as they happen.
 */
#ifndef TVX_REPLACE_H
#define TVX_REPLACE_H

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>

#include "tavrelonix-edit.h"
#include "tvx_base.h"
#include "tvx_error.h"

struct TvxReplace {
    TvxFd tFile;              /* the file (its target, for a link), locked */
    TvxOwned<char> tTarget;   /* the path of that file */
    struct stat tLocked = {}; /* what was locked: mode, owner, device and inode */
    TvxFd tTemp;              /* the temporary file while it is written */
    bool bTemp = false;       /* the temporary file exists by its name */
    TvxStageFn pfnStage = nullptr;
    void *pStageUser = nullptr;
    /* Filled by TvxReplace_Begin (and the sweep) before they are read. */
    char szDir[PATH_MAX];        /* the target's directory ... */
    char szPrefix[NAME_MAX + 1]; /* ... and its temporary files' names' start */
    char szTemp[PATH_MAX + NAME_MAX + 2];

    TvxReplace() = default;
    ~TvxReplace();
    TvxReplace(const TvxReplace &) = delete;
    TvxReplace &operator=(const TvxReplace &) = delete;
};

/*
 * Locks pszFile (a symbolic link is followed: its target is replaced and
 * the link stays) and checks that the name still leads to the file it
 * locked, starting again if another writer renamed a new version in
 * meanwhile. dWaitSeconds < 0 waits as long as it takes. Returns 0, or -1
 * with the cause.
 */
int TvxReplace_Lock(TvxReplace *ptReplace, const char *pszFile, double dWaitSeconds, TvxError *ptError);

/* Removes the temporary files that killed runs left beside the locked file. */
void TvxReplace_Sweep(TvxReplace *ptReplace);

/* Sweeps, then creates the temporary file with the locked file's owner,
 * group, extended attributes (its ACL among them) and mode. Returns 0, or
 * -1 with the cause (nothing left). */
int TvxReplace_Begin(TvxReplace *ptReplace, TvxError *ptError);

/*
 * Flushes the temporary file (unless bNoSync), renames it over the locked
 * file's name, flushes the directory (unless bNoSync) and releases the
 * lock. Returns TVX_DONE, TVX_FAILED (the file unchanged, nothing left) or
 * TVX_UNSYNCED, each but the first with the cause.
 */
int TvxReplace_Commit(TvxReplace *ptReplace, bool bNoSync, TvxError *ptError);

/* Removes the temporary file, if there is one, and releases the lock. */
void TvxReplace_Abandon(TvxReplace *ptReplace);

#endif
