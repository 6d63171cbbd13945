/* SPDX-License-Identifier: MIT */
/*
 * set_replace.cpp - atomic replacement of a file under its flock.
 *
 * The states of a replace, and what a signal does in each:
 *   no temporary    (locked, or not yet): SIGINT, SIGTERM and SIGHUP end the
 *                   run; FILE is as it was and the kernel drops the lock.
 *   temporary open  (Begin to the rename): the handler removes the
 *                   temporary file, then the signal ends the run; FILE is
 *                   as it was. The name and the flag that tells the handler
 *                   about it change with those signals held.
 *   renamed         (the rename and after): the new version is FILE.
 * SIGKILL and a power cut can leave a temporary file behind; FILE is then
 * still whole. Every run that follows this code creates its temporary file
 * only while it holds the lock on the file that the name leads to, so a
 * temporary file of the same name pattern found while holding that lock
 * belongs to a run that was killed, and is removed.
 */
#include "set_replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char TEMP_TAG[] = ".tvxset-";
constexpr size_t TEMP_RANDOM = 6;   /* the XXXXXX of mkostemp */
constexpr int TEMP_NAME_MAX = 200;  /* of the file's name in the temporary's, so it fits NAME_MAX */

/* The temporary file being written, for SetReplace_RemoveTemp. */
char s_szTemp[PATH_MAX + 32];
volatile sig_atomic_t s_bTemp;

/* SIGINT, SIGTERM and SIGHUP are held off while the temporary file's state
 * and the flag that tells the handler about it change together. */
class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t tSet;
        sigemptyset(&tSet);
        sigaddset(&tSet, SIGINT);
        sigaddset(&tSet, SIGTERM);
        sigaddset(&tSet, SIGHUP);
        sigprocmask(SIG_BLOCK, &tSet, &m_tOld);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &m_tOld, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t m_tOld;
};

/* A directory listing, closed with its owner. */
class Listing {
public:
    explicit Listing(const char *pszDir) : m_ptDir(opendir(pszDir)) {}
    ~Listing()
    {
        if (m_ptDir != nullptr) {
            closedir(m_ptDir);
        }
    }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    DIR *Get() const { return m_ptDir; }

private:
    DIR *m_ptDir;
};

void SetReplace_DropTemp(SetReplace *ptReplace)
{
    ptReplace->tTemp.Close();
    if (ptReplace->bTemp) {
        HeldSignals tHeld;
        SetReplace_RemoveTemp();
        ptReplace->bTemp = false;
    }
}

/* Splits a resolved path into its directory and its last name. */
int SetReplace_SplitPath(const char *pszPath, char *szDir, size_t uiDir, const char **ppszBase)
{
    const char *pszSlash = strrchr(pszPath, '/');
    if (pszSlash == nullptr) {
        if (uiDir < 2) {
            return -1;
        }
        strcpy(szDir, ".");
        *ppszBase = pszPath;
        return 0;
    }
    const size_t uiLen = pszSlash == pszPath ? 1 : static_cast<size_t>(pszSlash - pszPath);
    if (uiLen >= uiDir) {
        return -1;
    }
    memcpy(szDir, pszPath, uiLen);
    szDir[uiLen] = '\0';
    *ppszBase = pszSlash + 1;
    return 0;
}

/* ".NAME.tvxset-", the start of every temporary file's name for NAME. */
void SetReplace_TempPrefix(const char *pszBase, char *szPrefix, size_t uiSize)
{
    snprintf(szPrefix, uiSize, ".%.*s%s", TEMP_NAME_MAX, pszBase, TEMP_TAG);
}

} // namespace

void SetReplace_RemoveTemp()
{
    if (s_bTemp) {
        unlink(s_szTemp);
        s_bTemp = 0;
    }
}

int SetReplace_Lock(SetReplace *ptReplace, const char *pszFile, double dWaitSeconds, const char *pszWait,
                    ToolError *ptError)
{
    const double dDeadline = dWaitSeconds < 0 ? 0 : Tool_Now() + dWaitSeconds;
    for (;;) {
        /* The target of a symbolic link is replaced; the link stays. */
        ptReplace->tTarget.Reset(realpath(pszFile, nullptr));
        if (ptReplace->tTarget.Get() == nullptr) {
            return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, errno);
        }
        ptReplace->tFile.Reset(open(ptReplace->tTarget.Get(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!ptReplace->tFile.IsOpen()) {
            return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, errno);
        }
        if (fstat(ptReplace->tFile.Get(), &ptReplace->tLocked) != 0 || !S_ISREG(ptReplace->tLocked.st_mode)) {
            return Tool_Fail(ptError, SET_CAUSE_NOT_REGULAR);
        }
        double dWait = -1;
        if (dWaitSeconds >= 0) {
            dWait = dDeadline - Tool_Now();
            dWait = dWait > 0 ? dWait : 0;
        }
        if (Tool_LockExclusive(ptReplace->tFile.Get(), dWait) != 0) {
            if (errno == EWOULDBLOCK) {
                return Tool_FailAbout(ptError, TOOL_CAUSE_LOCKED, nullptr, pszWait);
            }
            return Tool_FailErrno(ptError, TOOL_CAUSE_LOCK, errno);
        }
        /* Another writer may have renamed a new version in while this one
         * waited: then the lock held is on a file nobody reads any more. */
        struct stat tNamed;
        if (stat(pszFile, &tNamed) == 0 && tNamed.st_dev == ptReplace->tLocked.st_dev &&
            tNamed.st_ino == ptReplace->tLocked.st_ino) {
            return 0;
        }
    }
}

