/* SPDX-License-Identifier: MIT */
/*
 * fuzz_get - libtavrelonix-edit's queries (tavrelonix-edit.h), as
 * tavrelonix-get makes them, checked against themselves across their modes
 * and inputs and against the content calls. The input is up to 8 paths,
 * one a line, a NUL byte, then the document (without a NUL byte, all of it
 * is the document). Checked:
 * - every query gives the same on the document in a file (Tvx_QueryFd)
 *   and in memory (Tvx_QueryBuffer);
 * - every line of the listing has a path that parses and names one
 *   element: a plain one answers the line's text as
 *   Tavrelonix_ReadContentEx does, one with selectors answers it asked
 *   alone, and every occurrence of it is that one line; past 1024
 *   characters, where the library cuts paths, no line is plain;
 * - for an element path whose every occurrence is listed, in a document
 *   whose paths are not cut, every occurrence of it gives the listed texts
 *   in order (each occurrence read alone);
 * - a path given: a plain one answers as Tavrelonix_ReadContentEx, and its
 *   every occurrence by the same rule (the last of them that is not empty
 *   is its answer); one with selectors answers as its every occurrence
 *   does (none: absent, several: several);
 * - nothing is written beyond an answer's limit.
 */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tavrelonix-edit.h"
#include "tavrelonix.h"
#include "tvx_path.h"

namespace {

fuzz::InputFile g_tInput;
const char *g_pcDoc;
size_t g_uiDocSize;

struct Answer {
    int iState;
    std::string sPath;
    std::string sText;
    bool operator==(const Answer &t) const { return iState == t.iState && sPath == t.sPath && sText == t.sText; }
};

struct Run {
    int iResult;
    int iCode;
    std::vector<Answer> vAnswers;
    bool operator==(const Run &t) const { return iResult == t.iResult && iCode == t.iCode && vAnswers == t.vAnswers; }
};

int Keep(void *pUser, const TvxAnswer *ptAnswer)
{
    FUZZ_CHECK(ptAnswer->uiLen <= TAVRELONIX_CONTENT_SIZE - 1 && ptAnswer->pszText[ptAnswer->uiLen] == '\0');
    static_cast<Run *>(pUser)->vAnswers.push_back(
        {ptAnswer->iState, ptAnswer->pszPath, std::string(ptAnswer->pszText, ptAnswer->uiLen)});
    return 0;
}

Run QueryOnce(TvxQuery *ptQuery, bool bBuffer)
{
    Run tRun = {0, TVX_OK, {}};
    if (bBuffer) {
        tRun.iResult = Tvx_QueryBuffer(ptQuery, g_pcDoc, g_uiDocSize, g_tInput.Path(), Keep, &tRun);
    } else {
        FUZZ_CHECK(lseek(g_tInput.Fd(), 0, SEEK_SET) == 0);
        tRun.iResult = Tvx_QueryFd(ptQuery, g_tInput.Fd(), g_tInput.Path(), Keep, &tRun);
    }
    tRun.iCode = Tvx_ErrorCode(Tvx_QueryError(ptQuery));
    FUZZ_CHECK((tRun.iResult == 0) == (tRun.iCode == TVX_OK));
    return tRun;
}

/* One query over the file and over the same bytes in memory: the same
 * answers, which an answer over the limit ends. PATHS gives its answers
 * in order after the pass, and they can be read afterwards. */
Run Query(int iMode, const std::string &sPath = std::string())
{
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    FUZZ_CHECK(ptQuery != nullptr);
    FUZZ_CHECK(iMode == TVX_QUERY_LIST || Tvx_QueryAdd(ptQuery, sPath.c_str()) == 0);
    const Run tRun = QueryOnce(ptQuery, false);
    FUZZ_CHECK(QueryOnce(ptQuery, true) == tRun);
    for (size_t i = 0; i < tRun.vAnswers.size(); i++) {
        FUZZ_CHECK(tRun.vAnswers[i].iState != TVX_TOO_LONG || i + 1 == tRun.vAnswers.size() ||
                   iMode == TVX_QUERY_PATHS);
    }
    if (iMode == TVX_QUERY_PATHS && tRun.iResult == 0) {
        TvxAnswer tAnswer;
        FUZZ_CHECK(Tvx_QueryCount(ptQuery) == 1 && Tvx_QueryAnswer(ptQuery, 0, &tAnswer) == 0);
        FUZZ_CHECK(tRun.vAnswers.size() == 1 && tRun.vAnswers[0].sText == std::string(tAnswer.pszText, tAnswer.uiLen));
    }
    Tvx_QueryFree(ptQuery);
    return tRun;
}

bool Parse(const std::string &sPath, TvxPath *ptPath)
{
    const char *pszWhy;
    size_t uiAt;
    return ptPath->Parse(sPath.c_str(), &pszWhy, &uiAt) == 0;
}

std::string Content(const std::string &sPath, int *piResult)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    *piResult = Tavrelonix_ReadContentEx(g_tInput.Path(), sPath.c_str(), szText);
    return *piResult == 0 ? szText : "";
}

