/* SPDX-License-Identifier: MIT */
/*
 * tvx_plan_create.cpp - the elements a step creates: which ones (shared
 * among the paths that ask for the same), their names as XML namespaces
 * allow them, and their text: escaped, laid out on lines of their own and
 * indented as the file is.
 */
#include <stdio.h>
#include <string.h>

#include "tvx_plan_parts.h"

void Tvx_AddEscaped(TvxBuffer *ptBuf, const char *pValue, size_t uiLen, bool bAscii, char cQuote)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(pValue);
    const unsigned char *pucEnd = puc + uiLen;
    while (puc < pucEnd) {
        const unsigned char *pucRun = puc;
        while (puc < pucEnd && *puc != '&' && *puc != '<' && *puc != '>' && !(bAscii && *puc >= 0x80) &&
               (cQuote == '\0' || (*puc != static_cast<unsigned char>(cQuote) && *puc >= 0x20))) {
            puc++;
        }
        ptBuf->Append(pucRun, static_cast<size_t>(puc - pucRun));
        if (puc == pucEnd) {
            break;
        }
        char szRef[16];
        if (*puc == '&' || *puc == '<' || *puc == '>') {
            /* > always, so that no "]]>" can be formed. */
            ptBuf->Append(*puc == '&' ? "&amp;" : *puc == '<' ? "&lt;" : "&gt;");
            puc++;
        } else if (*puc == '"' || *puc == '\'') {
            ptBuf->Append(*puc == '"' ? "&quot;" : "&apos;");
            puc++;
        } else if (*puc < 0x20) {
            /* In an attribute, as a reference: a tab or line end written
             * as it is would read as a space. */
            snprintf(szRef, sizeof szRef, "&#x%X;", static_cast<unsigned int>(*puc));
            ptBuf->Append(szRef);
            puc++;
        } else {
            unsigned long ulChar = 0;
            const size_t uiChar = Tvx_DecodeUtf8(puc, &ulChar);
            snprintf(szRef, sizeof szRef, "&#x%lX;", ulChar);
            ptBuf->Append(szRef);
            puc += uiChar != 0 ? uiChar : 1;
        }
    }
}

void Tvx_AddEndTag(TvxBuffer *ptBuf, const char *pName, size_t uiName)
{
    ptBuf->Append("</", 2);
    ptBuf->Append(pName, uiName);
    ptBuf->Append(">", 1);
}

namespace {

inline bool Create_Same(const char *pA, size_t uiA, const char *pB, size_t uiB)
{
    return uiA == uiB && memcmp(pA, pB, uiA) == 0;
}

/* The first attribute selector of a step before its selector j that asks
 * for the same attribute as j, or null: a new element gets it once. */
const TvxSelector *Create_EarlierSelector(const TvxPath &tPath, const TvxStep &tStep, size_t j)
{
    const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
    for (size_t k = 0; k < j; k++) {
        const TvxSelector &tOther = tPath.Selector(tStep.uiFirst + k);
        if (tOther.ulIndex == 0 && Create_Same(tOther.pAttr, tOther.uiAttr, tSel.pAttr, tSel.uiAttr)) {
            return &tOther;
        }
    }
    return nullptr;
}

/* Whether a created node has the attribute value an attribute selector
 * asks for, and only from a selector when bFromSelector. */
bool Create_NodeHas(const TvxCreate &tCreate, const TvxNewNode &tNode, const TvxSelector &tSel, bool bFromSelector)
{
    for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
        const TvxNewAttr &tAttr = tCreate.atAttrs[uiAttr - 1];
        if ((!bFromSelector || tAttr.uiTarget == 0) && Create_Same(tAttr.pName, tAttr.uiName, tSel.pAttr, tSel.uiAttr)) {
            return Create_Same(tAttr.pValue, tAttr.uiValue, tSel.pValue, tSel.uiValue);
        }
    }
    return false;
}

/* Whether a created node is the element that a step of a path asks for:
 * its name and the attributes of its selectors (not an add's new one). */
