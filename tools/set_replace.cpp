/* SPDX-License-Identifier: MIT */
/*
 * set_replace.cpp - atomic replacement of a file under its flock.
 *
 * The states of a replace, and what a signal does in each:
 *   no temporary    (locked, or not yet): a signal takes its course; FILE is
 *                   as it was and the kernel drops the lock.
 *   temporary open  (Begin to just before the rename): every signal whose
 *                   default ends the process, and which is not ignored,
 *                   first removes the temporary file in a handler, then
 *                   ends the process; FILE is as it was. The name, and the
 *                   flag that tells the handler about it, change with all
 *                   signals held.
 *   renamed         (from just before the rename on): signals are held, so
 *                   the run goes on to report the rename. A failed rename
 *                   removes the temporary file and lets them through.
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
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr char TEMP_TAG[] = ".tvxset-";
constexpr size_t TEMP_TAG_LEN = sizeof TEMP_TAG - 1;
constexpr size_t TEMP_RANDOM = 6; /* the XXXXXX of mkostemp */
constexpr size_t TEMP_HASH = 16;  /* hex digits of the hash of a long name */

/* The temporary file being written, for the signal handler. */
char s_szTemp[PATH_MAX + NAME_MAX + 2];
volatile sig_atomic_t s_bTemp;

/* The handlers that were in place before the temporary file's. */
struct sigaction s_atOld[NSIG];
bool s_abCaught[NSIG];

/* Removes the temporary file, then dies of the signal as it would have. */
void SetReplace_OnSignal(int iSignal)
{
    if (s_bTemp) {
        unlink(s_szTemp);
        s_bTemp = 0;
    }
    struct sigaction tDefault;
    memset(&tDefault, 0, sizeof tDefault);
    tDefault.sa_handler = SIG_DFL;
    sigaction(iSignal, &tDefault, nullptr);
    raise(iSignal); /* held until the handler returns */
}

/* Signals whose default action is not to end the process. */
bool SetReplace_Harmless(int iSignal)
{
    return iSignal == SIGKILL || iSignal == SIGSTOP || iSignal == SIGCHLD || iSignal == SIGCONT ||
           iSignal == SIGURG || iSignal == SIGWINCH || iSignal == SIGTSTP || iSignal == SIGTTIN ||
           iSignal == SIGTTOU;
}

/* The handler, for every signal that would end the process as things are:
 * its default action ends it and it is neither ignored nor handled. */
void SetReplace_Catch()
{
    struct sigaction tAction;
    memset(&tAction, 0, sizeof tAction);
    tAction.sa_handler = SetReplace_OnSignal;
    sigfillset(&tAction.sa_mask);
    for (int iSignal = 1; iSignal < NSIG; iSignal++) {
        struct sigaction tOld;
        if (SetReplace_Harmless(iSignal) || sigaction(iSignal, nullptr, &tOld) != 0 ||
            (tOld.sa_flags & SA_SIGINFO) != 0 || tOld.sa_handler != SIG_DFL) {
            continue;
        }
        /* The C library's own signals refuse a handler. */
        s_abCaught[iSignal] = sigaction(iSignal, &tAction, &s_atOld[iSignal]) == 0;
    }
}

void SetReplace_Uncatch()
{
    for (int iSignal = 1; iSignal < NSIG; iSignal++) {
        if (s_abCaught[iSignal]) {
            sigaction(iSignal, &s_atOld[iSignal], nullptr);
            s_abCaught[iSignal] = false;
        }
    }
}

/* Every signal that can be held is, while its owner lives. */
class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t tAll;
        sigfillset(&tAll);
        sigprocmask(SIG_BLOCK, &tAll, &m_tOld);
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
        if (s_bTemp) {
            unlink(s_szTemp);
            s_bTemp = 0;
        }
        ptReplace->bTemp = false;
    }
    if (ptReplace->bCaught) {
        SetReplace_Uncatch();
        ptReplace->bCaught = false;
    }
}

/* Splits the locked file's path into its directory and its last name.
 * The path is realpath's: absolute, so it has a slash. */
