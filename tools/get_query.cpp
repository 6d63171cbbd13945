/* SPDX-License-Identifier: MIT */
/*
 * get_query.cpp - the hooks of tavrelonix-get's one pass (see get_query.h).
 *
 * The tool keeps the real element path itself (names appended, never cut),
 * so that an element's occurring is told by its whole path; the texts come
 * from the library's pass, which routes them by its own path as the
 * content calls do. The two differ only once a path went past 1024
 * characters (the library's is then cut, and may stay shorter than the
 * real one): from then on a plain path's text is routed by the library's
 * path, so that it stays what Tavrelonix_ReadContentEx gives.
 */
#include "get_query.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tavrelonix_internal.h"

namespace {

constexpr size_t TEXT_MAX = TAVRELONIX_CONTENT_SIZE - 1;
constexpr size_t NONE = 0; /* of the 1-based indices below */

uint32_t Get_Hash(uint32_t uiHash, const char *p, size_t uiLen)
{
    for (size_t i = 0; i < uiLen; i++) {
        uiHash = (uiHash ^ static_cast<unsigned char>(p[i])) * 16777619u;
    }
    return uiHash;
}

constexpr uint32_t HASH_START = 2166136261u;

/* A plain path's key: its length and its last and middle bytes, so that
 * an element start computes it without reading the path (the path has a
 * NUL after it). */
inline uint32_t Get_Key(const char *p, size_t uiLen)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(p);
    const uint32_t uiKey = static_cast<uint32_t>(uiLen) ^ (static_cast<uint32_t>(puc[uiLen - (uiLen != 0)]) << 6) ^
                           (static_cast<uint32_t>(puc[uiLen >> 1]) << 13);
    return (uiKey * 0x9E3779B1u) >> 12;
}

/* An attribute's value as an answer: control characters removed, as from
 * a text, so that it stays one line. False when it is over the limit. */
bool Get_CleanValue(const char *pszValue, char *pszOut, size_t *puiLen)
{
    size_t uiLen = 0;
    for (const unsigned char *puc = reinterpret_cast<const unsigned char *>(pszValue); *puc != '\0'; puc++) {
        if (*puc >= 0x20) {
            if (uiLen == TEXT_MAX) {
                return false;
            }
            pszOut[uiLen++] = static_cast<char>(*puc);
        }
    }
    pszOut[uiLen] = '\0';
    *puiLen = uiLen;
    return true;
}

void Get_ResetSlot(TavrelonixSlot *ptSlot)
{
    ptSlot->ptNext = nullptr;
    ptSlot->iStatus = 0;
    ptSlot->uiLen = 0;
    ptSlot->szResult[0] = '\0';
}

/* A distinct plain path asked for: where its text gathers. */
struct PlainEntry {
    const char *pPath;
    size_t uiLen;
    bool bFound; /* its element occurs (by the whole path) */
    TavrelonixSlot tSlot;
};

/* A path with selectors or an attribute, and how far the open elements
 * match it. */
struct ExactEntry {
    ToolMatch tMatch;
    size_t uiCounters;     /* its selectors' counters, from here on */
    unsigned long ulMatches;
    int iState;            /* of an attribute's answer */
    size_t uiValueLen;
    char szValue[TAVRELONIX_CONTENT_SIZE];
    TavrelonixSlot tSlot;  /* the first named element's own text */
};

/* One open element. */
struct OpenElement {
    TavrelonixSlot *ptSlots; /* what its text feeds (not for LIST: by depth) */
    size_t uiPathLen;        /* of the real path, this element included */
    size_t uiNode;           /* LIST: its node, 1-based */
    bool bOccurrence;        /* ALL: one of the elements asked for */
};

/* LIST: one element of the document, 1-based links. */
struct ListNode {
    size_t uiParent;
    size_t uiName; /* in the names, uiNameLen bytes */
    size_t uiNameLen;
    size_t uiAttrs; /* first of its attributes, uiAttrCount of them */
    size_t uiAttrCount;
    size_t uiFirstChild, uiLastChild, uiNext;
    size_t uiText; /* leaves: in the texts */
    size_t uiTextLen;
    unsigned long ulOrdinal; /* among its siblings of its name, from 1 */
    long lSelector;          /* 0 none, -1 [N], k: its attribute k - 1 */
    bool bLeaf;
    bool bTooLong;
    bool bBeforeCut; /* started while the library's path was still the real one */
};

/* LIST, once a path was cut: the text that the library routes to one of its
 * paths, for the lines whose plain path must read as the content calls. */
struct CutEntry {
    size_t uiPath, uiPathLen; /* in the cut paths */
    uint32_t uiHash;
    char *pResult; /* from malloc */
    size_t uiResultLen;
    int iStatus;
};

/* LIST: no such attribute, of a node's. */
constexpr size_t NO_ATTR = static_cast<size_t>(-1);

/* A slot the library has not written since it was handed over. */
constexpr unsigned int UNWRITTEN = ~0u;

struct ListAttr {
    size_t uiName, uiNameLen, uiValue, uiValueLen; /* in the names */
};

/* ALL and LIST: one answer. */
struct Line {
    int iState;
    size_t uiText, uiTextLen; /* in the texts */
    size_t uiPath, uiPathLen; /* LIST: in the paths */
};

} // namespace