bool Create_SameNode(const TvxCreate &tCreate, const TvxNewNode &tNode, const TvxPath &tPath, const TvxStep &tStep)
{
    if (tNode.bFresh || !Create_Same(tNode.pName, tNode.uiName, tStep.pName, tStep.uiName)) {
        return false;
    }
    size_t uiAsked = 0;
    for (size_t j = 0; j < tStep.uiSelectors; j++) {
        const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
        if (tSel.ulIndex != 0 || Create_EarlierSelector(tPath, tStep, j) != nullptr) {
            continue;
        }
        uiAsked++;
        if (!Create_NodeHas(tCreate, tNode, tSel, true)) {
            return false;
        }
    }
    size_t uiHas = 0;
    for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
        uiHas += tCreate.atAttrs[uiAttr - 1].uiTarget == 0;
    }
    return uiHas == uiAsked;
}

/* Adds an attribute at the end of a node's; false when memory ran out. */
bool Create_AddAttr(TvxCreate *ptCreate, size_t uiNode, const char *pName, size_t uiName, const char *pValue,
                    size_t uiValue, size_t uiTarget)
{
    TvxNewAttr *ptAttr = ptCreate->atAttrs.Add();
    if (ptAttr == nullptr) {
        return false;
    }
    ptAttr->pName = pName;
    ptAttr->uiName = uiName;
    ptAttr->pValue = pValue;
    ptAttr->uiValue = uiValue;
    ptAttr->uiTarget = uiTarget;
    const size_t uiAdded = ptCreate->atAttrs.Count();
    size_t *puiLink = &ptCreate->atNodes[uiNode - 1].uiAttrs;
    while (*puiLink != 0) {
        puiLink = &ptCreate->atAttrs[*puiLink - 1].uiNext;
    }
    *puiLink = uiAdded;
    return true;
}

/* The first child of a created node, or of the insertion point (uiParent
 * 0). Links are numbers, not pointers: adding a node may move them all. */
size_t &Create_Head(TvxCreate *ptCreate, size_t uiInsert, size_t uiParent)
{
    return uiParent == 0 ? ptCreate->atInserts[uiInsert].uiNodes : ptCreate->atNodes[uiParent - 1].uiChild;
}

/* Two attribute selectors of one step that ask one attribute for two values. */
int Create_CheckSelectors(const TvxPath &tPath, const TvxStep &tStep, TvxError *ptError)
{
    for (size_t j = 0; j < tStep.uiSelectors; j++) {
        const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
        const TvxSelector *ptEarlier = tSel.ulIndex == 0 ? Create_EarlierSelector(tPath, tStep, j) : nullptr;
        if (ptEarlier != nullptr && !Create_Same(ptEarlier->pValue, ptEarlier->uiValue, tSel.pValue, tSel.uiValue)) {
            char szName[TVX_TEXT_MAX + 1];
            return TvxError_FailAbout(ptError, TVX_CAUSE_CREATE_CONFLICT, tPath.Text(),
                                      Tvx_CopyText(szName, sizeof szName, tSel.pAttr, tSel.uiAttr));
        }
    }
    return 0;
}

/* The node of step tStep below uiParent: one that an earlier path made, or
 * a new one with the attributes its selectors ask for; 0 when memory ran out. */
size_t Create_FindOrAdd(TvxCreate *ptCreate, size_t uiInsert, size_t uiParent, const TvxPath &tPath,
                        const TvxStep &tStep, bool bFresh, size_t uiTarget)
{
    size_t uiNode = Create_Head(ptCreate, uiInsert, uiParent);
    size_t uiLast = 0;
    while (uiNode != 0 && (bFresh || !Create_SameNode(*ptCreate, ptCreate->atNodes[uiNode - 1], tPath, tStep))) {
        uiLast = uiNode;
        uiNode = ptCreate->atNodes[uiNode - 1].uiNext;
    }
    if (uiNode != 0) {
        return uiNode;
    }
    TvxNewNode *ptNode = ptCreate->atNodes.Add();
    if (ptNode == nullptr) {
        return 0;
    }
    ptNode->pName = tStep.pName;
    ptNode->uiName = tStep.uiName;
    ptNode->uiTarget = uiTarget + 1;
    ptNode->uiParentNode = uiParent;
    ptNode->bFresh = bFresh;
    uiNode = ptCreate->atNodes.Count();
    if (uiLast != 0) {
        ptCreate->atNodes[uiLast - 1].uiNext = uiNode;
    } else {
        Create_Head(ptCreate, uiInsert, uiParent) = uiNode;
    }
    for (size_t j = 0; j < tStep.uiSelectors; j++) {
        const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
        if (tSel.ulIndex == 0 && Create_EarlierSelector(tPath, tStep, j) == nullptr &&
            !Create_AddAttr(ptCreate, uiNode, tSel.pAttr, tSel.uiAttr, tSel.pValue, tSel.uiValue, 0)) {
            return 0;
        }
    }
    return uiNode;
}

