/*
 * Definitions that take the place of the C library's system log in the test
 * program; the shared library binds to them like to any symbol of the
 * executable.
 */
#include "interpose.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Captures what the process sends to the system log in a fixed array, so that a test can read it
   back. The four logging entry points all end in Tvx_Record, which fills the next free slot, while
   openlog and closelog only raise a counter. One mutex guards the array and both counters, so
   threads may log while a test reads. A test clears first, runs the code, then asks for the count
   and the records. */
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
        /* Moving by 0 only reports the offset of fd 2; on a pipe the call fails and -1 is stored. */
        ptRecord->lStderrBytes = (long)lseek(2, 0, SEEK_CUR);
        /* Copied through "%s" so that the conversions in the format stay as written; a text too
           long for its array is cut and still terminated. */
        snprintf(ptRecord->szFormat, sizeof ptRecord->szFormat, "%s", pszFormat);
        vsnprintf(ptRecord->szMessage, sizeof ptRecord->szMessage, pszFormat, tArgs);
    }
    /* Raised even when the array is full: after 70 messages the count is 70, but only the first 64
       are kept. */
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
    int iCalls = s_iOpenCloseCalls;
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
    int iCount = s_iLogCount;
    pthread_mutex_unlock(&s_tLogLock);
    return iCount;
}

int TvxLog_Get(int i, TvxLogRecord *ptRecord)
{
    int bFound = 0;
    pthread_mutex_lock(&s_tLogLock);
    /* The count can pass the array's size, so both upper bounds are needed: with 70 counted, index
       64 returns 0 and leaves *ptRecord untouched. */
    if (i >= 0 && i < s_iLogCount && i < TVX_LOG_MAX) {
        *ptRecord = s_atLog[i];
        bFound = 1;
    }
    pthread_mutex_unlock(&s_tLogLock);
    return bFound;
}