/* Checks a listed line; its element path when it has selectors, else "". */
std::string CheckLine(const Answer &tLine, bool *pbCut)
{
    TvxPath tPath;
    FUZZ_CHECK(Parse(tLine.sPath, &tPath) && tPath.Attr() == nullptr);
    *pbCut |= tPath.ElementsLen() > TAVRELONIX_CONTENT_SIZE - 1;
    if (tPath.IsPlain()) {
        /* A plain path names one element: the content call's text. */
        int iContent;
        FUZZ_CHECK(Content(tLine.sPath, &iContent) == tLine.sText && iContent == 0);
        return "";
    }
    const Run tOne = Query(TVX_QUERY_PATHS, tLine.sPath);
    FUZZ_CHECK(tOne.iResult == 0 && tOne.vAnswers[0].iState == TVX_FOUND && tOne.vAnswers[0].sText == tLine.sText);
    const Run tAll = Query(TVX_QUERY_ALL, tLine.sPath);
    FUZZ_CHECK(tAll.iResult == 0 && tAll.vAnswers.size() == 1 && tAll.vAnswers[0].iState == TVX_FOUND &&
               tAll.vAnswers[0].sText == tLine.sText);
    return std::string(tPath.Elements(), tPath.ElementsLen());
}

/* A path given: as the content call, or as every occurrence of it. After a
 * listing that ended over a limit, a query may too: a piece of text over
 * the limit ends any pass, whatever its paths. */
void CheckGiven(const std::string &sGiven, bool bListTooLong)
{
    TvxPath tPath;
    if (!Parse(sGiven, &tPath)) {
        return;
    }
    const Run tOne = Query(TVX_QUERY_PATHS, sGiven);
    if (tOne.iResult != 0) {
        FUZZ_CHECK(bListTooLong && tOne.iCode == TVX_E_TOO_LONG);
        return;
    }
    const Answer &tAnswer = tOne.vAnswers[0];
    const Run tAll = Query(TVX_QUERY_ALL, sGiven);
    if (tPath.IsPlain()) {
        int iContent;
        const std::string sText = Content(sGiven, &iContent);
        FUZZ_CHECK((iContent == 0) == (tAnswer.iState != TVX_TOO_LONG));
        FUZZ_CHECK(iContent != 0 || tAnswer.sText == sText);
        std::string sLast;
        for (const Answer &tLine : tAll.vAnswers) {
            sLast = tLine.sText.empty() ? sLast : tLine.sText;
        }
        FUZZ_CHECK(tAll.vAnswers.empty() == (tAnswer.iState == TVX_ABSENT));
        FUZZ_CHECK(iContent != 0 || sLast == sText);
        FUZZ_CHECK((tAll.iCode == TVX_E_TOO_LONG) == (iContent != 0));
        return;
    }
    if (tAll.vAnswers.size() > 1) {
        FUZZ_CHECK(tAnswer.iState == TVX_SEVERAL);
    } else if (tAll.vAnswers.size() == 1 && tAll.vAnswers[0].iState == TVX_FOUND) {
        FUZZ_CHECK(tAnswer.iState == TVX_FOUND && tAnswer.sText == tAll.vAnswers[0].sText);
    } else if (tAll.vAnswers.empty() && tPath.Attr() == nullptr) {
        FUZZ_CHECK(tAnswer.iState == TVX_ABSENT);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_tInput.Make();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    std::vector<std::string> vGiven;
    g_pcDoc = fuzz::SplitPaths(pData, uiSize, 8, &vGiven, &g_uiDocSize);
    g_tInput.Write(g_pcDoc, g_uiDocSize);

    const Run tList = Query(TVX_QUERY_LIST);
    if (tList.iResult != 0 && tList.iCode != TVX_E_TOO_LONG) {
        FUZZ_CHECK(tList.vAnswers.empty()); /* the first pass found the fault */
        return 0;
    }
    /* Over 16 KB, only entities can make more leaves than this: each
     * query would expand them again, taking seconds a run. */
    if (tList.vAnswers.size() > 4096) {
        return 0;
    }
    /* Lines by their element path, for the check of every occurrence. */
    std::map<std::string, std::vector<std::string>> mListed;
    bool bCut = false, bPlain = false;
    const bool bWhole = tList.iResult == 0 && tList.vAnswers.size() <= 48;
    for (size_t i = 0; i < tList.vAnswers.size() && i < 48; i++) {
        const Answer &tLine = tList.vAnswers[i];
        if (tLine.iState == TVX_TOO_LONG) {
            break;
        }
        const std::string sElements = CheckLine(tLine, &bCut);
        bPlain |= sElements.empty();
        if (!sElements.empty()) {
            mListed[sElements].push_back(tLine.sText);
        }
    }
    FUZZ_CHECK(!(bCut && bPlain));
    for (const auto &tListed : mListed) {
        if (!bWhole || bCut) {
            break;
        }
        const Run tAll = Query(TVX_QUERY_ALL, tListed.first);
        if (tAll.iResult != 0) {
            /* Only an occurrence with children, which the listing leaves
             * out, may have a text over the limit. */
            FUZZ_CHECK(tAll.iCode == TVX_E_TOO_LONG && tAll.vAnswers.size() > 0 &&
                       tAll.vAnswers.back().iState == TVX_TOO_LONG);
            continue;
        }
        if (tAll.vAnswers.size() != tListed.second.size()) {
            continue; /* some occurrences have children: not all listed */
        }
        for (size_t i = 0; i < tAll.vAnswers.size(); i++) {
            FUZZ_CHECK(tAll.vAnswers[i].iState == TVX_FOUND && tAll.vAnswers[i].sText == tListed.second[i]);
        }
    }
    for (const std::string &sGiven : vGiven) {
        CheckGiven(sGiven, tList.iResult != 0);
    }
    return 0;
}