int SetReplace_SplitPath(const char *pszPath, char *szDir, size_t uiDir, const char **ppszBase)
{
    const char *pszSlash = strrchr(pszPath, '/');
    const size_t uiLen = pszSlash == pszPath ? 1 : static_cast<size_t>(pszSlash - pszPath);
    if (uiLen >= uiDir) {
        return -1;
    }
    memcpy(szDir, pszPath, uiLen);
    szDir[uiLen] = '\0';
    *ppszBase = pszSlash + 1;
    return 0;
}

/*
 * The start of every temporary file's name for NAME in szDir, which
 * mkostemp's six characters end: ".NAME.tvxset-", or, when that would not
 * fit the directory's longest name, ".PREFIX.tvxset-HASH-" with as much of
 * NAME as fits and a 64-bit hash of all of it. Neither form can be the
 * start of another NAME's temporary files of the other form (the last 14
 * characters of a short form's name begin with ".tvxset", of a long form's
 * with hex digits), so the sweep finds FILE's own temporaries alone.
 */
void SetReplace_TempPrefix(const char *szDir, const char *pszBase, char *szPrefix, size_t uiSize)
{
    long lNameMax = pathconf(szDir, _PC_NAME_MAX);
    if (lNameMax <= 0 || lNameMax > NAME_MAX) {
        lNameMax = NAME_MAX;
    }
    const size_t uiNameMax = static_cast<size_t>(lNameMax);
    const size_t uiBase = strlen(pszBase);
    if (1 + uiBase + TEMP_TAG_LEN + TEMP_RANDOM <= uiNameMax) {
        snprintf(szPrefix, uiSize, ".%s%s", pszBase, TEMP_TAG);
        return;
    }
    uint64_t uiHash = 14695981039346656037u; /* FNV-1a */
    for (const char *p = pszBase; *p != '\0'; p++) {
        uiHash = (uiHash ^ static_cast<unsigned char>(*p)) * 1099511628211u;
    }
    const size_t uiFixed = 1 + TEMP_TAG_LEN + TEMP_HASH + 1 + TEMP_RANDOM;
    const size_t uiKept = uiNameMax > uiFixed ? uiNameMax - uiFixed : 0;
    snprintf(szPrefix, uiSize, ".%.*s%s%016llx-", static_cast<int>(uiKept), pszBase, TEMP_TAG,
             static_cast<unsigned long long>(uiHash));
}

bool SetReplace_IsRandom(const char *psz)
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
template <typename Fetch> int SetReplace_Fetch(ToolBuffer *ptOut, Fetch fnFetch)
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
int SetReplace_ListAttributes(int iFd, ToolBuffer *ptNames)
{
    return SetReplace_Fetch(ptNames, [iFd](char *pBuf, size_t uiSize) {
        const ssize_t iSize = flistxattr(iFd, pBuf, uiSize);
        /* A file system without extended attributes: none. */
        return iSize < 0 && pBuf == nullptr && errno == ENOTSUP ? 0 : iSize;
    });
}

/* The value of one attribute into *ptValue. Returns 0, or -1 with errno. */
int SetReplace_GetAttribute(int iFd, const char *pszName, ToolBuffer *ptValue)
{
    return SetReplace_Fetch(ptValue, [iFd, pszName](char *pBuf, size_t uiSize) {
        return fgetxattr(iFd, pszName, pBuf, uiSize);
    });
}

bool SetReplace_HasName(const ToolBuffer &tNames, const char *pszName)
{
    for (const char *p = tNames.Data(); p < tNames.Data() + tNames.Len(); p += strlen(p) + 1) {
        if (strcmp(p, pszName) == 0) {
            return true;
        }
    }
    return false;
}

/*
 * Gives the temporary file the locked file's extended attributes, its
 * POSIX ACL among them, and none other (a default ACL of the directory
 * gives a new file one of its own). An attribute that the temporary file
 * has already, with the same value (a security label), is left alone.
 */
