/* SPDX-License-Identifier: MIT */
/*
 * tvx_query.cpp - making a query, adding its paths, and reading what its
 * last run gave: the answers of TVX_QUERY_PATHS, their check, the stamp.
 */
#include "tvx_query.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include "tvx_file.h"

namespace {

// Each mode is one table of functions, through which the rest of the code adds paths, reads
// answers and frees state. A null result is how Tvx_QueryNew learns that the mode is unknown.
const TvxQueryMode *Query_Mode(int iMode)
{
    switch (iMode) {
    case TVX_QUERY_PATHS: return &g_tTvxQueryPaths;
    case TVX_QUERY_ALL: return &g_tTvxQueryAll;
    case TVX_QUERY_LIST: return &g_tTvxQueryList;
    default: return nullptr;
    }
}

// Undoes Query_ParsePath. The path's destructor is called by hand because the record lies in
// malloc'd memory, and one free then returns the record, the parsed path and its text together.
// The type is a block of its own, so ptType must be null or owned by this path alone.
void Query_FreePath(TvxQueryPath *ptPath)
{
    if (ptPath != nullptr) {
        free(ptPath->ptType);
        ptPath->tPath.~TvxPath();
        free(ptPath);
    }
}

/* How many paths a mode takes, as a usage error's detail, or null when
 * one more fits. */
const char *Query_TooMany(const TvxQuery *ptQuery)
{
    if (ptQuery->iMode == TVX_QUERY_LIST) {
        return "a TVX_QUERY_LIST query takes no path";
    }
    // Asked before the path is added: with 0 paths the first one passes, with 1 the next is
    // refused.
    if (ptQuery->iMode == TVX_QUERY_ALL && ptQuery->aptPaths.Count() != 0) {
        return "a TVX_QUERY_ALL query takes one path";
    }
    return nullptr;
}

/* A parsed copy of pszPath, in one block: the record, the parsed path's
 * own block, the text. Null with the record set when it is not good. */
TvxQueryPath *Query_ParsePath(TvxQuery *ptQuery, const char *pszPath)
{
    const TvxPathLayout tLayout = TvxPath::Measure(pszPath);
    const size_t uiParsed = tLayout.Bytes();
    // If Bytes() is 200 and the text has 9 characters, the parsed path starts right after the
    // record, the text 200 bytes further on, and the text takes 10 bytes with its end.
    char *pBlock = static_cast<char *>(malloc(sizeof(TvxQueryPath) + uiParsed + tLayout.uiLen + 1));
    if (pBlock == nullptr) {
        TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
        return nullptr;
    }
    TvxQueryPath *ptPath = reinterpret_cast<TvxQueryPath *>(pBlock);
    char *pszText = pBlock + sizeof(TvxQueryPath) + uiParsed;
    memcpy(pszText, pszPath, tLayout.uiLen + 1);
    // The path is constructed and ptType set to null before parsing, so that Query_FreePath can be
    // used when the parse fails.
    new (&ptPath->tPath) TvxPath();
    ptPath->pszText = pszText;
    ptPath->ptType = nullptr;
    const char *pszWhy = nullptr;
    size_t uiAt = 0;
    if (ptPath->tPath.ParseIn(pszText, tLayout, pBlock + sizeof(TvxQueryPath), &pszWhy, &uiAt) != 0) {
        // The error is given the caller's string, not the copy, which goes with the block on the
        // next line.
        TvxError_FailPath(&ptQuery->tError, pszPath, pszWhy, uiAt);
        Query_FreePath(ptPath);
        return nullptr;
    }
    return ptPath;
}

/* A call's start: its record cleared, about the last run's input or nothing. */
void Query_Begin(TvxQuery *ptQuery, bool bAboutInput)
{
    // A query whose input has no name yet gets null here, even when bAboutInput is set.
    TvxError_Clear(&ptQuery->tError, bAboutInput && ptQuery->tName.Len() != 0 ? ptQuery->tName.Data() : nullptr);
}

} // namespace

void TvxQuery_EmptyAnswer(TvxAnswer *ptAnswer, const char *pszPath, size_t uiIndex)
{
    ptAnswer->iState = TVX_ABSENT;
    ptAnswer->pszPath = pszPath;
    ptAnswer->pszText = "";
    ptAnswer->uiLen = 0;
    ptAnswer->uiIndex = uiIndex;
    ptAnswer->uiLayer = 0;
    ptAnswer->ptValue = nullptr;
}

