/* SPDX-License-Identifier: MIT */
/*
 * The C library functions that the test programs replace (see interpose.h).
 * Compiled without sanitizer instrumentation: the allocator runs before a
 * sanitizer's runtime is ready, and inside it.
 */
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE 1

#include "interpose.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

/* ---- the real functions ---- */

/* dlsym may allocate (its error text) while the allocator itself is being
 * looked up: that thread is served from zeroed static memory, never given
 * back. */
static __thread volatile int t_bResolving; /* volatile: dlsym reads it, through malloc */
static char s_acBoot[65536] __attribute__((aligned(16)));
static size_t s_uiBootUsed;

static void *Tvx_BootAlloc(size_t uiSize)
{
    const size_t uiNeed = (uiSize + 15) & ~(size_t)15;
    const size_t uiAt = __atomic_fetch_add(&s_uiBootUsed, uiNeed, __ATOMIC_RELAXED);
    return uiAt + uiNeed <= sizeof s_acBoot ? s_acBoot + uiAt : NULL;
}

static int Tvx_IsBoot(const void *p)
{
    return (const char *)p >= s_acBoot && (const char *)p < s_acBoot + sizeof s_acBoot;
}

/* LeakSanitizer takes what the dynamic loader allocates for itself (the
 * search lists of dlopen, which glibc also calls to load its unwinder when
 * a thread is cancelled) for the loader's by the caller; through these
 * replacements the caller is ours, so the loader is named here instead. */
__attribute__((used)) const char *__lsan_default_suppressions(void)
{
    return "leak:_dl_map_object_deps\nleak:dl_open_worker\n";
}

/* The one way to the real function: a sanitizer's own entry when its
 * runtime is loaded (it may be linked into the program, where the next
 * definition would pass it by), else the next definition after ours. */
static void *Tvx_Real(void **ppfn, const char *pszName, const char *pszIntercept)
{
    void *pfn = __atomic_load_n(ppfn, __ATOMIC_ACQUIRE);
    if (pfn != NULL) {
        return pfn;
    }
    /* No string function here: a sanitizer intercepts those too, and this
     * runs while it starts. */
    t_bResolving++;
    pfn = dlsym(RTLD_DEFAULT, pszIntercept);
    if (pfn == NULL) {
        pfn = dlsym(RTLD_NEXT, pszName);
    }
    t_bResolving--;
    if (pfn == NULL) {
        abort();
    }
    __atomic_store_n(ppfn, pfn, __ATOMIC_RELEASE);
    return pfn;
}

#define TVX_REAL(type, name) ((type)Tvx_Real(&s_pfnReal_##name, #name, "__interceptor_" #name))

static void *s_pfnReal_malloc, *s_pfnReal_calloc, *s_pfnReal_realloc, *s_pfnReal_free;
static void *s_pfnReal_open, *s_pfnReal_open64, *s_pfnReal_read, *s_pfnReal___read_chk;
static void *s_pfnReal_flock, *s_pfnReal_close, *s_pfnReal_write, *s_pfnReal_fsync;
static void *s_pfnReal_fdatasync, *s_pfnReal_rename, *s_pfnReal_renameat;
static void *s_pfnReal_stat, *s_pfnReal_stat64, *s_pfnReal_fsetxattr;

typedef void *(*TvxMallocFn)(size_t);
typedef void *(*TvxCallocFn)(size_t, size_t);
typedef void *(*TvxReallocFn)(void *, size_t);
typedef void (*TvxFreeFn)(void *);
typedef int (*TvxOpenFn)(const char *, int, ...);
typedef ssize_t (*TvxReadFn)(int, void *, size_t);
typedef ssize_t (*TvxReadChkFn)(int, void *, size_t, size_t);
typedef int (*TvxFdOpFn)(int, int);
typedef int (*TvxFdFn)(int);
typedef ssize_t (*TvxWriteFn)(int, const void *, size_t);
typedef int (*TvxRenameFn)(const char *, const char *);
typedef int (*TvxRenameAtFn)(int, const char *, int, const char *);
typedef int (*TvxStatFn)(const char *, struct stat *);
typedef int (*TvxStat64Fn)(const char *, struct stat64 *);
typedef int (*TvxSetXattrFn)(int, const char *, const void *, size_t, int);

