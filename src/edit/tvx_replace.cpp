/* SPDX-License-Identifier: MIT */
/*
 * tvx_replace.cpp - atomic replacement of a file under its flock.
 *
 * The states of a replace, and what leaves each:
 *   UNLOCKED  nothing held. Lock: realpath, open, fstat (a regular file),
 *             flock with the wait given, then the name followed again: when
 *             it no longer leads to the file locked (another writer renamed
 *             a new version in), start again -> LOCKED.
 *   LOCKED    the target open and locked; the caller reads and plans.
 *             Begin: stale temporary files swept, a new one made beside
 *             the target (mkostemp), given the target's owner, extended
 *             attributes and mode -> TEMP; any failure removes it again.
 *             Abandon: the lock released -> UNLOCKED.
 *   TEMP      the temporary file exists; the caller writes the new version
 *             and reads it back. Commit: fsync and close (a delayed write
 *             error), rename over the target -> RENAMED; a failure removes
 *             the temporary file -> LOCKED, then the lock is released.
 *             Abandon: the temporary file removed, the lock released.
 *   RENAMED   the new version in place. The directory flushed (its failure:
 *             TVX_UNSYNCED), the lock released -> UNLOCKED.
 * The stage hook is told just before the temporary file is created, once
 * it exists (or its creation failed), just before and after it is removed,
 * and just before and after the rename: a caller that must leave no
 * temporary file behind on a signal holds its signals there.
 *
 * SIGKILL and a power cut can leave a temporary file behind; the file is
 * then still whole. Every writer that follows this code creates its
 * temporary file only while it holds the lock on the file that the name
 * leads to, so a temporary file of the same name pattern found while
 * holding that lock belongs to a writer that was killed, and is removed.
 */
#include "tvx_replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tvx_file.h"