/*
 * [N] of a new element: its position among the siblings of its name that
 * the selectors before it leave, each applied to what the ones before it
 * left, must be N. The siblings are those the document holds (of which the
 * scan counted how many reach each [N] selector, under an element that
 * occurs) and then those made before it in the step, in their order.
 */
int Create_CheckPositions(TvxCreate *ptCreate, size_t uiInsert, size_t uiParent, size_t uiNode, const TvxPath &tPath,
                          const TvxStep &tStep, const TvxScan *ptScan, size_t uiHeldNode, TvxError *ptError)
{
    TvxArray<size_t> auiLive; /* the nodes before it that the selectors so far leave */
    for (size_t uiBefore = Create_Head(ptCreate, uiInsert, uiParent); uiBefore != uiNode;
         uiBefore = ptCreate->atNodes[uiBefore - 1].uiNext) {
        const TvxNewNode &tBefore = ptCreate->atNodes[uiBefore - 1];
        if (!Create_Same(tBefore.pName, tBefore.uiName, tStep.pName, tStep.uiName)) {
            continue;
        }
        size_t *puiLive = auiLive.Add();
        if (puiLive == nullptr) {
            return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        }
        *puiLive = uiBefore;
    }
    for (size_t j = 0; j < tStep.uiSelectors; j++) {
        const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
        size_t uiKept = 0;
        if (tSel.ulIndex == 0) {
            for (size_t i = 0; i < auiLive.Count(); i++) {
                if (Create_NodeHas(*ptCreate, ptCreate->atNodes[auiLive[i] - 1], tSel, false)) {
                    auiLive[uiKept++] = auiLive[i];
                }
            }
            auiLive.Resize(uiKept);
            continue;
        }
        const unsigned long ulHeld = uiHeldNode != 0 ? ptScan->tIndex.Reached(uiHeldNode, j) : 0;
        const unsigned long ulAt = ulHeld + static_cast<unsigned long>(auiLive.Count()) + 1;
        if (tSel.ulIndex != ulAt) {
            char szName[TVX_TEXT_MAX + 1];
            return TvxError_FailAbout(ptError, TVX_CAUSE_CREATE_POSITION, tPath.Text(),
                                      Tvx_CopyText(szName, sizeof szName, tStep.pName, tStep.uiName), ulAt);
        }
        /* Of those before it, only the one at position N could be left: none. */
        auiLive.Resize(0);
    }
    return 0;
}

/* A set of an attribute of a created element: added, or the one that an
 * earlier path set or a selector asks for, which must then have the value. */
int Create_SetAttr(TvxCreate *ptCreate, size_t uiNode, TvxScan *ptScan, size_t uiTarget, TvxError *ptError)
{
    const TvxTarget &tTarget = ptScan->atTargets[uiTarget];
    const TvxPath &tPath = *tTarget.ptPath;
    const size_t uiValue = strlen(tTarget.pszValue);
    for (size_t uiAttr = ptCreate->atNodes[uiNode - 1].uiAttrs; uiAttr != 0;
         uiAttr = ptCreate->atAttrs[uiAttr - 1].uiNext) {
        TvxNewAttr &tAttr = ptCreate->atAttrs[uiAttr - 1];
        if (!Create_Same(tAttr.pName, tAttr.uiName, tPath.Attr(), tPath.AttrLen())) {
            continue;
        }
        if (!Create_Same(tAttr.pValue, tAttr.uiValue, tTarget.pszValue, uiValue)) {
            char szName[TVX_TEXT_MAX + 1];
            if (tAttr.uiTarget == 0) {
                return TvxError_FailAbout(ptError, TVX_CAUSE_CREATE_CONFLICT, tPath.Text(),
                                          Tvx_CopyText(szName, sizeof szName, tAttr.pName, tAttr.uiName));
            }
            return TvxError_FailAbout(ptError, TVX_CAUSE_TWO_VALUES, tPath.Text(),
                                      ptScan->atTargets[tAttr.uiTarget - 1].ptPath->Text());
        }
        if (tAttr.uiTarget != 0) {
            ptScan->atTargets[tAttr.uiTarget - 1].bSuperseded = true;
            tAttr.uiTarget = uiTarget + 1;
        }
        return 0;
    }
    return Create_AddAttr(ptCreate, uiNode, tPath.Attr(), tPath.AttrLen(), tTarget.pszValue, uiValue, uiTarget + 1)
               ? 0
               : TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
}

