/* SPDX-License-Identifier: MIT */
/*
 * set_replace.c - atomic replacement of a file under its flock.
 *
 * Every run that follows this code creates its temporary file only while it
 * holds the lock on the file that the name leads to. So a temporary file of
 * the same name pattern found while holding that lock belongs to a run that
 * was killed (SIGKILL, a power cut) and is removed.
 */
#define _GNU_SOURCE /* mkostemp */
#include "set_replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tool_common.h"

#define TEMP_TAG ".tvxset-"
#define TEMP_RANDOM 6   /* the XXXXXX of mkostemp */
#define TEMP_NAME_MAX 200 /* of the file's name in the temporary's, so it fits NAME_MAX */

/* The temporary file being written, for SetReplace_RemoveTemp. */
static char s_szTemp[PATH_MAX + 32];
static volatile sig_atomic_t s_bTemp;

void SetReplace_RemoveTemp(void)
{
    if (s_bTemp) {
        unlink(s_szTemp);
        s_bTemp = 0;
    }
}

/* "WHAT NAME: error", or the error alone when there is no WHAT. */
static void Cause(char *szCause, const char *pszWhat, const char *pszName, int iErrno)
{
    if (pszWhat[0] == '\0') {
        snprintf(szCause, SET_REPLACE_CAUSE_SIZE, "%s", strerror(iErrno));
    } else {
        snprintf(szCause, SET_REPLACE_CAUSE_SIZE, "%s%s%s: %s", pszWhat, pszName[0] != '\0' ? " " : "", pszName,
                 strerror(iErrno));
    }
}

/* SIGINT and SIGTERM are held off while the temporary file's state and the
 * flag that tells the handler about it change together. */
static void HoldSignals(sigset_t *ptOld)
{
    sigset_t tSet;
    sigemptyset(&tSet);
    sigaddset(&tSet, SIGINT);
    sigaddset(&tSet, SIGTERM);
    sigaddset(&tSet, SIGHUP);
    sigprocmask(SIG_BLOCK, &tSet, ptOld);
}

static void ReleaseSignals(const sigset_t *ptOld)
{
    sigprocmask(SIG_SETMASK, ptOld, NULL);
}

static void DropTemp(void)
{
    sigset_t tOld;
    HoldSignals(&tOld);
    SetReplace_RemoveTemp();
    ReleaseSignals(&tOld);
}

static double Now(void)
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return (double)tNow.tv_sec + (double)tNow.tv_nsec / 1e9;
}

/* Splits a resolved path into its directory and its last name. */
static int SplitPath(const char *pszPath, char *szDir, size_t uiDir, const char **ppszBase)
{
    const char *pszSlash = strrchr(pszPath, '/');
    if (pszSlash == NULL) {
        return snprintf(szDir, uiDir, ".") >= (int)uiDir ? -1 : (*ppszBase = pszPath, 0);
    }
    const size_t uiLen = pszSlash == pszPath ? 1 : (size_t)(pszSlash - pszPath);
    if (uiLen >= uiDir) {
        return -1;
    }
    memcpy(szDir, pszPath, uiLen);
    szDir[uiLen] = '\0';
    *ppszBase = pszSlash + 1;
    return 0;
}

/* ".NAME.tvxset-", the start of every temporary file's name for NAME. */
static void TempPrefix(const char *pszBase, char *szPrefix, size_t uiSize)
{
    snprintf(szPrefix, uiSize, ".%.*s" TEMP_TAG, TEMP_NAME_MAX, pszBase);
}