/* Looked up before main, while the program has one thread; the lookup in
 * each function stays for the calls that come earlier still. */
__attribute__((constructor)) static void Tvx_ResolveAll(void)
{
    (void)TVX_REAL(TvxMallocFn, malloc);
    (void)TVX_REAL(TvxCallocFn, calloc);
    (void)TVX_REAL(TvxReallocFn, realloc);
    (void)TVX_REAL(TvxFreeFn, free);
    (void)TVX_REAL(TvxOpenFn, open);
    (void)TVX_REAL(TvxOpenFn, open64);
    (void)TVX_REAL(TvxReadFn, read);
    (void)TVX_REAL(TvxReadChkFn, __read_chk);
    (void)TVX_REAL(TvxFdOpFn, flock);
    (void)TVX_REAL(TvxFdFn, close);
    (void)TVX_REAL(TvxWriteFn, write);
    (void)TVX_REAL(TvxFdFn, fsync);
    (void)TVX_REAL(TvxFdFn, fdatasync);
    (void)TVX_REAL(TvxRenameFn, rename);
    (void)TVX_REAL(TvxRenameAtFn, renameat);
    /* stat, stat64 and fsetxattr are looked up at their first call: a C
     * library before glibc 2.33 has no stat of that name, and nothing calls it. */
}

/* ---- the calling thread's faults and counts ---- */

#define TVX_RULES_MAX 8
#define TVX_KINDS 14
#define TVX_FDS_MAX 64
#define TVX_LIVE_MAX 4096
#define TVX_ORDER_MAX 64

typedef struct TvxRule {
    int iKinds;
    int iNth;   /* 0: every call */
    int iErrno;
    int iEintr; /* > 0: an EINTR rule, this many before each call */
    int iSeen;
    int iLeft;
} TvxRule;

typedef struct TvxThread {
    int bWatching;
    TvxRule atRules[TVX_RULES_MAX];
    int iRules;
    int bTarget;
    int bUnder;
    char szTarget[PATH_MAX];
    size_t uiTargetLen;
    int aiCalls[TVX_KINDS];
    int aiInjected[TVX_KINDS];
    int aiEintrs[TVX_KINDS];
    int aiFds[TVX_FDS_MAX];
    int iFds;
    int iFdOverflow;
    void *apLive[TVX_LIVE_MAX];
    int iLive;
    int iLiveOverflow;
    int iFreed;
    char acOrder[TVX_ORDER_MAX];
    int iAllocs;
    int iAllocMask;
    int bProbe;
} TvxThread;

static __thread TvxThread t_tState;

static int Tvx_KindIndex(int iKind)
{
    int i = 0;
    while (i < TVX_KINDS - 1 && !(iKind & (1 << i))) {
        i++;
    }
    return i;
}

/* 0: the call goes through; else the errno it fails with. */
static int Tvx_Fate(int iKind)
{
    TvxThread *pt = &t_tState;
    const int iIndex = Tvx_KindIndex(iKind);
    pt->aiCalls[iIndex]++;
    for (int i = 0; i < pt->iRules; i++) {
        TvxRule *ptRule = &pt->atRules[i];
        if (ptRule->iEintr > 0 && (ptRule->iKinds & iKind) && ptRule->iLeft > 0) {
            ptRule->iLeft--;
            pt->aiInjected[iIndex]++;
            pt->aiEintrs[iIndex]++;
            return EINTR;
        }
    }
    for (int i = 0; i < pt->iRules; i++) {
        TvxRule *ptRule = &pt->atRules[i];
        if (!(ptRule->iKinds & iKind)) {
            continue;
        }
        if (ptRule->iEintr > 0) {
            ptRule->iLeft = ptRule->iEintr; /* for the next call */
            continue;
        }
        ptRule->iSeen++;
        if (ptRule->iNth == TVX_EVERY || ptRule->iSeen == ptRule->iNth) {
            pt->aiInjected[iIndex]++;
            return ptRule->iErrno;
        }
    }
    return 0;
}

