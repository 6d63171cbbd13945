/* SPDX-License-Identifier: MIT */
/*
 * What the tests of libtavrelonix-edit's queries share: a query made from
 * paths, and a run whose answers are kept.
 */
#ifndef TAVRELONIX_QUERY_HELPERS_H
#define TAVRELONIX_QUERY_HELPERS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tavrelonix-edit.h"

namespace tvx {

struct Answer {
    int iState;
    std::string sPath;
    std::string sText;
    bool operator==(const Answer &t) const { return iState == t.iState && sPath == t.sPath && sText == t.sText; }
};

inline std::ostream &operator<<(std::ostream &tOut, const Answer &t)
{
    return tOut << "{" << t.iState << ", " << t.sPath << ", \"" << t.sText << "\"}";
}

/* A run's result, its record's code and message, and every answer given. */
struct QueryResult {
    int iResult = 0;
    int iCode = TVX_OK;
    std::string sMessage;
    std::vector<Answer> vAnswers;
};

inline int KeepAnswer(void *pUser, const TvxAnswer *ptAnswer)
{
    static_cast<std::vector<Answer> *>(pUser)->push_back(
        {ptAnswer->iState, ptAnswer->pszPath, std::string(ptAnswer->pszText, ptAnswer->uiLen)});
    return 0;
}

/* A query of a mode with these paths; null (a failed test) when one is refused. */
inline TvxQuery *MakeQuery(int iMode, const std::vector<std::string> &vPaths)
{
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    EXPECT_NE(nullptr, ptQuery);
    for (size_t i = 0; ptQuery != nullptr && i < vPaths.size(); i++) {
        EXPECT_EQ(static_cast<int>(i), Tvx_QueryAdd(ptQuery, vPaths[i].c_str()))
            << vPaths[i] << ": " << Tvx_ErrorMessage(Tvx_QueryError(ptQuery));
    }
    return ptQuery;
}

inline QueryResult Finish(TvxQuery *ptQuery, int iResult, std::vector<Answer> vAnswers)
{
    QueryResult tResult;
    tResult.iResult = iResult;
    tResult.iCode = Tvx_ErrorCode(Tvx_QueryError(ptQuery));
    tResult.sMessage = Tvx_ErrorMessage(Tvx_QueryError(ptQuery));
    tResult.vAnswers = std::move(vAnswers);
    return tResult;
}

/* One run of a new query on a file. */
inline QueryResult QueryFile(int iMode, const std::vector<std::string> &vPaths, const std::string &sFile)
{
    TvxQuery *ptQuery = MakeQuery(iMode, vPaths);
    std::vector<Answer> vAnswers;
    const int iResult = Tvx_QueryFile(ptQuery, sFile.c_str(), KeepAnswer, &vAnswers);
    QueryResult tResult = Finish(ptQuery, iResult, std::move(vAnswers));
    Tvx_QueryFree(ptQuery);
    return tResult;
}

/* The same on a document in memory. */
inline QueryResult QueryBuffer(int iMode, const std::vector<std::string> &vPaths, const std::string &sDoc,
                               const char *pszName = "doc")
{
    TvxQuery *ptQuery = MakeQuery(iMode, vPaths);
    std::vector<Answer> vAnswers;
    const int iResult = Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), pszName, KeepAnswer, &vAnswers);
    QueryResult tResult = Finish(ptQuery, iResult, std::move(vAnswers));
    Tvx_QueryFree(ptQuery);
    return tResult;
}

} // namespace tvx

#endif
