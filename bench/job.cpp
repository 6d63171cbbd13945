/* SPDX-License-Identifier: MIT */
/* job.cpp - fixtures, jobs and the value check shared by all readers. */
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Copies at most uiSize - 1 bytes and always terminates, so uiSize must be at least 1. A 64-byte
// field keeps the first 63 bytes of a longer text.
void CopyBounded(char *pszDest, size_t uiSize, const char *pszSrc)
{
    const size_t uiLen = strnlen(pszSrc, uiSize - 1);
    memcpy(pszDest, pszSrc, uiLen);
    pszDest[uiLen] = '\0';
}

/* Splits one line of a .tsv file into path, kind and value. */
int ParseLine(char *pszLine, Setting *ptSetting)
{
    // The line is cut up in place. A line with fewer than two tabs returns -1 before ptSetting is
    // touched, and the callers skip it.
    char *pszKind = strchr(pszLine, '\t');
    if (pszKind == nullptr) {
        return -1;
    }
    *pszKind++ = '\0';
    char *pszValue = strchr(pszKind, '\t');
    if (pszValue == nullptr) {
        return -1;
    }
    *pszValue++ = '\0';
    // Only the line end closes the value, so further tabs remain part of it.
    pszValue[strcspn(pszValue, "\r\n")] = '\0';
    CopyBounded(ptSetting->szPath, sizeof ptSetting->szPath, pszLine);
    // Measured on the copy, so that the length agrees with the stored path even if that was cut.
    ptSetting->uiPathLen = strlen(ptSetting->szPath);
    ptSetting->bInt = strcmp(pszKind, "int") == 0;
    ptSetting->iExpected = ptSetting->bInt ? atoi(pszValue) : 0;
    // Kept for numbers as well, because CheckJob prints this text in its messages.
    CopyBounded(ptSetting->szExpected, sizeof ptSetting->szExpected, pszValue);
    return 0;
}

int ReadSettings(const char *pszFile, Setting *atSetting, int iMax)
{
    FILE *pFile = fopen(pszFile, "r");
    if (pFile == nullptr) {
        fprintf(stderr, "cannot open %s\n", pszFile);
        return -1;
    }
    char szLine[2048];
    int iCount = 0;
    while (iCount < iMax && fgets(szLine, sizeof szLine, pFile) != nullptr) {
        // A rejected line doesn't advance the count, so the next good line takes the same slot and
        // the array has no gaps.
        if (ParseLine(szLine, &atSetting[iCount]) == 0) {
            iCount++;
        }
    }
    fclose(pFile);
    return iCount;
}

// The path pointer refers to the job's own copy, not to the source, which is why LoadJob may free
// its leaf array afterwards. iCount grows with each call because FindSetting searches only that
// many entries. The caller must keep n below the allocated count.
void AddSetting(Job *ptJob, int n, const Setting *ptSetting)
{
    ptJob->atSetting[n] = *ptSetting;
    ptJob->ppszPath[n] = ptJob->atSetting[n].szPath;
    ptJob->puiPathLen[n] = ptSetting->uiPathLen;
    ptJob->iCount = n + 1;
}

} // namespace

int LoadFixture(const char *pszDir, const char *pszName, Fixture *ptFixture, int bLoadData)
{
    memset(ptFixture, 0, sizeof *ptFixture);
    CopyBounded(ptFixture->szName, sizeof ptFixture->szName, pszName);
    snprintf(ptFixture->szFile, sizeof ptFixture->szFile, "%s/%s.xml", pszDir, pszName);
    FILE *pFile = fopen(ptFixture->szFile, "rb");
    if (pFile == nullptr) {
        fprintf(stderr, "cannot open %s\n", ptFixture->szFile);
        return -1;
    }
    // The size is set even when the data isn't wanted. The second seek is needed so that fread
    // starts at the beginning.
    fseek(pFile, 0, SEEK_END);
    ptFixture->uiSize = static_cast<size_t>(ftell(pFile));
    fseek(pFile, 0, SEEK_SET);
    if (!bLoadData) {
        fclose(pFile);
        return 0;
    }
    // With the extra byte, even an empty file requests memory, so null means that the allocation
    // failed.
    ptFixture->pData = static_cast<char *>(malloc(ptFixture->uiSize + 1));
    if (ptFixture->pData == nullptr || fread(ptFixture->pData, 1, ptFixture->uiSize, pFile) != ptFixture->uiSize) {
        fclose(pFile);
        return -1;
    }
    fclose(pFile);
    return 0;
}

/*
 * Up to 30 entries: the first iCount of the 30 settings. More: the 30 and
 * then leaf settings of the medium fixture, taken evenly over the document.
 */
