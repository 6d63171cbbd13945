/* SPDX-License-Identifier: MIT */
/*
 * tvx_query_type.cpp - typed paths of a query: Tvx_QueryType, the copy of
 * a type that each path keeps, and the check of a found text against it
 * by the rules of tvx_type.cpp.
 */
#include "tvx_query.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

/* Room for the canonical form of any number or flag, and its NUL. */
constexpr size_t NUMBER_FORM_SIZE = 24;

/* uiCount copies of the type (null ones for no type), all made before
 * any is given, so that running out of memory changes nothing: false then,
 * and none is kept. */
bool QueryType_Copies(const TvxType *ptType, size_t uiCount, TvxArray<TvxQueryType *> *paptCopies)
{
    if (!paptCopies->Resize(uiCount)) {
        return false;
    }
    for (size_t i = 0; i < uiCount && ptType != nullptr; i++) {
        if (((*paptCopies)[i] = TvxQuery_CopyType(*ptType)) == nullptr) {
            for (size_t k = 0; k < i; k++) {
                free((*paptCopies)[k]);
            }
            return false;
        }
    }
    return true;
}

/* A usage error of Tvx_QueryType, "Tvx_QueryType: WHY". */
int QueryType_Usage(TvxQuery *ptQuery, const char *pszWhy, const char *pszReason = nullptr)
{
    char szDetail[256];
    snprintf(szDetail, sizeof szDetail, "Tvx_QueryType: %s%s%s", pszWhy, pszReason != nullptr ? ": " : "",
             pszReason != nullptr ? pszReason : "");
    return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr, szDetail);
}

} // namespace

TvxQueryType *TvxQuery_CopyType(const TvxType &tType)
{
    const size_t uiWords = tType.iKind == TVX_TYPE_CHOICE ? strlen(tType.pszChoices) + 1 : 0;
    /* A word is never longer than the words. */
    const size_t uiForm = uiWords > NUMBER_FORM_SIZE ? uiWords : NUMBER_FORM_SIZE;
    TvxQueryType *ptCopy = static_cast<TvxQueryType *>(malloc(sizeof(TvxQueryType) + uiWords + uiForm));
    if (ptCopy == nullptr) {
        return nullptr;
    }
    char *pWords = reinterpret_cast<char *>(ptCopy + 1);
    ptCopy->tType = tType;
    if (uiWords != 0) {
        memcpy(pWords, tType.pszChoices, uiWords);
        ptCopy->tType.pszChoices = pWords;
    }
    ptCopy->iState = TVX_MISTYPED;
    ptCopy->tValue = TvxValue{0, 0};
    ptCopy->pszForm = pWords + uiWords;
    ptCopy->pszForm[0] = '\0';
    ptCopy->uiFormLen = 0;
    ptCopy->uiFormSize = uiForm;
    return ptCopy;
}

void TvxQuery_CheckType(TvxQueryType *ptType, const char *pText, size_t uiLen)
{
    const TvxType *ptT = &ptType->tType;
    ptType->iState = TVX_MISTYPED;
    if (Tvx_TypeCheck(ptT, pText, uiLen, &ptType->tValue) != TVX_OK) {
        return;
    }
    if (ptT->iKind != TVX_TYPE_STRING &&
        Tvx_TypeFormat(ptT, &ptType->tValue, pText, uiLen, ptType->pszForm, ptType->uiFormSize, &ptType->uiFormLen) !=
            TVX_OK) {
        return;
    }
    ptType->iState = TVX_FOUND;
}

void TvxQuery_TypedAnswer(const TvxQueryType &tType, TvxAnswer *ptAnswer)
{
    ptAnswer->iState = tType.iState;
    if (tType.iState != TVX_FOUND) {
        return;
    }
    ptAnswer->ptValue = &tType.tValue;
    if (tType.tType.iKind != TVX_TYPE_STRING) {
        ptAnswer->pszText = tType.pszForm;
        ptAnswer->uiLen = tType.uiFormLen;
    }
}

extern "C" {

int Tvx_QueryType(TvxQuery *ptQuery, int iPath, const TvxType *ptType)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    TvxError_Clear(&ptQuery->tError, nullptr);
    const size_t uiPaths = ptQuery->aptPaths.Count();
    if (ptQuery->iMode == TVX_QUERY_LIST) {
        return QueryType_Usage(ptQuery, "a TVX_QUERY_LIST query takes no type");
    }
    if (iPath < -1 || (iPath >= 0 && static_cast<size_t>(iPath) >= uiPaths)) {
        return QueryType_Usage(ptQuery, "no such path");
    }
    const char *pszReason = nullptr;
    if (ptType != nullptr && Tvx_TypeValid(ptType, &pszReason) != TVX_OK) {
        return QueryType_Usage(ptQuery, "not a type", pszReason);
    }
    /* -1: every path, and one more copy for those added later. */
    const size_t uiFirst = iPath < 0 ? 0 : static_cast<size_t>(iPath);
    const size_t uiCount = iPath < 0 ? uiPaths + 1 : 1;
    TvxArray<TvxQueryType *> aptCopies;
    if (!QueryType_Copies(ptType, uiCount, &aptCopies)) {
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    for (size_t i = 0; i < uiCount; i++) {
        TvxQueryType **pptSlot =
            uiFirst + i < uiPaths ? &TvxQuery_Path(ptQuery, uiFirst + i).ptType : &ptQuery->ptTypeAll;
        free(*pptSlot);
        *pptSlot = aptCopies[i];
    }
    ptQuery->bAnswered = false;
    return 0;
}

} // extern "C"
