/* SPDX-License-Identifier: MIT */
/*
 * tvx_change_layers.cpp - the operations of a change over a stack,
 * translated into operations on its top layer, the file.
 *
 * A path is resolved against the merged settings. The elements the file
 * has are then named by their place in the file (NAME[N] at each step);
 * those it does not have yet, and which the operation creates there, by
 * what makes them the same setting in the merge: a name, or a name and the
 * key attribute of a keyed list ([@name='rs485']). A list without a key
 * attribute is the highest layer's whole: before the file changes one, it
 * gets a copy of the whole list (adds, level by level, each level a step of
 * its own so that the level above exists), and is then changed by place.
 * A reset deletes what the file has of a setting, and then every element
 * that the deletions leave empty (no children, no text but white space, no
 * attribute but the key that made it), up to the root.
 */
#include "tvx_change_layers.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tvx_file.h"
#include "tvx_plan.h"

namespace {

constexpr size_t NONE = static_cast<size_t>(-1);

struct Tr {
    const TvxStack *ptStack;
    const TvxMerged *ptMerged;
    size_t uiTop;
    TvxTranslation *ptOut;      /* the copies, then the given operations of tGiven */
    TvxTranslation tGiven;
    TvxError *ptError;
    TvxArray<size_t> auiCopied; /* merged elements of the lists copied whole */
    TvxArray<size_t> auiTopOf;  /* per node of the file: its merged node + 1 */
    bool bFailed;               /* out of memory */
};

const TvxLayerTree &Tr_Top(const Tr &t)
{
    return t.ptStack->ptLayers[t.uiTop].tTree;
}

/* [@NAME='VALUE'] or with double quotes; false for a value holding both. */
bool Tr_Selector(TvxBuffer *ptPath, const char *pszName, const char *pszValue)
{
    const char *pszQuote = strchr(pszValue, '\'') == nullptr ? "'" : "\"";
    if (strchr(pszValue, pszQuote[0]) != nullptr) {
        return false;
    }
    ptPath->Append("[@");
    ptPath->Append(pszName);
    ptPath->Append("=");
    ptPath->Append(pszQuote);
    ptPath->Append(pszValue);
    ptPath->Append(pszQuote);
    ptPath->Append("]");
    return true;
}

void Tr_Position(TvxBuffer *ptPath, size_t uiPosition)
{
    char szIndex[32];
    snprintf(szIndex, sizeof szIndex, "[%zu]", uiPosition);
    ptPath->Append(szIndex);
}

const char *NodeName(const TvxLayerTree &tTree, size_t i)
{
    return tTree.Name(i);
}

const char *NodeName(const TvxMerged &tMerged, size_t i)
{
    return tMerged.Node(i).pszName;
}

/* The place of node i among its parent's children of its name, from 1. */
template <typename Tree> size_t Tr_Place(const Tree &tTree, size_t i, const char *pszName)
{
    const size_t uiParent = tTree.Node(i).uiParent;
    size_t uiPlace = 1;
    for (size_t c = uiParent != 0 ? tTree.Node(uiParent - 1).uiFirst : 0; c != 0 && c - 1 != i;
         c = tTree.Node(c - 1).uiNext) {
        uiPlace += strcmp(pszName, NodeName(tTree, c - 1)) == 0;
    }
    return uiPlace;
}

/* The path of the file's node i by its place: /root/a[1]/b[2]. */
bool Tr_FilePath(Tr &t, size_t i, TvxBuffer *ptPath)
{
    const TvxLayerTree &tTree = Tr_Top(t);
    TvxArray<size_t> auiChain;
    for (size_t c = i + 1; c != 0; c = tTree.Node(c - 1).uiParent) {
        if (!auiChain.Add()) {
            t.bFailed = true;
            return false;
        }
        auiChain[auiChain.Count() - 1] = c - 1;
    }
    for (size_t k = auiChain.Count(); k-- > 0;) {
        ptPath->Append("/");
        ptPath->Append(tTree.Name(auiChain[k]));
        if (k + 1 != auiChain.Count()) {
            Tr_Position(ptPath, Tr_Place(tTree, auiChain[k], tTree.Name(auiChain[k])));
        }
    }
    t.bFailed |= ptPath->Failed();
    return !ptPath->Failed();
}

/* The path of merged node m in the file: by place where the file has it,
 * else by name, key or place in a list the file holds whole. */
bool Tr_PathOf(Tr &t, size_t m, TvxBuffer *ptPath)
{
    const TvxMerged &tMerged = *t.ptMerged;
    const size_t uiTop = tMerged.Contrib(m, t.uiTop);
    if (uiTop != 0) {
        return Tr_FilePath(t, uiTop - 1, ptPath);
    }
    const TvxMergedNode &tNode = tMerged.Node(m);
    if (tNode.uiParent != 0 && !Tr_PathOf(t, tNode.uiParent - 1, ptPath)) {
        return false;
    }
    ptPath->Append("/");
    ptPath->Append(tNode.pszName, tNode.uiNameLen);
    if (tNode.iGroup == TVX_GROUP_KEYED) {
        const char **ppszAttrs = tMerged.Attrs(m);
        for (size_t j = 0; ppszAttrs[j] != nullptr; j += 2) {
            if (strcmp(ppszAttrs[j], tNode.pszKey) == 0 && !Tr_Selector(ptPath, ppszAttrs[j], ppszAttrs[j + 1])) {
                return false; /* no key value holds both quotes */
            }
        }
    } else if (tNode.iGroup == TVX_GROUP_WHOLE) {
        Tr_Position(ptPath, Tr_Place(tMerged, m, tNode.pszName));
    }
    t.bFailed |= ptPath->Failed();
    return !ptPath->Failed();
}

/* Appends a translated operation: its path, value and step. */
bool Tr_Emit(Tr &t, int iKind, const TvxBuffer &tPath, const char *pValue, size_t uiValue, bool bBreak,
             size_t uiGiven)
{
    TvxTranslation &tOut = uiGiven == NONE ? *t.ptOut : t.tGiven;
    TvxTranslated *ptOp = tOut.atOps.Add();
    if (ptOp == nullptr) {
        t.bFailed = true;
        return false;
    }
    *ptOp = {iKind, tOut.tText.Len(), 0, bBreak, uiGiven};
    t.bFailed |= tPath.Failed();
    tOut.tText.Append(tPath);
    tOut.tText.Append("", 1);
    if (pValue != nullptr) {
        ptOp->uiValue = tOut.tText.Len() + 1;
        /* Control characters go: a query never reads them, and a value has none. */
        for (size_t i = 0; i < uiValue; i++) {
            if (static_cast<unsigned char>(pValue[i]) >= 0x20) {
                tOut.tText.Append(pValue + i, 1);
            }
        }
        tOut.tText.Append("", 1);
    }
    t.bFailed |= tOut.tText.Failed();
    return !t.bFailed;
}


/* Whether merged node m is, or lies in, an element of a list copied whole. */
bool Tr_InCopied(const Tr &t, size_t m)
{
    for (size_t c = m + 1; c != 0; c = t.ptMerged->Node(c - 1).uiParent) {
        for (size_t i = 0; i < t.auiCopied.Count(); i++) {
            if (t.auiCopied[i] == c - 1) {
                return true;
            }
        }
    }
    return false;
}

/* One element of a copy: an add of its name, attributes and text (or none). */
bool Tr_CopyOne(Tr &t, const TvxLayerTree &tSource, size_t c, const char *pParent, size_t uiParent, bool bBreak)
{
    TvxBuffer tPath;
    tPath.Append(pParent, uiParent);
    tPath.Append("/");
    tPath.Append(tSource.Name(c));
    for (size_t j = 0; j < tSource.Node(c).uiAttrCount; j++) {
        if (!Tr_Selector(&tPath, tSource.AttrName(c, j), tSource.AttrValue(c, j))) {
            TvxError_FailAbout(t.ptError, TVX_CAUSE_SELECTOR_VALUE, tPath.Data());
            return false;
        }
    }
    const TvxLayerNode &tNode = tSource.Node(c);
    const size_t uiText = tNode.uiChildren == 0 ? tNode.uiTextLen : 0;
    return Tr_Emit(t, TVX_OP_ADD, tPath, tSource.Str(tNode.uiText), uiText, bBreak, NONE);
}

/* A level of a copy: the elements under each of its parents, and the
 * parents of the next level (source node, path in tPaths). */
struct CopyEntry {
    size_t uiNode;
    size_t uiPath;
    size_t uiPathLen;
};

bool Tr_CopyLevel(Tr &t, const TvxLayerTree &tSource, const char *pszName, const TvxArray<CopyEntry> &atLevel,
                  TvxBuffer *ptPaths, TvxArray<CopyEntry> *patNext)
{
    bool bBreak = true;
    for (size_t e = 0; e < atLevel.Count(); e++) {
        const CopyEntry tEntry = atLevel[e];
        for (size_t c = tSource.Node(tEntry.uiNode).uiFirst; c != 0; c = tSource.Node(c - 1).uiNext) {
            if (pszName != nullptr && strcmp(tSource.Name(c - 1), pszName) != 0) {
                continue;
            }
            TvxBuffer tParent;
            tParent.Append(ptPaths->Data() + tEntry.uiPath, tEntry.uiPathLen);
            if (!Tr_CopyOne(t, tSource, c - 1, tParent.Data(), tParent.Len(), bBreak)) {
                return false;
            }
            bBreak = false;
            if (tSource.Node(c - 1).uiChildren == 0) {
                continue;
            }
            CopyEntry *ptNext = patNext->Add();
            if (ptNext == nullptr) {
                t.bFailed = true;
                return false;
            }
            ptNext->uiNode = c - 1;
            ptNext->uiPath = ptPaths->Len();
            ptPaths->Append(tParent);
            ptPaths->Append("/");
            ptPaths->Append(tSource.Name(c - 1));
            Tr_Position(ptPaths, Tr_Place(tSource, c - 1, tSource.Name(c - 1)));
            ptNext->uiPathLen = ptPaths->Len() - ptNext->uiPath;
        }
    }
    t.bFailed |= ptPaths->Failed();
    return !t.bFailed;
}

/* Copies into the file the elements named pszName under merged node mp,
 * as layer uiSource has them, with all they hold. */
bool Tr_Copy(Tr &t, size_t mp, const char *pszName, size_t uiSource)
{
    const TvxMerged &tMerged = *t.ptMerged;
    if (Tr_InCopied(t, mp)) {
        return true; /* they came with the copy of a list around them */
    }
    for (size_t c = tMerged.Node(mp).uiFirst; c != 0; c = tMerged.Node(c - 1).uiNext) {
        if (strcmp(tMerged.Node(c - 1).pszName, pszName) == 0) {
            size_t *puiCopied = t.auiCopied.Add();
            if (puiCopied == nullptr) {
                t.bFailed = true;
                return false;
            }
            *puiCopied = c - 1;
        }
    }
    TvxBuffer tPaths;
    TvxArray<CopyEntry> atLevel, atNext;
    CopyEntry *ptFirst = atLevel.Add();
    if (ptFirst == nullptr || !Tr_PathOf(t, mp, &tPaths)) {
        t.bFailed = true;
        return false;
    }
    *ptFirst = {tMerged.Contrib(mp, uiSource) - 1, 0, tPaths.Len()};
    const TvxLayerTree &tSource = t.ptStack->ptLayers[uiSource].tTree;
    for (const char *pszOnly = pszName; atLevel.Count() != 0; pszOnly = nullptr) {
        atNext.Resize(0);
        if (!Tr_CopyLevel(t, tSource, pszOnly, atLevel, &tPaths, &atNext) || !atLevel.Resize(atNext.Count())) {
            t.bFailed |= !TvxError_Failed(t.ptError);
            return false;
        }
        if (atNext.Count() != 0) {
            memcpy(atLevel.Data(), atNext.Data(), atNext.Count() * sizeof(CopyEntry));
        }
    }
    return true;
}

/* The lists that the elements from the root down to m lie in, which the
 * file must hold whole before it changes them: copied, outermost first. */
bool Tr_CopyChain(Tr &t, size_t m)
{
    TvxArray<size_t> auiChain;
    for (size_t c = m + 1; c != 0; c = t.ptMerged->Node(c - 1).uiParent) {
        if (!auiChain.Add()) {
            t.bFailed = true;
            return false;
        }
        auiChain[auiChain.Count() - 1] = c - 1;
    }
    for (size_t k = auiChain.Count(); k-- > 0;) {
        const TvxMergedNode &tNode = t.ptMerged->Node(auiChain[k]);
        if (tNode.iGroup == TVX_GROUP_WHOLE && tNode.uiSource != t.uiTop &&
            !Tr_Copy(t, tNode.uiParent - 1, tNode.pszName, tNode.uiSource)) {
            return false;
        }
    }
    return true;
}

/* Whether m is, or lies in, an element of a whole list of a lower layer. */
bool Tr_InLowerList(const Tr &t, size_t m)
{
    for (size_t c = m + 1; c != 0; c = t.ptMerged->Node(c - 1).uiParent) {
        const TvxMergedNode &tNode = t.ptMerged->Node(c - 1);
        if (tNode.iGroup == TVX_GROUP_WHOLE && tNode.uiSource != t.uiTop) {
            return true;
        }
    }
    return false;
}

/* A new element of step k's name under merged node mp: a keyed list's
 * needs its key; a whole list of a lower layer, or one element that only
 * lower layers have, is copied first (the file's then make the list). */
bool Tr_ForNew(Tr &t, size_t mp, const TvxPath &tPath, size_t k, const char *pszGiven)
{
    const TvxMerged &tMerged = *t.ptMerged;
    const TvxStep &tStep = tPath.Step(k);
    size_t c = tMerged.Node(mp).uiFirst;
    while (c != 0 && (tMerged.Node(c - 1).uiNameLen != tStep.uiName ||
                      memcmp(tMerged.Node(c - 1).pszName, tStep.pName, tStep.uiName) != 0)) {
        c = tMerged.Node(c - 1).uiNext;
    }
    if (c == 0) {
        return true;
    }
    const TvxMergedNode &tNode = tMerged.Node(c - 1);
    if (tNode.iGroup == TVX_GROUP_KEYED) {
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            if (tSel.ulIndex == 0 && tSel.uiAttr == strlen(tNode.pszKey) &&
                memcmp(tSel.pAttr, tNode.pszKey, tSel.uiAttr) == 0) {
                return true;
            }
        }
        TvxError_FailAbout(t.ptError, TVX_CAUSE_KEY_NEEDED, pszGiven, tNode.pszKey);
        return false;
    }
    size_t uiSource = tNode.uiSource;
    if (tNode.iGroup == TVX_GROUP_ONE) {
        if (tMerged.Contrib(c - 1, t.uiTop) != 0) {
            return true;
        }
        for (size_t l = 0; l < t.uiTop; l++) {
            uiSource = tMerged.Contrib(c - 1, l) != 0 ? l : uiSource;
        }
    }
    return uiSource == t.uiTop || Tr_Copy(t, mp, tNode.pszName, uiSource);
}

