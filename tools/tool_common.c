/* SPDX-License-Identifier: MIT */
/*
 * tool_common.c - helpers shared by the command-line tools.
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* flock */
#include "tool_common.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "tavrelonix.h"

#ifndef TAVRELONIX_VERSION
#error "TAVRELONIX_VERSION must be defined by the build"
#endif

/* Gives the command-line tools their text checks and their loops around system calls.
   Tool_IsElementPath walks a path with Tool_DecodeUtf8, which returns a character's length in
   bytes, or 0 for malformed input, and tests each character against the XML name ranges.
   Tool_ParseSeconds produces the limit that Tool_LockExclusive obeys, where a negative number
   means waiting without end. The lock, read and write helpers retry calls interrupted by a signal
   and return -1 with errno set on failure. */
size_t Tool_DecodeUtf8(const unsigned char *puc, unsigned long *pulChar)
{
    unsigned long ulChar;
    size_t uiLen;
    if (puc[0] < 0x80) {
        *pulChar = puc[0];
        return 1;
    }
    /* C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so neither
       may start a character. */
    if (puc[0] >= 0xC2 && puc[0] <= 0xDF) {
        ulChar = puc[0] & 0x1Fu;
        uiLen = 2;
    } else if (puc[0] >= 0xE0 && puc[0] <= 0xEF) {
        ulChar = puc[0] & 0x0Fu;
        uiLen = 3;
    } else if (puc[0] >= 0xF0 && puc[0] <= 0xF4) {
        ulChar = puc[0] & 0x07u;
        uiLen = 4;
    } else {
        return 0;
    }
    for (size_t i = 1; i < uiLen; i++) {
        /* A terminating NUL fails this test too, so a character cut off at the end of a string is
           refused without reading past it. */
        if ((puc[i] & 0xC0) != 0x80) {
            return 0;
        }
        /* Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. */
        ulChar = (ulChar << 6) | (puc[i] & 0x3Fu);
    }
    /* Overlong forms, surrogates and values past U+10FFFF are not characters. */
    static const unsigned long aulMin[] = {0, 0, 0x80, 0x800, 0x10000};
    /* The minimum is looked up by length: E0 80 AF decodes to 0x2F, below 0x800, and is refused. */
    if (ulChar < aulMin[uiLen] || ulChar > 0x10FFFF || (ulChar >= 0xD800 && ulChar <= 0xDFFF)) {
        return 0;
    }
    *pulChar = ulChar;
    return uiLen;
}

