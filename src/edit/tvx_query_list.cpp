/* SPDX-License-Identifier: MIT */
/*
 * tvx_query_list.cpp - TVX_QUERY_LIST: every element without child
 * elements, in document order, by a path that names it alone, with its own
 * text.
 *
 * The first pass parses the document and decides the selectors (see
 * tvx_list_groups.h); the second builds each element's path as it starts,
 * its step's selector from the decision of its group, and gives a leaf's
 * line when it ends. Memory does not grow with the document's length: only
 * with its depth, and with its groups of same-named siblings.
 *
 * A plain path means what the library's paths mean, which past 1024
 * characters is not the element's own path (tvx_query.h): in a document
 * where the library cuts an element path, a plain path may read another
 * element's text, or none. There, a path that would be plain carries [1]
 * on its last step instead: paths with selectors go by the document's own
 * names, and it then reads its element's own text whatever the depth.
 */
#include "tvx_query.h"

#include <string.h>

#include <new>

#include "tvx_list_groups.h"
#include "tvx_path.h"

namespace {

struct ListOpen {
    uint64_t ullSerial; /* the element's number in the document, from 1 */
    size_t uiRealLen;   /* first pass: of its element path */
    size_t uiPathLen;   /* second pass: of the listed path before its step */
    size_t uiMark;      /* of its children's groups */
    bool bLeaf;
    bool bPlain; /* second pass: no step of its path carries a selector */
};

struct ListState {
    TvxListGroups tGroups;
    TvxArray<TvxListDecision> atDecisions;
    TvxArray<ListOpen> atOpen;
    TvxBuffer tPath;
    uint64_t ullSerial;
    uint64_t ullElements; /* that the first pass met */
    size_t uiNext;        /* the next decision the second pass needs */
    bool bCut;            /* the library cuts an element path of the document */
    bool bChanged;        /* the second pass did not meet what the first did */
    TvxQuery *ptQuery;
    TavrelonixSlot tSlot;
};

ListState &List_State(const TvxQuery *ptQuery)
{
    return *static_cast<ListState *>(ptQuery->pState);
}

TavrelonixSlot *List_OnCheckStart(void *pUser, const char *, unsigned int, const char *pszName, unsigned int uiNameLen,
                                  const char **ppszAttrs)
{
    ListState &t = *static_cast<ListState *>(pUser);
    if (t.ptQuery->bNoMemory) {
        return nullptr;
    }
    const uint64_t ullSerial = ++t.ullSerial;
    const size_t uiDepth = t.atOpen.Count();
    size_t uiRealLen = 1 + uiNameLen;
    if (uiDepth != 0) {
        const ListOpen &tParent = t.atOpen[uiDepth - 1];
        uiRealLen += tParent.uiRealLen;
        t.ptQuery->bNoMemory |= !t.tGroups.Member(tParent.ullSerial, ullSerial, pszName, uiNameLen, ppszAttrs);
    }
    t.bCut |= uiRealLen > TVX_QUERY_TEXT_MAX;
    ListOpen *ptOpen = t.atOpen.Add();
    if (ptOpen == nullptr) {
        t.ptQuery->bNoMemory = true;
        return nullptr;
    }
    ptOpen->ullSerial = ullSerial;
    ptOpen->uiRealLen = uiRealLen;
    ptOpen->uiMark = t.tGroups.Mark();
    return nullptr;
}

TavrelonixSlot *List_OnCheckEnd(void *pUser, const char *, unsigned int)
{
    ListState &t = *static_cast<ListState *>(pUser);
    const size_t uiDepth = t.atOpen.Count();
    if (t.ptQuery->bNoMemory || uiDepth == 0) {
        return nullptr;
    }
    t.ptQuery->bNoMemory |= !t.tGroups.Decide(t.atOpen[uiDepth - 1].uiMark, &t.atDecisions);
    t.atOpen.Resize(uiDepth - 1);
    return nullptr;
}

void List_AppendNumber(TvxBuffer *ptOut, unsigned long ulNumber)
{
    char acDigits[24];
    size_t uiLen = sizeof acDigits;
    do {
        acDigits[--uiLen] = static_cast<char>('0' + ulNumber % 10);
        ulNumber /= 10;
    } while (ulNumber != 0);
    ptOut->Append(acDigits + uiLen, sizeof acDigits - uiLen);
}

/* The group of a starting element's name under its parent, as the first
 * pass decided it: null for an element alone of its name. */
TvxListGroup *List_Group(ListState &t, uint64_t ullParent, const char *pszName, size_t uiName, const char **ppszAttrs)
{
    TvxListGroup *ptGroup = t.tGroups.Find(ullParent, pszName, uiName);
    if (ptGroup != nullptr) {
        ptGroup->ulCount++;
        return ptGroup;
    }
    if (t.uiNext >= t.atDecisions.Count() || t.atDecisions[t.uiNext].ullFirst != t.ullSerial) {
        return nullptr;
    }
    const uint32_t uiChoice = t.atDecisions[t.uiNext++].uiChoice;
    ptGroup = t.tGroups.Add(ullParent, t.ullSerial, pszName, uiName);
    if (ptGroup == nullptr) {
        t.ptQuery->bNoMemory = true;
        return nullptr;
    }
    if (uiChoice != TVX_LIST_POSITION) {
        size_t uiAttrs = 0;
        while (ppszAttrs[2 * uiAttrs] != nullptr) {
            uiAttrs++;
        }
        if (uiChoice >= uiAttrs) {
            t.bChanged = true;
            return nullptr;
        }
        const char *pszAttr = ppszAttrs[2 * uiChoice];
        ptGroup->uiAttrLen = strlen(pszAttr);
        t.ptQuery->bNoMemory |= !t.tGroups.Keep(pszAttr, ptGroup->uiAttrLen, &ptGroup->uiAttr);
    }
    return ptGroup;
}

/* A step's selector, from its group: [@ATTR='VALUE'] (in double quotes
 * for a value with a single one) or [N]. */
void List_AppendSelector(ListState &t, const TvxListGroup &tGroup, const char **ppszAttrs)
{
    TvxBuffer &tPath = t.tPath;
    if (tGroup.uiAttrLen == 0) {
        tPath.Append("[", 1);
        List_AppendNumber(&tPath, tGroup.ulCount);
        tPath.Append("]", 1);
        return;
    }
    const char *pAttr = t.tGroups.Arena() + tGroup.uiAttr;
    const char *pszValue = TvxPath_AttributeValue(ppszAttrs, pAttr, tGroup.uiAttrLen);
    if (pszValue == nullptr) {
        t.bChanged = true;
        return;
    }
    const char *pszQuote = strchr(pszValue, '\'') != nullptr ? "\"" : "'";
    tPath.Append("[@", 2);
    tPath.Append(pAttr, tGroup.uiAttrLen);
    tPath.Append("=", 1);
    tPath.Append(pszQuote, 1);
    tPath.Append(pszValue);
    tPath.Append(pszQuote, 1);
    tPath.Append("]", 1);
}

TavrelonixSlot *List_OnStart(void *pUser, const char *, unsigned int, const char *pszName, unsigned int uiNameLen,
                             const char **ppszAttrs)
{
    ListState &t = *static_cast<ListState *>(pUser);
    if (t.ptQuery->bEnded || t.ptQuery->bNoMemory || t.bChanged) {
        return nullptr;
    }
    t.ullSerial++;
    const size_t uiDepth = t.atOpen.Count();
    const size_t uiPathLen = t.tPath.Len();
    t.tPath.Append("/", 1);
    t.tPath.Append(pszName, uiNameLen);
    bool bPlain = true;
    if (uiDepth != 0) {
        ListOpen &tParent = t.atOpen[uiDepth - 1];
        tParent.bLeaf = false;
        bPlain = tParent.bPlain;
        const TvxListGroup *ptGroup = List_Group(t, tParent.ullSerial, pszName, uiNameLen, ppszAttrs);
        if (ptGroup != nullptr) {
            List_AppendSelector(t, *ptGroup, ppszAttrs);
            bPlain = false;
        }
    }
    ListOpen *ptOpen = t.atOpen.Add();
    if (ptOpen == nullptr || t.tPath.Failed()) {
        t.ptQuery->bNoMemory = true;
        return nullptr;
    }
    ptOpen->ullSerial = t.ullSerial;
    ptOpen->uiPathLen = uiPathLen;
    ptOpen->uiMark = t.tGroups.Mark();
    ptOpen->bLeaf = true;
    ptOpen->bPlain = bPlain;
    TvxQuery_ResetSlot(&t.tSlot);
    return &t.tSlot;
}

/* A leaf ends: its line. */
void List_Line(ListState &t, const ListOpen &tLeaf)
{
    if (t.bCut && tLeaf.bPlain) {
        t.tPath.Append("[1]", 3);
    }
    if (t.tPath.Failed()) {
        t.ptQuery->bNoMemory = true;
        return;
    }
    TvxQuery_Give(t.ptQuery, t.tSlot.iStatus != 0 ? TVX_TOO_LONG : TVX_FOUND, t.tPath.Data(), t.tSlot.szResult,
                  t.tSlot.uiLen);
}

TavrelonixSlot *List_OnEnd(void *pUser, const char *, unsigned int)
{
    ListState &t = *static_cast<ListState *>(pUser);
    const size_t uiDepth = t.atOpen.Count();
    if (t.ptQuery->bEnded || t.ptQuery->bNoMemory || t.bChanged || uiDepth == 0) {
        return nullptr;
    }
    const ListOpen tOpen = t.atOpen[uiDepth - 1];
    if (tOpen.bLeaf) {
        List_Line(t, tOpen);
    }
    t.tPath.Truncate(tOpen.uiPathLen);
    t.tGroups.PopTo(tOpen.uiMark);
    t.atOpen.Resize(uiDepth - 1);
    return nullptr;
}

int List_Add(TvxQuery *, const TvxQueryPath &)
{
    return 0; /* Tvx_QueryAdd refuses every path */
}

int List_Begin(TvxQuery *ptQuery, int iPass, TavrelonixScanHooks *ptHooks, bool *pbHooks)
{
    ListState &t = List_State(ptQuery);
    t.ptQuery = ptQuery;
    t.tGroups.Clear();
    t.ullSerial = 0;
    t.uiNext = 0;
    if (!t.atOpen.Resize(0)) {
        return -1;
    }
    if (t.tPath.Failed()) {
        t.tPath.~TvxBuffer();
        new (&t.tPath) TvxBuffer();
    }
    t.tPath.Truncate(0);
    *pbHooks = true;
    if (iPass == 1) {
        t.atDecisions.Resize(0);
        t.bCut = false;
        t.bChanged = false;
        *ptHooks = {List_OnCheckStart, List_OnCheckEnd, &t};
    } else {
        *ptHooks = {List_OnStart, List_OnEnd, &t};
    }
    return 0;
}

int List_Finish(TvxQuery *ptQuery, int iPass)
{
    ListState &t = List_State(ptQuery);
    if (iPass == 1) {
        t.ullElements = t.ullSerial;
        TvxList_SortDecisions(&t.atDecisions);
        return 0;
    }
    if (t.bChanged || (!ptQuery->bEnded && (t.ullSerial != t.ullElements || t.uiNext != t.atDecisions.Count()))) {
        return TvxError_Fail(&ptQuery->tError, TVX_CAUSE_CHANGED);
    }
    return 0;
}

void List_Answer(const TvxQuery *, size_t, TvxAnswer *) {}

} // namespace

const TvxQueryMode g_tTvxQueryList = {
    2, TvxQuery_NewState<ListState>, TvxQuery_FreeState<ListState>, List_Add, List_Begin, List_Finish, List_Answer,
};