static int Tvx_PathIsTarget(const char *pszPath)
{
    const TvxThread *pt = &t_tState;
    if (!pt->bTarget) {
        return 1;
    }
    if (pszPath == NULL) {
        return 0;
    }
    if (!pt->bUnder) {
        return strcmp(pszPath, pt->szTarget) == 0;
    }
    return strncmp(pszPath, pt->szTarget, pt->uiTargetLen) == 0 &&
           (pszPath[pt->uiTargetLen] == '\0' || pszPath[pt->uiTargetLen] == '/' ||
            (pt->uiTargetLen > 0 && pt->szTarget[pt->uiTargetLen - 1] == '/'));
}

static int Tvx_FdSlot(int iFd)
{
    const TvxThread *pt = &t_tState;
    for (int i = 0; i < pt->iFds; i++) {
        if (pt->aiFds[i] == iFd) {
            return i;
        }
    }
    return -1;
}

/* Whether a call on this descriptor is watched. */
static int Tvx_FdIsTarget(int iFd)
{
    return t_tState.bWatching && iFd >= 0 && (!t_tState.bTarget || Tvx_FdSlot(iFd) >= 0);
}

static void Tvx_AddFd(int iFd)
{
    TvxThread *pt = &t_tState;
    if (Tvx_FdSlot(iFd) >= 0) {
        return;
    }
    if (pt->iFds < TVX_FDS_MAX) {
        pt->aiFds[pt->iFds++] = iFd;
    } else {
        pt->iFdOverflow++;
    }
}

static void Tvx_RemoveFd(int iFd)
{
    TvxThread *pt = &t_tState;
    const int i = Tvx_FdSlot(iFd);
    if (i >= 0) {
        pt->aiFds[i] = pt->aiFds[--pt->iFds];
    }
}

static void Tvx_AddLive(void *p)
{
    TvxThread *pt = &t_tState;
    if (pt->iLive < TVX_LIVE_MAX) {
        pt->apLive[pt->iLive++] = p;
    } else {
        pt->iLiveOverflow++;
    }
}

static int Tvx_RemoveLive(void *p)
{
    TvxThread *pt = &t_tState;
    for (int i = 0; i < pt->iLive; i++) {
        if (pt->apLive[i] == p) {
            pt->apLive[i] = pt->apLive[--pt->iLive];
            return 1;
        }
    }
    return 0;
}

/* An allocation of this kind: 0 when it is to fail. */
static int Tvx_AllocAllowed(int iKind, char cKind)
{
    TvxThread *pt = &t_tState;
    if (pt->iAllocs < TVX_ORDER_MAX - 1) {
        pt->acOrder[pt->iAllocs] = cKind;
    }
    pt->iAllocs++;
    const int iErrno = Tvx_Fate(iKind);
    if (iErrno != 0) {
        errno = iErrno;
        return 0;
    }
    return 1;
}

/* ---- the allocator ---- */

void *malloc(size_t uiSize)
{
    if (t_bResolving) {
        return Tvx_BootAlloc(uiSize);
    }
    if (!t_tState.bWatching) {
        return TVX_REAL(TvxMallocFn, malloc)(uiSize);
    }
    if (!Tvx_AllocAllowed(TVX_ALLOC_MALLOC, 'm')) {
        return NULL;
    }
    void *p = TVX_REAL(TvxMallocFn, malloc)(uiSize);
    if (p != NULL) {
        Tvx_AddLive(p);
    }
    return p;
}

void *calloc(size_t uiCount, size_t uiSize)
{
    if (t_bResolving) {
        return uiSize != 0 && uiCount > (size_t)-1 / uiSize ? NULL : Tvx_BootAlloc(uiCount * uiSize);
    }
    if (t_tState.bProbe) {
        t_tState.bProbe = 0;
        return NULL;
    }
    if (!t_tState.bWatching) {
        return TVX_REAL(TvxCallocFn, calloc)(uiCount, uiSize);
    }
    if (!Tvx_AllocAllowed(TVX_ALLOC_CALLOC, 'c')) {
        return NULL;
    }
    void *p = TVX_REAL(TvxCallocFn, calloc)(uiCount, uiSize);
    if (p != NULL) {
        Tvx_AddLive(p);
    }
    return p;
}

