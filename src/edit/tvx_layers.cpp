/* SPDX-License-Identifier: MIT */
/*
 * tvx_layers.cpp - the merge of a stack's layers into one tree.
 *
 * The elements that are one setting in several layers (one element of
 * each) merge into one element:
 *   - the root: every non-empty layer's root, which must have one name;
 *   - attributes: the union, in the order the layers first give them
 *     (lowest first); a name in several layers has the highest's value;
 *   - an element without children in every layer keeps the text of the
 *     highest layer that has it; but an element with attributes and only
 *     white space (or nothing) as its text gives only its attributes, so
 *     that <watchdog enabled="no"/> over <watchdog enabled="yes">30</...>
 *     leaves 30; an element with children in some layer is merged by its
 *     children and has no text;
 *   - children, by name, in the order the layers first give the names:
 *     k, the most elements of a name under the parent in one layer, <= 1:
 *     one setting, merged from every layer that has it; else a list, keyed
 *     when an attribute tells its elements apart (the first attribute of
 *     the lowest layer's first element that every element of the list has
 *     in every layer, with values distinct within each layer and usable in
 *     a selector), whose elements of one key value merge, in the lowest
 *     layer's order and then each higher layer's new keys; without a key,
 *     the list is the highest layer's, whole.
 * The walk is a stack of the elements still to make, so the depth of a
 * document costs memory, not the thread's stack.
 */
#include "tvx_layers.h"

#include <stdint.h>
#include <string.h>