/* The steps of tPath from the first, each naming one merged element:
 * *puiMatched of them, the last one *pm. -1 when one names several. */
int Tr_Chain(Tr &t, const TvxPath &tPath, size_t uiSteps, const char *pszGiven, size_t *puiMatched, size_t *pm)
{
    *puiMatched = 0;
    for (size_t uiStep = 1; uiStep <= uiSteps; uiStep++) {
        TvxArray<size_t> auiNodes;
        if (!TvxMerged_Resolve(*t.ptMerged, tPath, uiStep, &auiNodes)) {
            t.bFailed = true;
            return -1;
        }
        if (auiNodes.Count() > 1) {
            return TvxError_FailAbout(t.ptError, tPath.IsPlain() ? TVX_CAUSE_TWICE : TVX_CAUSE_SEVERAL_SET, pszGiven);
        }
        if (auiNodes.Count() == 0) {
            return 0;
        }
        *pm = auiNodes[0];
        *puiMatched = uiStep;
    }
    return 0;
}

/* A set or an add: the part the merged settings have, by the file's
 * names, then the rest of the path as given. */
int Tr_SetOrAdd(Tr &t, const TvxStepOp &tOp, const TvxPath &tPath, bool bBreak, size_t uiGiven)
{
    const size_t uiSteps = tOp.iKind == TVX_OP_ADD ? tPath.Steps() - 1 : tPath.Steps();
    size_t uiMatched = 0, m = 0;
    if (Tr_Chain(t, tPath, uiSteps, tOp.pszPath, &uiMatched, &m) != 0) {
        return -1;
    }
    TvxBuffer tPathOut;
    if (uiMatched == 0) {
        tPathOut.Append(tOp.pszPath); /* not the root: the plan says so */
    } else {
        if (!Tr_CopyChain(t, m) || (uiMatched < tPath.Steps() && !Tr_ForNew(t, m, tPath, uiMatched, tOp.pszPath)) ||
            !Tr_PathOf(t, m, &tPathOut)) {
            return -1;
        }
        if (uiMatched < tPath.Steps()) {
            tPathOut.Append(tPath.Step(uiMatched).pName - 1);
        } else if (tPath.Attr() != nullptr) {
            tPathOut.Append("/@");
            tPathOut.Append(tPath.Attr(), tPath.AttrLen());
        }
    }
    const char *pszValue = tOp.pszValue != nullptr ? tOp.pszValue : "";
    return Tr_Emit(t, tOp.iKind, tPathOut, pszValue, strlen(pszValue), bBreak, uiGiven) ? 0 : -1;
}

