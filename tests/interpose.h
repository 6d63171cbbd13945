/*
 * Test-program replacements for the system log (interpose_log.c) and the
 * allocator (interpose_alloc.c), so that the tests can read what the library
 * logs and see every allocation it makes. A program may link only the first.
 */
#ifndef TAVRELONIX_TEST_INTERPOSE_H
#define TAVRELONIX_TEST_INTERPOSE_H

#ifdef __cplusplus
extern "C" {
#endif

#define TVX_LOG_MAX 64

typedef struct TvxLogRecord {
    int iPriority;
    char szFormat[256];
    char szMessage[2048];
    long lStderrBytes; /* bytes written to fd 2 (when it is a file) before this */
} TvxLogRecord;

/* Forgets every captured log record. */
void TvxLog_Clear(void);
/* Number of records captured since the last clear (may exceed TVX_LOG_MAX). */
int TvxLog_Count(void);
/* Copy of record i, or 0 when there is none. */
int TvxLog_Get(int i, TvxLogRecord *ptRecord);
/* Calls of openlog and closelog since the last clear. */
int TvxLog_OpenCloseCalls(void);

/*
 * Allocation tracking on the calling thread: every malloc, calloc, realloc
 * and free between begin and end is watched. iFailAt > 0 makes the iFailAt-th
 * allocation (of the kinds in the mask) in the window fail with NULL.
 */
#define TVX_ALLOC_MALLOC  1
#define TVX_ALLOC_CALLOC  2
#define TVX_ALLOC_REALLOC 4
#define TVX_ALLOC_ANY     7
void TvxAlloc_Begin(int iFailAt, int iKindMask);
/* Ends the window; returns the number of blocks allocated in it and still live. */
int TvxAlloc_End(void);
/* Allocations attempted in the current or last window (of the mask's kinds). */
int TvxAlloc_Attempts(void);
/* Whether the requested failure was injected. */
int TvxAlloc_Failed(void);
/* Blocks allocated in the window that were freed in it. */
int TvxAlloc_Freed(void);
/* 1 when failures can be injected in this build and run: not under a
 * sanitizer, nor under a tool that put its own calloc in place of ours. */
int TvxAlloc_Available(void);

#ifdef __cplusplus
}
#endif

#endif