int LoadJob(const char *pszDir, int iCount, Job *ptJob)
{
    char szFile[1024];
    memset(ptJob, 0, sizeof *ptJob);
    if (iCount < 1 || iCount > MAX_ENTRIES) {
        return -1;
    }
    ptJob->atSetting = static_cast<Setting *>(calloc(static_cast<size_t>(iCount), sizeof(Setting)));
    ptJob->piInt = static_cast<int *>(calloc(static_cast<size_t>(iCount), sizeof(int)));
    ptJob->paszStr = static_cast<char (*)[STR_SIZE]>(calloc(static_cast<size_t>(iCount), STR_SIZE));
    // The additional zeroed entry is the table's terminator; the loop at the end fills only the
    // first n.
    ptJob->atTable = static_cast<CfgParserEntry *>(calloc(static_cast<size_t>(iCount) + 1, sizeof(CfgParserEntry)));
    ptJob->ppszPath = static_cast<const char **>(calloc(static_cast<size_t>(iCount), sizeof(char *)));
    ptJob->puiPathLen = static_cast<size_t *>(calloc(static_cast<size_t>(iCount), sizeof(size_t)));
    if (!ptJob->atSetting || !ptJob->piInt || !ptJob->paszStr || !ptJob->atTable || !ptJob->ppszPath ||
        !ptJob->puiPathLen) {
        return -1;
    }
    snprintf(szFile, sizeof szFile, "%s/expected.tsv", pszDir);
    Setting atTargets[30];
    const int iTargets = ReadSettings(szFile, atTargets, 30);
    // All 30 must be present even for a job of 5 entries. Further lines would go unread.
    if (iTargets != 30) {
        fprintf(stderr, "%s: expected 30 settings\n", szFile);
        return -1;
    }
    int n = 0;
    for (; n < iCount && n < iTargets; n++) {
        AddSetting(ptJob, n, &atTargets[n]);
    }
    if (n < iCount) {
        snprintf(szFile, sizeof szFile, "%s/medium.leaves.tsv", pszDir);
        const int iMaxLeaves = 4096;
        Setting *atLeaves = static_cast<Setting *>(calloc(iMaxLeaves, sizeof(Setting)));
        // A failed allocation or read gives -1. Both loops then do nothing, and the test for too
        // few leaves reports the failure.
        const int iLeaves = atLeaves ? ReadSettings(szFile, atLeaves, iMaxLeaves) : -1;
        int iOthers = 0;
        for (int i = 0; i < iLeaves; i++) {
            iOthers += FindSetting(ptJob, atLeaves[i].szPath, atLeaves[i].uiPathLen) < 0;
        }
        const int iNeed = iCount - n;
        if (iOthers < iNeed) {
            fprintf(stderr, "%s: too few leaf settings\n", szFile);
            free(atLeaves);
            return -1;
        }
        /* Take every k-th of the other leaves, k = iOthers / iNeed. */
        int iOther = 0, iTaken = 0;
        for (int i = 0; i < iLeaves && iTaken < iNeed; i++) {
            if (FindSetting(ptJob, atLeaves[i].szPath, atLeaves[i].uiPathLen) >= 0) {
                continue;
            }
            // With 5 other leaves and 2 needed, iOther * 2 / 5 runs 0, 0, 0, 1, 1, so leaves 0 and
            // 3 are taken. As iNeed is at most iOthers, the quotient rises by no more than one per
            // leaf and never jumps over iTaken.
            if (static_cast<long>(iOther) * iNeed / iOthers == iTaken) {
                AddSetting(ptJob, n++, &atLeaves[i]);
                iTaken++;
            }
            iOther++;
        }
        free(atLeaves);
    }
    ptJob->iCount = n;
    for (int i = 0; i < n; i++) {
        CfgParserEntry *ptEntry = &ptJob->atTable[i];
        ptEntry->pszPath = ptJob->atSetting[i].szPath;
        if (ptJob->atSetting[i].bInt) {
            ptEntry->uiFlag = CFG_FLAG_STORE | CFG_FLAG_INT;
            ptEntry->iLen = sizeof(int);
            // The table points at the same slots that StoreValue writes, so CheckJob can compare
            // results without knowing which way a reader stored them.
            ptEntry->pParam = &ptJob->piInt[i];
        } else {
            ptEntry->uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
            ptEntry->iLen = STR_SIZE;
            ptEntry->pParam = ptJob->paszStr[i];
        }
    }
    return n == iCount ? 0 : -1;
}

void ClearJob(Job *ptJob)
{
    for (int i = 0; i < ptJob->iCount; i++) {
        // Both slots get a marker, whatever the setting's type. CheckJob uses the same two markers
        // for settings that the fixture lacks, so they must be changed together.
        ptJob->piInt[i] = 0x5A5A5A5A;
        snprintf(ptJob->paszStr[i], STR_SIZE, "(unset)");
    }
}

