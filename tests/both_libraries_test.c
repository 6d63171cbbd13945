/* SPDX-License-Identifier: MIT */
/*
 * A C program that links both shared libraries, libtavrelonix.so.1 and
 * libtavrelonix-edit.so.1, and calls both on one document: the second
 * carries its own copy of the first one's code, none of whose names is
 * visible, so each call reaches its own library and both read the same.
 * Compiled as C99 with -pedantic and every warning an error.
 */
#define _GNU_SOURCE
#include "tavrelonix-edit.h"
#include "tavrelonix.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int s_iFailed;

static void Check(int bOk, const char *pszWhat)
{
    if (!bOk) {
        fprintf(stderr, "FAIL: %s\n", pszWhat);
        s_iFailed = 1;
    }
}

static int TakeAnswer(void *pUser, const TvxAnswer *ptAnswer)
{
    strncat((char *)pUser, ptAnswer->pszText, 64);
    strcat((char *)pUser, ";");
    return 0;
}

int main(void)
{
    static const char szDoc[] = "<config><name>unit</name><port>80</port><dns>a</dns><dns>b</dns></config>";
    const char *pszDir = getenv("TMPDIR");
    char szFile[4096];
    const char *pszFile = szFile;
    char szName[16] = "";
    char szLines[256] = "";
    CfgParserEntry atTable[2];
    TvxQuery *ptQuery;
    TvxAnswer tAnswer;
    FILE *ptFile;
    int iFd;
    snprintf(szFile, sizeof szFile, "%s/tavrelonix-both-XXXXXX", pszDir != NULL && *pszDir != '\0' ? pszDir : "/tmp");
    iFd = mkstemp(szFile);
    ptFile = iFd >= 0 ? fdopen(iFd, "w") : NULL;
    if (ptFile == NULL || fputs(szDoc, ptFile) < 0 || fclose(ptFile) != 0) {
        perror(szFile);
        return 2;
    }
    memset(atTable, 0, sizeof atTable);
    atTable[0].pszPath = "/config/name";
    atTable[0].uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
    atTable[0].iLen = sizeof szName;
    atTable[0].pParam = szName;
    Check(Tavrelonix_ReadAll(pszFile, atTable) == 0 && strcmp(szName, "unit") == 0, "Tavrelonix_ReadAll");

    ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
    Check(ptQuery != NULL && Tvx_QueryAdd(ptQuery, "/config/name") == 0 && Tvx_QueryAdd(ptQuery, "/config/dns[2]") == 1,
          "Tvx_QueryAdd");
    Check(Tvx_QueryFile(ptQuery, pszFile, NULL, NULL) == 0, "Tvx_QueryFile");
    Check(Tvx_QueryAnswer(ptQuery, 0, &tAnswer) == 0 && strcmp(tAnswer.pszText, szName) == 0, "the same name");
    Check(Tvx_QueryAnswer(ptQuery, 1, &tAnswer) == 0 && strcmp(tAnswer.pszText, "b") == 0, "a selector");
    Tvx_QueryFree(ptQuery);

    ptQuery = Tvx_QueryNew(TVX_QUERY_LIST);
    Check(Tvx_QueryBuffer(ptQuery, szDoc, strlen(szDoc), NULL, TakeAnswer, szLines) == 0 &&
              strcmp(szLines, "unit;80;a;b;") == 0,
          "the listing");
    Tvx_QueryFree(ptQuery);

    /* Only the public names of each: none of the first library's internal
     * ones, which libtavrelonix-edit holds a copy of. */
    Check(dlsym(RTLD_DEFAULT, "Tvx_QueryNew") != NULL, "Tvx_QueryNew is exported");
    Check(dlsym(RTLD_DEFAULT, "Tavrelonix_ScanFd") == NULL, "Tavrelonix_ScanFd is not visible");
    Check(dlsym(RTLD_DEFAULT, "Tavrelonix_ScanBuffer") == NULL, "Tavrelonix_ScanBuffer is not visible");
    remove(pszFile);
    if (s_iFailed == 0) {
        printf("both libraries called\n");
    }
    return s_iFailed;
}