struct GetQuery::Impl {
    Mode eMode = PATHS;
    const ToolPath *ptPaths = nullptr;
    size_t uiPaths = 0;

    /* PATHS: which answer each path takes. */
    ToolArray<size_t> auiAnswer; /* its plain or exact entry */
    /* Not zeroed: a slot is 1 KB, and only its head need be set. */
    ToolOwned<PlainEntry> tPlain;
    size_t uiPlainUsed = 0;
    ToolArray<size_t> auiTable; /* open addressing, plain entry + 1 */
    size_t uiTableMask = 0;
    uint64_t uiLenMask = 0; /* bit (length % 64) of every plain path */
    ToolArray<ExactEntry> atExact;
    ToolArray<unsigned long> aulCounters;

    /* The open elements; PATHS: the real path, kept once paths were cut
     * (till then the library's is the same). */
    ToolBuffer tPath;
    ToolArray<OpenElement> atOpen;
    bool bCut = false;
    bool bNoMemory = false;

    /* ALL and LIST. */
    ToolArray<TavrelonixSlot> atDepthSlots; /* LIST: one per depth */
    ToolArray<Line> atLines;
    ToolBuffer tTexts;
    ToolBuffer tPaths;
    bool bStopped = false; /* ALL: an answer over the limit ended them */
    ToolArray<ListNode> atNodes;
    ToolArray<ListAttr> atAttrs;
    ToolBuffer tNames;
    ToolArray<size_t> auiScratch;
    ToolArray<size_t> auiValues;
    ToolArray<CutEntry> atCut;
    ToolArray<size_t> auiCutTable; /* open addressing, cut entry + 1 */
    ToolBuffer tCutPaths;
    TavrelonixSlot tCutSlot;
    size_t uiCutActive = NONE;

    ~Impl()
    {
        for (size_t i = 0; i < atCut.Count(); i++) {
            free(atCut[i].pResult);
        }
    }

    PlainEntry *Find(const char *p, size_t uiLen)
    {
        if (((uiLenMask >> (uiLen & 63)) & 1) == 0) {
            return nullptr;
        }
        for (size_t i = Get_Key(p, uiLen) & uiTableMask;; i = (i + 1) & uiTableMask) {
            const size_t uiEntry = auiTable[i];
            if (uiEntry == NONE) {
                return nullptr;
            }
            PlainEntry *ptEntry = &tPlain.Get()[uiEntry - 1];
            if (ptEntry->uiLen == uiLen && memcmp(ptEntry->pPath, p, uiLen) == 0) {
                return ptEntry;
            }
        }
    }

    /* Whether the element starting at depth uiDepth is one the path names;
     * moves the match state on. */
    static bool Step(ExactEntry *ptExact, size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs)
    {
        return ToolMatch_Start(&ptExact->tMatch, uiDepth, pszName, uiName, ppszAttrs) &&
               uiDepth == ptExact->tMatch.ptPath->Steps();
    }

    /* An attribute answer of the element that ppszAttrs belong to. */
    void TakeAttribute(ExactEntry *ptExact, const char **ppszAttrs)
    {
        const ToolPath &tPathQ = *ptExact->tMatch.ptPath;
        const char *pszValue = Tool_AttributeValue(ppszAttrs, tPathQ.Attr(), tPathQ.AttrLen());
        if (pszValue == nullptr) {
            ptExact->iState = GET_ABSENT;
        } else if (!Get_CleanValue(pszValue, ptExact->szValue, &ptExact->uiValueLen)) {
            ptExact->iState = GET_TOO_LONG;
        } else {
            ptExact->iState = GET_FOUND;
        }
    }

    /* ALL and LIST: a new answer with uiLen bytes of text. */
    void AddLine(int iState, const char *p, size_t uiLen)
    {
        Line *ptLine = atLines.Add();
        if (ptLine == nullptr) {
            bNoMemory = true;
            return;
        }
        ptLine->iState = iState;
        ptLine->uiText = tTexts.Len();
        ptLine->uiTextLen = uiLen;
        if (!tTexts.Append(p, uiLen) || !tTexts.Append("", 1)) {
            bNoMemory = true;
        }
        if (iState == GET_TOO_LONG) {
            bStopped = true;
        }
    }

    TavrelonixSlot *Start(const char *pszLibPath, unsigned int uiLibPathLen, const char *pszName, size_t uiName,
                          const char **ppszAttrs);
    TavrelonixSlot *End(const char *pszLibPath, unsigned int uiLibPathLen);
    TavrelonixSlot *CutRoute(const char *pszLibPath, unsigned int uiLibPathLen, TavrelonixSlot *ptNext);
    CutEntry *CutFind(const char *p, size_t uiLen, uint32_t uiHash);
    void CutSave();
    void ListStart(size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs, OpenElement *ptOpen);
    void ListEnd(const OpenElement &tOpen, size_t uiDepth);
    void DecideSelectors(size_t uiParent);
    size_t FindAttr(const ListNode &tNode, const ListAttr &tNamed) const;
    void ListLines();
};