/* What the last created node of a pair gets: its value, or an attribute. */
int Create_SetLeaf(TvxCreate *ptCreate, size_t uiNode, TvxScan *ptScan, size_t uiTarget, TvxError *ptError)
{
    const TvxTarget &tTarget = ptScan->atTargets[uiTarget];
    const TvxPath &tPath = *tTarget.ptPath;
    TvxNewNode *ptLast = &ptCreate->atNodes[uiNode - 1];
    if (ptScan->iKind == TVX_OP_ADD) {
        ptLast->pszValue = tTarget.pszValue;
        ptLast->uiValueTarget = uiTarget + 1;
        return 0;
    }
    if (tPath.Attr() != nullptr) {
        return Create_SetAttr(ptCreate, uiNode, ptScan, uiTarget, ptError);
    }
    if (ptLast->uiChild != 0) {
        const size_t uiOther = ptCreate->atNodes[ptLast->uiChild - 1].uiTarget - 1;
        return TvxError_FailAbout(ptError, TVX_CAUSE_TEXT_AND_CHILD, tPath.Text(),
                                  ptScan->atTargets[uiOther].ptPath->Text());
    }
    if (ptLast->uiValueTarget != 0) {
        ptScan->atTargets[ptLast->uiValueTarget - 1].bSuperseded = true;
    }
    ptLast->pszValue = tTarget.pszValue;
    ptLast->uiValueTarget = uiTarget + 1;
    return 0;
}

} // namespace

int TvxCreate_AddMissing(TvxCreate *ptCreate, size_t uiInsert, TvxScan *ptScan, size_t uiTarget, size_t uiFound,
                         size_t *puiParentNode, size_t *puiNode, TvxError *ptError)
{
    const TvxTarget &tTarget = ptScan->atTargets[uiTarget];
    const TvxPath &tPath = *tTarget.ptPath;
    const bool bAdd = ptScan->iKind == TVX_OP_ADD;
    size_t uiParent = 0; /* the node whose children are looked at; 0: the insertion point's */
    for (size_t uiStep = uiFound; uiStep < tPath.Steps(); uiStep++) {
        const TvxStep &tStep = tPath.Step(uiStep);
        if (uiParent != 0 && ptCreate->atNodes[uiParent - 1].pszValue != nullptr) {
            const size_t uiLeaf = ptCreate->atNodes[uiParent - 1].uiValueTarget - 1;
            return TvxError_FailAbout(ptError, TVX_CAUSE_TEXT_AND_CHILD, ptScan->atTargets[uiLeaf].ptPath->Text(),
                                      tPath.Text());
        }
        if (Create_CheckSelectors(tPath, tStep, ptError) != 0) {
            return -1;
        }
        const size_t uiNode =
            Create_FindOrAdd(ptCreate, uiInsert, uiParent, tPath, tStep, bAdd && uiStep + 1 == tPath.Steps(), uiTarget);
        if (uiNode == 0) {
            return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        }
        /* Below an element that occurs, the document's siblings count too. */
        const size_t uiHeld = uiStep == uiFound && uiStep < tTarget.uiSteps ? ptScan->NodeOf(tTarget, uiStep) : 0;
        if (Create_CheckPositions(ptCreate, uiInsert, uiParent, uiNode, tPath, tStep, ptScan, uiHeld, ptError) != 0) {
            return -1;
        }
        *puiParentNode = uiParent;
        uiParent = uiNode;
    }
    *puiNode = uiParent;
    return Create_SetLeaf(ptCreate, uiParent, ptScan, uiTarget, ptError);
}