// Hands one answer of a run to the callback, if there is one. The run ends when the callback
// returns nonzero, or on a text too long or of the wrong type; later calls then return at once and
// count nothing.
void TvxQuery_Give(TvxQuery *ptQuery, int iState, const char *pszPath, const char *pText, size_t uiLen,
                   TvxQueryType *ptType)
{
    if (ptQuery->bEnded) {
        return;
    }
    TvxAnswer tAnswer;
    TvxQuery_EmptyAnswer(&tAnswer, pszPath, ptQuery->uiGiven++);
    tAnswer.iState = iState;
    if (iState == TVX_FOUND) {
        tAnswer.pszText = pText;
        tAnswer.uiLen = uiLen;
        if (ptType != nullptr) {
            TvxQuery_CheckType(ptType, pText, uiLen);
            TvxQuery_TypedAnswer(*ptType, &tAnswer);
        }
    }
    // The callback sees the answer before a too long or mistyped text is recorded as an error, so
    // the caller gets such an answer too.
    if (ptQuery->pfnAnswer != nullptr && ptQuery->pfnAnswer(ptQuery->pUser, &tAnswer) != 0) {
        ptQuery->bEnded = true;
        TvxError_Fail(&ptQuery->tError, TVX_CAUSE_STOPPED);
    }
    if (iState == TVX_TOO_LONG) {
        ptQuery->bEnded = true;
        TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_TEXT_LONG, pszPath, nullptr, TVX_QUERY_TEXT_MAX);
    }
    // Tests the answer's state, not the parameter: a text that came in as TVX_FOUND can have been
    // changed by the typed answer above. ptType is read here, so it must not be null in this
    // state.
    if (tAnswer.iState == TVX_MISTYPED) {
        ptQuery->bEnded = true;
        TvxError_FailType(&ptQuery->tError, pszPath, &ptType->tType, pText, uiLen);
    }
}

// Copies the value without its bytes below 0x20: "a", tab, "b", newline gives "ab" and a length of
// 2. Reading the bytes as unsigned keeps those from 0x80 up. szOut must have room for
// TVX_QUERY_TEXT_MAX + 1 bytes.
int TvxQuery_CleanValue(const char *pszValue, char *szOut, unsigned int *puiLen)
{
    size_t uiLen = 0;
    for (const unsigned char *puc = reinterpret_cast<const unsigned char *>(pszValue); *puc != '\0'; puc++) {
        if (*puc >= 0x20) {
            // Checked only when another byte is to be kept, so a text of exactly the maximum still
            // fits when just control bytes follow. One byte more empties the output instead of
            // cutting it short.
            if (uiLen == TVX_QUERY_TEXT_MAX) {
                szOut[0] = '\0';
                *puiLen = 0;
                return TVX_TOO_LONG;
            }
            szOut[uiLen++] = static_cast<char>(*puc);
        }
    }
    szOut[uiLen] = '\0';
    *puiLen = static_cast<unsigned int>(uiLen);
    return TVX_FOUND;
}

extern "C" {

// Failures go to errno, as there is no query yet whose record could hold them.
TvxQuery *Tvx_QueryNew(int iMode)
{
    const TvxQueryMode *ptMode = Query_Mode(iMode);
    if (ptMode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    /* Not zeroed: the record's texts are some 17 KB, of which a clear
     * sets only the first bytes. */
    void *pMemory = malloc(sizeof(TvxQuery));
    if (pMemory == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // Without parentheses, new leaves plain members unset, so each one needs its own assignment
    // below, and so does a member added later.
    TvxQuery *ptQuery = new (pMemory) TvxQuery;
    ptQuery->iMode = iMode;
    ptQuery->ptMode = ptMode;
    ptQuery->ptTypeAll = nullptr;
    ptQuery->dWait = -1;
    TvxError_Clear(&ptQuery->tError, nullptr);
    Tvx_StampMissing(&ptQuery->tStamp);
    ptQuery->bStamped = false;
    ptQuery->bAnswered = false;
    ptQuery->pfnAnswer = nullptr;
    ptQuery->pUser = nullptr;
    ptQuery->uiGiven = 0;
    ptQuery->bNoMemory = false;
    ptQuery->bEnded = false;
    ptQuery->ptLayers = nullptr;
    // Made last. On failure the query is taken apart here and not by Tvx_QueryFree, which would
    // pass the null state to the mode's pfnFree.
    ptQuery->pState = ptMode->pfnNew();
    if (ptQuery->pState == nullptr) {
        ptQuery->~TvxQuery();
        free(pMemory);
        errno = ENOMEM;
        return nullptr;
    }
    return ptQuery;
}

void Tvx_QueryFree(TvxQuery *ptQuery)
{
    if (ptQuery == nullptr) {
        return;
    }
    // The paths go before the destructor runs, since the list that holds their pointers is a
    // member of the query.
    for (size_t i = 0; i < ptQuery->aptPaths.Count(); i++) {
        Query_FreePath(ptQuery->aptPaths[i]);
    }
    free(ptQuery->ptTypeAll);
    ptQuery->ptMode->pfnFree(ptQuery->pState);
    TvxQueryLayers_Free(ptQuery->ptLayers);
    ptQuery->~TvxQuery();
    free(ptQuery);
}

// The record is part of the query: the pointer lasts until Tvx_QueryFree, and its content until
// the next call that clears or sets it.
const TvxError *Tvx_QueryError(const TvxQuery *ptQuery)
{
    return ptQuery != nullptr ? &ptQuery->tError : nullptr;
}

// Returns the new path's index, 0 for the first, by which its answer is later asked for.
int Tvx_QueryAdd(TvxQuery *ptQuery, const char *pszPath)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Query_Begin(ptQuery, false);
    if (pszPath == nullptr) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr, "Tvx_QueryAdd: no path");
    }
    if (const char *pszWhy = Query_TooMany(ptQuery)) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, pszPath, pszWhy);
    }
    TvxQueryPath *ptPath = Query_ParsePath(ptQuery, pszPath);
    if (ptPath == nullptr) {
        return -1;
    }
    /* A path added after Tvx_QueryType of -1 has that type too. */
    if (ptQuery->ptTypeAll != nullptr &&
        (ptPath->ptType = TvxQuery_CopyType(ptQuery->ptTypeAll->tType)) == nullptr) {
        Query_FreePath(ptPath);
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    TvxQueryPath **pptSlot = ptQuery->aptPaths.Add();
    if (pptSlot == nullptr) {
        Query_FreePath(ptPath);
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    *pptSlot = ptPath;
    // Answers of the last run are no longer given out, even if the add fails below: the count now
    // includes a path that run did not know.
    ptQuery->bAnswered = false;
    if (ptQuery->ptMode->pfnAdd(ptQuery, *ptPath) != 0) {
        // The mode was called with the path already in the list, so the slot is dropped before the
        // path is freed; otherwise Tvx_QueryFree would free it again.
        ptQuery->aptPaths.Resize(ptQuery->aptPaths.Count() - 1);
        Query_FreePath(ptPath);
        return -1;
    }
    return static_cast<int>(ptQuery->aptPaths.Count() - 1);
}

int Tvx_QueryWait(TvxQuery *ptQuery, double dSeconds)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Query_Begin(ptQuery, false);
    // Negative and infinite values are accepted; a refused call leaves the earlier wait in place.
    if (isnan(dSeconds)) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr, "Tvx_QueryWait: not a number of seconds");
    }
    ptQuery->dWait = dSeconds;
    return 0;
}