/* The highest lower layer that gives merged node m (or its attribute), or NONE. */
size_t Tr_Lower(const Tr &t, size_t m, const TvxPath &tPath)
{
    size_t uiLower = NONE;
    for (size_t k = 0; k < t.uiTop; k++) {
        const size_t uiNode = t.ptMerged->Contrib(m, k);
        if (uiNode == 0) {
            continue;
        }
        if (tPath.Attr() == nullptr) {
            uiLower = k;
            continue;
        }
        TvxBuffer tAttr;
        tAttr.Append(tPath.Attr(), tPath.AttrLen());
        uiLower = t.ptStack->ptLayers[k].tTree.Attr(uiNode - 1, tAttr.Data()) != nullptr ? k : uiLower;
    }
    return uiLower;
}

/* A delete: of what the file has alone, or in a whole list it holds (a
 * lower layer's copied first); never of what a lower layer gives. */
int Tr_Delete(Tr &t, const TvxStepOp &tOp, const TvxPath &tPath, bool bBreak, size_t uiGiven)
{
    TvxArray<size_t> auiNodes;
    if (!TvxMerged_Resolve(*t.ptMerged, tPath, 0, &auiNodes)) {
        t.bFailed = true;
        return -1;
    }
    const bool bAttr = tPath.Attr() != nullptr;
    if (auiNodes.Count() == 0 || (bAttr && Tr_Lower(t, auiNodes[0], tPath) == NONE &&
                                  t.ptMerged->Contrib(auiNodes[0], t.uiTop) == 0)) {
        return TvxError_FailAbout(t.ptError, bAttr ? TVX_CAUSE_ABSENT_ATTRIBUTE : TVX_CAUSE_ABSENT, tOp.pszPath);
    }
    if (auiNodes.Count() > 1) {
        return TvxError_FailAbout(t.ptError, tPath.IsPlain() ? TVX_CAUSE_TWICE : TVX_CAUSE_SEVERAL_SET, tOp.pszPath);
    }
    const size_t m = auiNodes[0];
    const size_t uiLower = Tr_Lower(t, m, tPath);
    if (!Tr_InLowerList(t, m) && uiLower != NONE) {
        return TvxError_FailAbout(t.ptError, TVX_CAUSE_LOWER, tOp.pszPath, t.ptStack->ptLayers[uiLower].pszFile);
    }
    TvxBuffer tPathOut;
    if (!Tr_CopyChain(t, m) || !Tr_PathOf(t, m, &tPathOut)) {
        return -1;
    }
    if (bAttr) {
        tPathOut.Append("/@");
        tPathOut.Append(tPath.Attr(), tPath.AttrLen());
    }
    return Tr_Emit(t, TVX_OP_DELETE, tPathOut, nullptr, 0, bBreak, uiGiven) ? 0 : -1;
}