namespace {

constexpr char TEMP_TAG[] = ".tvxset-";
constexpr size_t TEMP_TAG_LEN = sizeof TEMP_TAG - 1;
constexpr size_t TEMP_RANDOM = 6; /* the XXXXXX of mkostemp */
constexpr size_t TEMP_HASH = 16;  /* hex digits of the hash of a long name */

void Replace_Stage(const TvxReplace &tReplace, int iStage, const char *pszTemp)
{
    if (tReplace.pfnStage != nullptr) {
        tReplace.pfnStage(tReplace.pStageUser, iStage, pszTemp);
    }
}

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

/* Closes and removes the temporary file, if there is one. */
void Replace_DropTemp(TvxReplace *ptReplace)
{
    ptReplace->tTemp.Close();
    if (ptReplace->bTemp) {
        Replace_Stage(*ptReplace, TVX_STAGE_TEMP_REMOVE, ptReplace->szTemp);
        unlink(ptReplace->szTemp);
        ptReplace->bTemp = false;
        Replace_Stage(*ptReplace, TVX_STAGE_TEMP_REMOVED, ptReplace->szTemp);
    }
}

/*
 * The directory of the locked file (realpath's: absolute, so it has a
 * slash) and the start of every temporary file's name for its NAME, which
 * mkostemp's six characters end: ".NAME.tvxset-", or, when that would not
 * fit the directory's longest name, ".PREFIX.tvxset-HASH-" with as much of
 * NAME as fits and a 64-bit hash of all of it. Neither form can be the
 * start of another NAME's temporary files of the other form (the last 14
 * characters of a short form's name begin with ".tvxset", of a long form's
 * with hex digits), so the sweep finds the file's own temporaries alone.
 * -1 when the directory's path is too long.
 */
int Replace_TempPlace(TvxReplace *ptReplace)
{
    const char *pszPath = ptReplace->tTarget.Get();
    const char *pszSlash = strrchr(pszPath, '/');
    const size_t uiDir = pszSlash == pszPath ? 1 : static_cast<size_t>(pszSlash - pszPath);
    if (uiDir >= sizeof ptReplace->szDir) {
        return -1;
    }
    Tvx_CopyText(ptReplace->szDir, sizeof ptReplace->szDir, pszPath, uiDir);
    const char *pszBase = pszSlash + 1;
    long lNameMax = pathconf(ptReplace->szDir, _PC_NAME_MAX);
    if (lNameMax <= 0 || lNameMax > NAME_MAX) {
        lNameMax = NAME_MAX;
    }
    const size_t uiNameMax = static_cast<size_t>(lNameMax);
    const size_t uiBase = strlen(pszBase);
    if (1 + uiBase + TEMP_TAG_LEN + TEMP_RANDOM <= uiNameMax) {
        snprintf(ptReplace->szPrefix, sizeof ptReplace->szPrefix, ".%s%s", pszBase, TEMP_TAG);
        return 0;
    }
    uint64_t uiHash = 14695981039346656037u; /* FNV-1a */
    for (const char *p = pszBase; *p != '\0'; p++) {
        uiHash = (uiHash ^ static_cast<unsigned char>(*p)) * 1099511628211u;
    }
    const size_t uiFixed = 1 + TEMP_TAG_LEN + TEMP_HASH + 1 + TEMP_RANDOM;
    const size_t uiKept = uiNameMax > uiFixed ? uiNameMax - uiFixed : 0;
    snprintf(ptReplace->szPrefix, sizeof ptReplace->szPrefix, ".%.*s%s%016llx-", static_cast<int>(uiKept), pszBase,
             TEMP_TAG, static_cast<unsigned long long>(uiHash));
    return 0;
}

bool Replace_IsRandom(const char *psz)
{
    for (size_t i = 0; i < TEMP_RANDOM; i++) {
        const char c = psz[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return psz[TEMP_RANDOM] == '\0';
}

/* What an extended attribute call gives (a list of names, a value) into
 * *ptOut: fnFetch(pBuf, uiSize) as flistxattr or fgetxattr, first asked
 * for its size. Returns 0, or -1 with errno. */
template <typename Fetch> int Replace_Fetch(TvxBuffer *ptOut, Fetch fnFetch)
{
    for (;;) {
        const ssize_t iSize = fnFetch(nullptr, 0);
        if (iSize < 0) {
            return -1;
        }
        ptOut->Truncate(0);
        if (iSize == 0) {
            return 0;
        }
        if (!ptOut->Reserve(static_cast<size_t>(iSize))) {
            errno = ENOMEM;
            return -1;
        }
        const ssize_t iGot = fnFetch(ptOut->Writable(), static_cast<size_t>(iSize));
        if (iGot >= 0) {
            ptOut->Grew(static_cast<size_t>(iGot));
            return 0;
        }
        if (errno != ERANGE) {
            return -1; /* ERANGE: it grew meanwhile */
        }
    }
}

/* The names of a descriptor's extended attributes, each ended by a NUL.
 * Returns 0 (none where the file system has none), or -1 with errno. */
int Replace_ListAttributes(int iFd, TvxBuffer *ptNames)
{
    return Replace_Fetch(ptNames, [iFd](char *pBuf, size_t uiSize) {
        const ssize_t iSize = flistxattr(iFd, pBuf, uiSize);
        return iSize < 0 && pBuf == nullptr && errno == ENOTSUP ? 0 : iSize;
    });
}

int Replace_GetAttribute(int iFd, const char *pszName, TvxBuffer *ptValue)
{
    return Replace_Fetch(ptValue, [iFd, pszName](char *pBuf, size_t uiSize) {
        return fgetxattr(iFd, pszName, pBuf, uiSize);
    });
}

bool Replace_HasName(const TvxBuffer &tNames, const char *pszName)
{
    for (const char *p = tNames.Data(); p < tNames.Data() + tNames.Len(); p += strlen(p) + 1) {
        if (strcmp(p, pszName) == 0) {
            return true;
        }
    }
    return false;
}

/* Sets the attributes of tNames on iTo as iFrom has them; one that iTo
 * has already with the same value (a security label) is left alone. */
int Replace_CopyAttributes(const TvxReplace &tReplace, const TvxBuffer &tNames, const TvxBuffer &tOwn,
                           TvxError *ptError)
{
    const int iFrom = tReplace.tFile.Get();
    const int iTo = tReplace.tTemp.Get();
    TvxBuffer tValue;
    TvxBuffer tHas;
    for (const char *pszName = tNames.Data(); pszName < tNames.Data() + tNames.Len(); pszName += strlen(pszName) + 1) {
        if (Replace_GetAttribute(iFrom, pszName, &tValue) != 0) {
            if (errno == ENODATA) {
                continue; /* removed meanwhile */
            }
            return TvxError_FailErrno(ptError, TVX_CAUSE_LIST_ATTRIBUTES, errno, tReplace.tTarget.Get());
        }
        if (Replace_HasName(tOwn, pszName) && Replace_GetAttribute(iTo, pszName, &tHas) == 0 &&
            tHas.Len() == tValue.Len() && memcmp(tHas.Data(), tValue.Data(), tValue.Len()) == 0) {
            continue;
        }
        if (fsetxattr(iTo, pszName, tValue.Data(), tValue.Len(), 0) != 0) {
            return TvxError_FailErrno(ptError, TVX_CAUSE_KEEP_ATTRIBUTE, errno, tReplace.tTarget.Get(), pszName);
        }
    }
    return 0;
}

/* Gives the temporary file the locked file's extended attributes, its
 * POSIX ACL among them, and none other (a default ACL of the directory
 * gives a new file one of its own). */
int Replace_CarryAttributes(const TvxReplace &tReplace, TvxError *ptError)
{
    const char *pszTarget = tReplace.tTarget.Get();
    const int iTo = tReplace.tTemp.Get();
    TvxBuffer tNames;
    TvxBuffer tOwn;
    if (Replace_ListAttributes(tReplace.tFile.Get(), &tNames) != 0 || Replace_ListAttributes(iTo, &tOwn) != 0) {
        return TvxError_FailErrno(ptError, TVX_CAUSE_LIST_ATTRIBUTES, errno, pszTarget);
    }
    for (const char *pszName = tOwn.Data(); pszName < tOwn.Data() + tOwn.Len(); pszName += strlen(pszName) + 1) {
        if (!Replace_HasName(tNames, pszName) && fremovexattr(iTo, pszName) != 0) {
            return TvxError_FailErrno(ptError, TVX_CAUSE_KEEP_ATTRIBUTE, errno, pszTarget, pszName);
        }
    }
    return Replace_CopyAttributes(tReplace, tNames, tOwn, ptError);
}

/* The owner first: a change of owner clears what depends on it. The mode
 * last: the ACL's entries and the mode's bits are kept together. */
int Replace_KeepOwnerAndMode(TvxReplace *ptReplace, TvxError *ptError)
{
    const struct stat &tOld = ptReplace->tLocked;
    const int iTemp = ptReplace->tTemp.Get();
    struct stat tNew;
    int iCause = TVX_CAUSE_NONE;
    if (fstat(iTemp, &tNew) != 0) {
        iCause = TVX_CAUSE_TEMP_STAT;
    } else if ((tNew.st_uid != tOld.st_uid || tNew.st_gid != tOld.st_gid) &&
               fchown(iTemp, tOld.st_uid, tOld.st_gid) != 0) {
        iCause = TVX_CAUSE_KEEP_OWNER;
    } else if (Replace_CarryAttributes(*ptReplace, ptError) != 0) {
        return -1;
    } else if (fchmod(iTemp, tOld.st_mode & 07777) != 0) {
        iCause = TVX_CAUSE_KEEP_MODE;
    }
    if (iCause != TVX_CAUSE_NONE) {
        return TvxError_FailErrno(ptError, iCause, errno, ptReplace->tTarget.Get());
    }
    return 0;
}

/* The wait given, as a number of seconds for the message. */
void Replace_Seconds(double dSeconds, char *szOut, size_t uiSize)
{
    /* The shortest form that reads back as the same number: 0.2, not 0.200000. */
    for (int iDigits = 1; iDigits <= 17; iDigits++) {
        snprintf(szOut, uiSize, "%.*g", iDigits, dSeconds);
        if (strtod(szOut, nullptr) == dSeconds) {
            return;
        }
    }
}

/* Opens and locks the file that pszFile leads to: 0, 1 when the lock
 * stayed held, or -1 with the cause. */
int Replace_OpenAndLock(TvxReplace *ptReplace, const char *pszFile, double dWait, TvxError *ptError)
{
    /* The target of a symbolic link is replaced; the link stays. */
    ptReplace->tTarget.Reset(realpath(pszFile, nullptr));
    if (ptReplace->tTarget.Get() == nullptr) {
        return errno == ENOMEM ? TvxError_Fail(ptError, TVX_CAUSE_NOMEM)
                               : TvxError_FailErrno(ptError, TVX_CAUSE_SYSTEM, errno);
    }
    ptReplace->tFile.Reset(open(ptReplace->tTarget.Get(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!ptReplace->tFile.IsOpen()) {
        return TvxError_FailErrno(ptError, TVX_CAUSE_SYSTEM, errno);
    }
    if (fstat(ptReplace->tFile.Get(), &ptReplace->tLocked) != 0 || !S_ISREG(ptReplace->tLocked.st_mode)) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOT_REGULAR);
    }
    if (Tvx_LockExclusive(ptReplace->tFile.Get(), dWait) != 0) {
        return errno == EWOULDBLOCK ? 1 : TvxError_FailErrno(ptError, TVX_CAUSE_LOCK, errno);
    }
    return 0;
}

} // namespace

TvxReplace::~TvxReplace()
{
    TvxReplace_Abandon(this);
}

int TvxReplace_Lock(TvxReplace *ptReplace, const char *pszFile, double dWaitSeconds, TvxError *ptError)
{
    const double dDeadline = dWaitSeconds < 0 ? 0 : Tvx_Now() + dWaitSeconds;
    for (;;) {
        double dWait = -1;
        if (dWaitSeconds >= 0) {
            dWait = dDeadline - Tvx_Now();
            dWait = dWait > 0 ? dWait : 0;
        }
        const int iLocked = Replace_OpenAndLock(ptReplace, pszFile, dWait, ptError);
        if (iLocked != 0) {
            char szSeconds[32];
            Replace_Seconds(dWaitSeconds, szSeconds, sizeof szSeconds);
            ptReplace->tFile.Close();
            return iLocked < 0 ? -1 : TvxError_FailAbout(ptError, TVX_CAUSE_LOCKED, nullptr, szSeconds);
        }
        /* Another writer may have renamed a new version in while this one
         * waited: then the lock held is on a file nobody reads any more. */
        struct stat tNamed;
        if (stat(pszFile, &tNamed) != 0) {
            TvxError_FailErrno(ptError, TVX_CAUSE_STAT, errno);
            ptReplace->tFile.Close();
            return -1;
        }
        if (tNamed.st_dev == ptReplace->tLocked.st_dev && tNamed.st_ino == ptReplace->tLocked.st_ino) {
            return 0;
        }
    }
}

void TvxReplace_Sweep(TvxReplace *ptReplace)
{
    if (Replace_TempPlace(ptReplace) != 0) {
        return;
    }
    const size_t uiPrefix = strlen(ptReplace->szPrefix);
    Listing tListing(ptReplace->szDir);
    if (tListing.Get() == nullptr) {
        return;
    }
    const int iDirFd = dirfd(tListing.Get());
    while (const struct dirent *ptEntry = readdir(tListing.Get())) {
        struct stat tStat;
        if (strncmp(ptEntry->d_name, ptReplace->szPrefix, uiPrefix) == 0 &&
            Replace_IsRandom(ptEntry->d_name + uiPrefix) &&
            fstatat(iDirFd, ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(tStat.st_mode)) {
            unlinkat(iDirFd, ptEntry->d_name, 0);
        }
    }
}

int TvxReplace_Begin(TvxReplace *ptReplace, TvxError *ptError)
{
    if (Replace_TempPlace(ptReplace) != 0 ||
        snprintf(ptReplace->szTemp, sizeof ptReplace->szTemp, "%s/%sXXXXXX", ptReplace->szDir, ptReplace->szPrefix) >=
            static_cast<int>(sizeof ptReplace->szTemp)) {
        return TvxError_FailErrno(ptError, TVX_CAUSE_SYSTEM, ENAMETOOLONG);
    }
    TvxReplace_Sweep(ptReplace); /* after a killed writer */
    Replace_Stage(*ptReplace, TVX_STAGE_TEMP_CREATE, nullptr);
    ptReplace->tTemp.Reset(mkostemp(ptReplace->szTemp, O_CLOEXEC));
    const int iErrno = errno;
    ptReplace->bTemp = ptReplace->tTemp.IsOpen();
    Replace_Stage(*ptReplace, TVX_STAGE_TEMP_MADE, ptReplace->bTemp ? ptReplace->szTemp : nullptr);
    if (!ptReplace->bTemp) {
        return TvxError_FailErrno(ptError, TVX_CAUSE_TEMP_CREATE, iErrno, ptReplace->szDir);
    }
    if (Replace_KeepOwnerAndMode(ptReplace, ptError) != 0) {
        Replace_DropTemp(ptReplace);
        return -1;
    }
    return 0;
}

int TvxReplace_Commit(TvxReplace *ptReplace, bool bNoSync, TvxError *ptError)
{
    const char *pszTarget = ptReplace->tTarget.Get();
    int iCause = TVX_CAUSE_NONE;
    if (!bNoSync && fsync(ptReplace->tTemp.Get()) != 0) {
        iCause = TVX_CAUSE_FLUSH;
    } else if (ptReplace->tTemp.Close() != 0) {
        iCause = TVX_CAUSE_WRITE; /* a delayed write error */
    }
    if (iCause != TVX_CAUSE_NONE) {
        TvxError_FailErrno(ptError, iCause, errno, pszTarget);
        TvxReplace_Abandon(ptReplace);
        return TVX_FAILED;
    }
    Replace_Stage(*ptReplace, TVX_STAGE_RENAME, ptReplace->szTemp);
    if (rename(ptReplace->szTemp, pszTarget) != 0) {
        TvxError_FailErrno(ptError, TVX_CAUSE_RENAME, errno, pszTarget);
        Replace_Stage(*ptReplace, TVX_STAGE_RENAMED, ptReplace->szTemp);
        TvxReplace_Abandon(ptReplace);
        return TVX_FAILED;
    }
    ptReplace->bTemp = false;
    Replace_Stage(*ptReplace, TVX_STAGE_RENAMED, nullptr);
    int iResult = TVX_DONE;
    if (!bNoSync) {
        TvxFd tDir(open(ptReplace->szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        /* EINVAL: a file system that cannot flush directories. */
        if (!tDir.IsOpen() || (fsync(tDir.Get()) != 0 && errno != EINVAL)) {
            TvxError_FailErrno(ptError, TVX_CAUSE_DIR_FLUSH, errno, ptReplace->szDir);
            iResult = TVX_UNSYNCED;
        }
    }
    ptReplace->tFile.Close(); /* releases the lock, after the rename */
    return iResult;
}

void TvxReplace_Abandon(TvxReplace *ptReplace)
{
    Replace_DropTemp(ptReplace);
    ptReplace->tFile.Close(); /* releases the lock */
}
