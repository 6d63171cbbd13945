/* Interposes syslog and calloc/free for the test program; see capture.h. */
#include "capture.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Sanitizers bring their own allocator: mixing it with libc's would crash. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CAPTURE_NO_ALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CAPTURE_NO_ALLOC 1
#endif
#endif

struct CaptureLog g_tCaptureLog;

/* Allocations are only tracked between a reset and the record filling up. */
#define CAPTURE_ALLOC_MAX 64
static int s_bTracking;
static int s_iCallocCount;
static int s_iFailAt;
static int s_iLive;
#ifndef CAPTURE_NO_ALLOC
static void *s_apLive[CAPTURE_ALLOC_MAX];
#endif

static void Capture_VLog(int iPriority, const char *pszFormat, va_list tArgs)
{
    if (g_tCaptureLog.iCount >= CAPTURE_LOG_MAX) {
        return;
    }
    g_tCaptureLog.aiPriority[g_tCaptureLog.iCount] = iPriority;
    vsnprintf(g_tCaptureLog.aszText[g_tCaptureLog.iCount], CAPTURE_LOG_SIZE, pszFormat, tArgs);
    g_tCaptureLog.iCount++;
}

void syslog(int iPriority, const char *pszFormat, ...)
{
    va_list tArgs;
    va_start(tArgs, pszFormat);
    Capture_VLog(iPriority, pszFormat, tArgs);
    va_end(tArgs);
}

/* The fortified entry point that -D_FORTIFY_SOURCE builds of the library call. */
void __syslog_chk(int iPriority, int iFlag, const char *pszFormat, ...)
{
    va_list tArgs;
    (void)iFlag;
    va_start(tArgs, pszFormat);
    Capture_VLog(iPriority, pszFormat, tArgs);
    va_end(tArgs);
}

#ifndef CAPTURE_NO_ALLOC
extern void *__libc_calloc(size_t nmemb, size_t size);
extern void __libc_free(void *ptr);

void *calloc(size_t nmemb, size_t size)
{
    void *p;

    if (!s_bTracking) {
        return __libc_calloc(nmemb, size);
    }
    s_iCallocCount++;
    if (s_iFailAt != 0 && s_iCallocCount == s_iFailAt) {
        return NULL;
    }
    p = __libc_calloc(nmemb, size);
    if (p != NULL && s_iLive < CAPTURE_ALLOC_MAX) {
        s_apLive[s_iLive++] = p;
    }
    return p;
}

void free(void *ptr)
{
    int i;

    for (i = 0; ptr != NULL && i < s_iLive; i++) {
        if (s_apLive[i] == ptr) {
            s_apLive[i] = s_apLive[--s_iLive];
            break;
        }
    }
    __libc_free(ptr);
}
#endif

void Capture_Reset(void)
{
    memset(&g_tCaptureLog, 0, sizeof g_tCaptureLog);
    s_iCallocCount = 0;
    s_iFailAt = 0;
    s_iLive = 0;
    s_bTracking = 1;
}

void Capture_FailCalloc(int iNth)
{
    s_iFailAt = iNth == 0 ? 0 : s_iCallocCount + iNth;
}

int Capture_CallocCount(void)
{
    return s_iCallocCount;
}

int Capture_CallocOutstanding(void)
{
    return s_iLive;
}

int Capture_AllocAvailable(void)
{
#ifdef CAPTURE_NO_ALLOC
    return 0;
#else
    /* A tool such as valgrind may have replaced calloc here too: probe it. */
    void *(*volatile pfnCalloc)(size_t, size_t) = calloc;
    void *p;

    Capture_Reset();
    Capture_FailCalloc(1);
    p = pfnCalloc(1, 1);
    free(p);
    Capture_Reset();
    return p == NULL;
#endif
}