namespace {

/* A name as XML namespaces read it: 0 without a prefix, 1 with one of
 * *puiPrefix bytes, -1 neither (a colon first or last, two colons, a local
 * part that cannot start a name). */
int Create_NameForm(const char *pName, size_t uiName, size_t *puiPrefix)
{
    const char *pColon = static_cast<const char *>(memchr(pName, ':', uiName));
    if (pColon == nullptr) {
        return 0;
    }
    const size_t uiPrefix = static_cast<size_t>(pColon - pName);
    const size_t uiLocal = uiName - uiPrefix - 1;
    if (uiPrefix == 0 || uiLocal == 0 || memchr(pColon + 1, ':', uiLocal) != nullptr) {
        return -1;
    }
    /* The name's own characters are XML's; after the colon, one that only
     * follows a name's first may not come first. */
    char szLocal[8] = "";
    memcpy(szLocal, pColon + 1, uiLocal < sizeof szLocal - 1 ? uiLocal : sizeof szLocal - 1);
    unsigned long ulChar = 0;
    Tvx_DecodeUtf8(reinterpret_cast<const unsigned char *>(szLocal), &ulChar);
    if (ulChar == '-' || ulChar == '.' || (ulChar >= '0' && ulChar <= '9') || ulChar == 0xB7 ||
        (ulChar >= 0x300 && ulChar <= 0x36F) || ulChar == 0x203F || ulChar == 0x2040) {
        return -1;
    }
    *puiPrefix = uiPrefix;
    return 1;
}

/* Whether the prefix is declared by xmlns:PREFIX on a created node from
 * uiNode up, or on an element of the existing chain; xml always is. */
bool Create_Declared(const TvxCreate &tCreate, const TvxScan &tScan, size_t uiNode, size_t uiChain, size_t uiChainLen,
                     const char *pPrefix, size_t uiPrefix)
{
    if (Create_Same(pPrefix, uiPrefix, "xml", 3)) {
        return true;
    }
    char szDecl[TVX_TEXT_MAX + 8] = "xmlns:";
    memcpy(szDecl + 6, pPrefix, uiPrefix);
    const size_t uiDecl = 6 + uiPrefix;
    for (; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiParentNode) {
        for (size_t uiAttr = tCreate.atNodes[uiNode - 1].uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
            if (Create_Same(tCreate.atAttrs[uiAttr - 1].pName, tCreate.atAttrs[uiAttr - 1].uiName, szDecl, uiDecl)) {
                return true;
            }
        }
    }
    for (size_t k = 0; k < uiChainLen; k++) {
        TvxTagAttr tAttr;
        Tvx_ScanTag(tScan.pDoc, tScan.atSpans[uiChain + k], szDecl, uiDecl, &tAttr);
        if (tAttr.bFound) {
            return true;
        }
    }
    return false;
}

/* The character (from 1) of a name in the path's text, 0 when it is not there. */
unsigned long Create_Column(const TvxPath &tPath, const char *pName)
{
    const char *pszText = tPath.Text();
    if (pName < pszText || pName >= pszText + strlen(pszText)) {
        return 0;
    }
    unsigned long ulChar = 1;
    for (const char *p = pszText; p < pName; p++) {
        ulChar += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    }
    return ulChar;
}

/* One name: 0, or -1 with the cause about tPath. */
int Create_CheckName(const TvxCreate &tCreate, const TvxScan &tScan, size_t uiNode, size_t uiChain, size_t uiChainLen,
                     const char *pName, size_t uiName, bool bAttr, const TvxPath &tPath, TvxError *ptError)
{
    size_t uiPrefix = 0;
    const int iForm = Create_NameForm(pName, uiName, &uiPrefix);
    if (iForm == 0) {
        return 0;
    }
    int iCause = TVX_CAUSE_NONE;
    if (iForm < 0 || (!bAttr && Create_Same(pName, uiPrefix, "xmlns", 5))) {
        iCause = TVX_CAUSE_NAME_FORM;
    } else if (!(bAttr && Create_Same(pName, uiPrefix, "xmlns", 5)) &&
               !Create_Declared(tCreate, tScan, uiNode, uiChain, uiChainLen, pName, uiPrefix)) {
        iCause = TVX_CAUSE_NAME_PREFIX;
    }
    if (iCause == TVX_CAUSE_NONE) {
        return 0;
    }
    char szName[TVX_TEXT_MAX + 1];
    TvxError_FailAbout(ptError, iCause, tPath.Text(), Tvx_CopyText(szName, sizeof szName, pName, uiName));
    ptError->ulColumn = Create_Column(tPath, pName);
    return -1;
}

} // namespace