void SetReplace_Sweep(SetReplace *ptReplace)
{
    char szDir[PATH_MAX];
    const char *pszBase;
    if (SetReplace_SplitPath(ptReplace->tTarget.Get(), szDir, sizeof szDir, &pszBase) != 0) {
        return;
    }
    char szPrefix[TEMP_NAME_MAX + 16];
    SetReplace_TempPrefix(pszBase, szPrefix, sizeof szPrefix);
    const size_t uiPrefix = strlen(szPrefix);
    Listing tListing(szDir);
    if (tListing.Get() == nullptr) {
        return;
    }
    const int iDirFd = dirfd(tListing.Get());
    while (const struct dirent *ptEntry = readdir(tListing.Get())) {
        struct stat tStat;
        if (strncmp(ptEntry->d_name, szPrefix, uiPrefix) == 0 && strlen(ptEntry->d_name) == uiPrefix + TEMP_RANDOM &&
            fstatat(iDirFd, ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(tStat.st_mode)) {
            unlinkat(iDirFd, ptEntry->d_name, 0);
        }
    }
}

int SetReplace_Begin(SetReplace *ptReplace, ToolError *ptError)
{
    SetReplace_Sweep(ptReplace);
    const char *pszTarget = ptReplace->tTarget.Get();
    char szDir[PATH_MAX];
    const char *pszBase;
    if (SetReplace_SplitPath(pszTarget, szDir, sizeof szDir, &pszBase) != 0) {
        return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, ENAMETOOLONG);
    }
    char szPrefix[TEMP_NAME_MAX + 16];
    SetReplace_TempPrefix(pszBase, szPrefix, sizeof szPrefix);
    {
        HeldSignals tHeld;
        if (snprintf(s_szTemp, sizeof s_szTemp, "%s/%sXXXXXX", szDir, szPrefix) >= static_cast<int>(sizeof s_szTemp)) {
            return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, ENAMETOOLONG);
        }
        ptReplace->tTemp.Reset(mkostemp(s_szTemp, O_CLOEXEC));
        const int iErrno = errno;
        ptReplace->bTemp = ptReplace->tTemp.IsOpen();
        s_bTemp = ptReplace->bTemp;
        if (!ptReplace->bTemp) {
            return Tool_FailErrno(ptError, SET_CAUSE_TEMP_CREATE, iErrno, szDir);
        }
    }

    const struct stat &tOld = ptReplace->tLocked;
    struct stat tNew;
    int iCause = TOOL_CAUSE_NONE;
    if (fstat(ptReplace->tTemp.Get(), &tNew) != 0) {
        iCause = SET_CAUSE_TEMP_STAT;
    } else if ((tNew.st_uid != tOld.st_uid || tNew.st_gid != tOld.st_gid) &&
               fchown(ptReplace->tTemp.Get(), tOld.st_uid, tOld.st_gid) != 0) {
        iCause = SET_CAUSE_KEEP_OWNER;
    } else if (fchmod(ptReplace->tTemp.Get(), tOld.st_mode & 07777) != 0) {
        iCause = SET_CAUSE_KEEP_MODE;
    }
    if (iCause != TOOL_CAUSE_NONE) {
        Tool_FailErrno(ptError, iCause, errno, pszTarget);
        SetReplace_DropTemp(ptReplace);
        return -1;
    }
    return 0;
}

int SetReplace_Write(SetReplace *ptReplace, const char *p, size_t uiLen, ToolError *ptError)
{
    if (Tool_WriteAll(ptReplace->tTemp.Get(), p, uiLen) != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_WRITE, errno, ptReplace->tTarget.Get());
        SetReplace_DropTemp(ptReplace);
        return -1;
    }
    return 0;
}

int SetReplace_Commit(SetReplace *ptReplace, bool bNoSync, ToolError *ptError)
{
    const char *pszTarget = ptReplace->tTarget.Get();
    if (!bNoSync && fsync(ptReplace->tTemp.Get()) != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_FLUSH, errno, pszTarget);
    } else if (ptReplace->tTemp.Close() != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_WRITE, errno, pszTarget); /* a delayed write error */
    }
    if (ptError->Failed()) {
        SetReplace_DropTemp(ptReplace);
        return SET_REPLACE_FAILED;
    }

    int iRenamed;
    int iRenameErrno;
    {
        HeldSignals tHeld;
        iRenamed = rename(s_szTemp, pszTarget);
        iRenameErrno = errno;
        if (iRenamed != 0) {
            unlink(s_szTemp);
        }
        s_bTemp = 0;
        ptReplace->bTemp = false;
    }
    if (iRenamed != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_RENAME, iRenameErrno, pszTarget);
        return SET_REPLACE_FAILED;
    }

    int iResult = SET_REPLACE_OK;
    if (!bNoSync) {
        char szDir[PATH_MAX];
        const char *pszBase;
        SetReplace_SplitPath(pszTarget, szDir, sizeof szDir, &pszBase);
        ToolFd tDir(open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        /* EINVAL: a file system that cannot flush directories. */
        if (!tDir.IsOpen() || (fsync(tDir.Get()) != 0 && errno != EINVAL)) {
            Tool_FailErrno(ptError, SET_CAUSE_DIR_FLUSH, errno, szDir);
            iResult = SET_REPLACE_UNSYNCED;
        }
    }
    ptReplace->tFile.Close(); /* releases the lock, after the rename */
    return iResult;
}

void SetReplace_Abandon(SetReplace *ptReplace)
{
    SetReplace_DropTemp(ptReplace);
    ptReplace->tFile.Close(); /* releases the lock */
}