namespace {

TavrelonixSlot *Get_StartHook(void *pUser, const char *pszPath, unsigned int uiPathLen, const char *pszName,
                              unsigned int uiNameLen, const char **ppszAttrs)
{
    return static_cast<GetQuery::Impl *>(pUser)->Start(pszPath, uiPathLen, pszName, uiNameLen, ppszAttrs);
}

TavrelonixSlot *Get_EndHook(void *pUser, const char *pszPath, unsigned int uiPathLen)
{
    return static_cast<GetQuery::Impl *>(pUser)->End(pszPath, uiPathLen);
}

} // namespace

TavrelonixSlot *GetQuery::Impl::Start(const char *pszLibPath, unsigned int uiLibPathLen, const char *pszName,
                                      size_t uiName, const char **ppszAttrs)
{
    /* The run has failed: what was not stored must not be read. */
    if (bNoMemory) {
        return nullptr;
    }
    const size_t uiDepth = atOpen.Count() + 1;
    const size_t uiParentLen = uiDepth > 1 ? atOpen[uiDepth - 2].uiPathLen : 0;
    OpenElement *ptOpen = atOpen.Add();
    if (ptOpen == nullptr) {
        bNoMemory = true;
        return nullptr;
    }
    /* The library's path is the real one until a name does not fit. */
    size_t uiPathLen = uiLibPathLen;
    if (uiLibPathLen == TEXT_MAX || bCut) {
        uiPathLen = uiParentLen + 1 + uiName;
        if (!bCut && uiPathLen > TEXT_MAX) {
            bCut = true;
            bNoMemory |= eMode == PATHS && !tPath.Append(pszLibPath, uiParentLen);
        }
        if (bCut && eMode == PATHS) {
            tPath.Truncate(uiParentLen);
            bNoMemory |= !tPath.Append("/", 1) || !tPath.Append(pszName, uiName);
        }
        if (bNoMemory) {
            return nullptr;
        }
    }
    ptOpen->uiPathLen = uiPathLen;

    TavrelonixSlot *ptHead = nullptr;
    if (eMode == PATHS) {
        PlainEntry *ptEntry = Find(bCut ? tPath.Data() : pszLibPath, uiPathLen);
        if (ptEntry != nullptr) {
            ptEntry->bFound = true;
        }
        if (bCut) {
            ptEntry = Find(pszLibPath, uiLibPathLen);
        }
        if (ptEntry != nullptr) {
            ptEntry->tSlot.ptNext = nullptr;
            ptHead = &ptEntry->tSlot;
        }
        for (size_t i = 0; i < atExact.Count(); i++) {
            ExactEntry *ptExact = &atExact[i];
            if (Step(ptExact, uiDepth, pszName, uiName, ppszAttrs) && ++ptExact->ulMatches == 1) {
                if (ptExact->tMatch.ptPath->Attr() != nullptr) {
                    TakeAttribute(ptExact, ppszAttrs);
                } else {
                    Get_ResetSlot(&ptExact->tSlot);
                    ptExact->tSlot.ptNext = ptHead;
                    ptHead = &ptExact->tSlot;
                }
            }
        }
    } else if (eMode == ALL) {
        ExactEntry *ptExact = &atExact[0];
        if (!bStopped && Step(ptExact, uiDepth, pszName, uiName, ppszAttrs)) {
            if (ptExact->tMatch.ptPath->Attr() != nullptr) {
                TakeAttribute(ptExact, ppszAttrs);
                if (ptExact->iState != GET_ABSENT) {
                    AddLine(ptExact->iState, ptExact->szValue, ptExact->iState == GET_FOUND ? ptExact->uiValueLen : 0);
                }
            } else {
                Get_ResetSlot(&ptExact->tSlot);
                ptHead = &ptExact->tSlot;
                ptOpen->bOccurrence = true;
            }
        }
    } else {
        ListStart(uiDepth, pszName, uiName, ppszAttrs, ptOpen);
        ptHead = atDepthSlots.Count() >= uiDepth ? &atDepthSlots[uiDepth - 1] : nullptr;
        if (bCut) {
            ptHead = CutRoute(pszLibPath, uiLibPathLen, ptHead);
        }
    }
    ptOpen->ptSlots = ptHead;
    return ptHead;
}

CutEntry *GetQuery::Impl::CutFind(const char *p, size_t uiLen, uint32_t uiHash)
{
    if (auiCutTable.Count() == 0) {
        return nullptr;
    }
    const size_t uiMask = auiCutTable.Count() - 1;
    for (size_t i = uiHash & uiMask; auiCutTable[i] != NONE; i = (i + 1) & uiMask) {
        CutEntry *ptEntry = &atCut[auiCutTable[i] - 1];
        if (ptEntry->uiHash == uiHash && ptEntry->uiPathLen == uiLen &&
            memcmp(tCutPaths.Data() + ptEntry->uiPath, p, uiLen) == 0) {
            return ptEntry;
        }
    }
    return nullptr;
}

/*
 * LIST after a cut: what the library last wrote into the slot of the path it
 * routed to is kept with that path, and the slot goes to the path it routes
 * to now. The slot's own text is not needed again: the library replaces it
 * whole.
 */
