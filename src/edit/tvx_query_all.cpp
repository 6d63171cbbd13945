/* SPDX-License-Identifier: MIT */
/*
 * tvx_query_all.cpp - TVX_QUERY_ALL: every element (or attribute) that one
 * path names, each read alone, in document order.
 *
 * The first pass is a parse alone: a document that is not well formed, or
 * holds a piece of text over the limit, gives no answer at all. The second
 * gives each answer as soon as it is known, with one of two pairs of hooks:
 * - a path with selectors or an attribute: the elements the index matches,
 *   each one's own text (or the attribute's value, where it has one);
 * - a plain path, by the rule of the content calls (tvx_query.h): an
 *   occurrence starts at each element whose path, as the library tracks
 *   it, is the path; its text is what the library routes to that path from
 *   there on, the last stretch that is not empty, until the library's path
 *   leaves it and all below it. Up to a cut that is the element's own text;
 *   and the content call's answer for the path is always the last of these
 *   answers that is not empty.
 */
#include "tvx_query.h"

#include <string.h>

#include "tvx_index.h"

namespace {

struct AllState {
    TvxIndex tIndex;
    const TvxQueryPath *ptPath;
    size_t uiNode;       /* the path's last node (not plain) */
    size_t uiDepth;      /* of the innermost open element */
    size_t uiOccurrence; /* not plain: the depth of the open element named, 0 none */
    bool bPending;       /* plain: an occurrence whose answer is still to come */
    TvxQuery *ptQuery;
    TavrelonixSlot tSlot;
};

AllState &All_State(const TvxQuery *ptQuery)
{
    return *static_cast<AllState *>(ptQuery->pState);
}

void All_GiveText(AllState &t)
{
    TvxQuery_Give(t.ptQuery, t.tSlot.iStatus != 0 ? TVX_TOO_LONG : TVX_FOUND, t.ptPath->pszText, t.tSlot.szResult,
                  t.tSlot.uiLen, t.ptPath->ptType);
}

TavrelonixSlot *All_OnStart(void *pUser, const char *, unsigned int, const char *pszName, unsigned int uiNameLen,
                            const char **ppszAttrs)
{
    AllState &t = *static_cast<AllState *>(pUser);
    if (t.ptQuery->bEnded) {
        return nullptr;
    }
    const size_t uiDepth = ++t.uiDepth;
    const size_t *puiNodes;
    const size_t uiNodes = t.tIndex.Start(uiDepth, pszName, uiNameLen, ppszAttrs, &puiNodes);
    t.ptQuery->bNoMemory |= t.tIndex.Failed();
    bool bNamed = false;
    for (size_t i = 0; i < uiNodes; i++) {
        bNamed |= puiNodes[i] == t.uiNode;
    }
    if (!bNamed) {
        return nullptr;
    }
    const TvxPath &tPath = t.ptPath->tPath;
    if (tPath.Attr() == nullptr) {
        TvxQuery_ResetSlot(&t.tSlot);
        t.uiOccurrence = uiDepth;
        return &t.tSlot;
    }
    const char *pszValue = TvxPath_AttributeValue(ppszAttrs, tPath.Attr(), tPath.AttrLen());
    if (pszValue != nullptr) {
        const int iState = TvxQuery_CleanValue(pszValue, t.tSlot.szResult, &t.tSlot.uiLen);
        TvxQuery_Give(t.ptQuery, iState, t.ptPath->pszText, t.tSlot.szResult, t.tSlot.uiLen, t.ptPath->ptType);
    }
    return nullptr;
}

TavrelonixSlot *All_OnEnd(void *pUser, const char *, unsigned int)
{
    AllState &t = *static_cast<AllState *>(pUser);
    if (t.ptQuery->bEnded || t.uiDepth == 0) {
        return nullptr;
    }
    const size_t uiDepth = t.uiDepth--;
    t.tIndex.End(uiDepth);
    if (t.uiOccurrence == uiDepth) {
        t.uiOccurrence = 0;
        All_GiveText(t);
        return nullptr;
    }
    return t.uiOccurrence != 0 && t.uiOccurrence == uiDepth - 1 ? &t.tSlot : nullptr;
}

/* Whether the library's path is the query's plain path, or one below it. */
int All_Within(const AllState &t, const char *pszLibPath, size_t uiLen)
{
    const TvxPath &tPath = t.ptPath->tPath;
    const size_t uiPathLen = tPath.ElementsLen();
    if (uiLen < uiPathLen || memcmp(pszLibPath, tPath.Elements(), uiPathLen) != 0) {
        return 0;
    }
    return uiLen == uiPathLen ? 1 : pszLibPath[uiPathLen] == '/' ? 2 : 0;
}

TavrelonixSlot *All_OnPlainStart(void *pUser, const char *pszLibPath, unsigned int uiLibPathLen, const char *,
                                 unsigned int, const char **)
{
    AllState &t = *static_cast<AllState *>(pUser);
    if (t.ptQuery->bEnded || All_Within(t, pszLibPath, uiLibPathLen) != 1) {
        return nullptr;
    }
    /* Past the cut an element may start where the library's path stays the
     * same (at 1024 characters): a new occurrence all the same. */
    if (t.bPending) {
        All_GiveText(t);
    }
    TvxQuery_ResetSlot(&t.tSlot);
    t.bPending = true;
    return &t.tSlot;
}

TavrelonixSlot *All_OnPlainEnd(void *pUser, const char *pszLibPath, unsigned int uiLibPathLen)
{
    AllState &t = *static_cast<AllState *>(pUser);
    if (!t.bPending || t.ptQuery->bEnded) {
        return nullptr;
    }
    const int iWithin = All_Within(t, pszLibPath, uiLibPathLen);
    if (iWithin == 1) {
        return &t.tSlot;
    }
    if (iWithin == 0) {
        t.bPending = false;
        All_GiveText(t);
    }
    return nullptr;
}

int All_Add(TvxQuery *ptQuery, const TvxQueryPath &tQueryPath)
{
    AllState &t = All_State(ptQuery);
    t.ptPath = &tQueryPath;
    if (tQueryPath.tPath.IsPlain()) {
        return 0;
    }
    t.uiNode = t.tIndex.Add(tQueryPath.tPath, tQueryPath.tPath.Steps(), false);
    return t.uiNode != 0 ? 0 : TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
}

int All_Begin(TvxQuery *ptQuery, int iPass, TavrelonixScanHooks *ptHooks, bool *pbHooks)
{
    AllState &t = All_State(ptQuery);
    t.ptQuery = ptQuery;
    t.uiDepth = 0;
    t.uiOccurrence = 0;
    t.bPending = false;
    TvxQuery_ResetSlot(&t.tSlot);
    /* The first pass checks the document; the second answers. */
    *pbHooks = iPass == 2;
    if (t.ptPath->tPath.IsPlain()) {
        *ptHooks = {All_OnPlainStart, All_OnPlainEnd, &t};
        return 0;
    }
    *ptHooks = {All_OnStart, All_OnEnd, &t};
    return t.tIndex.Begin() ? 0 : TvxError_Fail(&ptQuery->tError, TVX_CAUSE_NOMEM);
}

int All_Finish(TvxQuery *ptQuery, int)
{
    AllState &t = All_State(ptQuery);
    if (t.bPending) {
        t.bPending = false;
        All_GiveText(t);
    }
    return 0;
}

void All_Answer(const TvxQuery *, size_t, TvxAnswer *) {}

} // namespace

const TvxQueryMode g_tTvxQueryAll = {
    2, TvxQuery_NewState<AllState>, TvxQuery_FreeState<AllState>, All_Add, All_Begin, All_Finish, All_Answer,
};
