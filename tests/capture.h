/*
 * capture.h - what the library says and allocates, seen from a test program.
 *
 * capture.c defines syslog, __syslog_chk, calloc and free in the test
 * executable, so that they take the place of the libc functions for the
 * library too (calloc and free only where Capture_AllocAvailable says so). Each test executable that links capture.c runs its tests one
 * per process (gtest_discover_tests), so the records need no locking.
 */
#ifndef TAVRELONIX_TEST_CAPTURE_H
#define TAVRELONIX_TEST_CAPTURE_H

#ifdef __cplusplus
extern "C" {
#endif

#define CAPTURE_LOG_MAX 16
#define CAPTURE_LOG_SIZE 2048

/* Messages sent to the system log since the last Capture_Reset. */
struct CaptureLog {
    int iCount;
    int aiPriority[CAPTURE_LOG_MAX];
    char aszText[CAPTURE_LOG_MAX][CAPTURE_LOG_SIZE];
};
extern struct CaptureLog g_tCaptureLog;

/* Clears the log record and the allocation record, and disarms failures. */
void Capture_Reset(void);

/* Makes the Nth calloc from now on (counted from 1) return NULL; 0 disarms. */
void Capture_FailCalloc(int iNth);

/* 1 when the calloc/free records work in this build and run (not under a
 * sanitizer or a tool that replaces the allocator); also resets. */
int Capture_AllocAvailable(void);

/* Number of callocs since the last reset, and how many of them are not freed. */
int Capture_CallocCount(void);
int Capture_CallocOutstanding(void);

#ifdef __cplusplus
}
#endif

#endif
