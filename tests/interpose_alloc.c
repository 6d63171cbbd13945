/*
 * Definitions that take the place of the C library's allocator in the test
 * program; the shared library and expat bind to them like to any symbol of
 * the executable.
 */
#include "interpose.h"

#include <stddef.h>
#include <string.h>

extern void *__libc_malloc(size_t uiSize);
extern void *__libc_calloc(size_t uiCount, size_t uiSize);
extern void *__libc_realloc(void *pOld, size_t uiSize);
extern void __libc_free(void *p);

#define TVX_LIVE_MAX 1024

/* Only the thread that opened the window is watched, so other threads and the
 * test framework allocate as usual. No allocation happens in here. */
static __thread int t_bTracking;
static __thread int t_iFailAt;
static __thread int t_iKindMask;
static __thread int t_iAttempts;
static __thread int t_bFailed;
static __thread int t_iFreed;
static __thread int t_iOverflow;
static __thread void *t_apLive[TVX_LIVE_MAX];

static int Tvx_ShouldFail(int iKind)
{
    if (!(t_iKindMask & iKind)) {
        return 0;
    }
    t_iAttempts++;
    if (t_iFailAt > 0 && t_iAttempts == t_iFailAt) {
        t_bFailed = 1;
        return 1;
    }
    return 0;
}

static void Tvx_AddLive(void *p)
{
    for (int i = 0; i < TVX_LIVE_MAX; i++) {
        if (t_apLive[i] == NULL) {
            t_apLive[i] = p;
            return;
        }
    }
    t_iOverflow++;
}

static int Tvx_RemoveLive(void *p)
{
    for (int i = 0; i < TVX_LIVE_MAX; i++) {
        if (t_apLive[i] == p) {
            t_apLive[i] = NULL;
            return 1;
        }
    }
    return 0;
}

void *malloc(size_t uiSize)
{
    if (!t_bTracking) {
        return __libc_malloc(uiSize);
    }
    if (Tvx_ShouldFail(TVX_ALLOC_MALLOC)) {
        return NULL;
    }
    void *p = __libc_malloc(uiSize);
    if (p != NULL) {
        Tvx_AddLive(p);
    }
    return p;
}

void *calloc(size_t uiCount, size_t uiSize)
{
    if (!t_bTracking) {
        return __libc_calloc(uiCount, uiSize);
    }
    if (Tvx_ShouldFail(TVX_ALLOC_CALLOC)) {
        return NULL;
    }
    void *p = __libc_calloc(uiCount, uiSize);
    if (p != NULL) {
        Tvx_AddLive(p);
    }
    return p;
}

void *realloc(void *pOld, size_t uiSize)
{
    if (!t_bTracking) {
        return __libc_realloc(pOld, uiSize);
    }
    if (Tvx_ShouldFail(TVX_ALLOC_REALLOC)) {
        return NULL;
    }
    void *p = __libc_realloc(pOld, uiSize);
    if (p != NULL || uiSize == 0) {
        if (pOld != NULL && Tvx_RemoveLive(pOld)) {
            t_iFreed++;
        }
        if (p != NULL) {
            Tvx_AddLive(p);
        }
    }
    return p;
}

void free(void *p)
{
    if (t_bTracking && p != NULL && Tvx_RemoveLive(p)) {
        t_iFreed++;
    }
    __libc_free(p);
}

void TvxAlloc_Begin(int iFailAt, int iKindMask)
{
    memset(t_apLive, 0, sizeof t_apLive);
    t_iFailAt = iFailAt;
    t_iKindMask = iKindMask;
    t_iAttempts = 0;
    t_bFailed = 0;
    t_iFreed = 0;
    t_iOverflow = 0;
    t_bTracking = 1;
}

int TvxAlloc_End(void)
{
    t_bTracking = 0;
    int iLive = t_iOverflow;
    for (int i = 0; i < TVX_LIVE_MAX; i++) {
        iLive += t_apLive[i] != NULL;
    }
    return iLive;
}

int TvxAlloc_Attempts(void)
{
    return t_iAttempts;
}

int TvxAlloc_Failed(void)
{
    return t_bFailed;
}

int TvxAlloc_Freed(void)
{
    return t_iFreed;
}

int TvxAlloc_Available(void)
{
    /* A sanitizer's allocator serves part of the program beside these, so
     * their counts are not the whole picture there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return 0;
#endif
#endif
    /* Valgrind, for one, may replace calloc here too: probe it. */
    void *(*volatile pfnCalloc)(size_t, size_t) = calloc;
    TvxAlloc_Begin(1, TVX_ALLOC_CALLOC);
    void *p = pfnCalloc(1, 1);
    TvxAlloc_End();
    free(p);
    return p == NULL;
}
