/* SPDX-License-Identifier: MIT */
/*
 * config_versions.h - versioned configuration documents for the concurrency
 * tests, shared by the test program (C++) and its helper process (C).
 *
 * Version V of the document carries V in every value, so that a reader can
 * tell a whole file from a torn one: every value must name the same version.
 * It spans several 1024-byte chunks, so a torn read has room to show.
 */
#ifndef CONFIG_VERSIONS_H
#define CONFIG_VERSIONS_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "tavrelonix.h"

#define CV_VALUES 16
#define CV_PADS 40
#define CV_DOC_MAX 8192

static inline int cv_document(char *pszBuf, size_t uiSize, int iVersion)
{
    size_t uiLen = 0;
    int i;
    uiLen += (size_t)snprintf(pszBuf + uiLen, uiSize - uiLen, "<?xml version=\"1.0\"?>\n<config>\n  <tag>version-%d</tag>\n",
                              iVersion);
    for (i = 0; i < CV_VALUES; i++) {
        uiLen += (size_t)snprintf(pszBuf + uiLen, uiSize - uiLen, "  <v%d>%d</v%d>\n", i, iVersion, i);
    }
    for (i = 0; i < CV_PADS; i++) {
        uiLen += (size_t)snprintf(pszBuf + uiLen, uiSize - uiLen, "  <pad>padding line %d of version %d</pad>\n", i,
                                  iVersion);
    }
    uiLen += (size_t)snprintf(pszBuf + uiLen, uiSize - uiLen, "  <end>%d</end>\n</config>\n", iVersion);
    return (int)uiLen;
}

/* Writes in small pieces, so that a reader not held off would see a part. */
static inline int cv_write_all(int iFd, const char *pBuf, int iLen)
{
    int iDone = 0;
    while (iDone < iLen) {
        int iPiece = iLen - iDone < 97 ? iLen - iDone : 97;
        ssize_t iWritten = write(iFd, pBuf + iDone, (size_t)iPiece);
        if (iWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        iDone += (int)iWritten;
    }
    return 0;
}

/* The in-place writer's protocol: lock, truncate, write, unlock. */
static inline int cv_write_in_place(const char *pszFile, int iVersion)
{
    char acDoc[CV_DOC_MAX];
    int iLen = cv_document(acDoc, sizeof acDoc, iVersion);
    int iFd = open(pszFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int iResult = -1;
    if (iFd < 0) {
        return -1;
    }
    if (flock(iFd, LOCK_EX) == 0) {
        if (ftruncate(iFd, 0) == 0 && cv_write_all(iFd, acDoc, iLen) == 0) {
            iResult = 0;
        }
        flock(iFd, LOCK_UN);
    }
    close(iFd);
    return iResult;
}

/* The replacing writer's protocol: a whole new file, renamed over the old. */
static inline int cv_write_by_rename(const char *pszFile, int iVersion)
{
    char acDoc[CV_DOC_MAX];
    char szTemp[4096];
    int iLen = cv_document(acDoc, sizeof acDoc, iVersion);
    int iFd;
    snprintf(szTemp, sizeof szTemp, "%s.tmp.%ld", pszFile, (long)getpid());
    iFd = open(szTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (iFd < 0) {
        return -1;
    }
    if (cv_write_all(iFd, acDoc, iLen) != 0) {
        close(iFd);
        return -1;
    }
    close(iFd);
    return rename(szTemp, pszFile);
}

/* One read: 0 and the version when the file was whole, -1 with a reason. */
static inline int cv_read_once(const char *pszFile, int *piVersion, char *pszWhy, size_t uiWhySize)
{
    int aiValue[CV_VALUES + 1];
    char aszPath[CV_VALUES + 1][16];
    char szTag[32] = "none";
    char szExpect[32];
    CfgParserEntry atTable[CV_VALUES + 3];
    int i, iResult;

    for (i = 0; i < CV_VALUES; i++) {
        snprintf(aszPath[i], sizeof aszPath[i], "/config/v%d", i);
    }
    snprintf(aszPath[CV_VALUES], sizeof aszPath[CV_VALUES], "/config/end");
    for (i = 0; i <= CV_VALUES; i++) {
        aiValue[i] = -1;
        atTable[i].pszPath = aszPath[i];
        atTable[i].uiFlag = CFG_FLAG_STORE | CFG_FLAG_INT;
        atTable[i].iLen = 4;
        atTable[i].pParam = &aiValue[i];
        atTable[i].pfnCallback = NULL;
    }
    atTable[CV_VALUES + 1].pszPath = "/config/tag";
    atTable[CV_VALUES + 1].uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
    atTable[CV_VALUES + 1].iLen = sizeof szTag;
    atTable[CV_VALUES + 1].pParam = szTag;
    atTable[CV_VALUES + 1].pfnCallback = NULL;
    memset(&atTable[CV_VALUES + 2], 0, sizeof atTable[CV_VALUES + 2]);

    iResult = Tavrelonix_ReadAll(pszFile, atTable);
    if (iResult != 0) {
        snprintf(pszWhy, uiWhySize, "Tavrelonix_ReadAll returned %d", iResult);
        return -1;
    }
    snprintf(szExpect, sizeof szExpect, "version-%d", aiValue[0]);
    for (i = 0; i <= CV_VALUES; i++) {
        if (aiValue[i] != aiValue[0] || aiValue[i] < 0) {
            snprintf(pszWhy, uiWhySize, "torn read: %s holds %d, /config/v0 holds %d", aszPath[i], aiValue[i],
                     aiValue[0]);
            return -1;
        }
    }
    if (strcmp(szTag, szExpect) != 0) {
        snprintf(pszWhy, uiWhySize, "torn read: tag %s with values of version %d", szTag, aiValue[0]);
        return -1;
    }
    *piVersion = aiValue[0];
    return 0;
}

static inline double cv_now(void)
{
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return (double)tNow.tv_sec + (double)tNow.tv_nsec / 1e9;
}

/*
 * Reads until the final version is seen, or iMaxReads reads, or dSeconds
 * have passed. Every read must be whole and no version may go back.
 * Returns 0, or -1 with the reason.
 */
static inline int cv_read_loop(const char *pszFile, int iFinal, int iMaxReads, double dSeconds, int *piReads,
                        int *piVersions, char *pszWhy, size_t uiWhySize)
{
    const double dEnd = cv_now() + dSeconds;
    int iLast = -1;
    *piReads = 0;
    *piVersions = 0;
    while (*piReads < iMaxReads && cv_now() < dEnd) {
        int iVersion = -1;
        if (cv_read_once(pszFile, &iVersion, pszWhy, uiWhySize) != 0) {
            return -1;
        }
        ++*piReads;
        if (iVersion < iLast) {
            snprintf(pszWhy, uiWhySize, "version %d read after version %d", iVersion, iLast);
            return -1;
        }
        if (iVersion != iLast) {
            ++*piVersions;
            iLast = iVersion;
        }
        if (iVersion == iFinal) {
            break;
        }
    }
    return 0;
}

#endif /* CONFIG_VERSIONS_H */