namespace {

/* Strings grouped by their bytes: open addressing over their numbers + 1. */
class NameTable {
public:
    /* Cleared, with room for uiCount strings. */
    bool Reset(size_t uiCount)
    {
        size_t uiSize = 16;
        while (uiSize < 2 * uiCount) {
            uiSize *= 2;
        }
        m_apszNames.Resize(0);
        return m_auiSlots.Resize(0) && m_auiSlots.Resize(uiSize);
    }
    /* The number of the string equal to psz, put now if it is new (*pbNew).
     * Returns (size_t)-1 when memory ran out. */
    size_t Put(const char *psz, bool *pbNew)
    {
        uint32_t uiHash = 2166136261u;
        for (const unsigned char *puc = reinterpret_cast<const unsigned char *>(psz); *puc != '\0'; puc++) {
            uiHash = (uiHash ^ *puc) * 16777619u;
        }
        const size_t uiMask = m_auiSlots.Count() - 1;
        size_t k = uiHash & uiMask;
        for (; m_auiSlots[k] != 0; k = (k + 1) & uiMask) {
            if (strcmp(m_apszNames[m_auiSlots[k] - 1], psz) == 0) {
                *pbNew = false;
                return m_auiSlots[k] - 1;
            }
        }
        const char **ppszName = m_apszNames.Add();
        if (ppszName == nullptr) {
            return static_cast<size_t>(-1);
        }
        *ppszName = psz;
        m_auiSlots[k] = m_apszNames.Count();
        *pbNew = true;
        return m_apszNames.Count() - 1;
    }

private:
    TvxArray<size_t> m_auiSlots;
    TvxArray<const char *> m_apszNames;
};

/* An element still to make: its contributions (per layer, node + 1) are
 * the pool's block at uiBlock. */
struct Pending {
    size_t uiParent; /* + 1 */
    size_t uiBlock;
    int iGroup;
    const char *pszKey;
    size_t uiSource;
};

/* A child of the element being made, in one layer. */
struct Child {
    size_t uiLayer;
    size_t uiNode;
    size_t uiGroup; /* its name's number */
};

struct Merge {
    const TvxStack *ptStack;
    TvxMerged *ptMerged;
    size_t n;
    TvxArray<Pending> atTodo;
    TvxArray<size_t> auiPool; /* the blocks of atTodo, a stack as it is */
    TvxArray<Child> atChildren;
    TvxArray<Pending> atMade; /* one element's children, in order, before they go on atTodo */
    TvxArray<size_t> auiMadePool;
    NameTable tNames;
    NameTable tKeys;
    bool bFailed;
};

const TvxLayerTree &Merge_Tree(const Merge &t, size_t k)
{
    return t.ptStack->ptLayers[k].tTree;
}

/* A new block of n contributions, all none, in a pool: its offset, or -1. */
size_t Merge_Block(Merge &t, TvxArray<size_t> *pauiPool)
{
    const size_t uiAt = pauiPool->Count();
    if (!pauiPool->Resize(uiAt + t.n)) {
        t.bFailed = true;
        return static_cast<size_t>(-1);
    }
    return uiAt;
}

/* A child to make, after those given before. */
size_t *Merge_Made(Merge &t, int iGroup, const char *pszKey, size_t uiSource)
{
    const size_t uiBlock = Merge_Block(t, &t.auiMadePool);
    Pending *ptMade = uiBlock != static_cast<size_t>(-1) ? t.atMade.Add() : nullptr;
    if (ptMade == nullptr) {
        t.bFailed = true;
        return nullptr;
    }
    *ptMade = {0, uiBlock, iGroup, pszKey, uiSource};
    return &t.auiMadePool[uiBlock];
}

/* Whether a value can stand in a selector, as the listing requires. */
bool Merge_KeyValue(const char *psz)
{
    bool bSingle = false, bDouble = false;
    for (const unsigned char *puc = reinterpret_cast<const unsigned char *>(psz); *puc != '\0'; puc++) {
        if (*puc < 0x20 || *puc == ']') {
            return false;
        }
        bSingle |= *puc == '\'';
        bDouble |= *puc == '"';
    }
    return !(bSingle && bDouble);
}

/* Whether pszAttr tells apart the elements of group g in every layer. */
bool Merge_IsKey(Merge &t, size_t g, const char *pszAttr)
{
    for (size_t k = 0; k < t.n; k++) {
        if (!t.tKeys.Reset(t.atChildren.Count())) {
            t.bFailed = true;
            return false;
        }
        for (size_t c = 0; c < t.atChildren.Count(); c++) {
            const Child &tChild = t.atChildren[c];
            if (tChild.uiGroup != g || tChild.uiLayer != k) {
                continue;
            }
            const char *pszValue = Merge_Tree(t, k).Attr(tChild.uiNode, pszAttr);
            if (pszValue == nullptr || !Merge_KeyValue(pszValue)) {
                return false;
            }
            bool bNew = false;
            if (t.tKeys.Put(pszValue, &bNew) == static_cast<size_t>(-1)) {
                t.bFailed = true;
                return false;
            }
            if (!bNew) {
                return false;
            }
        }
    }
    return true;
}

/* The key attribute of list g, or null: candidates are the attributes of
 * its first element in the lowest layer that has it, in their order. */
const char *Merge_Key(Merge &t, size_t g)
{
    for (size_t c = 0; c < t.atChildren.Count(); c++) {
        if (t.atChildren[c].uiGroup != g) {
            continue;
        }
        const TvxLayerTree &tTree = Merge_Tree(t, t.atChildren[c].uiLayer);
        const size_t uiNode = t.atChildren[c].uiNode;
        for (size_t j = 0; j < tTree.Node(uiNode).uiAttrCount && !t.bFailed; j++) {
            if (Merge_IsKey(t, g, tTree.AttrName(uiNode, j))) {
                return tTree.AttrName(uiNode, j);
            }
        }
        return nullptr;
    }
    return nullptr;
}

/* A keyed list: one child per key value, in the order the layers first give them. */
void Merge_Keyed(Merge &t, size_t g, const char *pszKey)
{
    if (!t.tKeys.Reset(t.atChildren.Count())) {
        t.bFailed = true;
        return;
    }
    const size_t uiFirst = t.atMade.Count();
    for (size_t c = 0; c < t.atChildren.Count() && !t.bFailed; c++) {
        const Child &tChild = t.atChildren[c];
        if (tChild.uiGroup != g) {
            continue;
        }
        bool bNew = false;
        const size_t uiKey = t.tKeys.Put(Merge_Tree(t, tChild.uiLayer).Attr(tChild.uiNode, pszKey), &bNew);
        size_t *puiBlock = nullptr;
        if (uiKey == static_cast<size_t>(-1)) {
            t.bFailed = true;
        } else if (bNew) {
            puiBlock = Merge_Made(t, TVX_GROUP_KEYED, pszKey, 0);
        } else {
            puiBlock = &t.auiMadePool[t.atMade[uiFirst + uiKey].uiBlock];
        }
        if (puiBlock != nullptr) {
            puiBlock[tChild.uiLayer] = tChild.uiNode + 1;
        }
    }
}

/* Group g's children: one setting, a keyed list or a whole one. */
void Merge_Group(Merge &t, size_t g)
{
    size_t uiMost = 0, uiSource = 0;
    for (size_t k = 0; k < t.n; k++) {
        size_t uiCount = 0;
        for (size_t c = 0; c < t.atChildren.Count(); c++) {
            uiCount += t.atChildren[c].uiGroup == g && t.atChildren[c].uiLayer == k;
        }
        uiMost = uiCount > uiMost ? uiCount : uiMost;
        uiSource = uiCount != 0 ? k : uiSource;
    }
    const char *pszKey = uiMost > 1 ? Merge_Key(t, g) : nullptr;
    if (pszKey != nullptr) {
        Merge_Keyed(t, g, pszKey);
        return;
    }
    size_t *puiOne = uiMost <= 1 ? Merge_Made(t, TVX_GROUP_ONE, nullptr, 0) : nullptr;
    for (size_t c = 0; c < t.atChildren.Count() && !t.bFailed; c++) {
        const Child &tChild = t.atChildren[c];
        if (tChild.uiGroup != g || (uiMost > 1 && tChild.uiLayer != uiSource)) {
            continue;
        }
        size_t *puiBlock = puiOne != nullptr ? puiOne : Merge_Made(t, TVX_GROUP_WHOLE, nullptr, uiSource);
        if (puiBlock != nullptr) {
            puiBlock[tChild.uiLayer] = tChild.uiNode + 1;
        }
    }
}

/* The children of node m, grouped by name: pending, in order. */
void Merge_Children(Merge &t, size_t m)
{
    t.atChildren.Resize(0);
    t.atMade.Resize(0);
    t.auiMadePool.Resize(0);
    size_t uiCount = 0;
    for (size_t k = 0; k < t.n; k++) {
        const size_t uiNode = t.ptMerged->Contrib(m, k);
        uiCount += uiNode != 0 ? Merge_Tree(t, k).Node(uiNode - 1).uiChildren : 0;
    }
    if (!t.tNames.Reset(uiCount)) {
        t.bFailed = true;
        return;
    }
    size_t uiGroups = 0;
    for (size_t k = 0; k < t.n && !t.bFailed; k++) {
        const size_t uiNode = t.ptMerged->Contrib(m, k);
        const TvxLayerTree &tTree = Merge_Tree(t, k);
        for (size_t c = uiNode != 0 ? tTree.Node(uiNode - 1).uiFirst : 0; c != 0; c = tTree.Node(c - 1).uiNext) {
            bool bNew = false;
            const size_t uiGroup = t.tNames.Put(tTree.Name(c - 1), &bNew);
            Child *ptChild = uiGroup != static_cast<size_t>(-1) ? t.atChildren.Add() : nullptr;
            if (ptChild == nullptr) {
                t.bFailed = true;
                return;
            }
            *ptChild = {k, c - 1, uiGroup};
            uiGroups += bNew;
        }
    }
    for (size_t g = 0; g < uiGroups && !t.bFailed; g++) {
        Merge_Group(t, g);
    }
    /* On the stack in reverse, so that they are made in order. */
    for (size_t i = t.atMade.Count(); i-- > 0 && !t.bFailed;) {
        Pending tPending = t.atMade[i];
        const size_t uiBlock = Merge_Block(t, &t.auiPool);
        Pending *ptTodo = uiBlock != static_cast<size_t>(-1) ? t.atTodo.Add() : nullptr;
        if (ptTodo == nullptr) {
            t.bFailed = true;
            return;
        }
        memcpy(&t.auiPool[uiBlock], &t.auiMadePool[tPending.uiBlock], t.n * sizeof(size_t));
        tPending.uiParent = m + 1;
        tPending.uiBlock = uiBlock;
        *ptTodo = tPending;
    }
}

/* Node m's attributes: the union, the highest layer's value winning. */
void Merge_Attributes(Merge &t, size_t m)
{
    TvxMerged &tMerged = *t.ptMerged;
    TvxMergedNode &tNode = tMerged.atNodes[m];
    tNode.uiAttrs = tMerged.auiAttrLayer.Count();
    const size_t uiPairs = tMerged.apszAttrs.Count();
    for (size_t k = 0; k < t.n && !t.bFailed; k++) {
        const size_t uiNode = tMerged.Contrib(m, k);
        const TvxLayerTree &tTree = Merge_Tree(t, k);
        for (size_t j = 0; uiNode != 0 && j < tTree.Node(uiNode - 1).uiAttrCount; j++) {
            const char *pszName = tTree.AttrName(uiNode - 1, j);
            size_t a = 0;
            while (a < tNode.uiAttrCount && strcmp(tMerged.apszAttrs[uiPairs + 2 * a], pszName) != 0) {
                a++;
            }
            if (a == tNode.uiAttrCount && (!tMerged.auiAttrLayer.Add() || !tMerged.apszAttrs.Resize(uiPairs + 2 * a + 2))) {
                t.bFailed = true;
                return;
            }
            tNode.uiAttrCount += a == tNode.uiAttrCount;
            tMerged.apszAttrs[uiPairs + 2 * a] = pszName;
            tMerged.apszAttrs[uiPairs + 2 * a + 1] = tTree.AttrValue(uiNode - 1, j);
            tMerged.auiAttrLayer[tNode.uiAttrs + a] = k;
        }
    }
    t.bFailed |= tMerged.apszAttrs.Add() == nullptr;
}

/* The text of an element without children in any layer. */
void Merge_Text(Merge &t, size_t m)
{
    TvxMergedNode &tNode = t.ptMerged->atNodes[m];
    bool bChosen = false;
    for (size_t k = t.n; k-- > 0 && !bChosen;) {
        const size_t uiNode = t.ptMerged->Contrib(m, k);
        if (uiNode == 0) {
            continue;
        }
        const TvxLayerTree &tTree = Merge_Tree(t, k);
        const TvxLayerNode &tOwn = tTree.Node(uiNode - 1);
        const char *pText = tTree.Str(tOwn.uiText);
        /* The highest layer's, unless it gives only attributes. */
        bChosen = tOwn.uiAttrCount == 0 || !Tvx_IsWhiteSpace(pText, tOwn.uiTextLen);
        if (bChosen || tNode.pText == nullptr) {
            tNode.pText = pText;
            tNode.uiTextLen = tOwn.uiTextLen;
            tNode.uiLayer = k;
        }
    }
}

/* Makes the next pending element and puts its children on the stack. */
void Merge_Next(Merge &t)
{
    TvxMerged &tMerged = *t.ptMerged;
    const Pending tPending = t.atTodo[t.atTodo.Count() - 1];
    t.atTodo.Resize(t.atTodo.Count() - 1);
    const size_t m = tMerged.atNodes.Count();
    TvxMergedNode *ptNode = tMerged.atNodes.Add();
    if (ptNode == nullptr || !tMerged.auiContrib.Resize((m + 1) * t.n)) {
        t.bFailed = true;
        return;
    }
    memcpy(&tMerged.auiContrib[m * t.n], &t.auiPool[tPending.uiBlock], t.n * sizeof(size_t));
    t.auiPool.Resize(tPending.uiBlock);
    ptNode->uiContrib = m * t.n;
    ptNode->uiParent = tPending.uiParent;
    ptNode->iGroup = tPending.iGroup;
    ptNode->pszKey = tPending.pszKey;
    ptNode->uiSource = tPending.uiSource;
    bool bChildren = false;
    for (size_t k = 0; k < t.n; k++) {
        const size_t uiNode = tMerged.Contrib(m, k);
        if (uiNode != 0) {
            ptNode->pszName = Merge_Tree(t, k).Name(uiNode - 1);
            ptNode->uiNameLen = Merge_Tree(t, k).Node(uiNode - 1).uiNameLen;
            ptNode->uiLayer = k;
            bChildren |= Merge_Tree(t, k).Node(uiNode - 1).uiChildren != 0;
        }
    }
    if (tPending.uiParent != 0) {
        TvxMergedNode &tParent = tMerged.atNodes[tPending.uiParent - 1];
        (tParent.uiLast != 0 ? tMerged.atNodes[tParent.uiLast - 1].uiNext : tParent.uiFirst) = m + 1;
        tParent.uiLast = m + 1;
        tParent.uiChildren++;
    }
    Merge_Attributes(t, m);
    if (bChildren) {
        Merge_Children(t, m);
    } else {
        Merge_Text(t, m);
    }
}

/* The root's pending element: every non-empty layer's root, one name. */
int Merge_Root(Merge &t, TvxError *ptError)
{
    TvxMerged &tMerged = *t.ptMerged;
    size_t uiTop = t.n;
    for (size_t k = t.n; k-- > 0 && uiTop == t.n;) {
        uiTop = Merge_Tree(t, k).atNodes.Count() != 0 ? k : t.n;
    }
    if (uiTop == t.n) {
        return 0; /* every layer empty */
    }
    tMerged.uiRootLayer = uiTop;
    const char *pszRoot = Merge_Tree(t, uiTop).Name(0);
    const size_t uiBlock = Merge_Block(t, &t.auiPool);
    Pending *ptTodo = uiBlock != static_cast<size_t>(-1) ? t.atTodo.Add() : nullptr;
    if (ptTodo == nullptr) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    *ptTodo = {0, uiBlock, TVX_GROUP_ONE, nullptr, 0};
    for (size_t k = 0; k < t.n; k++) {
        const TvxLayerTree &tTree = Merge_Tree(t, k);
        if (tTree.atNodes.Count() == 0) {
            continue;
        }
        if (strcmp(tTree.Name(0), pszRoot) != 0) {
            TvxBuffer tDetail;
            tDetail.Append(pszRoot);
            tDetail.Append(" as in ");
            tDetail.Append(t.ptStack->ptLayers[uiTop].pszFile);
            ptError->pszFile = t.ptStack->ptLayers[k].pszFile;
            return TvxError_FailAbout(ptError, TVX_CAUSE_LAYER_ROOT, tTree.Name(0), tDetail.Data());
        }
        t.auiPool[uiBlock + k] = 1;
    }
    return 0;
}

void Merged_Clear(TvxMerged *ptMerged, size_t uiLayers)
{
    ptMerged->atNodes.Resize(0);
    ptMerged->auiContrib.Resize(0);
    ptMerged->auiAttrLayer.Resize(0);
    ptMerged->apszAttrs.Resize(0);
    ptMerged->uiLayers = uiLayers;
    ptMerged->uiRootLayer = 0;
}

} // namespace

bool Tvx_IsWhiteSpace(const char *p, size_t uiLen)
{
    for (size_t i = 0; i < uiLen; i++) {
        if (p[i] != ' ' && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') {
            return false;
        }
    }
    return true;
}

int TvxMerged_Make(const TvxStack &tStack, TvxMerged *ptMerged, TvxError *ptError)
{
    Merged_Clear(ptMerged, tStack.uiLayers);
    Merge tMerge;
    tMerge.ptStack = &tStack;
    tMerge.ptMerged = ptMerged;
    tMerge.n = tStack.uiLayers;
    tMerge.bFailed = false;
    if (Merge_Root(tMerge, ptError) != 0) {
        return -1;
    }
    while (tMerge.atTodo.Count() != 0 && !tMerge.bFailed) {
        Merge_Next(tMerge);
    }
    if (tMerge.bFailed) {
        Merged_Clear(ptMerged, tStack.uiLayers);
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    return 0;
}