int SetReplace_CarryAttributes(SetReplace *ptReplace, ToolError *ptError)
{
    const char *pszTarget = ptReplace->tTarget.Get();
    const int iFrom = ptReplace->tFile.Get();
    const int iTo = ptReplace->tTemp.Get();
    ToolBuffer tNames;
    ToolBuffer tOwn;
    if (SetReplace_ListAttributes(iFrom, &tNames) != 0 || SetReplace_ListAttributes(iTo, &tOwn) != 0) {
        return Tool_FailErrno(ptError, SET_CAUSE_LIST_ATTRIBUTES, errno, pszTarget);
    }
    for (const char *pszName = tOwn.Data(); pszName < tOwn.Data() + tOwn.Len(); pszName += strlen(pszName) + 1) {
        if (!SetReplace_HasName(tNames, pszName) && fremovexattr(iTo, pszName) != 0) {
            return Tool_FailErrno(ptError, SET_CAUSE_KEEP_ATTRIBUTE, errno, pszTarget, pszName);
        }
    }
    ToolBuffer tValue;
    ToolBuffer tHas;
    for (const char *pszName = tNames.Data(); pszName < tNames.Data() + tNames.Len();
         pszName += strlen(pszName) + 1) {
        if (SetReplace_GetAttribute(iFrom, pszName, &tValue) != 0) {
            if (errno == ENODATA) {
                continue; /* removed meanwhile */
            }
            return Tool_FailErrno(ptError, SET_CAUSE_LIST_ATTRIBUTES, errno, pszTarget);
        }
        if (SetReplace_HasName(tOwn, pszName) && SetReplace_GetAttribute(iTo, pszName, &tHas) == 0 &&
            tHas.Len() == tValue.Len() && memcmp(tHas.Data(), tValue.Data(), tValue.Len()) == 0) {
            continue;
        }
        if (fsetxattr(iTo, pszName, tValue.Data(), tValue.Len(), 0) != 0) {
            return Tool_FailErrno(ptError, SET_CAUSE_KEEP_ATTRIBUTE, errno, pszTarget, pszName);
        }
    }
    return 0;
}

/* The locked file's directory and the start of its temporary files'
 * names; -1 when the directory's path is too long. */
int SetReplace_TempPlace(const SetReplace &tReplace, char (&szDir)[PATH_MAX], char (&szPrefix)[NAME_MAX + 1])
{
    const char *pszBase;
    if (SetReplace_SplitPath(tReplace.tTarget.Get(), szDir, sizeof szDir, &pszBase) != 0) {
        return -1;
    }
    SetReplace_TempPrefix(szDir, pszBase, szPrefix, sizeof szPrefix);
    return 0;
}

/* Removes the temporary files of szPrefix in szDir. */
void SetReplace_SweepIn(const char *szDir, const char *szPrefix)
{
    const size_t uiPrefix = strlen(szPrefix);
    Listing tListing(szDir);
    if (tListing.Get() == nullptr) {
        return;
    }
    const int iDirFd = dirfd(tListing.Get());
    while (const struct dirent *ptEntry = readdir(tListing.Get())) {
        struct stat tStat;
        if (strncmp(ptEntry->d_name, szPrefix, uiPrefix) == 0 && SetReplace_IsRandom(ptEntry->d_name + uiPrefix) &&
            fstatat(iDirFd, ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(tStat.st_mode)) {
            unlinkat(iDirFd, ptEntry->d_name, 0);
        }
    }
}

} // namespace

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
        if (stat(pszFile, &tNamed) != 0) {
            return Tool_FailErrno(ptError, SET_CAUSE_STAT, errno);
        }
        if (tNamed.st_dev == ptReplace->tLocked.st_dev && tNamed.st_ino == ptReplace->tLocked.st_ino) {
            return 0;
        }
    }
}

void SetReplace_Sweep(SetReplace *ptReplace)
{
    char szDir[PATH_MAX];
    char szPrefix[NAME_MAX + 1];
    if (SetReplace_TempPlace(*ptReplace, szDir, szPrefix) == 0) {
        SetReplace_SweepIn(szDir, szPrefix);
    }
}