void GetQuery::Impl::CutSave()
{
    if (uiCutActive == NONE) {
        return;
    }
    CutEntry *ptActive = &atCut[uiCutActive - 1];
    uiCutActive = NONE;
    ptActive->iStatus |= tCutSlot.iStatus;
    if (tCutSlot.uiLen != UNWRITTEN) {
        char *p = static_cast<char *>(realloc(ptActive->pResult, tCutSlot.uiLen + 1));
        if (p == nullptr) {
            bNoMemory = true;
            return;
        }
        memcpy(p, tCutSlot.szResult, tCutSlot.uiLen + 1);
        ptActive->pResult = p;
        ptActive->uiResultLen = tCutSlot.uiLen;
    }
}

TavrelonixSlot *GetQuery::Impl::CutRoute(const char *pszLibPath, unsigned int uiLibPathLen, TavrelonixSlot *ptNext)
{
    CutSave();
    const uint32_t uiHash = Get_Hash(HASH_START, pszLibPath, uiLibPathLen);
    CutEntry *ptEntry = CutFind(pszLibPath, uiLibPathLen, uiHash);
    if (ptEntry == nullptr) {
        if (2 * (atCut.Count() + 1) > auiCutTable.Count()) {
            /* Grown and filled again from the entries. */
            const size_t uiSize = auiCutTable.Count() == 0 ? 64 : 2 * auiCutTable.Count();
            if (!auiCutTable.Resize(0) || !auiCutTable.Resize(uiSize)) {
                bNoMemory = true;
                return ptNext;
            }
            for (size_t i = 0; i < atCut.Count(); i++) {
                size_t k = atCut[i].uiHash & (uiSize - 1);
                while (auiCutTable[k] != NONE) {
                    k = (k + 1) & (uiSize - 1);
                }
                auiCutTable[k] = i + 1;
            }
        }
        ptEntry = atCut.Add();
        if (ptEntry == nullptr) {
            bNoMemory = true;
            return ptNext;
        }
        ptEntry->uiPath = tCutPaths.Len();
        ptEntry->uiPathLen = uiLibPathLen;
        ptEntry->uiHash = uiHash;
        bNoMemory |= !tCutPaths.Append(pszLibPath, uiLibPathLen);
        const size_t uiMask = auiCutTable.Count() - 1;
        size_t k = uiHash & uiMask;
        while (auiCutTable[k] != NONE) {
            k = (k + 1) & uiMask;
        }
        auiCutTable[k] = atCut.Count();
    }
    uiCutActive = static_cast<size_t>(ptEntry - &atCut[0]) + 1;
    tCutSlot.iStatus = 0;
    tCutSlot.uiLen = UNWRITTEN;
    tCutSlot.ptNext = ptNext;
    return &tCutSlot;
}

TavrelonixSlot *GetQuery::Impl::End(const char *pszLibPath, unsigned int uiLibPathLen)
{
    const size_t uiDepth = atOpen.Count();
    if (bNoMemory || uiDepth == 0) {
        return nullptr;
    }
    const OpenElement tOpen = atOpen[uiDepth - 1];
    if (eMode == ALL && tOpen.bOccurrence) {
        const TavrelonixSlot &tSlot = atExact[0].tSlot;
        AddLine(tSlot.iStatus != 0 ? GET_TOO_LONG : GET_FOUND, tSlot.szResult, tSlot.iStatus != 0 ? 0 : tSlot.uiLen);
    } else if (eMode == LIST) {
        ListEnd(tOpen, uiDepth);
    }
    for (size_t i = 0; i < atExact.Count(); i++) {
        ToolMatch_End(&atExact[i].tMatch, uiDepth);
    }
    atOpen.Resize(uiDepth - 1);
    if (bCut) {
        tPath.Truncate(uiDepth > 1 ? atOpen[uiDepth - 2].uiPathLen : 0);
    }
    if (uiDepth == 1) {
        return nullptr;
    }
    if (eMode == LIST) {
        TavrelonixSlot *ptHead = atDepthSlots.Count() >= uiDepth - 1 ? &atDepthSlots[uiDepth - 2] : nullptr;
        return bCut ? CutRoute(pszLibPath, uiLibPathLen, ptHead) : ptHead;
    }
    return atOpen[uiDepth - 2].ptSlots;
}