/*
 * Each setting must hold the value that the fixture gives it (its
 * NAME.leaves.tsv), or what ClearJob left when the fixture lacks it.
 */
int CheckJob(const Reader *ptReader, const Fixture *ptFixture, Job *ptJob)
{
    char szLeaves[sizeof ptFixture->szFile + 16];
    // Dropping four characters removes the ".xml" that LoadFixture appended: DIR/small.xml becomes
    // DIR/small.leaves.tsv.
    snprintf(szLeaves, sizeof szLeaves, "%.*s.leaves.tsv", static_cast<int>(strlen(ptFixture->szFile) - 4),
             ptFixture->szFile);
    Setting *atWant = static_cast<Setting *>(calloc(static_cast<size_t>(ptJob->iCount), sizeof(Setting)));
    FILE *pFile = fopen(szLeaves, "r");
    if (atWant == nullptr || pFile == nullptr) {
        fprintf(stderr, "cannot read %s\n", szLeaves);
        free(atWant);
        if (pFile != nullptr) {
            fclose(pFile);
        }
        return -1;
    }
    for (int i = 0; i < ptJob->iCount; i++) {
        // Path and type come from the job, but the expected value starts as the marker and is
        // replaced only if this fixture's leaves contain the path.
        atWant[i] = ptJob->atSetting[i];
        atWant[i].iExpected = 0x5A5A5A5A;
        snprintf(atWant[i].szExpected, STR_SIZE, "(unset)");
    }
    char szLine[2048];
    Setting tLeaf;
    while (fgets(szLine, sizeof szLine, pFile) != nullptr) {
        if (ParseLine(szLine, &tLeaf) == 0) {
            const int i = FindSetting(ptJob, tLeaf.szPath, tLeaf.uiPathLen);
            if (i >= 0) {
                atWant[i].iExpected = tLeaf.iExpected;
                memcpy(atWant[i].szExpected, tLeaf.szExpected, STR_SIZE);
            }
        }
    }
    fclose(pFile);

    // Without this, values left by an earlier reader could pass for the result of this one.
    ClearJob(ptJob);
    if (ptReader->pfnRead(ptFixture, ptJob) != 0) {
        fprintf(stderr, "%s on %s: the read failed\n", ptReader->pszName, ptFixture->szName);
        free(atWant);
        return -1;
    }
    int iWrong = 0;
    const int iCheck = ptReader->bOneSetting ? 1 : ptJob->iCount;
    for (int i = 0; i < iCheck; i++) {
        const Setting *ptWant = &atWant[i];
        if (ptWant->bInt ? ptJob->piInt[i] != ptWant->iExpected : strcmp(ptJob->paszStr[i], ptWant->szExpected) != 0) {
            fprintf(stderr, "%s on %s: %s is %d/\"%s\", expected %s\n", ptReader->pszName, ptFixture->szName,
                    ptWant->szPath, ptJob->piInt[i], ptJob->paszStr[i], ptWant->szExpected);
            iWrong++;
        }
    }
    free(atWant);
    return iWrong == 0 ? 0 : -1;
}

/* What every reader does with the text of a setting it found. */
void StoreValue(Job *ptJob, int i, const char *pText, size_t uiLen)
{
    // The job's type decides the slot. pText needs no terminator, so a number is first copied, up
    // to 31 bytes, into a terminated buffer for atoi.
    if (ptJob->atSetting[i].bInt) {
        char szNum[32];
        if (uiLen >= sizeof szNum) {
            uiLen = sizeof szNum - 1;
        }
        memcpy(szNum, pText, uiLen);
        szNum[uiLen] = '\0';
        ptJob->piInt[i] = atoi(szNum);
    } else {
        // Cuts to 63 bytes, just as CopyBounded cuts the expected value, so an overlong text still
        // compares equal.
        if (uiLen >= STR_SIZE) {
            uiLen = STR_SIZE - 1;
        }
        memcpy(ptJob->paszStr[i], pText, uiLen);
        ptJob->paszStr[i][uiLen] = '\0';
    }
}

int FindSetting(const Job *ptJob, const char *pPath, size_t uiLen)
{
    for (int i = 0; i < ptJob->iCount; i++) {
        // Comparing lengths first spares most memcmp calls and lets callers pass an unterminated
        // path. The search is linear, so its cost grows with the table; of equal paths the lowest
        // index wins.
        if (ptJob->puiPathLen[i] == uiLen && memcmp(ptJob->ppszPath[i], pPath, uiLen) == 0) {
            return i;
        }
    }
    return -1;
}