int SetReplace_Begin(SetReplace *ptReplace, ToolError *ptError)
{
    const char *pszTarget = ptReplace->tTarget.Get();
    char szDir[PATH_MAX];
    char szPrefix[NAME_MAX + 1];
    if (SetReplace_TempPlace(*ptReplace, szDir, szPrefix) != 0) {
        return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, ENAMETOOLONG);
    }
    SetReplace_SweepIn(szDir, szPrefix); /* after a killed run */
    {
        HeldSignals tHeld;
        if (snprintf(s_szTemp, sizeof s_szTemp, "%s/%sXXXXXX", szDir, szPrefix) >= static_cast<int>(sizeof s_szTemp)) {
            return Tool_FailErrno(ptError, TOOL_CAUSE_SYSTEM, ENAMETOOLONG);
        }
        SetReplace_Catch();
        ptReplace->bCaught = true;
        ptReplace->tTemp.Reset(mkostemp(s_szTemp, O_CLOEXEC));
        const int iErrno = errno;
        ptReplace->bTemp = ptReplace->tTemp.IsOpen();
        s_bTemp = ptReplace->bTemp;
        if (!ptReplace->bTemp) {
            Tool_FailErrno(ptError, SET_CAUSE_TEMP_CREATE, iErrno, szDir);
            SetReplace_DropTemp(ptReplace);
            return -1;
        }
    }

    /* The owner first: a change of owner clears what depends on it. The
     * mode last: the ACL's entries and the mode's bits are kept together. */
    const struct stat &tOld = ptReplace->tLocked;
    struct stat tNew;
    int iCause = TOOL_CAUSE_NONE;
    if (fstat(ptReplace->tTemp.Get(), &tNew) != 0) {
        iCause = SET_CAUSE_TEMP_STAT;
    } else if ((tNew.st_uid != tOld.st_uid || tNew.st_gid != tOld.st_gid) &&
               fchown(ptReplace->tTemp.Get(), tOld.st_uid, tOld.st_gid) != 0) {
        iCause = SET_CAUSE_KEEP_OWNER;
    } else if (SetReplace_CarryAttributes(ptReplace, ptError) != 0) {
        SetReplace_DropTemp(ptReplace);
        return -1;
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

int SetReplace_Commit(SetReplace *ptReplace, bool bNoSync, ToolError *ptError)
{
    const char *pszTarget = ptReplace->tTarget.Get();
    int iCause = TOOL_CAUSE_NONE; /* of this commit: the record may hold an earlier one */
    if (!bNoSync && fsync(ptReplace->tTemp.Get()) != 0) {
        iCause = SET_CAUSE_FLUSH;
    } else if (ptReplace->tTemp.Close() != 0) {
        iCause = SET_CAUSE_WRITE; /* a delayed write error */
    }
    if (iCause != TOOL_CAUSE_NONE) {
        Tool_FailErrno(ptError, iCause, errno, pszTarget);
        SetReplace_DropTemp(ptReplace);
        return SET_REPLACE_FAILED;
    }

    /* From here to the end of the run, a signal waits: the run reports
     * the rename rather than dying with the new version in place. */
    sigset_t tAll;
    sigfillset(&tAll);
    sigprocmask(SIG_BLOCK, &tAll, &ptReplace->tMask);
    ptReplace->bHeld = true;
    const int iRenamed = rename(s_szTemp, pszTarget);
    const int iRenameErrno = errno;
    if (iRenamed != 0) {
        Tool_FailErrno(ptError, SET_CAUSE_RENAME, iRenameErrno, pszTarget);
        SetReplace_DropTemp(ptReplace);
        sigprocmask(SIG_SETMASK, &ptReplace->tMask, nullptr);
        ptReplace->bHeld = false;
        return SET_REPLACE_FAILED;
    }
    s_bTemp = 0;
    ptReplace->bTemp = false;
    SetReplace_DropTemp(ptReplace);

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
    if (ptReplace->bHeld && !ptReplace->bKeepSignalsHeld) {
        sigprocmask(SIG_SETMASK, &ptReplace->tMask, nullptr);
        ptReplace->bHeld = false;
    }
}