void GetQuery::Impl::ListStart(size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs,
                               OpenElement *ptOpen)
{
    if (atDepthSlots.Count() < uiDepth && !atDepthSlots.Resize(uiDepth)) {
        bNoMemory = true;
        return;
    }
    Get_ResetSlot(&atDepthSlots[uiDepth - 1]);
    ListNode *ptNode = atNodes.Add();
    if (ptNode == nullptr) {
        bNoMemory = true;
        return;
    }
    const size_t uiNode = atNodes.Count();
    ptOpen->uiNode = uiNode;
    ptNode->uiName = tNames.Len();
    ptNode->uiNameLen = uiName;
    ptNode->bLeaf = true;
    ptNode->bBeforeCut = !bCut;
    bNoMemory |= !tNames.Append(pszName, uiName);
    ptNode->uiAttrs = atAttrs.Count();
    for (size_t i = 0; ppszAttrs[i] != nullptr; i += 2) {
        ListAttr *ptAttr = atAttrs.Add();
        if (ptAttr == nullptr) {
            bNoMemory = true;
            return;
        }
        ptAttr->uiName = tNames.Len();
        ptAttr->uiNameLen = strlen(ppszAttrs[i]);
        bNoMemory |= !tNames.Append(ppszAttrs[i], ptAttr->uiNameLen);
        ptAttr->uiValue = tNames.Len();
        ptAttr->uiValueLen = strlen(ppszAttrs[i + 1]);
        bNoMemory |= !tNames.Append(ppszAttrs[i + 1], ptAttr->uiValueLen);
        atNodes[uiNode - 1].uiAttrCount++;
    }
    ptNode = &atNodes[uiNode - 1];
    if (uiDepth > 1) {
        const size_t uiParent = atOpen[uiDepth - 2].uiNode;
        ptNode->uiParent = uiParent;
        ListNode *ptParent = &atNodes[uiParent - 1];
        ptParent->bLeaf = false;
        if (ptParent->uiLastChild != NONE) {
            atNodes[ptParent->uiLastChild - 1].uiNext = uiNode;
        } else {
            ptParent->uiFirstChild = uiNode;
        }
        ptParent->uiLastChild = uiNode;
    }
}

void GetQuery::Impl::ListEnd(const OpenElement &tOpen, size_t uiDepth)
{
    if (tOpen.uiNode == NONE) {
        return;
    }
    ListNode *ptNode = &atNodes[tOpen.uiNode - 1];
    if (ptNode->bLeaf) {
        const TavrelonixSlot &tSlot = atDepthSlots[uiDepth - 1];
        ptNode->bTooLong = tSlot.iStatus != 0;
        ptNode->uiText = tTexts.Len();
        ptNode->uiTextLen = ptNode->bTooLong ? 0 : tSlot.uiLen;
        bNoMemory |= !tTexts.Append(tSlot.szResult, ptNode->uiTextLen) || !tTexts.Append("", 1);
    } else {
        DecideSelectors(tOpen.uiNode);
    }
}

namespace {

/* For qsort: node numbers by name, then in document order. */
const GetQuery::Impl *g_ptSorting;

int Get_CompareByName(const void *pA, const void *pB);
int Get_CompareValues(const void *pA, const void *pB);

} // namespace

/*
 * The children of a node that share a name need a selector each: the
 * first attribute of the first of them that all of them have, with values
 * all different (and writable in quotes, without control characters or a
 * ]), or else their position.
 */
void GetQuery::Impl::DecideSelectors(size_t uiParent)
{
    ToolArray<size_t> &auiChildren = auiScratch;
    auiChildren.Resize(0);
    for (size_t uiChild = atNodes[uiParent - 1].uiFirstChild; uiChild != NONE; uiChild = atNodes[uiChild - 1].uiNext) {
        size_t *puiAdded = auiChildren.Add();
        if (puiAdded == nullptr) {
            bNoMemory = true;
            return;
        }
        *puiAdded = uiChild;
    }
    if (auiChildren.Count() < 2) {
        return;
    }
    g_ptSorting = this;
    qsort(auiChildren.Data(), auiChildren.Count(), sizeof(size_t), Get_CompareByName);
    const char *pcNames = tNames.Data();
    for (size_t uiFirst = 0; uiFirst < auiChildren.Count();) {
        const ListNode &tFirst = atNodes[auiChildren[uiFirst] - 1];
        size_t uiEnd = uiFirst + 1;
        while (uiEnd < auiChildren.Count()) {
            const ListNode &tNext = atNodes[auiChildren[uiEnd] - 1];
            if (tNext.uiNameLen != tFirst.uiNameLen ||
                memcmp(pcNames + tNext.uiName, pcNames + tFirst.uiName, tFirst.uiNameLen) != 0) {
                break;
            }
            uiEnd++;
        }
        if (uiEnd - uiFirst > 1) {
            long lChosen = -1; /* the chosen attribute of the first, or -1 */
            for (size_t a = 0; lChosen < 0 && a < tFirst.uiAttrCount; a++) {
                const ListAttr &tCandidate = atAttrs[tFirst.uiAttrs + a];
                bool bUsable = true;
                auiValues.Resize(0);
                for (size_t k = uiFirst; bUsable && k < uiEnd; k++) {
                    const ListNode &tMember = atNodes[auiChildren[k] - 1];
                    const size_t uiAttr = FindAttr(tMember, tCandidate);
                    if (uiAttr == NO_ATTR) {
                        bUsable = false;
                        break;
                    }
                    const size_t uiFound = tMember.uiAttrs + uiAttr;
                    const ListAttr &tValue = atAttrs[uiFound];
                    const char *pValue = pcNames + tValue.uiValue;
                    const bool bSingle = memchr(pValue, '\'', tValue.uiValueLen) != nullptr;
                    const bool bDouble = memchr(pValue, '"', tValue.uiValueLen) != nullptr;
                    /* No ], so that a line's path ends at its first = outside brackets. */
                    for (size_t c = 0; bUsable && c < tValue.uiValueLen; c++) {
                        bUsable = static_cast<unsigned char>(pValue[c]) >= 0x20 && pValue[c] != ']';
                    }
                    size_t *puiValue = auiValues.Add();
                    if (puiValue == nullptr) {
                        bNoMemory = true;
                        return;
                    }
                    *puiValue = uiFound;
                    bUsable = bUsable && !(bSingle && bDouble);
                }
                if (bUsable) {
                    qsort(auiValues.Data(), auiValues.Count(), sizeof(size_t), Get_CompareValues);
                    for (size_t k = 1; bUsable && k < auiValues.Count(); k++) {
                        bUsable = Get_CompareValues(&auiValues[k - 1], &auiValues[k]) != 0;
                    }
                }
                if (bUsable) {
                    lChosen = static_cast<long>(a);
                }
            }
            for (size_t k = uiFirst; k < uiEnd; k++) {
                ListNode &tMember = atNodes[auiChildren[k] - 1];
                tMember.ulOrdinal = k - uiFirst + 1;
                tMember.lSelector = -1;
                if (lChosen >= 0) {
                    const size_t uiAttr = FindAttr(tMember, atAttrs[tFirst.uiAttrs + static_cast<size_t>(lChosen)]);
                    if (uiAttr != NO_ATTR) {
                        tMember.lSelector = static_cast<long>(uiAttr) + 1;
                    }
                }
            }
        }
        uiFirst = uiEnd;
    }
}

