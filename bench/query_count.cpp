/* SPDX-License-Identifier: MIT */
/*
 * query_count.cpp - libtavrelonix-edit's queries in-process, beside one
 * Tavrelonix_ReadAll of the same paths (string entries), for the
 * instruction counters: each case is checked, then run N times inside
 * BenchLoop (callgrind's --toggle-collect=BenchLoop on the host; the whole
 * process under qemu-arm with the counting plugin, N against 2N).
 *
 *   tavrelonix_query_count FILE CASE N [PATHS_FILE | PATH]
 *
 * Cases: readall (one Tavrelonix_ReadAll of the paths of PATHS_FILE, one a
 * line), query (Tvx_QueryFile of those paths, the query made once, as a
 * program that reads its settings again would keep it), query-whole (the
 * query made, run and freed each time), all (TVX_QUERY_ALL of PATH), list
 * (TVX_QUERY_LIST). Both libraries are linked, each called for its own.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tavrelonix-edit.h"
#include "tavrelonix.h"

namespace {

struct Case {
    const char *pszFile;
    std::vector<std::string> vPaths;
    CfgParserEntry *ptTable;
    char *pText;
    TvxQuery *ptQuery;
    int iMode;
    size_t uiAnswers;
};

int Count(void *pUser, const TvxAnswer *)
{
    ++static_cast<Case *>(pUser)->uiAnswers;
    return 0;
}

int RunReadAll(Case *ptCase)
{
    return Tavrelonix_ReadAll(ptCase->pszFile, ptCase->ptTable);
}

int RunQuery(Case *ptCase)
{
    return Tvx_QueryFile(ptCase->ptQuery, ptCase->pszFile, ptCase->iMode == TVX_QUERY_PATHS ? nullptr : Count, ptCase);
}

TvxQuery *MakeQuery(const Case &tCase)
{
    TvxQuery *ptQuery = Tvx_QueryNew(tCase.iMode);
    for (size_t i = 0; ptQuery != nullptr && i < tCase.vPaths.size(); i++) {
        if (Tvx_QueryAdd(ptQuery, tCase.vPaths[i].c_str()) < 0) {
            fprintf(stderr, "%s\n", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
            exit(2);
        }
    }
    return ptQuery;
}

int RunWhole(Case *ptCase)
{
    TvxQuery *ptQuery = MakeQuery(*ptCase);
    const int iResult = Tvx_QueryFile(ptQuery, ptCase->pszFile, nullptr, nullptr);
    Tvx_QueryFree(ptQuery);
    return iResult;
}

typedef int (*RunFn)(Case *ptCase);

extern "C" __attribute__((noinline)) void BenchLoop(RunFn pfnRun, Case *ptCase, long lCount)
{
    for (long l = 0; l < lCount; l++) {
        if (pfnRun(ptCase) != 0) {
            fprintf(stderr, "%s: the read failed\n", ptCase->pszFile);
            exit(1);
        }
        __asm__ __volatile__("" ::: "memory");
    }
}

std::vector<std::string> ReadLines(const char *pszFile)
{
    std::vector<std::string> vLines;
    FILE *pFile = fopen(pszFile, "r");
    char szLine[4096];
    while (pFile != nullptr && fgets(szLine, sizeof szLine, pFile) != nullptr) {
        szLine[strcspn(szLine, "\n")] = '\0';
        if (szLine[0] != '\0') {
            vLines.emplace_back(szLine);
        }
    }
    if (pFile != nullptr) {
        fclose(pFile);
    }
    return vLines;
}

/* The table of the paths, string entries. */
void MakeTable(Case *ptCase)
{
    const size_t uiCount = ptCase->vPaths.size();
    ptCase->ptTable = static_cast<CfgParserEntry *>(calloc(uiCount + 1, sizeof(CfgParserEntry)));
    ptCase->pText = static_cast<char *>(calloc(uiCount, TAVRELONIX_CONTENT_SIZE));
    for (size_t i = 0; i < uiCount; i++) {
        ptCase->ptTable[i].pszPath = ptCase->vPaths[i].c_str();
        ptCase->ptTable[i].uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
        ptCase->ptTable[i].iLen = TAVRELONIX_CONTENT_SIZE;
        ptCase->ptTable[i].pParam = ptCase->pText + i * TAVRELONIX_CONTENT_SIZE;
    }
}

/* The query answers every plain path as the table call does (an entry
 * given twice: as its first, which the table fills). Past the table's
 * index (1024 entries) the table call is too slow to be worth it. */
int Check(Case *ptCase)
{
    if (ptCase->iMode != TVX_QUERY_PATHS) {
        ptCase->uiAnswers = 0;
        return RunQuery(ptCase) == 0 && ptCase->uiAnswers != 0 ? 0 : -1;
    }
    if (RunQuery(ptCase) != 0) {
        return -1;
    }
    if (ptCase->vPaths.size() > 1024) {
        return 0;
    }
    if (RunReadAll(ptCase) != 0) {
        return -1;
    }
    for (size_t i = 0; i < ptCase->vPaths.size(); i++) {
        size_t uiFirst = 0;
        while (ptCase->vPaths[uiFirst] != ptCase->vPaths[i]) {
            uiFirst++;
        }
        TvxAnswer tAnswer;
        if (ptCase->vPaths[i].find_first_of("[@") != std::string::npos) {
            continue;
        }
        if (Tvx_QueryAnswer(ptCase->ptQuery, i, &tAnswer) != 0 ||
            strcmp(tAnswer.pszText, ptCase->pText + uiFirst * TAVRELONIX_CONTENT_SIZE) != 0) {
            fprintf(stderr, "%s: %s is \"%s\", the table call's \"%s\"\n", ptCase->pszFile, ptCase->vPaths[i].c_str(),
                    tAnswer.pszText, ptCase->pText + uiFirst * TAVRELONIX_CONTENT_SIZE);
            return -1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s FILE readall|query|query-whole|all|list N [PATHS_FILE | PATH]\n", argv[0]);
        return 2;
    }
    Case tCase = {argv[1], {}, nullptr, nullptr, nullptr, TVX_QUERY_PATHS, 0};
    const std::string sCase = argv[2];
    RunFn pfnRun = RunQuery;
    if (sCase == "all") {
        tCase.iMode = TVX_QUERY_ALL;
        tCase.vPaths.emplace_back(argc > 4 ? argv[4] : "/");
    } else if (sCase == "list") {
        tCase.iMode = TVX_QUERY_LIST;
    } else if (argc > 4) {
        tCase.vPaths = ReadLines(argv[4]);
        pfnRun = sCase == "readall" ? RunReadAll : sCase == "query-whole" ? RunWhole : RunQuery;
    }
    MakeTable(&tCase);
    tCase.ptQuery = MakeQuery(tCase);
    if (tCase.ptQuery == nullptr || Check(&tCase) != 0) {
        fprintf(stderr, "%s %s: the check failed\n", argv[1], argv[2]);
        return 1;
    }
    BenchLoop(pfnRun, &tCase, atol(argv[3]));
    Tvx_QueryFree(tCase.ptQuery);
    free(tCase.ptTable);
    free(tCase.pText);
    return 0;
}
