/* SPDX-License-Identifier: MIT */
/*
 * tvx_query_paths.cpp - TVX_QUERY_PATHS: any number of paths answered in
 * one pass.
 *
 * Every path is a node of the index. A plain path gathers, in one slot of
 * its own, what Tavrelonix_ReadContentEx gives for it: the slot is fed by
 * every element of its path and keeps the last stretch of text that is not
 * empty; it is found when such an element occurs. A path with selectors or
 * an attribute counts the elements it names and keeps the first one's own
 * text (or the attribute's value). Paths given twice share a plain entry.
 *
 * Past the first element whose path the library cuts (see tvx_query.h),
 * plain paths are looked up by the library's path instead, with its own
 * path key; paths with selectors keep to the index.
 */
#include "tvx_query.h"

#include <string.h>

#include "tvx_index.h"

namespace {

/* The entries' slots are one block, made (or grown) when a run starts,
 * so that adding a path costs no kilobyte of its own. */
struct PlainEntry {
    const char *pPath; /* its element path, in the path that asks for it */
    size_t uiPathLen;
    bool bFound;
    TavrelonixSlot *ptSlot;
};

struct ExactEntry {
    const TvxPath *ptPath;
    size_t uiNext; /* the next entry of the same node, + 1 */
    unsigned long ulMatches;
    int iAttrState; /* of an attribute's answer; its value in the slot */
    TavrelonixSlot *ptSlot;
};

/* What an open element's text feeds, besides a plain path's slot after the cut. */
struct OpenElement {
    size_t uiRealLen; /* of its element path as the document has it */
    TavrelonixSlot *ptPlain;
    TavrelonixSlot *ptExact;
};

struct PathsState {
    TvxIndex tIndex;
    TvxArray<PlainEntry> atPlain;
    TvxArray<ExactEntry> atExact;
    TvxOwned<TavrelonixSlot> tSlots; /* the plain entries' slots, then the exact ones' */
    size_t uiSlots;
    TvxArray<size_t> auiPlainOf; /* per node: its plain entry + 1 */
    TvxArray<size_t> auiExactOf; /* per node: its first exact entry + 1 */
    TvxArray<size_t> auiAnswer;  /* per path: its plain or exact entry */
    TvxArray<OpenElement> atOpen; /* by depth, from 1; as deep as the document was */
    size_t uiDepth;               /* of the innermost open element */
    size_t uiIdle;                /* the depth of an open element that matched no node, 0 none */
    bool bIdleStarted;            /* the index was told of that element's start */
    TvxNameBits tNames;
    bool bCut;
    TvxArray<size_t> auiCut; /* after the cut: plain entries + 1, open addressing by the library's key */
    TvxQuery *ptQuery;
};

PathsState &Paths_State(const TvxQuery *ptQuery)
{
    return *static_cast<PathsState *>(ptQuery->pState);
}

/* The cut happened: the plain entries by the library's path key. */
bool Paths_CutTable(PathsState &t)
{
    size_t uiSize = 16;
    while (uiSize < 2 * t.atPlain.Count()) {
        uiSize *= 2;
    }
    if (!t.auiCut.Resize(0) || !t.auiCut.Resize(uiSize)) {
        return false;
    }
    for (size_t i = 0; i < t.atPlain.Count(); i++) {
        const PlainEntry &tEntry = t.atPlain[i];
        size_t k = Tavrelonix_PathKey(tEntry.pPath, tEntry.uiPathLen) & (uiSize - 1);
        while (t.auiCut[k] != 0) {
            k = (k + 1) & (uiSize - 1);
        }
        t.auiCut[k] = i + 1;
    }
    return true;
}

/* After the cut: the plain entry of the library's path, or null. */
PlainEntry *Paths_CutFind(PathsState &t, const char *pPath, size_t uiLen)
{
    if (uiLen == 0 || t.auiCut.Count() == 0) {
        return nullptr;
    }
    const size_t uiMask = t.auiCut.Count() - 1;
    for (size_t k = Tavrelonix_PathKey(pPath, uiLen) & uiMask; t.auiCut[k] != 0; k = (k + 1) & uiMask) {
        PlainEntry *ptEntry = &t.atPlain[t.auiCut[k] - 1];
        if (ptEntry->uiPathLen == uiLen && memcmp(ptEntry->pPath, pPath, uiLen) == 0) {
            return ptEntry;
        }
    }
    return nullptr;
}

/* An element that an exact entry names: the first one is its answer. */
void Paths_Take(ExactEntry *ptEntry, const char **ppszAttrs, TavrelonixSlot **pptExact)
{
    if (++ptEntry->ulMatches != 1) {
        return;
    }
    const TvxPath &tPath = *ptEntry->ptPath;
    if (tPath.Attr() == nullptr) {
        TvxQuery_ResetSlot(ptEntry->ptSlot);
        ptEntry->ptSlot->ptNext = *pptExact;
        *pptExact = ptEntry->ptSlot;
        return;
    }
    const char *pszValue = TvxPath_AttributeValue(ppszAttrs, tPath.Attr(), tPath.AttrLen());
    ptEntry->iAttrState = pszValue == nullptr
                              ? TVX_ABSENT
                              : TvxQuery_CleanValue(pszValue, ptEntry->ptSlot->szResult, &ptEntry->ptSlot->uiLen);
}

/* The index's nodes that the starting element matches: the plain entry
 * among them, and the exact entries' first elements. */
void Paths_Match(PathsState &t, size_t uiDepth, const char *pszName, size_t uiNameLen, const char **ppszAttrs,
                 PlainEntry **pptPlain, TavrelonixSlot **pptExact)
{
    /* An element that matches no node: nothing below it can match either,
     * and the index rests till it ends. */
    if (!t.tNames.Has(pszName, uiNameLen)) {
        t.uiIdle = uiDepth;
        t.bIdleStarted = false;
        return;
    }
    const size_t *puiNodes;
    const size_t uiNodes = t.tIndex.Start(uiDepth, pszName, uiNameLen, ppszAttrs, &puiNodes);
    t.ptQuery->bNoMemory |= t.tIndex.Failed();
    if (uiNodes == 0) {
        t.uiIdle = uiDepth;
        t.bIdleStarted = true;
    }
    for (size_t i = 0; i < uiNodes; i++) {
        const size_t uiNode = puiNodes[i] - 1;
        if (t.auiPlainOf[uiNode] != 0) {
            *pptPlain = &t.atPlain[t.auiPlainOf[uiNode] - 1];
        }
        for (size_t x = t.auiExactOf[uiNode]; x != 0; x = t.atExact[x - 1].uiNext) {
            Paths_Take(&t.atExact[x - 1], ppszAttrs, pptExact);
        }
    }
}

TavrelonixSlot *Paths_OnStart(void *pUser, const char *pszLibPath, unsigned int uiLibPathLen, const char *pszName,
                              unsigned int uiNameLen, const char **ppszAttrs)
{
    PathsState &t = *static_cast<PathsState *>(pUser);
    const size_t uiDepth = ++t.uiDepth;
    if (uiDepth > t.atOpen.Count() && !t.atOpen.Resize(uiDepth + 15)) {
        t.ptQuery->bNoMemory = true;
    }
    if (t.ptQuery->bNoMemory) {
        return nullptr;
    }
    OpenElement &tOpen = t.atOpen[uiDepth - 1];
    tOpen.uiRealLen = (uiDepth > 1 ? t.atOpen[uiDepth - 2].uiRealLen : 0) + 1 + uiNameLen;
    if (tOpen.uiRealLen > TVX_QUERY_TEXT_MAX && !t.bCut) {
        t.bCut = true;
        t.ptQuery->bNoMemory |= !Paths_CutTable(t);
    }
    PlainEntry *ptPlain = nullptr;
    TavrelonixSlot *ptExact = nullptr;
    if (t.uiIdle == 0) {
        Paths_Match(t, uiDepth, pszName, uiNameLen, ppszAttrs, &ptPlain, &ptExact);
    }
    if (t.bCut) {
        ptPlain = Paths_CutFind(t, pszLibPath, uiLibPathLen);
    }
    if (ptPlain != nullptr) {
        ptPlain->bFound = true;
    }
    tOpen.ptPlain = ptPlain != nullptr ? ptPlain->ptSlot : nullptr;
    tOpen.ptExact = ptExact;
    return TvxQuery_Chain(tOpen.ptPlain, ptExact);
}

TavrelonixSlot *Paths_OnEnd(void *pUser, const char *pszLibPath, unsigned int uiLibPathLen)
{
    PathsState &t = *static_cast<PathsState *>(pUser);
    const size_t uiDepth = t.uiDepth;
    if (t.ptQuery->bNoMemory || uiDepth == 0) {
        return nullptr;
    }
    t.uiDepth--;
    if (t.uiIdle == 0 || (t.uiIdle == uiDepth && t.bIdleStarted)) {
        t.tIndex.End(uiDepth);
    }
    if (t.uiIdle == uiDepth) {
        t.uiIdle = 0;
    }
    if (uiDepth == 1) {
        return nullptr;
    }
    const OpenElement &tParent = t.atOpen[uiDepth - 2];
    TavrelonixSlot *ptPlain = tParent.ptPlain;
    if (t.bCut) {
        PlainEntry *ptEntry = Paths_CutFind(t, pszLibPath, uiLibPathLen);
        ptPlain = ptEntry != nullptr ? ptEntry->ptSlot : nullptr;
    }
    return TvxQuery_Chain(ptPlain, tParent.ptExact);
}

int Paths_Add(TvxQuery *ptQuery, const TvxQueryPath &tQueryPath)
{
    PathsState &t = Paths_State(ptQuery);
    const TvxPath &tPath = tQueryPath.tPath;
    /* Room first: once the index has the path, which the query frees when
     * it is refused, nothing may fail. */
    const size_t uiNodes = t.tIndex.Nodes() + tPath.Steps();
    if (!t.auiAnswer.Reserve(t.auiAnswer.Count() + 1) || !t.atPlain.Reserve(t.atPlain.Count() + 1) ||
        !t.atExact.Reserve(t.atExact.Count() + 1) || !t.auiPlainOf.Reserve(uiNodes) ||
        !t.auiExactOf.Reserve(uiNodes)) {
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    const size_t uiNode = t.tIndex.Add(tPath, tPath.Steps(), false);
    if (uiNode == 0) {
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    t.tNames.Add(tPath);
    t.auiPlainOf.Resize(t.tIndex.Nodes());
    t.auiExactOf.Resize(t.tIndex.Nodes());
    size_t *puiAnswer = t.auiAnswer.Add();
    if (!tPath.IsPlain()) {
        ExactEntry *ptEntry = t.atExact.Add();
        ptEntry->ptPath = &tPath;
        ptEntry->uiNext = t.auiExactOf[uiNode - 1];
        t.auiExactOf[uiNode - 1] = t.atExact.Count();
        *puiAnswer = t.atExact.Count() - 1;
        return 0;
    }
    if (t.auiPlainOf[uiNode - 1] == 0) {
        PlainEntry *ptEntry = t.atPlain.Add();
        ptEntry->pPath = tPath.Elements();
        ptEntry->uiPathLen = tPath.ElementsLen();
        t.auiPlainOf[uiNode - 1] = t.atPlain.Count();
    }
    *puiAnswer = t.auiPlainOf[uiNode - 1] - 1;
    return 0;
}

int Paths_Begin(TvxQuery *ptQuery, int, TavrelonixScanHooks *ptHooks, bool *pbHooks)
{
    PathsState &t = Paths_State(ptQuery);
    t.ptQuery = ptQuery;
    t.uiDepth = 0;
    t.uiIdle = 0;
    t.bCut = false;
    const size_t uiSlots = t.atPlain.Count() + t.atExact.Count();
    if (uiSlots > t.uiSlots) {
        t.tSlots.Reset(static_cast<TavrelonixSlot *>(malloc(uiSlots * sizeof(TavrelonixSlot))));
        t.uiSlots = t.tSlots.Get() != nullptr ? uiSlots : 0;
        if (t.tSlots.Get() == nullptr) {
            return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
        }
    }
    TavrelonixSlot *ptSlot = t.tSlots.Get();
    for (size_t i = 0; i < t.atPlain.Count(); i++, ptSlot++) {
        t.atPlain[i].bFound = false;
        t.atPlain[i].ptSlot = ptSlot;
        TvxQuery_ResetSlot(ptSlot);
    }
    for (size_t i = 0; i < t.atExact.Count(); i++, ptSlot++) {
        t.atExact[i].ulMatches = 0;
        t.atExact[i].iAttrState = TVX_ABSENT;
        t.atExact[i].ptSlot = ptSlot;
        TvxQuery_ResetSlot(ptSlot);
    }
    if (!t.tIndex.Begin() || !t.auiCut.Resize(0)) {
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
    }
    *ptHooks = {Paths_OnStart, Paths_OnEnd, &t};
    /* No path: a parse alone, the verdict of a table call with no entry. */
    *pbHooks = ptQuery->aptPaths.Count() != 0;
    return 0;
}

/* Answer i as the pass found it, before its type. */
void Paths_Found(const TvxQuery *ptQuery, size_t i, TvxAnswer *ptAnswer)
{
    const PathsState &t = Paths_State(ptQuery);
    const TvxQueryPath &tQueryPath = TvxQuery_Path(ptQuery, i);
    TvxQuery_EmptyAnswer(ptAnswer, tQueryPath.pszText, i);
    const TavrelonixSlot *ptText = nullptr;
    if (tQueryPath.tPath.IsPlain()) {
        const PlainEntry &tEntry = t.atPlain[t.auiAnswer[i]];
        if (tEntry.ptSlot->iStatus != 0) {
            ptAnswer->iState = TVX_TOO_LONG;
        } else if (tEntry.bFound || tEntry.ptSlot->uiLen != 0) {
            ptText = tEntry.ptSlot;
        }
    } else {
        const ExactEntry &tEntry = t.atExact[t.auiAnswer[i]];
        if (tEntry.ulMatches > 1) {
            ptAnswer->iState = TVX_SEVERAL;
        } else if (tEntry.ulMatches == 1 && tQueryPath.tPath.Attr() != nullptr) {
            ptAnswer->iState = tEntry.iAttrState;
            ptText = tEntry.iAttrState == TVX_FOUND ? tEntry.ptSlot : nullptr;
        } else if (tEntry.ulMatches == 1) {
            ptAnswer->iState = tEntry.ptSlot->iStatus != 0 ? TVX_TOO_LONG : TVX_FOUND;
            ptText = tEntry.ptSlot->iStatus != 0 ? nullptr : tEntry.ptSlot;
        }
    }
    if (ptText != nullptr) {
        ptAnswer->iState = TVX_FOUND;
        ptAnswer->pszText = ptText->szResult;
        ptAnswer->uiLen = ptText->uiLen;
    }
}

void Paths_Answer(const TvxQuery *ptQuery, size_t i, TvxAnswer *ptAnswer)
{
    Paths_Found(ptQuery, i, ptAnswer);
    const TvxQueryType *ptType = TvxQuery_Path(ptQuery, i).ptType;
    if (ptType != nullptr && ptAnswer->iState == TVX_FOUND) {
        TvxQuery_TypedAnswer(*ptType, ptAnswer);
    }
}

/* The document was read to its end: every answer is known, and each
 * typed path's text is checked once. */
int Paths_Finish(TvxQuery *ptQuery, int)
{
    for (size_t i = 0; i < ptQuery->aptPaths.Count(); i++) {
        TvxQueryType *ptType = TvxQuery_Path(ptQuery, i).ptType;
        if (ptType == nullptr) {
            continue;
        }
        TvxAnswer tAnswer;
        Paths_Found(ptQuery, i, &tAnswer);
        if (tAnswer.iState == TVX_FOUND) {
            TvxQuery_CheckType(ptType, tAnswer.pszText, tAnswer.uiLen);
        }
    }
    ptQuery->bAnswered = true;
    for (size_t i = 0; i < ptQuery->aptPaths.Count() && ptQuery->pfnAnswer != nullptr; i++) {
        TvxAnswer tAnswer;
        Paths_Answer(ptQuery, i, &tAnswer);
        if (ptQuery->pfnAnswer(ptQuery->pUser, &tAnswer) != 0) {
            return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_STOPPED);
        }
    }
    return 0;
}

} // namespace

const TvxQueryMode g_tTvxQueryPaths = {
    1,           TvxQuery_NewState<PathsState>, TvxQuery_FreeState<PathsState>, Paths_Add, Paths_Begin, Paths_Finish,
    Paths_Answer,
};
