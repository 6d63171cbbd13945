/* SPDX-License-Identifier: MIT */
/*
 * tvx_query_layers.cpp - queries over a stack of files (Tvx_QueryDefaults):
 * each layer read under its own lock, the merged tree written as one
 * document in memory and queried as any document is, through the modes'
 * own code; each answer then learns its layer from the tree.
 */
#include <errno.h>
#include <string.h>

#include <new>

#include "tvx_file.h"
#include "tvx_layers.h"
#include "tvx_query.h"

struct TvxQueryLayers {
    TvxStack tStack;
    TvxMerged tMerged;
    TvxBuffer tDoc;
    TvxArray<size_t> auiLayer; /* TVX_QUERY_PATHS: the layer of each path's answer */
    bool bStamped;             /* the last run read every layer */
    /* During a run: the caller's callback, and the answers given. */
    TvxQuery *ptQuery;
    TvxAnswerFn pfnAnswer;
    void *pUser;
    long lGiven;
};

namespace {

/* The layer of an answer as the mode gives it. */
size_t Layers_Of(TvxQueryLayers &t, const TvxAnswer &tAnswer)
{
    const TvxQuery *ptQuery = t.ptQuery;
    if (ptQuery->iMode == TVX_QUERY_PATHS) {
        return TvxMerged_Origin(t.tMerged, TvxQuery_Path(ptQuery, tAnswer.uiIndex).tPath, -1);
    }
    if (ptQuery->iMode == TVX_QUERY_ALL) {
        return TvxMerged_Origin(t.tMerged, TvxQuery_Path(ptQuery, 0).tPath, t.lGiven++);
    }
    TvxPath tPath;
    const char *pszWhy;
    size_t uiAt;
    if (tPath.Parse(tAnswer.pszPath, &pszWhy, &uiAt) != 0) {
        return pszWhy != nullptr ? t.tStack.uiLayers - 1 : static_cast<size_t>(-1);
    }
    return TvxMerged_Origin(t.tMerged, tPath, -1);
}

/* Every answer passes here on its way to the caller, to get its layer; a
 * layer that cannot be had for want of memory stops the run. */
int Layers_Answer(void *pUser, const TvxAnswer *ptAnswer)
{
    TvxQueryLayers &t = *static_cast<TvxQueryLayers *>(pUser);
    TvxAnswer tAnswer = *ptAnswer;
    tAnswer.uiLayer = Layers_Of(t, tAnswer);
    if (tAnswer.uiLayer == static_cast<size_t>(-1)) {
        TvxError_Fail(&t.ptQuery->tError, TVX_CAUSE_NOMEM);
        return 1;
    }
    return t.pfnAnswer != nullptr ? t.pfnAnswer(t.pUser, &tAnswer) : 0;
}

/* The top layer from the caller's descriptor or memory. */
int Layers_ReadTop(TvxQueryLayers &t, const TvxTop &tTop, TvxError *ptError)
{
    const size_t uiTop = t.tStack.uiLayers - 1;
    if (tTop.iFd < 0) {
        return TvxStack_ReadBuffer(&t.tStack, uiTop, static_cast<const char *>(tTop.pDoc), tTop.uiLen, ptError);
    }
    TvxBuffer tDoc;
    if (Tvx_ReadToEnd(tTop.iFd, &tDoc) != 0) {
        TvxError_Clear(ptError, t.tStack.ptLayers[uiTop].pszFile);
        return errno == ENOMEM ? TvxError_Fail(ptError, TVX_CAUSE_NOMEM)
                               : TvxError_FailErrno(ptError, tTop.pszName != nullptr ? TVX_CAUSE_SYSTEM
                                                                                      : TVX_CAUSE_STDIN, errno);
    }
    return TvxStack_ReadBuffer(&t.tStack, uiTop, tDoc.Data(), tDoc.Len(), ptError);
}

/* Every layer read, lowest first, and merged. */
int Layers_Read(TvxQueryLayers &t, const TvxTop &tTop, double dWait)
{
    TvxError *ptError = &t.ptQuery->tError;
    if (TvxStack_Begin(&t.tStack, t.ptQuery->tName.Data(), ptError) != 0) {
        return -1;
    }
    const size_t uiTop = t.tStack.uiLayers - 1;
    for (size_t i = 0; i < uiTop; i++) {
        if (TvxStack_ReadFile(&t.tStack, i, dWait, ptError) != 0) {
            return -1;
        }
    }
    const int iTop = tTop.pszFile != nullptr ? TvxStack_ReadFile(&t.tStack, uiTop, dWait, ptError)
                                             : Layers_ReadTop(t, tTop, ptError);
    if (iTop != 0) {
        return -1;
    }
    TvxError_Clear(ptError, t.ptQuery->tName.Data());
    if (TvxMerged_Make(t.tStack, &t.tMerged, ptError) != 0) {
        return -1;
    }
    if (t.tDoc.Failed()) {
        /* Not kept failed: this run starts afresh. */
        t.tDoc.~TvxBuffer();
        new (&t.tDoc) TvxBuffer();
    }
    return TvxMerged_Write(t.tMerged, &t.tDoc) ? 0 : TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
}

/* The layers of a good run's TVX_QUERY_PATHS answers. */
int Layers_Paths(TvxQueryLayers &t)
{
    const TvxQuery *ptQuery = t.ptQuery;
    if (ptQuery->iMode != TVX_QUERY_PATHS || !t.auiLayer.Resize(ptQuery->aptPaths.Count())) {
        return ptQuery->iMode != TVX_QUERY_PATHS ? 0 : TvxError_Fail(&t.ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    for (size_t i = 0; i < ptQuery->aptPaths.Count(); i++) {
        t.auiLayer[i] = TvxMerged_Origin(t.tMerged, TvxQuery_Path(ptQuery, i).tPath, -1);
        if (t.auiLayer[i] == static_cast<size_t>(-1)) {
            return TvxError_Fail(&t.ptQuery->tError, TVX_CAUSE_NOMEM);
        }
    }
    return 0;
}

} // namespace

int TvxQueryLayers_Run(TvxQuery *ptQuery, const TvxTop &tTop, TvxAnswerFn pfnAnswer, void *pUser)
{
    TvxQueryLayers &t = *ptQuery->ptLayers;
    t.bStamped = false;
    const char *pszName = tTop.pszFile != nullptr ? tTop.pszFile : tTop.pszName != nullptr ? tTop.pszName : "-";
    if (TvxQuery_Start(ptQuery, pszName, Layers_Answer, &t) != 0) {
        return -1;
    }
    t.ptQuery = ptQuery;
    t.pfnAnswer = pfnAnswer;
    t.pUser = pUser;
    t.lGiven = 0;
    if (Layers_Read(t, tTop, ptQuery->dWait) != 0) {
        return -1;
    }
    const int iRun = t.tMerged.atNodes.Count() != 0 ? TvxQuery_RunBuffer(ptQuery, t.tDoc.Data(), t.tDoc.Len())
                                                    : TvxQuery_RunNothing(ptQuery);
    if (iRun != 0 || Layers_Paths(t) != 0) {
        ptQuery->bAnswered = false;
        return -1;
    }
    t.bStamped = tTop.pszFile != nullptr;
    ptQuery->bStamped = t.bStamped;
    return 0;
}

void TvxQueryLayers_Free(TvxQueryLayers *ptLayers)
{
    if (ptLayers != nullptr) {
        ptLayers->~TvxQueryLayers();
        free(ptLayers);
    }
}

size_t TvxQueryLayers_Layer(const TvxQuery *ptQuery, size_t i)
{
    const TvxQueryLayers *ptLayers = ptQuery->ptLayers;
    return ptLayers != nullptr && i < ptLayers->auiLayer.Count() ? ptLayers->auiLayer[i] : 0;
}

size_t TvxQueryLayers_Lower(const TvxQuery *ptQuery)
{
    return ptQuery->ptLayers != nullptr ? ptQuery->ptLayers->tStack.Lower() : 0;
}

const char *TvxQueryLayers_LowerFile(const TvxQuery *ptQuery, size_t i)
{
    return ptQuery->ptLayers->tStack.apszLower[i];
}

int TvxQueryLayers_Stamp(const TvxQuery *ptQuery, size_t uiFile, TvxStamp *ptStamp)
{
    const TvxQueryLayers *ptLayers = ptQuery->ptLayers;
    if (!ptLayers->bStamped || uiFile >= ptLayers->tStack.uiLayers) {
        return -1;
    }
    *ptStamp = ptLayers->tStack.ptLayers[uiFile].tStamp;
    return 0;
}

extern "C" int Tvx_QueryDefaults(TvxQuery *ptQuery, const char *pszFile)
{
    if (ptQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
    TvxError_Clear(&ptQuery->tError, nullptr);
    if (pszFile == nullptr) {
        return TvxError_FailAbout(&ptQuery->tError, TVX_CAUSE_USAGE, nullptr, "Tvx_QueryDefaults: no file");
    }
    if (ptQuery->ptLayers == nullptr) {
        void *p = malloc(sizeof(TvxQueryLayers));
        if (p == nullptr) {
            return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
        }
        ptQuery->ptLayers = new (p) TvxQueryLayers();
    }
    ptQuery->bAnswered = false;
    ptQuery->bStamped = false;
    ptQuery->ptLayers->bStamped = false;
    return TvxStack_AddLower(&ptQuery->ptLayers->tStack, pszFile, &ptQuery->tError);
}