/* What a run of resets removes from the file, before the elements it
 * leaves empty join it. */
struct Resets {
    TvxArray<bool> abGone;       /* per node of the file */
    TvxArray<size_t> auiAttrs;   /* pairs: node, attribute */
    bool bAny;
};

bool Tr_MarkAttr(Tr &t, Resets &tResets, size_t uiNode, size_t j)
{
    if (!tResets.auiAttrs.Resize(tResets.auiAttrs.Count() + 2)) {
        t.bFailed = true;
        return false;
    }
    tResets.auiAttrs[tResets.auiAttrs.Count() - 2] = uiNode;
    tResets.auiAttrs[tResets.auiAttrs.Count() - 1] = j;
    tResets.bAny = true;
    return true;
}

/* An element of the file goes; for the root, all it holds (it stays). */
void Tr_ResetNode(Tr &t, Resets &tResets, size_t uiNode)
{
    const TvxLayerTree &tTop = Tr_Top(t);
    tResets.bAny = true;
    if (tTop.Node(uiNode).uiParent != 0) {
        tResets.abGone[uiNode] = true;
        return;
    }
    for (size_t c = tTop.Node(uiNode).uiFirst; c != 0; c = tTop.Node(c - 1).uiNext) {
        tResets.abGone[c - 1] = true;
    }
    for (size_t j = 0; j < tTop.Node(uiNode).uiAttrCount && Tr_MarkAttr(t, tResets, uiNode, j); j++) {
    }
}

