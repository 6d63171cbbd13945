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
 *     SetReplace_Begin(&tReplace, ...)   a temporary file beside FILE, with
 *                                        FILE's owner, attributes and mode
 *     ... the new version written to SetReplace_TempFd(tReplace) and read back ...
 *     SetReplace_Commit(&tReplace, ...)  flushed, renamed over FILE, the
 *                                        directory flushed, the lock released
 *
 * or SetReplace_Abandon, which removes the temporary file and releases the
 * lock, and which the handle does by itself when it goes before a commit.
 * The new version goes to ".NAME.tvxset-XXXXXX" in FILE's directory (for a
 * name too long for that, a prefix of it and a hash of all of it).
 *
 * While the temporary file exists, every signal whose default would end
 * the process removes it first. From just before the rename, signals are
 * held: when the handle goes they are let through again, unless
 * bKeepSignalsHeld, where they stay held for the rest of the program, so
 * that it ends with the status that tells of the rename.
 */
#ifndef TAVRELONIX_SET_REPLACE_H
#define TAVRELONIX_SET_REPLACE_H

#include <limits.h>
#include <signal.h>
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
    bool bCaught = false;     /* signal handlers in place for it */
    bool bHeld = false;       /* signals held since just before the rename */
    bool bKeepSignalsHeld = false;
    sigset_t tMask = {};      /* the mask before they were held */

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

/* The temporary file, open for reading and writing, between Begin and Commit. */
inline int SetReplace_TempFd(const SetReplace &tReplace)
{
    return tReplace.tTemp.Get();
}

/* Removes temporary files that killed runs left beside the locked file. */
void SetReplace_Sweep(SetReplace *ptReplace);

/* Sweeps, then creates the temporary file with the locked file's owner,
 * group, extended attributes (its ACL among them) and mode. Returns 0, or
 * -1 with the cause (nothing left). */
int SetReplace_Begin(SetReplace *ptReplace, ToolError *ptError);

/*
 * Flushes the temporary file (unless bNoSync), renames it over the locked
 * file's name, flushes the directory and releases the lock. Returns
 * SET_REPLACE_OK, SET_REPLACE_FAILED (FILE unchanged, nothing left) or
 * SET_REPLACE_UNSYNCED, each but the first with the cause.
 */
int SetReplace_Commit(SetReplace *ptReplace, bool bNoSync, ToolError *ptError);

/* Removes the temporary file, if there is one, and releases the lock. */
void SetReplace_Abandon(SetReplace *ptReplace);

#endif