/* The name characters of XML 1.0. */
static int Tool_IsNameStart(unsigned long c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

static int Tool_IsNameChar(unsigned long c)
{
    return Tool_IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

/* Accepts plain steps only; "[" and "@" are not name characters, so paths with predicates or
   attributes return 0. */
int Tool_IsElementPath(const char *pszPath)
{
    const unsigned char *puc = (const unsigned char *)pszPath;
    if (*puc != '/') {
        return 0;
    }
    while (*puc == '/') {
        puc++;
        /* Digits, "-" and "." are barred from the first place only: "/a1" passes, "/1a" does not. */
        int bFirst = 1;
        while (*puc != '\0' && *puc != '/') {
            unsigned long ulChar;
            const size_t uiLen = Tool_DecodeUtf8(puc, &ulChar);
            if (uiLen == 0 || !(bFirst ? Tool_IsNameStart(ulChar) : Tool_IsNameChar(ulChar))) {
                return 0;
            }
            puc += uiLen;
            bFirst = 0;
        }
        if (bFirst) {
            return 0; /* an empty step, or a trailing slash */
        }
    }
    return *puc == '\0';
}

int Tool_ParseSeconds(const char *pszText, double *pdSeconds)
{
    char *pszEnd;
    if (pszText[0] < '0' || pszText[0] > '9') {
        return -1; /* no sign, no space, no "inf" or "nan" */
    }
    /* strtod sets errno only on a range error, so an old value must be cleared first. */
    errno = 0;
    const double dSeconds = strtod(pszText, &pszEnd);
    if (errno != 0 || *pszEnd != '\0' || dSeconds > 1e9) {
        return -1;
    }
    *pdSeconds = dSeconds;
    return 0;
}

/* flock with its EINTR retried. */
static int Tool_Flock(int iFd, int iOperation)
{
    int iResult;
    do {
        iResult = flock(iFd, iOperation);
    } while (iResult != 0 && errno == EINTR);
    return iResult;
}

/* The monotonic clock keeps a deadline unaffected by changes to the system time. */
static double Tool_Now(void)
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return (double)tNow.tv_sec + (double)tNow.tv_nsec / 1e9;
}

int Tool_LockExclusive(int iFd, double dSeconds)
{
    if (dSeconds < 0) {
        return Tool_Flock(iFd, LOCK_EX);
    }

    /* Tries without blocking until the time is up: no timer signal, which
     * another thread (or a sanitizer's runtime, which may restart the
     * interrupted call) could take instead of this one. The pause grows
     * from 1 ms to 20 ms, so a lock let go is had soon after. */
    const double dEnd = Tool_Now() + dSeconds;
    long lPauseNs = 1000000;
    for (;;) {
        /* Tried before the time is checked, so a limit of 0 still makes one attempt. */
        if (Tool_Flock(iFd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        const double dLeft = dEnd - Tool_Now();
        if (dLeft <= 0) {
            /* Set again because the clock call came in between; callers tell a timeout by this
               value. */
            errno = EWOULDBLOCK;
            return -1;
        }
        struct timespec tPause;
        /* With 5 ms left and a 16 ms pause due, it sleeps 5 ms, then makes a last try. */
        const double dPause = dLeft < (double)lPauseNs / 1e9 ? dLeft : (double)lPauseNs / 1e9;
        tPause.tv_sec = (time_t)dPause;
        tPause.tv_nsec = (long)((dPause - (double)tPause.tv_sec) * 1e9);
        nanosleep(&tPause, NULL);
        /* The old value is tested, so pauses run 1, 2, 4, 8, 16, 32 ms and stay at 32. */
        if (lPauseNs < 20000000) {
            lPauseNs *= 2;
        }
    }
}

/* On success the caller owns the buffer; on failure the outputs are left untouched. */
int Tool_ReadToEnd(int iFd, char **ppBuf, size_t *puiLen)
{
    size_t uiSize = 8192;
    size_t uiLen = 0;
    char *pBuf = malloc(uiSize + 1);
    if (pBuf == NULL) {
        return -1;
    }
    for (;;) {
        if (uiLen == uiSize) {
            /* The bound keeps the doubled size from overflowing. A failed realloc leaves the old
               block allocated, hence the free. */
            char *pBigger = uiSize < ((size_t)-1) / 4 ? realloc(pBuf, uiSize * 2 + 1) : NULL;
            if (pBigger == NULL) {
                free(pBuf);
                errno = ENOMEM;
                return -1;
            }
            pBuf = pBigger;
            uiSize *= 2;
        }
        const ssize_t iRead = read(iFd, pBuf + uiLen, uiSize - uiLen);
        if (iRead == 0) {
            break;
        }
        if (iRead < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int iErrno = errno;
            free(pBuf);
            errno = iErrno;
            return -1;
        }
        uiLen += (size_t)iRead;
    }
    /* The extra byte allocated beyond uiSize holds this NUL, which the length does not count. */
    pBuf[uiLen] = '\0';
    *ppBuf = pBuf;
    *puiLen = uiLen;
    return 0;
}

/* A write may take only part of the data, so the loop goes on from there; after a failure, some
   bytes may already be out. */
int Tool_WriteAll(int iFd, const char *pBuf, size_t uiLen)
{
    while (uiLen > 0) {
        const ssize_t iWritten = write(iFd, pBuf, uiLen);
        if (iWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        pBuf += iWritten;
        uiLen -= (size_t)iWritten;
    }
    return 0;
}

void Tool_PrintVersion(const char *pszProgram)
{
    printf("%s (tavrelonix) %s\n%s\n", pszProgram, TAVRELONIX_VERSION, tavrelonix_rcsid);
}