/* A reset: marks what the file has of each setting the path names. */
int Tr_Reset(Tr &t, Resets &tResets, const TvxStepOp &tOp, const TvxPath &tPath)
{
    TvxArray<size_t> auiNodes;
    if (!TvxMerged_Resolve(*t.ptMerged, tPath, 0, &auiNodes)) {
        t.bFailed = true;
        return -1;
    }
    if (auiNodes.Count() > 1 && !tPath.IsPlain()) {
        return TvxError_FailAbout(t.ptError, TVX_CAUSE_SEVERAL_SET, tOp.pszPath);
    }
    for (size_t i = 0; i < auiNodes.Count() && !t.bFailed; i++) {
        const size_t m = auiNodes[i];
        const size_t uiTop = t.ptMerged->Contrib(m, t.uiTop);
        if (tPath.Attr() == nullptr && t.ptMerged->Node(m).iGroup == TVX_GROUP_WHOLE && !tPath.IsPlain()) {
            TvxBuffer tList;
            tList.Append(tPath.Elements(), tPath.ElementsLen());
            return TvxError_FailAbout(t.ptError, TVX_CAUSE_RESET_WHOLE, tOp.pszPath, tList.Data());
        }
        if (uiTop == 0) {
            continue; /* at its default already */
        }
        if (tPath.Attr() == nullptr) {
            Tr_ResetNode(t, tResets, uiTop - 1);
            continue;
        }
        const TvxLayerNode &tNode = Tr_Top(t).Node(uiTop - 1);
        for (size_t j = 0; j < tNode.uiAttrCount; j++) {
            const char *pszName = Tr_Top(t).AttrName(uiTop - 1, j);
            if (strlen(pszName) == tPath.AttrLen() && memcmp(pszName, tPath.Attr(), tPath.AttrLen()) == 0 &&
                !Tr_MarkAttr(t, tResets, uiTop - 1, j)) {
                return -1;
            }
        }
    }
    return t.bFailed ? -1 : 0;
}