int TvxCreate_CheckNames(const TvxCreate &tCreate, const TvxScan &tScan, size_t uiInsert, size_t uiNode,
                         size_t uiTarget, TvxError *ptError)
{
    const TvxInsert &tInsert = tCreate.atInserts[uiInsert];
    const TvxPath &tPath = *tScan.atTargets[uiTarget].ptPath;
    for (size_t uiAt = uiNode; uiAt != 0; uiAt = tCreate.atNodes[uiAt - 1].uiParentNode) {
        const TvxNewNode &tNode = tCreate.atNodes[uiAt - 1];
        if (Create_CheckName(tCreate, tScan, uiAt, tInsert.uiChain, tInsert.uiChainLen, tNode.pName, tNode.uiName,
                             false, tPath, ptError) != 0) {
            return -1;
        }
        for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
            const TvxNewAttr &tAttr = tCreate.atAttrs[uiAttr - 1];
            if (Create_CheckName(tCreate, tScan, uiAt, tInsert.uiChain, tInsert.uiChainLen, tAttr.pName, tAttr.uiName,
                                 true, tPath, ptError) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

int TvxCreate_CheckAttrName(const TvxScan &tScan, size_t uiChain, size_t uiChainLen, const char *pName,
                            size_t uiName, size_t uiTarget, TvxError *ptError)
{
    const TvxCreate tNone;
    return Create_CheckName(tNone, tScan, 0, uiChain, uiChainLen, pName, uiName, true,
                            *tScan.atTargets[uiTarget].ptPath, ptError);
}

namespace {

void Create_AddNodes(TvxBuffer *ptBuf, const TvxCreate &tCreate, size_t uiFirst, const TvxLayout &tLayout,
                     const TvxBuffer &tIndent);

void Create_AddNode(TvxBuffer *ptBuf, const TvxCreate &tCreate, const TvxNewNode &tNode, const TvxLayout &tLayout,
                    const TvxBuffer &tIndent)
{
    ptBuf->Append("<", 1);
    ptBuf->Append(tNode.pName, tNode.uiName);
    for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
        const TvxNewAttr &tAttr = tCreate.atAttrs[uiAttr - 1];
        ptBuf->Append(" ", 1);
        ptBuf->Append(tAttr.pName, tAttr.uiName);
        ptBuf->Append("=\"", 2);
        Tvx_AddEscaped(ptBuf, tAttr.pValue, tAttr.uiValue, tLayout.bAscii, '"');
        ptBuf->Append("\"", 1);
    }
    if (tNode.uiChild == 0 && tNode.pszValue == nullptr) {
        ptBuf->Append("/>", 2);
        return;
    }
    ptBuf->Append(">", 1);
    if (tNode.uiChild == 0) {
        Tvx_AddEscaped(ptBuf, tNode.pszValue, strlen(tNode.pszValue), tLayout.bAscii);
    } else {
        TvxBuffer tInner;
        tInner.Append(tIndent);
        tInner.Append(tLayout.pIndentUnit, tLayout.uiIndentUnit);
        if (tInner.Failed()) {
            ptBuf->Fail();
            return;
        }
        Create_AddNodes(ptBuf, tCreate, tNode.uiChild, tLayout, tInner);
        if (!tLayout.bOneLine) {
            ptBuf->Append(tLayout.pszEol);
            ptBuf->Append(tIndent);
        }
    }
    Tvx_AddEndTag(ptBuf, tNode.pName, tNode.uiName);
}

/* Node uiFirst and those after it, each on a line of its own at tIndent
 * (unless the layout is one line). */
void Create_AddNodes(TvxBuffer *ptBuf, const TvxCreate &tCreate, size_t uiFirst, const TvxLayout &tLayout,
                     const TvxBuffer &tIndent)
{
    for (size_t uiNode = uiFirst; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiNext) {
        if (!tLayout.bOneLine) {
            ptBuf->Append(tLayout.pszEol);
            ptBuf->Append(tIndent);
        }
        Create_AddNode(ptBuf, tCreate, tCreate.atNodes[uiNode - 1], tLayout, tIndent);
    }
}

/* The line end of the line that holds uiPos: the first one from there on,
 * else the last one before it; pszDefault when the document has none. */
const char *Create_LineEnd(const char *pDoc, size_t uiLen, size_t uiPos, const char *pszDefault)
{
    const char *pNewline = static_cast<const char *>(memchr(pDoc + uiPos, '\n', uiLen - uiPos));
    for (size_t i = uiPos; pNewline == nullptr && i > 0; i--) {
        if (pDoc[i - 1] == '\n') {
            pNewline = pDoc + i - 1;
        }
    }
    if (pNewline == nullptr) {
        return pszDefault;
    }
    return pNewline > pDoc && pNewline[-1] == '\r' ? "\r\n" : "\n";
}

/* After a sibling, as that sibling is indented, or right after it when it
 * does not start a line of its own. */
void Create_AfterSibling(const TvxScan &tScan, TvxBuffer *ptText, const TvxCreate &tCreate, const TvxInsert &tInsert,
                         TvxLayout tLayout, TvxBuffer *ptIndent, TvxEdit *ptEdit)
{
    const char *pDoc = tScan.pDoc;
    const TvxElem *ptParent = tInsert.ptParent;
    const size_t uiAfterStart = tInsert.ptAnchor != nullptr ? tInsert.ptAnchor->uiStart : ptParent->uiLastChildStart;
    const size_t uiAfter = tInsert.ptAnchor != nullptr ? tInsert.ptAnchor->uiEnd : ptParent->uiLastChild;
    bool bAtLineStart;
    const size_t uiIndent = Tvx_LineIndentStart(pDoc, uiAfterStart, &bAtLineStart);
    tLayout.bOneLine = tLayout.bOneLine || !bAtLineStart;
    if (bAtLineStart) {
        ptIndent->Append(pDoc + uiIndent, uiAfterStart - uiIndent);
    }
    if (!tLayout.bOneLine) {
        tLayout.pszEol = Create_LineEnd(pDoc, tScan.uiLen, uiAfter, tLayout.pszEol);
    }
    ptEdit->uiFrom = ptEdit->uiTo = uiAfter;
    Create_AddNodes(ptText, tCreate, tInsert.uiNodes, tLayout, *ptIndent);
}

/* The first children of a parent: one step deeper than the parent's own
 * line, before its end tag (<a/> becomes <a>...</a>). */
void Create_FirstChildren(const TvxScan &tScan, TvxBuffer *ptText, const TvxCreate &tCreate, const TvxInsert &tInsert,
                          TvxLayout tLayout, TvxBuffer *ptIndent, TvxEdit *ptEdit)
{
    const char *pDoc = tScan.pDoc;
    const TvxElem *ptParent = tInsert.ptParent;
    size_t uiLineStart = ptParent->uiStart;
    while (uiLineStart > 0 && pDoc[uiLineStart - 1] != '\n') {
        uiLineStart--;
    }
    size_t uiIndentEnd = uiLineStart;
    while (uiIndentEnd < ptParent->uiStart && (pDoc[uiIndentEnd] == ' ' || pDoc[uiIndentEnd] == '\t')) {
        uiIndentEnd++;
    }
    const size_t uiParentIndent = uiIndentEnd - uiLineStart;
    ptIndent->Append(pDoc + uiLineStart, uiParentIndent);
    ptIndent->Append(tLayout.pIndentUnit, tLayout.uiIndentUnit);
    if (!tLayout.bOneLine) {
        tLayout.pszEol = Create_LineEnd(pDoc, tScan.uiLen, ptParent->uiStartEnd, tLayout.pszEol);
    }
    bool bAtLineStart;
    const size_t uiBeforeEnd = Tvx_LineIndentStart(pDoc, ptParent->uiEndStart, &bAtLineStart);
    const bool bEndOnOwnLine = !ptParent->bEmptyTag && bAtLineStart && uiBeforeEnd > ptParent->uiStartEnd;
    if (ptParent->bEmptyTag) {
        ptEdit->uiFrom = ptParent->uiStartEnd - 2; /* the start tag otherwise as written */
        ptEdit->uiTo = ptParent->uiStartEnd;
        ptText->Append(">", 1);
    } else {
        ptEdit->uiFrom = ptEdit->uiTo = bEndOnOwnLine ? uiBeforeEnd : ptParent->uiEndStart;
    }
    if (bEndOnOwnLine) {
        /* Each line ended, before the end tag's own line. */
        for (size_t uiNode = tInsert.uiNodes; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiNext) {
            ptText->Append(*ptIndent);
            Create_AddNode(ptText, tCreate, tCreate.atNodes[uiNode - 1], tLayout, *ptIndent);
            ptText->Append(tLayout.pszEol);
        }
    } else {
        Create_AddNodes(ptText, tCreate, tInsert.uiNodes, tLayout, *ptIndent);
        if (!tLayout.bOneLine) {
            ptText->Append(tLayout.pszEol);
            ptText->Append(pDoc + uiLineStart, uiParentIndent);
        }
    }
    if (ptParent->bEmptyTag) {
        Tvx_AddEndTag(ptText, tInsert.pName, tInsert.uiName);
    }
}

} // namespace

bool TvxCreate_MakeInsert(const TvxScan &tScan, TvxPlan *ptPlan, const TvxCreate &tCreate, const TvxInsert &tInsert,
                          const TvxLayout &tLayout, TvxEdit *ptEdit)
{
    TvxBuffer *ptText = &ptPlan->tText;
    TvxBuffer tIndent;
    ptEdit->uiText = ptText->Len();
    if (tInsert.ptAnchor != nullptr || tInsert.ptParent->iChildren > 0) {
        Create_AfterSibling(tScan, ptText, tCreate, tInsert, tLayout, &tIndent, ptEdit);
    } else {
        Create_FirstChildren(tScan, ptText, tCreate, tInsert, tLayout, &tIndent, ptEdit);
    }
    ptEdit->uiTextLen = ptText->Len() - ptEdit->uiText;
    return !tIndent.Failed() && !ptText->Failed();
}

TvxLayout TvxCreate_Layout(const TvxScan &tScan)
{
    TvxLayout tLayout;
    const char *pDoc = tScan.pDoc;
    const char *pNewline = static_cast<const char *>(memchr(pDoc, '\n', tScan.uiLen));
    tLayout.pszEol = pNewline != nullptr && pNewline > pDoc && pNewline[-1] == '\r' ? "\r\n" : "\n";
    tLayout.bOneLine = memchr(pDoc + tScan.tRootElement.uiStart, '\n',
                              tScan.tRootElement.uiEnd - tScan.tRootElement.uiStart) == nullptr;
    tLayout.bAscii = tScan.bAscii;
    tLayout.pIndentUnit = "  ";
    tLayout.uiIndentUnit = 2;
    if (tScan.uiIndentDepth >= 2) {
        /* An element at depth d indented by (d - 1) equal steps gives one step. */
        const char *pIndent = pDoc + tScan.uiIndentStart;
        const size_t uiLevels = tScan.uiIndentDepth - 1;
        bool bUniform = tScan.uiIndentLen % uiLevels == 0;
        for (size_t i = 1; bUniform && i < tScan.uiIndentLen; i++) {
            bUniform = pIndent[i] == pIndent[0];
        }
        tLayout.pIndentUnit = pIndent;
        tLayout.uiIndentUnit = bUniform ? tScan.uiIndentLen / uiLevels : tScan.uiIndentLen;
    } else if (tScan.bFlatChild) {
        tLayout.uiIndentUnit = 0;
    }
    return tLayout;
}