void *realloc(void *pOld, size_t uiSize)
{
    if (pOld != NULL && Tvx_IsBoot(pOld)) {
        void *p = malloc(uiSize);
        if (p != NULL) {
            const size_t uiLeft = (size_t)(s_acBoot + sizeof s_acBoot - (char *)pOld);
            memcpy(p, pOld, uiSize < uiLeft ? uiSize : uiLeft);
        }
        return p;
    }
    if (!t_tState.bWatching) {
        return TVX_REAL(TvxReallocFn, realloc)(pOld, uiSize);
    }
    if (!Tvx_AllocAllowed(TVX_ALLOC_REALLOC, 'r')) {
        return NULL;
    }
    void *p = TVX_REAL(TvxReallocFn, realloc)(pOld, uiSize);
    if (p != NULL || uiSize == 0) {
        if (pOld != NULL && Tvx_RemoveLive(pOld)) {
            t_tState.iFreed++;
        }
        if (p != NULL) {
            Tvx_AddLive(p);
        }
    }
    return p;
}

void free(void *p)
{
    if (p == NULL || Tvx_IsBoot(p)) {
        return;
    }
    if (t_bResolving && __atomic_load_n(&s_pfnReal_free, __ATOMIC_ACQUIRE) == NULL) {
        /* dlsym giving back an old error text while free itself is being
         * looked up: kept, rather than looked up again from inside. */
        return;
    }
    if (t_tState.bWatching && Tvx_RemoveLive(p)) {
        t_tState.iFreed++;
    }
    TVX_REAL(TvxFreeFn, free)(p);
}

/* ---- system calls ---- */

/* Whether a call on a watched path or descriptor is to fail (only those draw a
 * fate); errno is set then. */
static int Tvx_Fails(int bTargeted, int iKind)
{
    const int iErrno = bTargeted ? Tvx_Fate(iKind) : 0;
    if (iErrno != 0) {
        errno = iErrno;
        return 1;
    }
    return 0;
}

static int Tvx_Open(TvxOpenFn pfnReal, const char *pszPath, int iFlags, mode_t uiMode)
{
    const int bWatched = t_tState.bWatching && Tvx_PathIsTarget(pszPath);
    if (Tvx_Fails(bWatched, TVX_SYS_OPEN)) {
        return -1;
    }
    const int iFd = pfnReal(pszPath, iFlags, uiMode);
    if (bWatched && iFd >= 0) {
        Tvx_AddFd(iFd);
    }
    return iFd;
}

