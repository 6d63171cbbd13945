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

/* The new types of paths uiFirst .. uiEnd - 1, and of paths added later
 * when bLater: all made before any is given, so that a failure changes
 * nothing. */
struct NewTypes {
    TvxArray<TvxQueryType *> aptTypes; /* per path, then the later paths' */
};

void Type_FreeAll(NewTypes *ptNew)
{
    for (size_t i = 0; i < ptNew->aptTypes.Count(); i++) {
        free(ptNew->aptTypes[i]);
    }
    ptNew->aptTypes.Resize(0);
}

/* uiCount copies of the type (none for a null one): false when memory ran out. */
bool Type_Copies(const TvxType *ptType, size_t uiCount, NewTypes *ptNew)
{
    if (!ptNew->aptTypes.Resize(uiCount)) {
        return false;
    }
    for (size_t i = 0; i < uiCount && ptType != nullptr; i++) {
        ptNew->aptTypes[i] = TvxQuery_CopyType(*ptType);
        if (ptNew->aptTypes[i] == nullptr) {
            Type_FreeAll(ptNew);
            return false;
        }
    }
    return true;
}

/* Gives the copies to their places, freeing what they replace. */
void Type_Install(TvxQueryType **pptSlot, TvxQueryType *ptType)
{
    free(*pptSlot);
    *pptSlot = ptType;
}

/* A usage error of Tvx_QueryType, "Tvx_QueryType: WHY". */
int Type_Usage(TvxQuery *ptQuery, const char *pszWhy, const char *pszReason = nullptr)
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
        return Type_Usage(ptQuery, "a TVX_QUERY_LIST query takes no type");
    }
    if (iPath < -1 || (iPath >= 0 && static_cast<size_t>(iPath) >= uiPaths)) {
        return Type_Usage(ptQuery, "no such path");
    }
    const char *pszReason = nullptr;
    if (ptType != nullptr && Tvx_TypeValid(ptType, &pszReason) != TVX_OK) {
        return Type_Usage(ptQuery, "not a type", pszReason);
    }
    /* -1: every path, and one more copy for those added later. */
    const size_t uiFirst = iPath < 0 ? 0 : static_cast<size_t>(iPath);
    const size_t uiCount = iPath < 0 ? uiPaths + 1 : 1;
    NewTypes tNew{};
    if (!Type_Copies(ptType, uiCount, &tNew)) {
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    for (size_t i = 0; i < uiCount; i++) {
        TvxQueryType **pptSlot =
            uiFirst + i < uiPaths ? &TvxQuery_Path(ptQuery, uiFirst + i).ptType : &ptQuery->ptTypeAll;
        Type_Install(pptSlot, tNew.aptTypes[i]);
    }
    ptQuery->bAnswered = false;
    return 0;
}

} // extern "C"
