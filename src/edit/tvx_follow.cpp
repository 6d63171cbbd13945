/* SPDX-License-Identifier: MIT */
/*
 * tvx_follow.cpp - following the files of a stack: one inotify descriptor
 * that watches the directories of the files (and of the targets of those
 * that are symbolic links), for a caller's poll loop, and the call that
 * tells whether a file changed since a query read it.
 *
 * A directory is watched rather than the file: a writer renames a new
 * version over the name (a new inode), and a file may be removed and made
 * again. An event that names a file marks it; the call then says "changed"
 * for a marked file, or for one whose stamp is not the one the query read
 * (an event can come before the version it announces is read, and two
 * writes within the file system's time stamp's step leave one stamp, so
 * neither alone would do). Nothing here blocks, starts a thread or handles
 * a signal: the caller waits.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "tvx_error.h"
#include "tvx_file.h"
#include "tvx_layers.h"
#include "tvx_query.h"

namespace {

constexpr uint32_t FOLLOW_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                   IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

/* A name to follow: a file of the stack, or the target of one that is a link. */
struct Watched {
    size_t uiFile; /* the file of the stack it stands for */
    int iWd;       /* its directory's watch */
    char *pszBase; /* its last component */
};

} // namespace

struct TvxFollow {
    TvxError tError;
    TvxFd tInotify;
    TvxArray<char *> apszFiles; /* the stack's files, lowest first, copied */
    TvxArray<Watched> atWatched;
    TvxArray<bool> abMarked; /* per file: an event named it since the last call */
};