/* Which of a node's attributes has the name of tNamed: its number among
 * them (a name occurs once in an element), or NO_ATTR. */
size_t GetQuery::Impl::FindAttr(const ListNode &tNode, const ListAttr &tNamed) const
{
    const char *pcNames = tNames.Data();
    for (size_t b = 0; b < tNode.uiAttrCount; b++) {
        const ListAttr &tAttr = atAttrs[tNode.uiAttrs + b];
        if (tAttr.uiNameLen == tNamed.uiNameLen &&
            memcmp(pcNames + tAttr.uiName, pcNames + tNamed.uiName, tAttr.uiNameLen) == 0) {
            return b;
        }
    }
    return NO_ATTR;
}

namespace {

int Get_CompareByName(const void *pA, const void *pB)
{
    const size_t uiA = *static_cast<const size_t *>(pA);
    const size_t uiB = *static_cast<const size_t *>(pB);
    const ListNode &tA = g_ptSorting->atNodes[uiA - 1];
    const ListNode &tB = g_ptSorting->atNodes[uiB - 1];
    const char *pcNames = g_ptSorting->tNames.Data();
    const size_t uiLen = tA.uiNameLen < tB.uiNameLen ? tA.uiNameLen : tB.uiNameLen;
    const int iOrder = memcmp(pcNames + tA.uiName, pcNames + tB.uiName, uiLen);
    if (iOrder != 0) {
        return iOrder;
    }
    if (tA.uiNameLen != tB.uiNameLen) {
        return tA.uiNameLen < tB.uiNameLen ? -1 : 1;
    }
    return uiA < uiB ? -1 : uiA > uiB;
}

int Get_CompareValues(const void *pA, const void *pB)
{
    const ListAttr &tA = g_ptSorting->atAttrs[*static_cast<const size_t *>(pA)];
    const ListAttr &tB = g_ptSorting->atAttrs[*static_cast<const size_t *>(pB)];
    const char *pcNames = g_ptSorting->tNames.Data();
    const size_t uiLen = tA.uiValueLen < tB.uiValueLen ? tA.uiValueLen : tB.uiValueLen;
    const int iOrder = memcmp(pcNames + tA.uiValue, pcNames + tB.uiValue, uiLen);
    if (iOrder != 0) {
        return iOrder;
    }
    return tA.uiValueLen < tB.uiValueLen ? -1 : tA.uiValueLen > tB.uiValueLen;
}

} // namespace

/* LIST: a line per element without children, in document order, each with
 * the path that names it alone. */
