/* SPDX-License-Identifier: MIT */
/*
 * The test suite's one replacement of C library functions (interpose.c).
 * Every test program links it; the library, expat and any code linked into
 * the program call these instead of libc's, and each forwards to the real
 * function in one way: a sanitizer's own entry where its runtime is loaded,
 * else the next definition after the program's.
 *
 * Replaced: malloc, calloc, realloc, free; open, open64; read, __read_chk;
 * flock; close; write; fsync, fdatasync; rename, renameat; stat, stat64;
 * fsetxattr; syslog, vsyslog, __syslog_chk, __vsyslog_chk, openlog,
 * closelog. Calls that glibc makes
 * inside itself (fopen, mkstemp, stdio's writes) do not pass through here.
 *
 * Per thread: faults apply, and calls are counted, only on the thread that
 * armed them and only between TvxFault_Begin and TvxFault_End:
 *
 *     TvxFault_Reset();                        no faults, no target, counts 0
 *     TvxFault_TargetUnder(pszDir);            optional: only calls in pszDir
 *     TvxFault_Fail(TVX_SYS_FSYNC, 1, EIO);    the 1st fsync fails with EIO
 *     TvxFault_Fail(TVX_SYS_WRITE, TVX_EVERY, ENOSPC);      every write
 *     TvxFault_Eintr(TVX_SYS_READ, 2);         every read: 2 EINTRs first
 *     TvxFault_Begin();
 *     ... the calls under test ...
 *     TvxFault_End();
 *     TvxFault_Calls(TVX_SYS_READ), TvxFault_Injected(TVX_SYS_WRITE),
 *     TvxFault_OpenFds(), TvxAlloc_Live(), TvxAlloc_Order() ...
 *
 * A target narrows the system calls (never the allocations) to one path,
 * TvxFault_Target, or to a directory and everything below it,
 * TvxFault_TargetUnder: open, stat and rename by the path given (either path
 * of a rename), the other calls by a descriptor that open gave for such a path in
 * the window (not those of openat, mkstemp or fopen). Without a target
 * every call of the thread counts. A failed call does nothing, except
 * close, which closes the descriptor all the same (as Linux does); a failed
 * unlock leaves the lock held. Link the code under test into the test
 * program (a static library, as tools/ does) so that its calls come here.
 * The Nth call is counted from TvxFault_Begin over the calls of the rule's
 * kinds together, leaving out the EINTRs injected before them.
 *
 * Allocator: valgrind puts its own in place of these replacements (and a
 * sanitizer might); TvxAlloc_Available then says 0, and the tests of
 * allocation faults or counts skip (TVX_REQUIRE_ALLOCATOR in support.h).
 * Every other fault works there too.
 *
 * The system log is captured for the whole process (TvxLog_*), with what
 * standard error held at the time of each record.
 */
#ifndef TAVRELONIX_TEST_INTERPOSE_H
#define TAVRELONIX_TEST_INTERPOSE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of call, combined as a mask. */
#define TVX_ALLOC_MALLOC  0x0001
#define TVX_ALLOC_CALLOC  0x0002
#define TVX_ALLOC_REALLOC 0x0004
#define TVX_ALLOC_ANY     0x0007
#define TVX_SYS_OPEN      0x0010 /* open, open64 */
#define TVX_SYS_READ      0x0020 /* read, __read_chk */
#define TVX_SYS_LOCK      0x0040 /* flock other than LOCK_UN */
#define TVX_SYS_UNLOCK    0x0080 /* flock(LOCK_UN) */
#define TVX_SYS_CLOSE     0x0100
#define TVX_SYS_WRITE     0x0200
#define TVX_SYS_FSYNC     0x0400 /* fsync, fdatasync */
#define TVX_SYS_RENAME    0x0800 /* rename, renameat */
#define TVX_SYS_STAT      0x1000 /* stat, stat64 */
#define TVX_SYS_XATTR     0x2000 /* fsetxattr */
#define TVX_SYS_ANY       0x3ff0

/* As iNth: every call of the kinds fails. */
#define TVX_EVERY 0

/* Clears the calling thread's faults, target and counts; closes its window. */
void TvxFault_Reset(void);
/* System calls on this path only (copied; NULL: no target). */
void TvxFault_Target(const char *pszPath);
/* System calls on this directory and anything below it. */
void TvxFault_TargetUnder(const char *pszDir);
/* The iNth call (1 = the first) of the kinds fails with iErrno; TVX_EVERY:
 * each one. Several rules may be armed (up to 8); returns 0, or -1 when full. */
int TvxFault_Fail(int iKinds, int iNth, int iErrno);
/* Each call of the kinds fails with EINTR iCount times before it goes through. */
int TvxFault_Eintr(int iKinds, int iCount);
/* Opens the window: counts from zero, rules armed afresh. */
void TvxFault_Begin(void);
/* Closes the window; the counts stay readable. */
void TvxFault_End(void);
/* Calls of the kinds seen in the window (on the target), injected EINTRs
 * included. */
int TvxFault_Calls(int iKinds);
/* Of these, the calls that failed by a rule (EINTRs included). */
int TvxFault_Injected(int iKinds);
/* Of these, the EINTRs injected by TvxFault_Eintr. */
int TvxFault_Eintrs(int iKinds);
/* Descriptors opened in the window (of the target) and not closed in it. */
int TvxFault_OpenFds(void);

/* Blocks allocated in the window and not freed in it. */
int TvxAlloc_Live(void);
/* Blocks allocated in the window that were freed in it. */
int TvxAlloc_Freed(void);
/* Kinds of the window's first 63 allocations, in order: 'm', 'c', 'r'. */
const char *TvxAlloc_Order(void);
/* 1 when allocations pass through these replacements in this run. */
int TvxAlloc_Available(void);

/* Shorthand for a window on allocations alone: Reset, the iFailAt-th
 * allocation of the kinds in iKindMask fails with ENOMEM (0: none), Begin. */
void TvxAlloc_Begin(int iFailAt, int iKindMask);
/* TvxFault_End; returns TvxAlloc_Live(). */
int TvxAlloc_End(void);
/* Allocations of the kinds given to TvxAlloc_Begin, in the window. */
int TvxAlloc_Attempts(void);
/* Whether the requested allocation failure was injected. */
int TvxAlloc_Failed(void);

/* ---- the system log, for the whole process ---- */

#define TVX_LOG_MAX 64

typedef struct TvxLogRecord {
    int iPriority;
    char szFormat[256];
    char szMessage[8192];
    long lStderrBytes; /* offset of fd 2 (when it is a file) at the time */
} TvxLogRecord;

/* Forgets every captured record and the openlog/closelog calls. */
void TvxLog_Clear(void);
/* Records captured since the last clear (may exceed TVX_LOG_MAX). */
int TvxLog_Count(void);
/* Copy of record i; 0 when there is none. */
int TvxLog_Get(int i, TvxLogRecord *ptRecord);
/* Calls of openlog and closelog since the last clear. */
int TvxLog_OpenCloseCalls(void);

#ifdef __cplusplus
}
#endif

#endif