/* Removes what killed runs left: regular files named by the pattern. */
static void RemoveStaleTemps(const char *pszTarget)
{
    char szDir[PATH_MAX];
    const char *pszBase;
    if (SplitPath(pszTarget, szDir, sizeof szDir, &pszBase) != 0) {
        return;
    }
    const char *pszDir = szDir;
    char szPrefix[TEMP_NAME_MAX + 16];
    TempPrefix(pszBase, szPrefix, sizeof szPrefix);
    const size_t uiPrefix = strlen(szPrefix);
    DIR *ptDir = opendir(pszDir);
    if (ptDir == NULL) {
        return;
    }
    const int iDirFd = dirfd(ptDir);
    struct dirent *ptEntry;
    while ((ptEntry = readdir(ptDir)) != NULL) {
        struct stat tStat;
        if (strncmp(ptEntry->d_name, szPrefix, uiPrefix) == 0 &&
            strlen(ptEntry->d_name) == uiPrefix + TEMP_RANDOM &&
            fstatat(iDirFd, ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(tStat.st_mode)) {
            unlinkat(iDirFd, ptEntry->d_name, 0);
        }
    }
    closedir(ptDir);
}

/* Writes the new version next to pszTarget and renames it over it. */
static int Replace(const char *pszTarget, const struct stat *ptOld, const char *pNew, size_t uiNew, int bNoSync,
                   char *szCause)
{
    char szDir[PATH_MAX];
    const char *pszBase;
    if (SplitPath(pszTarget, szDir, sizeof szDir, &pszBase) != 0) {
        Cause(szCause, "", pszTarget, ENAMETOOLONG);
        return SET_REPLACE_FAILED;
    }

    char szPrefix[TEMP_NAME_MAX + 16];
    TempPrefix(pszBase, szPrefix, sizeof szPrefix);
    sigset_t tOld;
    HoldSignals(&tOld);
    if (snprintf(s_szTemp, sizeof s_szTemp, "%s/%sXXXXXX", szDir, szPrefix) >= (int)sizeof s_szTemp) {
        ReleaseSignals(&tOld);
        Cause(szCause, "", pszTarget, ENAMETOOLONG);
        return SET_REPLACE_FAILED;
    }
    const int iFd = mkostemp(s_szTemp, O_CLOEXEC);
    const int iErrno = errno;
    s_bTemp = iFd >= 0;
    ReleaseSignals(&tOld);
    if (iFd < 0) {
        Cause(szCause, "cannot create a temporary file in", szDir, iErrno);
        return SET_REPLACE_FAILED;
    }

    struct stat tNew;
    const char *pszFailed = NULL;
    if (fstat(iFd, &tNew) != 0) {
        pszFailed = "cannot stat the temporary file for";
    } else if ((tNew.st_uid != ptOld->st_uid || tNew.st_gid != ptOld->st_gid) &&
               fchown(iFd, ptOld->st_uid, ptOld->st_gid) != 0) {
        pszFailed = "cannot keep the owner and group of";
    } else if (fchmod(iFd, ptOld->st_mode & 07777) != 0) {
        pszFailed = "cannot keep the mode of";
    } else if (Tool_WriteAll(iFd, pNew, uiNew) != 0) {
        pszFailed = "cannot write the new version of";
    } else if (!bNoSync && fsync(iFd) != 0) {
        pszFailed = "cannot flush the new version of";
    }
    int iError = errno; /* of the call that failed, when one did */
    if (close(iFd) != 0 && pszFailed == NULL) {
        pszFailed = "cannot write the new version of"; /* a delayed write error */
        iError = errno;
    }
    if (pszFailed != NULL) {
        DropTemp();
        Cause(szCause, pszFailed, pszTarget, iError);
        return SET_REPLACE_FAILED;
    }

    HoldSignals(&tOld);
    const int iRenamed = rename(s_szTemp, pszTarget);
    const int iRenameErrno = errno;
    if (iRenamed != 0) {
        unlink(s_szTemp);
    }
    s_bTemp = 0;
    ReleaseSignals(&tOld);
    if (iRenamed != 0) {
        Cause(szCause, "cannot replace", pszTarget, iRenameErrno);
        return SET_REPLACE_FAILED;
    }

    if (!bNoSync) {
        const int iDirFd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        /* EINVAL: a file system that cannot flush directories. */
        if (iDirFd < 0 || (fsync(iDirFd) != 0 && errno != EINVAL)) {
            Cause(szCause, "replaced, but cannot flush the directory", szDir, errno);
            if (iDirFd >= 0) {
                close(iDirFd);
            }
            return SET_REPLACE_UNSYNCED;
        }
        close(iDirFd);
    }
    return SET_REPLACE_OK;
}

int SetReplace_Run(const char *pszFile, const SetReplaceOptions *ptOptions, SetReplaceEdit pfnEdit, void *pUser,
                   char **ppDry, size_t *puiDry, char *szCause)
{
    const double dDeadline = ptOptions->dWaitSeconds < 0 ? 0 : Now() + ptOptions->dWaitSeconds;
    char *pszTarget = NULL;
    int iFd = -1;
    struct stat tLocked;

    for (;;) {
        /* The target of a symbolic link is replaced; the link stays. */
        pszTarget = realpath(pszFile, NULL);
        if (pszTarget == NULL) {
            Cause(szCause, "", "", errno);
            return SET_REPLACE_FAILED;
        }
        iFd = open(pszTarget, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (iFd < 0) {
            Cause(szCause, "", "", errno);
            free(pszTarget);
            return SET_REPLACE_FAILED;
        }
        if (fstat(iFd, &tLocked) != 0 || !S_ISREG(tLocked.st_mode)) {
            snprintf(szCause, SET_REPLACE_CAUSE_SIZE, "not a regular file");
            close(iFd);
            free(pszTarget);
            return SET_REPLACE_FAILED;
        }
        double dWait = -1;
        if (ptOptions->dWaitSeconds >= 0) {
            dWait = dDeadline - Now();
            dWait = dWait > 0 ? dWait : 0;
        }
        if (Tool_LockExclusive(iFd, dWait) != 0) {
            const int iErrno = errno;
            close(iFd);
            free(pszTarget);
            if (iErrno == EWOULDBLOCK) {
                snprintf(szCause, SET_REPLACE_CAUSE_SIZE, "the lock is held by another process");
                return SET_REPLACE_LOCKED;
            }
            Cause(szCause, "cannot lock", "", iErrno);
            return SET_REPLACE_FAILED;
        }
        /* Another writer may have renamed a new version in while this one
         * waited: then the lock held is on a file nobody reads any more. */
        struct stat tNamed;
        if (stat(pszFile, &tNamed) == 0 && tNamed.st_dev == tLocked.st_dev && tNamed.st_ino == tLocked.st_ino) {
            break;
        }
        close(iFd);
        free(pszTarget);
    }

    char *pOld = NULL;
    size_t uiOld = 0;
    char *pNew = NULL;
    size_t uiNew = 0;
    int iResult = SET_REPLACE_FAILED;
    if (Tool_ReadToEnd(iFd, &pOld, &uiOld) != 0) {
        Cause(szCause, "cannot read", "", errno);
    } else if (pfnEdit(pUser, pOld, uiOld, &pNew, &uiNew, szCause) == 0) {
        if (ptOptions->bDryRun) {
            *ppDry = pNew;
            *puiDry = uiNew;
            pNew = NULL;
            iResult = SET_REPLACE_OK;
        } else {
            RemoveStaleTemps(pszTarget);
            if (uiNew == uiOld && memcmp(pNew, pOld, uiNew) == 0) {
                iResult = SET_REPLACE_OK; /* nothing to write: spares the flash a cycle */
            } else {
                iResult = Replace(pszTarget, &tLocked, pNew, uiNew, ptOptions->bNoSync, szCause);
            }
        }
    }
    free(pOld);
    free(pNew);
    free(pszTarget);
    close(iFd); /* releases the lock, after the rename */
    return iResult;
}
