/* SPDX-License-Identifier: MIT */
/*
 * set_replace.h - replaces a file by a new version, atomically, ordered
 * against the library's readers and other writers by the file's flock.
 *
 * A replace is a handle with a life cycle:
 *
 *     SetReplace tReplace;
 *     SetReplace_Lock(&tReplace, ...)    FILE locked, its name checked again
 *     ... the old version read from SetReplace_Fd(tReplace), a new one made ...
 *     SetReplace_Begin(&tReplace, ...)   a temporary file beside FILE
 *     SetReplace_Write(&tReplace, ...)   the new version, in one piece or many
 *     SetReplace_Commit(&tReplace, ...)  flushed, renamed over FILE, the
 *                                        directory flushed, the lock released
 *
 * or SetReplace_Abandon, which removes the temporary file and releases the
 * lock, and which the handle does by itself when it goes before a commit.
 * The new version goes to ".NAME.tvxset-XXXXXX" in FILE's directory.
 */
#ifndef TAVRELONIX_SET_REPLACE_H
#define TAVRELONIX_SET_REPLACE_H

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>

#include "tool_common.h"

/* What SetReplace_Commit reports. */
constexpr int SET_REPLACE_OK = 0;
constexpr int SET_REPLACE_FAILED = -1;   /* FILE unchanged */
constexpr int SET_REPLACE_UNSYNCED = -2; /* replaced, but its directory could not be flushed */

struct SetReplace;
void SetReplace_Abandon(SetReplace *ptReplace);

struct SetReplace {
    ToolFd tFile;             /* FILE (its target, for a link), locked */
    ToolOwned<char> tTarget;  /* the path of that file */
    struct stat tLocked = {}; /* what was locked: mode, owner, device and inode */
    ToolFd tTemp;             /* the temporary file while it is written */
    bool bTemp = false;       /* the temporary file exists by its name */

    SetReplace() = default;
    ~SetReplace() { SetReplace_Abandon(this); }
    SetReplace(const SetReplace &) = delete;
    SetReplace &operator=(const SetReplace &) = delete;
};

/*
 * Locks pszFile (a symbolic link is followed: its target is replaced and the
 * link stays) and checks that the name still leads to the file it locked,
 * starting again if another writer renamed a new version in meanwhile.
 * dWaitSeconds < 0 waits as long as it takes; pszWait is how the limit was
 * given, for the message. Returns 0, or -1 with the cause.
 */
int SetReplace_Lock(SetReplace *ptReplace, const char *pszFile, double dWaitSeconds, const char *pszWait,
                    ToolError *ptError);

/* The locked file, read from its start. */
inline int SetReplace_Fd(const SetReplace &tReplace)
{
    return tReplace.tFile.Get();
}

/* Removes temporary files that killed runs left beside the locked file. */
void SetReplace_Sweep(SetReplace *ptReplace);

/* Sweeps, then creates the temporary file with the locked file's mode,
 * owner and group. Returns 0, or -1 with the cause (nothing left). */
int SetReplace_Begin(SetReplace *ptReplace, ToolError *ptError);

/* Appends to the temporary file. Returns 0, or -1 with the cause. */
int SetReplace_Write(SetReplace *ptReplace, const char *p, size_t uiLen, ToolError *ptError);

/*
 * Flushes the temporary file (unless bNoSync), renames it over the locked
 * file's name, flushes the directory and releases the lock. Returns
 * SET_REPLACE_OK, SET_REPLACE_FAILED (FILE unchanged, nothing left) or
 * SET_REPLACE_UNSYNCED, each but the first with the cause.
 */
int SetReplace_Commit(SetReplace *ptReplace, bool bNoSync, ToolError *ptError);

/* Removes the temporary file, if there is one, and releases the lock. */
void SetReplace_Abandon(SetReplace *ptReplace);

/*
 * Removes the temporary file of the run in progress, if there is one; safe
 * in a signal handler. A program that ends on SIGINT or SIGTERM calls it
 * from its handler before it dies.
 */
void SetReplace_RemoveTemp();

#endif