bool Tr_AttrGone(const Resets &tResets, size_t uiNode, size_t j)
{
    for (size_t a = 0; a + 1 < tResets.auiAttrs.Count(); a += 2) {
        if (tResets.auiAttrs[a] == uiNode && tResets.auiAttrs[a + 1] == j) {
            return true;
        }
    }
    return false;
}

/* Whether the file's node p is left empty: no child, no text but white
 * space, no attribute but the key that makes it one of its list. */
bool Tr_LeftEmpty(const Tr &t, const Resets &tResets, size_t p)
{
    const TvxLayerTree &tTop = Tr_Top(t);
    const TvxLayerNode &tNode = tTop.Node(p);
    for (size_t c = tNode.uiFirst; c != 0; c = tTop.Node(c - 1).uiNext) {
        if (!tResets.abGone[c - 1]) {
            return false;
        }
    }
    if (!Tvx_IsWhiteSpace(tTop.Str(tNode.uiText), tNode.uiTextLen)) {
        return false;
    }
    const size_t m = t.auiTopOf[p];
    const char *pszKey = m != 0 && t.ptMerged->Node(m - 1).iGroup == TVX_GROUP_KEYED ? t.ptMerged->Node(m - 1).pszKey
                                                                                    : nullptr;
    for (size_t j = 0; j < tNode.uiAttrCount; j++) {
        if (!Tr_AttrGone(tResets, p, j) && (pszKey == nullptr || strcmp(tTop.AttrName(p, j), pszKey) != 0)) {
            return false;
        }
    }
    return true;
}

/* Whether node p or one of its ancestors goes. */
bool Tr_Gone(const Tr &t, const Resets &tResets, size_t p)
{
    for (size_t c = p + 1; c != 0; c = Tr_Top(t).Node(c - 1).uiParent) {
        if (tResets.abGone[c - 1]) {
            return true;
        }
    }
    return false;
}

/* Whether the resets removed an attribute of node p. */
bool Tr_AttrTouched(const Resets &tResets, size_t p)
{
    for (size_t a = 0; a + 1 < tResets.auiAttrs.Count(); a += 2) {
        if (tResets.auiAttrs[a] == p) {
            return true;
        }
    }
    return false;
}

/* The elements the resets leave empty go too; then the deletions. */
int Tr_FlushResets(Tr &t, Resets &tResets, bool bBreak, size_t uiGiven)
{
    const TvxLayerTree &tTop = Tr_Top(t);
    /* From the last: children come after their parents, so a parent is
     * judged once all below it are. An element that was empty before the
     * resets touched it (an empty value) stays. */
    for (size_t p = tTop.atNodes.Count(); p-- > 1;) {
        const bool bTouched = tTop.Node(p).uiChildren != 0 || Tr_AttrTouched(tResets, p);
        if (!tResets.abGone[p] && bTouched && Tr_LeftEmpty(t, tResets, p)) {
            tResets.abGone[p] = true;
        }
    }
    for (size_t p = 1; p < tTop.atNodes.Count() && !t.bFailed; p++) {
        TvxBuffer tPath;
        if (tResets.abGone[p] && !Tr_Gone(t, tResets, tTop.Node(p).uiParent - 1)) {
            Tr_FilePath(t, p, &tPath);
            Tr_Emit(t, TVX_OP_DELETE, tPath, nullptr, 0, bBreak, uiGiven);
            bBreak = false;
        }
    }
    for (size_t a = 0; a + 1 < tResets.auiAttrs.Count() && !t.bFailed; a += 2) {
        TvxBuffer tPath;
        const size_t p = tResets.auiAttrs[a];
        if (!Tr_Gone(t, tResets, p)) {
            Tr_FilePath(t, p, &tPath);
            tPath.Append("/@");
            tPath.Append(tTop.AttrName(p, tResets.auiAttrs[a + 1]));
            Tr_Emit(t, TVX_OP_DELETE, tPath, nullptr, 0, bBreak, uiGiven);
            bBreak = false;
        }
    }
    tResets.auiAttrs.Resize(0);
    for (size_t p = 0; p < tResets.abGone.Count(); p++) {
        tResets.abGone[p] = false;
    }
    tResets.bAny = false;
    return t.bFailed ? -1 : 0;
}