namespace {

void Follow_Free(TvxFollow *ptFollow)
{
    for (size_t i = 0; i < ptFollow->apszFiles.Count(); i++) {
        free(ptFollow->apszFiles[i]);
    }
    for (size_t i = 0; i < ptFollow->atWatched.Count(); i++) {
        free(ptFollow->atWatched[i].pszBase);
    }
    ptFollow->~TvxFollow();
    free(ptFollow);
}

/* Watches the directory of pszPath for its last component. */
int Follow_Watch(TvxFollow *ptFollow, size_t uiFile, const char *pszPath)
{
    const char *pszSlash = strrchr(pszPath, '/');
    char szDir[PATH_MAX];
    const char *pszBase = pszSlash != nullptr ? pszSlash + 1 : pszPath;
    const size_t uiDir = pszSlash == nullptr ? 1 : pszSlash == pszPath ? 1 : static_cast<size_t>(pszSlash - pszPath);
    if (uiDir >= sizeof szDir) {
        return TvxError_FailErrno(&ptFollow->tError, TVX_CAUSE_FOLLOW, ENAMETOOLONG);
    }
    Tvx_CopyText(szDir, sizeof szDir, pszSlash != nullptr ? pszPath : ".", uiDir);
    const int iWd = inotify_add_watch(ptFollow->tInotify.Get(), szDir, FOLLOW_EVENTS | IN_ONLYDIR);
    if (iWd < 0) {
        return TvxError_FailErrno(&ptFollow->tError, TVX_CAUSE_FOLLOW, errno, szDir);
    }
    char *pszCopy = strdup(pszBase);
    Watched *ptWatched = pszCopy != nullptr ? ptFollow->atWatched.Add() : nullptr;
    if (ptWatched == nullptr) {
        free(pszCopy);
        return TvxError_Fail(&ptFollow->tError, TVX_CAUSE_NOMEM);
    }
    *ptWatched = {uiFile, iWd, pszCopy};
    return 0;
}

/* The file uiFile: its directory, and its target's when it is a link. */
int Follow_File(TvxFollow *ptFollow, size_t uiFile)
{
    const char *pszFile = ptFollow->apszFiles[uiFile];
    ptFollow->tError.pszFile = pszFile;
    if (Follow_Watch(ptFollow, uiFile, pszFile) != 0) {
        return -1;
    }
    struct stat tStat;
    if (lstat(pszFile, &tStat) != 0 || !S_ISLNK(tStat.st_mode)) {
        return 0;
    }
    TvxOwned<char> tTarget(realpath(pszFile, nullptr));
    return tTarget.Get() != nullptr ? Follow_Watch(ptFollow, uiFile, tTarget.Get()) : 0;
}

/* Marks the files that the events waiting on the descriptor name. */
int Follow_Drain(TvxFollow *ptFollow)
{
    alignas(struct inotify_event) char acBuf[4096];
    for (;;) {
        const ssize_t iRead = read(ptFollow->tInotify.Get(), acBuf, sizeof acBuf);
        if (iRead < 0 && errno == EINTR) {
            continue;
        }
        if (iRead < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        for (ssize_t iAt = 0; iAt + static_cast<ssize_t>(sizeof(struct inotify_event)) <= iRead;) {
            const struct inotify_event *ptEvent = reinterpret_cast<const struct inotify_event *>(acBuf + iAt);
            iAt += static_cast<ssize_t>(sizeof(struct inotify_event) + ptEvent->len);
            /* Events lost, or a directory gone: any file may have changed. */
            const bool bAll = (ptEvent->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
            for (size_t i = 0; i < ptFollow->atWatched.Count(); i++) {
                const Watched &tWatched = ptFollow->atWatched[i];
                if (bAll || (ptEvent->wd == tWatched.iWd && ptEvent->len != 0 &&
                             strcmp(ptEvent->name, tWatched.pszBase) == 0)) {
                    ptFollow->abMarked[tWatched.uiFile] = true;
                }
            }
        }
    }
}

} // namespace

extern "C" {

TvxFollow *Tvx_FollowNew(const TvxQuery *ptQuery, const char *pszFile)
{
    if (ptQuery == nullptr || pszFile == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    void *p = malloc(sizeof(TvxFollow));
    if (p == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    TvxFollow *ptFollow = new (p) TvxFollow();
    TvxError_Clear(&ptFollow->tError, nullptr);
    const size_t uiLower = ptQuery->ptLayers != nullptr ? TvxQueryLayers_Lower(ptQuery) : 0;
    bool bOk = ptFollow->apszFiles.Resize(uiLower + 1) && ptFollow->abMarked.Resize(uiLower + 1);
    for (size_t i = 0; bOk && i <= uiLower; i++) {
        ptFollow->apszFiles[i] = strdup(i < uiLower ? TvxQueryLayers_LowerFile(ptQuery, i) : pszFile);
        bOk = ptFollow->apszFiles[i] != nullptr;
    }
    if (!bOk) {
        Follow_Free(ptFollow);
        errno = ENOMEM;
        return nullptr;
    }
    /* A handle that could not watch keeps its record, and has no descriptor. */
    ptFollow->tInotify.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!ptFollow->tInotify.IsOpen()) {
        TvxError_FailErrno(&ptFollow->tError, TVX_CAUSE_FOLLOW, errno, ".");
        return ptFollow;
    }
    for (size_t i = 0; i <= uiLower; i++) {
        if (Follow_File(ptFollow, i) != 0) {
            ptFollow->tInotify.Close();
            break;
        }
    }
    return ptFollow;
}

void Tvx_FollowFree(TvxFollow *ptFollow)
{
    if (ptFollow != nullptr) {
        Follow_Free(ptFollow);
    }
}

const TvxError *Tvx_FollowError(const TvxFollow *ptFollow)
{
    return ptFollow != nullptr ? &ptFollow->tError : nullptr;
}

int Tvx_FollowFd(const TvxFollow *ptFollow)
{
    return ptFollow != nullptr ? ptFollow->tInotify.Get() : -1;
}

int Tvx_FollowChanged(TvxFollow *ptFollow, const TvxQuery *ptQuery)
{
    if (ptFollow == nullptr) {
        errno = EINVAL;
        return -1;
    }
    TvxError_Clear(&ptFollow->tError, nullptr);
    if (!ptFollow->tInotify.IsOpen() || ptQuery == nullptr) {
        return TvxError_FailAbout(&ptFollow->tError, TVX_CAUSE_USAGE, nullptr,
                                  ptQuery == nullptr ? "Tvx_FollowChanged: no query" : "the handle watches nothing");
    }
    if (Follow_Drain(ptFollow) != 0) {
        return TvxError_FailErrno(&ptFollow->tError, TVX_CAUSE_FOLLOW, errno, ".");
    }
    int iChanged = 0;
    for (size_t i = 0; i < ptFollow->apszFiles.Count(); i++) {
        TvxStamp tStamp;
        /* No stamp of the last run (it failed): only an event tells. */
        const bool bStamped = Tvx_QueryStamp(ptQuery, i, &tStamp) == 0;
        iChanged |= ptFollow->abMarked[i] || (bStamped && Tvx_StampChanged(ptFollow->apszFiles[i], &tStamp) != 0);
        ptFollow->abMarked[i] = false;
    }
    return iChanged;
}

} // extern "C"