size_t Tvx_QueryCount(const TvxQuery *ptQuery)
{
    return ptQuery != nullptr && ptQuery->bAnswered && ptQuery->iMode == TVX_QUERY_PATHS ? ptQuery->aptPaths.Count()
                                                                                          : 0;
}

int Tvx_QueryAnswer(const TvxQuery *ptQuery, size_t i, TvxAnswer *ptAnswer)
{
    // The count is 0 for a null query, before a run and in the other modes, so this one test
    // refuses them all.
    if (ptAnswer == nullptr || i >= Tvx_QueryCount(ptQuery)) {
        return -1;
    }
    ptQuery->ptMode->pfnAnswer(ptQuery, i, ptAnswer);
    // Set after the mode's own function, so that this layer is the one that stays.
    ptAnswer->uiLayer = TvxQueryLayers_Layer(ptQuery, i);
    return 0;
}

int Tvx_QueryAnswerCheck(TvxQuery *ptQuery, size_t i)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    TvxAnswer tAnswer;
    if (Tvx_QueryAnswer(ptQuery, i, &tAnswer) != 0) {
        Query_Begin(ptQuery, false);
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr,
                                  "Tvx_QueryAnswerCheck: no such answer of the last run");
    }
    // Clears only the error record; the answer read above stays usable. Found and absent answers
    // both pass the check and return 0.
    Query_Begin(ptQuery, true);
    if (tAnswer.iState == TVX_MISTYPED) {
        const TvxQueryPath &tPath = TvxQuery_Path(ptQuery, i);
        return TvxError_FailType(&ptQuery->tError, tAnswer.pszPath, &tPath.ptType->tType, tAnswer.pszText,
                                 tAnswer.uiLen);
    }
    if (tAnswer.iState == TVX_TOO_LONG) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_TEXT_LONG, tAnswer.pszPath, nullptr,
                                  TVX_QUERY_TEXT_MAX);
    }
    if (tAnswer.iState == TVX_SEVERAL) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_SEVERAL, tAnswer.pszPath);
    }
    return 0;
}

int Tvx_QueryStamp(const TvxQuery *ptQuery, size_t uiFile, TvxStamp *ptStamp)
{
    if (ptQuery == nullptr || ptStamp == nullptr || !ptQuery->bStamped) {
        return -1;
    }
    if (ptQuery->ptLayers != nullptr) {
        return TvxQueryLayers_Stamp(ptQuery, uiFile, ptStamp);
    }
    // Without layers the query has a single stamp, that of file 0.
    if (uiFile != 0) {
        return -1;
    }
    *ptStamp = ptQuery->tStamp;
    return 0;
}

} // extern "C"