/* The given operations after the copies: their first starts a step. */
bool Tr_Join(Tr &t)
{
    TvxTranslation &tOut = *t.ptOut;
    const size_t uiShift = tOut.tText.Len();
    const bool bCopies = tOut.atOps.Count() != 0;
    tOut.tText.Append(t.tGiven.tText);
    for (size_t i = 0; i < t.tGiven.atOps.Count(); i++) {
        TvxTranslated *ptOp = tOut.atOps.Add();
        if (ptOp == nullptr) {
            return false;
        }
        *ptOp = t.tGiven.atOps[i];
        ptOp->uiPath += uiShift;
        ptOp->uiValue += ptOp->uiValue != 0 ? uiShift : 0;
        ptOp->bBreak |= i == 0 && bCopies;
    }
    return !tOut.tText.Failed();
}

/* Which merged node each node of the file is part of. */
bool Tr_MapTop(Tr &t)
{
    if (!t.auiTopOf.Resize(Tr_Top(t).atNodes.Count())) {
        return false;
    }
    for (size_t m = 0; m < t.ptMerged->atNodes.Count(); m++) {
        const size_t uiTop = t.ptMerged->Contrib(m, t.uiTop);
        if (uiTop != 0) {
            t.auiTopOf[uiTop - 1] = m + 1;
        }
    }
    return true;
}

int Tr_One(Tr &t, Resets &tResets, const TvxStepOp &tOp, bool bBreak, size_t i)
{
    TvxPath tPath;
    const char *pszWhy = nullptr;
    size_t uiAt = 0;
    if (tPath.Parse(tOp.pszPath, &pszWhy, &uiAt) != 0) {
        return pszWhy != nullptr ? TvxError_FailPath(t.ptError, tOp.pszPath, pszWhy, uiAt)
                                 : TvxError_Fail(t.ptError, TVX_CAUSE_NOMEM);
    }
    switch (tOp.iKind) {
    case TVX_OP_SET:
    case TVX_OP_ADD: return Tr_SetOrAdd(t, tOp, tPath, bBreak, i);
    case TVX_OP_DELETE: return Tr_Delete(t, tOp, tPath, bBreak, i);
    default: return Tr_Reset(t, tResets, tOp, tPath);
    }
}

} // namespace

int TvxChange_Translate(const TvxStack &tStack, const TvxMerged &tMerged, const TvxStepOp *ptGiven, size_t uiGiven,
                        TvxTranslation *ptOut, TvxError *ptError)
{
    Tr t;
    t.ptStack = &tStack;
    t.ptMerged = &tMerged;
    t.uiTop = tStack.uiLayers - 1;
    t.ptOut = ptOut;
    t.ptError = ptError;
    t.bFailed = false;
    ptOut->tText.Truncate(0);
    ptOut->atOps.Resize(0);
    Resets tResets;
    tResets.bAny = false;
    if (!Tr_MapTop(t) || !tResets.abGone.Resize(Tr_Top(t).atNodes.Count())) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    size_t uiResetFrom = NONE; /* the first reset of the run of them going on */
    for (size_t i = 0; i <= uiGiven; i++) {
        const bool bBreak = i == 0 || i == uiGiven || ptGiven[i].iKind != ptGiven[i - 1].iKind || ptGiven[i].bBreak;
        if (uiResetFrom != NONE && bBreak) {
            const bool bFirst = uiResetFrom == 0 || ptGiven[uiResetFrom].iKind != ptGiven[uiResetFrom - 1].iKind ||
                                ptGiven[uiResetFrom].bBreak;
            if (Tr_FlushResets(t, tResets, bFirst, uiResetFrom) != 0) {
                break;
            }
            uiResetFrom = NONE;
        }
        if (i == uiGiven) {
            break;
        }
        if (ptGiven[i].iKind == TVX_OP_RESET && uiResetFrom == NONE) {
            uiResetFrom = i;
        }
        if (Tr_One(t, tResets, ptGiven[i], bBreak, i) != 0) {
            break;
        }
    }
    if (t.bFailed || (!TvxError_Failed(ptError) && !Tr_Join(t))) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    return TvxError_Failed(ptError) ? -1 : 0;
}

