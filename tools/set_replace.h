/* SPDX-License-Identifier: MIT */
/*
 * set_replace.h - replaces a file by a new version, atomically, ordered
 * against the library's readers and other writers by the file's flock.
 *
 * The new version goes to a temporary file in the file's own directory
 * (".NAME.tvxset-XXXXXX"), is flushed, renamed over the file, and the
 * directory is flushed. The lock on the old file is held from before it is
 * read until after the rename.
 */
#ifndef TAVRELONIX_SET_REPLACE_H
#define TAVRELONIX_SET_REPLACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for any cause message that SetReplace_Run writes. */
#define SET_REPLACE_CAUSE_SIZE 8192

/*
 * Makes the new version from the old one, called with the lock held: 0 with
 * *ppNew from malloc (SetReplace_Run frees it), or -1 with a cause in
 * szCause (SET_REPLACE_CAUSE_SIZE bytes) to refuse.
 */
typedef int (*SetReplaceEdit)(void *pUser, const char *pOld, size_t uiOld, char **ppNew, size_t *puiNew,
                              char *szCause);

typedef struct {
    double dWaitSeconds; /* for the lock: < 0 waits as long as it takes */
    int bDryRun;         /* lock, read and edit, but write nothing */
    int bNoSync;         /* skip the fsyncs: for measuring only */
} SetReplaceOptions;

/* What SetReplace_Run reports. */
#define SET_REPLACE_OK 0
#define SET_REPLACE_FAILED -1  /* cause in szCause, the file unchanged */
#define SET_REPLACE_LOCKED -2  /* the lock stayed held for the time allowed */
#define SET_REPLACE_UNSYNCED -3 /* replaced, but its directory could not be flushed */

/*
 * Locks pszFile (a symbolic link is followed: its target is replaced and the
 * link stays), checks that the name still leads to the file it locked (and
 * starts again if another writer renamed a new version in meanwhile), reads
 * it, hands it to pfnEdit and writes the result in its place with the old
 * file's mode, owner and group. Stale temporary files of earlier runs that
 * were killed are removed while the lock is held. With bDryRun the new
 * version is returned in *ppDry (from malloc, the caller frees it) instead.
 * A new version equal to the old one is not written at all.
 * On failure the file is unchanged and no temporary file remains.
 */
int SetReplace_Run(const char *pszFile, const SetReplaceOptions *ptOptions, SetReplaceEdit pfnEdit, void *pUser,
                   char **ppDry, size_t *puiDry, char *szCause);

/*
 * Removes the temporary file of the run in progress, if there is one; safe
 * in a signal handler. A program that ends on SIGINT or SIGTERM calls it
 * from its handler before it dies.
 */
void SetReplace_RemoveTemp(void);

#ifdef __cplusplus
}
#endif

#endif
