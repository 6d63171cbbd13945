/* SPDX-License-Identifier: MIT */
/*
 * fuzz_get - tavrelonix-get's one pass (tools/get_query.h) checked against
 * itself across its modes and against the content calls. The input is up
 * to 8 tool paths, one a line, a NUL byte, then the document (without a NUL
 * byte, all of it is the document). Checked:
 * - every --list line's path parses and names one element: a plain one
 *   answers the line's text as Tavrelonix_ReadContentEx does, one with
 *   selectors answers it asked alone, and --all of it answers it once;
 * - for an element path whose every occurrence is listed, --all gives the
 *   listed texts in order (each occurrence read alone);
 * - a path given: a plain one answers as Tavrelonix_ReadContentEx; one with
 *   selectors answers as its --all does (none: absent, several: several);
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
#include "get_query.h"
#include "tavrelonix.h"

namespace {

fuzz::InputFile g_tInput;

struct Run {
    int iResult;
    std::vector<GetAnswer> vAnswers;
};

/* One pass of the query over the file; the answers live as long as it. */
int Query(GetQuery &tQuery, GetQuery::Mode eMode, const ToolPath *ptPaths, size_t uiPaths)
{
    FUZZ_CHECK(tQuery.Prepare(eMode, ptPaths, uiPaths) == 0);
    FUZZ_CHECK(lseek(g_tInput.Fd(), 0, SEEK_SET) == 0);
    ToolError tError(g_tInput.Path());
    const int iResult = tQuery.Run(g_tInput.Fd(), TOOL_CAUSE_SYSTEM, &tError);
    FUZZ_CHECK((iResult == 0) == !tError.Failed());
    if (iResult == 0) {
        for (size_t i = 0; i < tQuery.Answers(); i++) {
            const GetAnswer tAnswer = tQuery.Answer(i);
            FUZZ_CHECK(tAnswer.uiLen <= TAVRELONIX_CONTENT_SIZE - 1 && tAnswer.pszText[tAnswer.uiLen] == '\0');
            FUZZ_CHECK(tAnswer.iState != GET_TOO_LONG || i + 1 == tQuery.Answers() || eMode == GetQuery::PATHS);
        }
    }
    return iResult;
}

std::string Text(const GetAnswer &tAnswer)
{
    return std::string(tAnswer.pszText, tAnswer.uiLen);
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
    size_t uiDocSize;
    const char *pcDoc = fuzz::SplitPaths(pData, uiSize, 8, &vGiven, &uiDocSize);
    g_tInput.Write(pcDoc, uiDocSize);

    GetQuery tList;
    if (Query(tList, GetQuery::LIST, nullptr, 0) != 0) {
        return 0;
    }
    /* Lines by their element path, for the --all check. */
    std::map<std::string, std::vector<std::string>> mListed;
    bool bListEnded = false;
    for (size_t i = 0; i < tList.Answers() && i < 48; i++) {
        const GetAnswer tLine = tList.Answer(i);
        ToolPathList tPaths;
        FUZZ_CHECK(tPaths.Make(1));
        const char *pszWhy;
        size_t uiAt;
        FUZZ_CHECK(tPaths[0].Parse(tLine.pszPath, &pszWhy, &uiAt) == 0);
        FUZZ_CHECK(tPaths[0].Attr() == nullptr);
        if (tLine.iState == GET_TOO_LONG) {
            bListEnded = true;
            break;
        }
        if (tPaths[0].IsPlain()) {
            /* A plain path names one element: the content call's text. */
            char szText[TAVRELONIX_CONTENT_SIZE];
            FUZZ_CHECK(Tavrelonix_ReadContentEx(g_tInput.Path(), tLine.pszPath, szText) == 0);
            FUZZ_CHECK(Text(tLine) == szText);
            continue;
        }
        mListed[tPaths[0].Elements()].push_back(Text(tLine));
        GetQuery tOne, tAll;
        FUZZ_CHECK(Query(tOne, GetQuery::PATHS, &tPaths[0], 1) == 0);
        FUZZ_CHECK(tOne.Answer(0).iState == GET_FOUND && Text(tOne.Answer(0)) == Text(tLine));
        FUZZ_CHECK(Query(tAll, GetQuery::ALL, &tPaths[0], 1) == 0);
        FUZZ_CHECK(tAll.Answers() == 1 && tAll.Answer(0).iState == GET_FOUND && Text(tAll.Answer(0)) == Text(tLine));
    }
    if (!bListEnded && tList.Answers() <= 48) {
        for (const auto &tListed : mListed) {
            ToolPathList tPaths;
            FUZZ_CHECK(tPaths.Make(1));
            const char *pszWhy;
            size_t uiAt;
            FUZZ_CHECK(tPaths[0].Parse(tListed.first.c_str(), &pszWhy, &uiAt) == 0);
            GetQuery tAll;
            FUZZ_CHECK(Query(tAll, GetQuery::ALL, &tPaths[0], 1) == 0);
            if (tAll.Answers() != tListed.second.size()) {
                continue; /* some occurrences have children: not all listed */
            }
            for (size_t i = 0; i < tAll.Answers(); i++) {
                FUZZ_CHECK(tAll.Answer(i).iState == GET_FOUND && Text(tAll.Answer(i)) == tListed.second[i]);
            }
        }
    }

    for (const std::string &sGiven : vGiven) {
        ToolPathList tPaths;
        FUZZ_CHECK(tPaths.Make(1));
        const char *pszWhy;
        size_t uiAt;
        if (tPaths[0].Parse(sGiven.c_str(), &pszWhy, &uiAt) != 0) {
            continue;
        }
        GetQuery tOne;
        FUZZ_CHECK(Query(tOne, GetQuery::PATHS, &tPaths[0], 1) == 0);
        const GetAnswer tAnswer = tOne.Answer(0);
        if (tPaths[0].IsPlain()) {
            char szText[TAVRELONIX_CONTENT_SIZE];
            const int iContent = Tavrelonix_ReadContentEx(g_tInput.Path(), sGiven.c_str(), szText);
            FUZZ_CHECK((iContent == 0) == (tAnswer.iState != GET_TOO_LONG));
            FUZZ_CHECK(iContent != 0 || Text(tAnswer) == szText);
            continue;
        }
        GetQuery tAll;
        FUZZ_CHECK(Query(tAll, GetQuery::ALL, &tPaths[0], 1) == 0);
        if (tAll.Answers() > 1) {
            FUZZ_CHECK(tAnswer.iState == GET_SEVERAL);
        } else if (tAll.Answers() == 1 && tAll.Answer(0).iState == GET_FOUND) {
            FUZZ_CHECK(tAnswer.iState == GET_FOUND && Text(tAnswer) == Text(tAll.Answer(0)));
        } else if (tAll.Answers() == 0 && tPaths[0].Attr() == nullptr) {
            FUZZ_CHECK(tAnswer.iState == GET_ABSENT);
        }
    }
    return 0;
}