bool TvxChange_TopDocument(const TvxStack &tStack, TvxBuffer *ptDoc, bool *pbRoot)
{
    *pbRoot = false;
    for (size_t k = tStack.uiLayers - 1; k-- > 0 && !*pbRoot;) {
        const TvxLayerTree &tTree = tStack.ptLayers[k].tTree;
        if (tTree.atNodes.Count() == 0) {
            continue;
        }
        *pbRoot = true;
        ptDoc->Truncate(0);
        ptDoc->Append(tTree.bDeclaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" : "<");
        /* On lines of their own: the elements set go on lines of their own too. */
        ptDoc->Append(tTree.Name(0));
        ptDoc->Append(">\n</");
        ptDoc->Append(tTree.Name(0));
        ptDoc->Append(">\n");
    }
    return *pbRoot && !ptDoc->Failed();
}

namespace {

void Top_Stage(TvxStageFn pfnStage, void *pUser, int iStage, const char *pszTemp)
{
    if (pfnStage != nullptr) {
        pfnStage(pUser, iStage, pszTemp);
    }
}

/* A temporary name beside the file, of the pattern of the replace's
 * temporary files (so that a writer holding the file's lock sweeps one
 * that a killed run left): DIR/.NAME.tvxset-XXXXXX. */
bool Top_TempName(const char *pszFile, uint32_t *puiState, char *szTemp, size_t uiSize)
{
    static const char szChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const char *pszSlash = strrchr(pszFile, '/');
    const int iDir = pszSlash != nullptr ? static_cast<int>(pszSlash - pszFile + 1) : 0;
    char szRandom[7];
    for (size_t i = 0; i < 6; i++) {
        uint32_t ui = *puiState;
        ui ^= ui << 13;
        ui ^= ui >> 17;
        ui ^= ui << 5;
        *puiState = ui;
        szRandom[i] = szChars[ui % (sizeof szChars - 1)];
    }
    szRandom[6] = '\0';
    const int iLen = snprintf(szTemp, uiSize, "%.*s.%s.tvxset-%s", iDir, pszFile, pszFile + iDir, szRandom);
    return iLen > 0 && static_cast<size_t>(iLen) < uiSize;
}

/* Writes and flushes the document into a new temporary file: its
 * descriptor closed, 0; or -1 with the record (the file removed). */
int Top_Write(const char *pszTemp, const TvxBuffer &tDoc, TvxError *ptError)
{
    TvxFd tFd(open(pszTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!tFd.IsOpen()) {
        return -1;
    }
    if (Tvx_WriteAll(tFd.Get(), tDoc.Data(), tDoc.Len()) != 0 || fsync(tFd.Get()) != 0 || tFd.Close() != 0) {
        TvxError_FailErrno(ptError, TVX_CAUSE_CREATE, errno);
        unlink(pszTemp);
        errno = 0;
        return -1;
    }
    return 0;
}

} // namespace

int TvxChange_CreateTop(const TvxStack &tStack, const char *pszFile, TvxStageFn pfnStage, void *pStageUser,
                        TvxError *ptError)
{
    TvxBuffer tDoc;
    bool bRoot = false;
    if (!TvxChange_TopDocument(tStack, &tDoc, &bRoot)) {
        return bRoot ? TvxError_Fail(ptError, TVX_CAUSE_NOMEM) : TvxError_Fail(ptError, TVX_CAUSE_NO_ROOT);
    }
    struct timespec tNow;
    clock_gettime(CLOCK_REALTIME, &tNow);
    uint32_t uiState = static_cast<uint32_t>(tNow.tv_nsec) ^ static_cast<uint32_t>(getpid()) * 0x9E3779B1u;
    uiState = uiState != 0 ? uiState : 1;
    char szTemp[PATH_MAX];
    for (int iTry = 0; iTry < 100; iTry++) {
        if (!Top_TempName(pszFile, &uiState, szTemp, sizeof szTemp)) {
            return TvxError_FailErrno(ptError, TVX_CAUSE_CREATE, ENAMETOOLONG);
        }
        Top_Stage(pfnStage, pStageUser, TVX_STAGE_TEMP_CREATE, nullptr);
        const int iWritten = Top_Write(szTemp, tDoc, ptError);
        const int iErrno = errno;
        Top_Stage(pfnStage, pStageUser, TVX_STAGE_TEMP_MADE, iWritten == 0 ? szTemp : nullptr);
        if (iWritten != 0 && iErrno == EEXIST) {
            continue;
        }
        if (iWritten != 0) {
            return TvxError_Failed(ptError) ? -1 : TvxError_FailErrno(ptError, TVX_CAUSE_CREATE, iErrno);
        }
        /* link fails when another writer made the file meanwhile: then that
         * one is used. Such a writer, holding its lock, may also have swept
         * this temporary file away (ENOENT): then the file is there too. */
        const int iLinked = link(szTemp, pszFile) == 0 || errno == EEXIST ? 0 : errno;
        Top_Stage(pfnStage, pStageUser, TVX_STAGE_TEMP_REMOVE, szTemp);
        unlink(szTemp);
        Top_Stage(pfnStage, pStageUser, TVX_STAGE_TEMP_REMOVED, szTemp);
        if (iLinked == ENOENT && access(pszFile, F_OK) != 0) {
            continue;
        }
        return iLinked == 0 || iLinked == ENOENT ? 0 : TvxError_FailErrno(ptError, TVX_CAUSE_CREATE, iLinked);
    }
    return TvxError_FailErrno(ptError, TVX_CAUSE_CREATE, EEXIST);
}