void GetQuery::Impl::ListLines()
{
    ToolArray<size_t> &auiChain = auiScratch;
    for (size_t uiNode = 1; uiNode <= atNodes.Count() && !bNoMemory; uiNode++) {
        const ListNode &tLeaf = atNodes[uiNode - 1];
        if (!tLeaf.bLeaf) {
            continue;
        }
        auiChain.Resize(0);
        for (size_t u = uiNode; u != NONE; u = atNodes[u - 1].uiParent) {
            size_t *puiAdded = auiChain.Add();
            if (puiAdded == nullptr) {
                bNoMemory = true;
                return;
            }
            *puiAdded = u;
        }
        Line *ptLine = atLines.Add();
        if (ptLine == nullptr) {
            bNoMemory = true;
            return;
        }
        ptLine->uiPath = tPaths.Len();
        const char *pcNames = tNames.Data();
        bool bPlain = true;
        for (size_t k = auiChain.Count(); k-- > 0;) {
            const ListNode &tNode = atNodes[auiChain[k] - 1];
            bPlain &= tNode.lSelector == 0;
            tPaths.Append("/", 1);
            tPaths.Append(pcNames + tNode.uiName, tNode.uiNameLen);
            if (tNode.lSelector > 0) {
                const ListAttr &tAttr = atAttrs[tNode.uiAttrs + static_cast<size_t>(tNode.lSelector) - 1];
                const char *pValue = pcNames + tAttr.uiValue;
                const char *pszQuote = memchr(pValue, '\'', tAttr.uiValueLen) != nullptr ? "\"" : "'";
                tPaths.Append("[@", 2);
                tPaths.Append(pcNames + tAttr.uiName, tAttr.uiNameLen);
                tPaths.Append("=", 1);
                tPaths.Append(pszQuote, 1);
                tPaths.Append(pValue, tAttr.uiValueLen);
                tPaths.Append(pszQuote, 1);
                tPaths.Append("]", 1);
            } else if (tNode.lSelector < 0) {
                char szIndex[32];
                snprintf(szIndex, sizeof szIndex, "[%lu]", tNode.ulOrdinal);
                tPaths.Append(szIndex, strlen(szIndex));
            }
        }
        ptLine->uiPathLen = tPaths.Len() - ptLine->uiPath;
        tPaths.Append("", 1);
        bNoMemory |= tPaths.Failed();
        if (bNoMemory) {
            return;
        }
        bool bTooLong = tLeaf.bTooLong;
        ptLine->uiText = tLeaf.uiText;
        ptLine->uiTextLen = tLeaf.uiTextLen;
        if (atCut.Count() != 0 && bPlain) {
            /* A plain line reads as the content call of its path does: by the
             * library's path, once paths were cut. */
            const char *pPath = tPaths.Data() + ptLine->uiPath;
            const CutEntry *ptCut = CutFind(pPath, ptLine->uiPathLen, Get_Hash(HASH_START, pPath, ptLine->uiPathLen));
            bTooLong = tLeaf.bBeforeCut && tLeaf.bTooLong;
            if (!tLeaf.bBeforeCut) {
                ptLine->uiTextLen = 0;
            }
            if (ptCut != nullptr) {
                bTooLong |= ptCut->iStatus != 0;
                if (ptCut->uiResultLen != 0) {
                    ptLine->uiText = tTexts.Len();
                    ptLine->uiTextLen = ptCut->uiResultLen;
                    bNoMemory |= !tTexts.Append(ptCut->pResult, ptCut->uiResultLen) || !tTexts.Append("", 1);
                }
            }
        }
        ptLine->iState = bTooLong ? GET_TOO_LONG : GET_FOUND;
        if (bTooLong) {
            ptLine->uiTextLen = 0;
            return;
        }
    }
}

GetQuery::~GetQuery()
{
    if (m_ptImpl != nullptr) {
        m_ptImpl->~Impl();
        free(m_ptImpl);
    }
}

int GetQuery::Prepare(Mode eMode, const ToolPath *ptPaths, size_t uiPaths)
{
    void *pMemory = calloc(1, sizeof(Impl));
    if (pMemory == nullptr) {
        return -1;
    }
    m_ptImpl = new (pMemory) Impl();
    Impl &t = *m_ptImpl;
    t.eMode = eMode;
    t.ptPaths = ptPaths;
    t.uiPaths = uiPaths;
    if (!t.auiAnswer.Resize(uiPaths)) {
        return -1;
    }
    size_t uiCounters = 0;
    for (size_t i = 0; i < uiPaths; i++) {
        const ToolPath &tPathQ = ptPaths[i];
        if (eMode == PATHS && tPathQ.IsPlain()) {
            continue;
        }
        ExactEntry *ptExact = t.atExact.Add();
        if (ptExact == nullptr) {
            return -1;
        }
        ptExact->tMatch.ptPath = &tPathQ;
        ptExact->tMatch.uiSteps = tPathQ.Steps();
        ptExact->uiCounters = uiCounters;
        uiCounters += tPathQ.Selectors();
        t.auiAnswer[i] = t.atExact.Count() - 1;
    }
    if (!t.aulCounters.Resize(uiCounters + 1)) {
        return -1;
    }
    for (size_t i = 0; i < t.atExact.Count(); i++) {
        t.atExact[i].tMatch.pulCounters = &t.aulCounters[t.atExact[i].uiCounters];
    }
    if (eMode != PATHS) {
        return 0;
    }
    /* Plain paths: one entry each, shared by paths given twice. */
    size_t uiPlain = 0;
    for (size_t i = 0; i < uiPaths; i++) {
        uiPlain += ptPaths[i].IsPlain();
    }
    size_t uiSize = 16;
    while (uiSize < 2 * uiPlain) {
        uiSize *= 2;
    }
    /* Sized once: the slots must not move while the pass feeds them. */
    t.tPlain.Reset(static_cast<PlainEntry *>(malloc((uiPlain != 0 ? uiPlain : 1) * sizeof(PlainEntry))));
    if (!t.auiTable.Resize(uiSize) || t.tPlain.Get() == nullptr) {
        return -1;
    }
    t.uiTableMask = uiSize - 1;
    for (size_t i = 0; i < uiPaths; i++) {
        const ToolPath &tPathQ = ptPaths[i];
        if (!tPathQ.IsPlain()) {
            continue;
        }
        PlainEntry *ptEntry = t.Find(tPathQ.Elements(), tPathQ.ElementsLen());
        if (ptEntry == nullptr) {
            ptEntry = &t.tPlain.Get()[t.uiPlainUsed++];
            ptEntry->pPath = tPathQ.Elements();
            ptEntry->uiLen = tPathQ.ElementsLen();
            ptEntry->bFound = false;
            Get_ResetSlot(&ptEntry->tSlot);
            t.uiLenMask |= static_cast<uint64_t>(1) << (ptEntry->uiLen & 63);
            size_t k = Get_Key(ptEntry->pPath, ptEntry->uiLen) & t.uiTableMask;
            while (t.auiTable[k] != NONE) {
                k = (k + 1) & t.uiTableMask;
            }
            t.auiTable[k] = t.uiPlainUsed;
        }
        t.auiAnswer[i] = static_cast<size_t>(ptEntry - t.tPlain.Get());
    }
    return 0;
}