static mode_t Tvx_Mode(int iFlags, va_list tArgs)
{
    return (iFlags & O_CREAT) || (iFlags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(tArgs, int) : 0;
}

int open(const char *pszPath, int iFlags, ...)
{
    va_list tArgs;
    va_start(tArgs, iFlags);
    const mode_t uiMode = Tvx_Mode(iFlags, tArgs);
    va_end(tArgs);
    return Tvx_Open(TVX_REAL(TvxOpenFn, open), pszPath, iFlags, uiMode);
}

int open64(const char *pszPath, int iFlags, ...)
{
    va_list tArgs;
    va_start(tArgs, iFlags);
    const mode_t uiMode = Tvx_Mode(iFlags, tArgs);
    va_end(tArgs);
    return Tvx_Open(TVX_REAL(TvxOpenFn, open64), pszPath, iFlags, uiMode);
}

/* Whether a call on this descriptor is to fail; errno is set then. */
static int Tvx_FdFails(int iFd, int iKind)
{
    return Tvx_Fails(Tvx_FdIsTarget(iFd), iKind);
}

ssize_t read(int iFd, void *pBuf, size_t uiCount)
{
    if (Tvx_FdFails(iFd, TVX_SYS_READ)) {
        return -1;
    }
    return TVX_REAL(TvxReadFn, read)(iFd, pBuf, uiCount);
}

/* The checked form that a build with _FORTIFY_SOURCE calls instead. */
ssize_t __read_chk(int iFd, void *pBuf, size_t uiCount, size_t uiBufLen)
{
    if (Tvx_FdFails(iFd, TVX_SYS_READ)) {
        return -1;
    }
    return TVX_REAL(TvxReadChkFn, __read_chk)(iFd, pBuf, uiCount, uiBufLen);
}

ssize_t write(int iFd, const void *pBuf, size_t uiCount)
{
    if (Tvx_FdFails(iFd, TVX_SYS_WRITE)) {
        return -1;
    }
    return TVX_REAL(TvxWriteFn, write)(iFd, pBuf, uiCount);
}

/* A failed unlock leaves the lock held: only the close releases it then. */
int flock(int iFd, int iOperation)
{
    if (Tvx_FdFails(iFd, (iOperation & LOCK_UN) ? TVX_SYS_UNLOCK : TVX_SYS_LOCK)) {
        return -1;
    }
    return TVX_REAL(TvxFdOpFn, flock)(iFd, iOperation);
}

int fsync(int iFd)
{
    if (Tvx_FdFails(iFd, TVX_SYS_FSYNC)) {
        return -1;
    }
    return TVX_REAL(TvxFdFn, fsync)(iFd);
}

int fdatasync(int iFd)
{
    if (Tvx_FdFails(iFd, TVX_SYS_FSYNC)) {
        return -1;
    }
    return TVX_REAL(TvxFdFn, fdatasync)(iFd);
}

/* A failing close still closes the descriptor, as Linux's does. */
int close(int iFd)
{
    const int bWatched = Tvx_FdIsTarget(iFd);
    const int iErrno = bWatched ? Tvx_Fate(TVX_SYS_CLOSE) : 0;
    const int iResult = TVX_REAL(TvxFdFn, close)(iFd);
    if (bWatched) {
        Tvx_RemoveFd(iFd);
    }
    if (iErrno != 0) {
        errno = iErrno;
        return -1;
    }
    return iResult;
}

static int Tvx_RenameFails(const char *pszOld, const char *pszNew)
{
    return Tvx_Fails(t_tState.bWatching && (Tvx_PathIsTarget(pszOld) || Tvx_PathIsTarget(pszNew)),
                     TVX_SYS_RENAME);
}

int rename(const char *pszOld, const char *pszNew)
{
    if (Tvx_RenameFails(pszOld, pszNew)) {
        return -1;
    }
    return TVX_REAL(TvxRenameFn, rename)(pszOld, pszNew);
}

int renameat(int iOldDir, const char *pszOld, int iNewDir, const char *pszNew)
{
    if (Tvx_RenameFails(pszOld, pszNew)) {
        return -1;
    }
    return TVX_REAL(TvxRenameAtFn, renameat)(iOldDir, pszOld, iNewDir, pszNew);
}

/* Whether a call by this path is to fail; errno is set then. */
static int Tvx_PathFails(const char *pszPath, int iKind)
{
    return Tvx_Fails(t_tState.bWatching && Tvx_PathIsTarget(pszPath), iKind);
}

int stat(const char *pszPath, struct stat *ptStat)
{
    if (Tvx_PathFails(pszPath, TVX_SYS_STAT)) {
        return -1;
    }
    return TVX_REAL(TvxStatFn, stat)(pszPath, ptStat);
}

int stat64(const char *pszPath, struct stat64 *ptStat)
{
    if (Tvx_PathFails(pszPath, TVX_SYS_STAT)) {
        return -1;
    }
    return TVX_REAL(TvxStat64Fn, stat64)(pszPath, ptStat);
}

int fsetxattr(int iFd, const char *pszName, const void *pValue, size_t uiSize, int iFlags)
{
    if (Tvx_FdFails(iFd, TVX_SYS_XATTR)) {
        return -1;
    }
    return TVX_REAL(TvxSetXattrFn, fsetxattr)(iFd, pszName, pValue, uiSize, iFlags);
}

/* ---- arming and reading back ---- */

void TvxFault_Reset(void)
{
    memset(&t_tState, 0, sizeof t_tState);
}

static void Tvx_SetTarget(const char *pszPath, int bUnder)
{
    TvxThread *pt = &t_tState;
    pt->bTarget = pszPath != NULL;
    pt->bUnder = bUnder;
    snprintf(pt->szTarget, sizeof pt->szTarget, "%s", pszPath != NULL ? pszPath : "");
    pt->uiTargetLen = strlen(pt->szTarget);
    /* "dir/" means what "dir" does. */
    while (bUnder && pt->uiTargetLen > 1 && pt->szTarget[pt->uiTargetLen - 1] == '/') {
        pt->szTarget[--pt->uiTargetLen] = '\0';
    }
}

void TvxFault_Target(const char *pszPath)
{
    Tvx_SetTarget(pszPath, 0);
}

void TvxFault_TargetUnder(const char *pszDir)
{
    Tvx_SetTarget(pszDir, 1);
}

static int Tvx_AddRule(int iKinds, int iNth, int iErrno, int iEintr)
{
    TvxThread *pt = &t_tState;
    if (pt->iRules >= TVX_RULES_MAX) {
        return -1;
    }
    TvxRule *ptRule = &pt->atRules[pt->iRules++];
    memset(ptRule, 0, sizeof *ptRule);
    ptRule->iKinds = iKinds;
    ptRule->iNth = iNth;
    ptRule->iErrno = iErrno;
    ptRule->iEintr = iEintr;
    ptRule->iLeft = iEintr;
    return 0;
}

int TvxFault_Fail(int iKinds, int iNth, int iErrno)
{
    return Tvx_AddRule(iKinds, iNth, iErrno, 0);
}

int TvxFault_Eintr(int iKinds, int iCount)
{
    return iCount > 0 ? Tvx_AddRule(iKinds, 0, EINTR, iCount) : 0;
}

void TvxFault_Begin(void)
{
    TvxThread *pt = &t_tState;
    for (int i = 0; i < pt->iRules; i++) {
        pt->atRules[i].iSeen = 0;
        pt->atRules[i].iLeft = pt->atRules[i].iEintr;
    }
    memset(pt->aiCalls, 0, sizeof pt->aiCalls);
    memset(pt->aiInjected, 0, sizeof pt->aiInjected);
    memset(pt->aiEintrs, 0, sizeof pt->aiEintrs);
    pt->iFds = 0;
    pt->iFdOverflow = 0;
    pt->iLive = 0;
    pt->iLiveOverflow = 0;
    pt->iFreed = 0;
    memset(pt->acOrder, 0, sizeof pt->acOrder);
    pt->iAllocs = 0;
    pt->bWatching = 1;
}

void TvxFault_End(void)
{
    t_tState.bWatching = 0;
}

static int Tvx_Sum(const int *piCounts, int iKinds)
{
    int iSum = 0;
    for (int i = 0; i < TVX_KINDS; i++) {
        if (iKinds & (1 << i)) {
            iSum += piCounts[i];
        }
    }
    return iSum;
}

int TvxFault_Calls(int iKinds)
{
    return Tvx_Sum(t_tState.aiCalls, iKinds);
}

int TvxFault_Injected(int iKinds)
{
    return Tvx_Sum(t_tState.aiInjected, iKinds);
}

int TvxFault_Eintrs(int iKinds)
{
    return Tvx_Sum(t_tState.aiEintrs, iKinds);
}

int TvxFault_OpenFds(void)
{
    return t_tState.iFds + t_tState.iFdOverflow;
}

int TvxAlloc_Live(void)
{
    return t_tState.iLive + t_tState.iLiveOverflow;
}

int TvxAlloc_Freed(void)
{
    return t_tState.iFreed;
}

const char *TvxAlloc_Order(void)
{
    return t_tState.acOrder;
}

int TvxAlloc_Available(void)
{
    /* Valgrind, for one, puts its own allocator in place of these: probe. */
    static int s_iAvailable = -1;
    int iAvailable = __atomic_load_n(&s_iAvailable, __ATOMIC_RELAXED);
    if (iAvailable < 0) {
        void *(*volatile pfnCalloc)(size_t, size_t) = calloc;
        t_tState.bProbe = 1;
        void *p = pfnCalloc(1, 1);
        iAvailable = p == NULL && !t_tState.bProbe;
        t_tState.bProbe = 0;
        free(p);
        __atomic_store_n(&s_iAvailable, iAvailable, __ATOMIC_RELAXED);
    }
    return iAvailable;
}

void TvxAlloc_Begin(int iFailAt, int iKindMask)
{
    TvxFault_Reset();
    t_tState.iAllocMask = iKindMask;
    if (iFailAt > 0) {
        TvxFault_Fail(iKindMask, iFailAt, ENOMEM);
    }
    TvxFault_Begin();
}

int TvxAlloc_End(void)
{
    TvxFault_End();
    return TvxAlloc_Live();
}

int TvxAlloc_Attempts(void)
{
    return TvxFault_Calls(t_tState.iAllocMask);
}

int TvxAlloc_Failed(void)
{
    return TvxFault_Injected(TVX_ALLOC_ANY) > 0;
}

/* ---- the system log ---- */

static pthread_mutex_t s_tLogLock = PTHREAD_MUTEX_INITIALIZER;
static TvxLogRecord s_atLog[TVX_LOG_MAX];
static int s_iLogCount;
static int s_iOpenCloseCalls;

static void Tvx_Record(int iPriority, const char *pszFormat, va_list tArgs)
{
    pthread_mutex_lock(&s_tLogLock);
    if (s_iLogCount < TVX_LOG_MAX) {
        TvxLogRecord *ptRecord = &s_atLog[s_iLogCount];
        ptRecord->iPriority = iPriority;
        ptRecord->lStderrBytes = (long)lseek(2, 0, SEEK_CUR);
        snprintf(ptRecord->szFormat, sizeof ptRecord->szFormat, "%s", pszFormat);
        vsnprintf(ptRecord->szMessage, sizeof ptRecord->szMessage, pszFormat, tArgs);
    }
    s_iLogCount++;
    pthread_mutex_unlock(&s_tLogLock);
}

void syslog(int iPriority, const char *pszFormat, ...)
{
    va_list tArgs;
    va_start(tArgs, pszFormat);
    Tvx_Record(iPriority, pszFormat, tArgs);
    va_end(tArgs);
}

void vsyslog(int iPriority, const char *pszFormat, va_list tArgs)
{
    Tvx_Record(iPriority, pszFormat, tArgs);
}

/* The fortified forms that a build with _FORTIFY_SOURCE calls instead. */
void __syslog_chk(int iPriority, int iFlag, const char *pszFormat, ...)
{
    va_list tArgs;
    (void)iFlag;
    va_start(tArgs, pszFormat);
    Tvx_Record(iPriority, pszFormat, tArgs);
    va_end(tArgs);
}

void __vsyslog_chk(int iPriority, int iFlag, const char *pszFormat, va_list tArgs)
{
    (void)iFlag;
    Tvx_Record(iPriority, pszFormat, tArgs);
}

/* The library must leave the log's ident and facility to the program. */
void openlog(const char *pszIdent, int iOption, int iFacility)
{
    (void)pszIdent;
    (void)iOption;
    (void)iFacility;
    pthread_mutex_lock(&s_tLogLock);
    s_iOpenCloseCalls++;
    pthread_mutex_unlock(&s_tLogLock);
}

void closelog(void)
{
    pthread_mutex_lock(&s_tLogLock);
    s_iOpenCloseCalls++;
    pthread_mutex_unlock(&s_tLogLock);
}

int TvxLog_OpenCloseCalls(void)
{
    pthread_mutex_lock(&s_tLogLock);
    const int iCalls = s_iOpenCloseCalls;
    pthread_mutex_unlock(&s_tLogLock);
    return iCalls;
}

void TvxLog_Clear(void)
{
    pthread_mutex_lock(&s_tLogLock);
    s_iLogCount = 0;
    s_iOpenCloseCalls = 0;
    memset(s_atLog, 0, sizeof s_atLog);
    pthread_mutex_unlock(&s_tLogLock);
}

int TvxLog_Count(void)
{
    pthread_mutex_lock(&s_tLogLock);
    const int iCount = s_iLogCount;
    pthread_mutex_unlock(&s_tLogLock);
    return iCount;
}

int TvxLog_Get(int i, TvxLogRecord *ptRecord)
{
    int bFound = 0;
    pthread_mutex_lock(&s_tLogLock);
    if (i >= 0 && i < s_iLogCount && i < TVX_LOG_MAX) {
        *ptRecord = s_atLog[i];
        bFound = 1;
    }
    pthread_mutex_unlock(&s_tLogLock);
    return bFound;
}