namespace {

/* Why a pass ended early: a read, the document, or memory. */
int Get_ScanFailure(const TavrelonixScanOutcome &tOutcome, int iReadCause, ToolError *ptError)
{
    if (tOutcome.iFailure == TAVRELONIX_SCAN_READ) {
        return Tool_FailErrno(ptError, iReadCause, tOutcome.iErrno);
    }
    if (tOutcome.iFailure == TAVRELONIX_SCAN_PARSE) {
        return Tool_FailAbout(ptError, GET_CAUSE_PARSE, "", tOutcome.pszError, tOutcome.ulLine);
    }
    return Tool_FailErrno(ptError, GET_CAUSE_MEMORY, ENOMEM);
}

} // namespace

int GetQuery::Check(int iFd, int iReadCause, ToolError *ptError)
{
    TavrelonixScanOutcome tOutcome;
    if (Tavrelonix_ScanFd(iFd, nullptr, &tOutcome) != 0) {
        return Get_ScanFailure(tOutcome, iReadCause, ptError);
    }
    return 0;
}

int GetQuery::Run(int iFd, int iReadCause, ToolError *ptError)
{
    Impl &t = *m_ptImpl;
    const TavrelonixScanHooks tHooks = {Get_StartHook, Get_EndHook, &t};
    TavrelonixScanOutcome tOutcome;
    if (Tavrelonix_ScanFd(iFd, &tHooks, &tOutcome) != 0) {
        return Get_ScanFailure(tOutcome, iReadCause, ptError);
    }
    if (tOutcome.bPieceTooLong) {
        return Tool_FailAbout(ptError, GET_CAUSE_PIECE_LONG, "", nullptr, TEXT_MAX);
    }
    if (t.eMode == LIST && !t.bNoMemory) {
        t.CutSave();
        t.ListLines();
    }
    if (t.bNoMemory) {
        return Tool_FailErrno(ptError, GET_CAUSE_MEMORY, ENOMEM);
    }
    return 0;
}

size_t GetQuery::Answers() const
{
    const Impl &t = *m_ptImpl;
    return t.eMode == PATHS ? t.uiPaths : t.atLines.Count();
}

GetAnswer GetQuery::Answer(size_t i) const
{
    const Impl &t = *m_ptImpl;
    GetAnswer tAnswer = {GET_ABSENT, "", 0, nullptr};
    if (t.eMode != PATHS) {
        const Line &tLine = t.atLines[i];
        tAnswer.iState = tLine.iState;
        tAnswer.pszText = tLine.uiTextLen != 0 ? t.tTexts.Data() + tLine.uiText : "";
        tAnswer.uiLen = tLine.uiTextLen;
        tAnswer.pszPath = t.eMode == LIST ? t.tPaths.Data() + tLine.uiPath : t.ptPaths[0].Text();
        return tAnswer;
    }
    tAnswer.pszPath = t.ptPaths[i].Text();
    const size_t uiAnswer = t.auiAnswer[i];
    if (!t.ptPaths[i].IsPlain()) {
        const ExactEntry &tExact = t.atExact[uiAnswer];
        if (tExact.ulMatches > 1) {
            tAnswer.iState = GET_SEVERAL;
        } else if (tExact.ulMatches == 1 && tExact.tMatch.ptPath->Attr() != nullptr) {
            tAnswer.iState = tExact.iState;
            if (tExact.iState == GET_FOUND) {
                tAnswer.pszText = tExact.szValue;
                tAnswer.uiLen = tExact.uiValueLen;
            }
        } else if (tExact.ulMatches == 1) {
            tAnswer.iState = tExact.tSlot.iStatus != 0 ? GET_TOO_LONG : GET_FOUND;
            if (tAnswer.iState == GET_FOUND) {
                tAnswer.pszText = tExact.tSlot.szResult;
                tAnswer.uiLen = tExact.tSlot.uiLen;
            }
        }
        return tAnswer;
    }
    const PlainEntry &tEntry = t.tPlain.Get()[uiAnswer];
    if (tEntry.tSlot.iStatus != 0) {
        tAnswer.iState = GET_TOO_LONG;
    } else if (tEntry.bFound || tEntry.tSlot.uiLen != 0) {
        /* A text proves that the element occurs, by the library's path. */
        tAnswer.iState = GET_FOUND;
        tAnswer.pszText = tEntry.tSlot.szResult;
        tAnswer.uiLen = tEntry.tSlot.uiLen;
    }
    return tAnswer;
}
