/* SPDX-License-Identifier: MIT */
/*
 * tvx_plan.cpp - the plan of one step (see tvx_plan.h): each pair resolved
 * against what the scan found, refused in the pairs' order (an absence to
 * delete only when nothing is refused), then the elements to create, the
 * edits as byte ranges of the version, and what the read-back checks.
 */
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tvx_plan_parts.h"

namespace {

/* What a pair's path found in the document. */
enum TvxKind {
    KIND_NONE = 0,
    KIND_TEXT,             /* an element's text is replaced */
    KIND_ATTRIBUTE,        /* an attribute's value is replaced, or the attribute added */
    KIND_CREATE,           /* elements are created (an add: the new one too) */
    KIND_DELETE,           /* an element is removed */
    KIND_DELETE_ATTRIBUTE, /* an attribute is removed */
};

struct Resolved {
    int iKind;
    size_t uiFound;          /* the steps that occur */
    const TvxElem *ptElem;   /* the element edited, or for KIND_CREATE the deepest that occurs */
    size_t uiChain;          /* that element's chain in the scan's lists */
    TvxTagAttr tAttr;
    size_t uiInsert;    /* KIND_CREATE: its insertion point ... */
    size_t uiNode;      /* ... and its element, plus one */
    size_t uiParentKey; /* an add: the new element's parent, existing or new */
};

/* Everything one plan works on. */
struct Planning {
    TvxScan tScan;
    TvxArray<Resolved> atResolved;
    TvxCreate tCreate;
    TvxPlan *ptPlan;
    TvxError *ptError;
};

inline bool Plan_Same(const char *pA, size_t uiA, const char *pB, size_t uiB)
{
    return uiA == uiB && memcmp(pA, pB, uiA) == 0;
}

/* The bytes of a path's text up to the end of its step uiSteps (from 1). */
size_t Plan_PrefixLen(const TvxPath &tPath, size_t uiSteps)
{
    if (uiSteps < tPath.Steps()) {
        return static_cast<size_t>(tPath.Step(uiSteps).pName - 1 - tPath.Text());
    }
    if (tPath.Attr() != nullptr) {
        return static_cast<size_t>(tPath.Attr() - 2 - tPath.Text());
    }
    return strlen(tPath.Text());
}

/* Whether the first uiSteps steps of a path carry no selector. */
bool Plan_PrefixPlain(const TvxPath &tPath, size_t uiSteps)
{
    const TvxStep &tStep = tPath.Step(uiSteps - 1);
    return tStep.uiFirst + tStep.uiSelectors == 0;
}

/* The first absence of the step, told only when nothing is refused. */
void Plan_Absent(int *piAbsent, const char **ppszAbsent, int iCause, const char *pszPath)
{
    if (*piAbsent == TVX_CAUSE_NONE) {
        *piAbsent = iCause;
        *ppszAbsent = pszPath;
    }
}

/* A path that names its element: what it is to the step. */
int Plan_ResolveFound(const TvxScan &tScan, const TvxTarget &tTarget, const char *pszFound, Resolved *ptRes,
                      int *piAbsent, const char **ppszAbsent, TvxError *ptError)
{
    const TvxPath &tPath = *tTarget.ptPath;
    const TvxElem &tElem = *ptRes->ptElem;
    const bool bDelete = tScan.iKind == TVX_OP_DELETE;
    if (tScan.Count(tTarget, ptRes->uiFound - 1) > 1) {
        return TvxError_FailAbout(ptError, tPath.IsPlain() ? TVX_CAUSE_TWICE : TVX_CAUSE_SEVERAL_SET, tPath.Text());
    }
    if (tElem.bFromEntity) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_ENTITY, tPath.Text(), pszFound);
    }
    if (tPath.Attr() != nullptr) {
        Tvx_ScanTag(tScan.pDoc, {tElem.uiStart, tElem.uiStartEnd}, tPath.Attr(), tPath.AttrLen(), &ptRes->tAttr);
        if (bDelete && !ptRes->tAttr.bFound) {
            Plan_Absent(piAbsent, ppszAbsent, TVX_CAUSE_ABSENT_ATTRIBUTE, tPath.Text());
            return 0;
        }
        ptRes->iKind = bDelete ? KIND_DELETE_ATTRIBUTE : KIND_ATTRIBUTE;
        return 0;
    }
    if (bDelete) {
        ptRes->iKind = KIND_DELETE;
        return 0;
    }
    if (tElem.bEntity) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_ENTITY_CHILDREN, tPath.Text(), pszFound);
    }
    if (tElem.iChildren > 0) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_HAS_CHILDREN, tPath.Text());
    }
    ptRes->iKind = KIND_TEXT;
    return 0;
}

/* A path whose element is missing: new elements below the deepest one that
 * occurs (for an add, the parent's or its own). */
int Plan_ResolveMissing(const TvxScan &tScan, const TvxTarget &tTarget, const char *pszFound, Resolved *ptRes,
                        int *piAbsent, const char **ppszAbsent, TvxError *ptError)
{
    const TvxPath &tPath = *tTarget.ptPath;
    const TvxElem &tElem = *ptRes->ptElem;
    if (tScan.iKind == TVX_OP_DELETE) {
        Plan_Absent(piAbsent, ppszAbsent, TVX_CAUSE_ABSENT, tPath.Text());
        return 0;
    }
    if (tScan.Count(tTarget, ptRes->uiFound - 1) > 1) {
        return TvxError_FailAbout(ptError,
                                  Plan_PrefixPlain(tPath, ptRes->uiFound) ? TVX_CAUSE_CREATE_UNDER_TWICE
                                                                          : TVX_CAUSE_CREATE_UNDER_SEVERAL,
                                  tPath.Text(), pszFound);
    }
    if (tElem.bEntity) {
        return TvxError_FailAbout(ptError, tElem.bFromEntity ? TVX_CAUSE_ENTITY : TVX_CAUSE_ENTITY_CHILDREN,
                                  tPath.Text(), pszFound);
    }
    /* A new element after the text of its parent would become the parent's
     * last text, and the parent's value would read as the space before it. */
    if (tElem.bOwnText) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_PARENT_TEXT, tPath.Text(), pszFound);
    }
    ptRes->iKind = KIND_CREATE;
    return 0;
}

/* Resolves one pair against the scanned document: 0, or -1 with the cause
 * of a refusal; an absence to delete is noted in *piAbsent. */
int Plan_Resolve(const TvxScan &tScan, size_t uiTarget, Resolved *ptRes, int *piAbsent, const char **ppszAbsent,
                 TvxError *ptError)
{
    const TvxTarget &tTarget = tScan.atTargets[uiTarget];
    const TvxPath &tPath = *tTarget.ptPath;
    const TvxStep &tRootStep = tPath.Step(0);
    if (!Plan_Same(tRootStep.pName, tRootStep.uiName, tScan.tRoot.Data(), tScan.tRoot.Len())) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_ROOT, tPath.Text(), tScan.tRoot.Data());
    }
    size_t uiFound = tTarget.uiSteps;
    while (uiFound > 0 && tScan.Count(tTarget, uiFound - 1) == 0) {
        uiFound--;
    }
    char szFound[TVX_TEXT_MAX + 1];
    Tvx_CopyText(szFound, sizeof szFound, tPath.Text(), Plan_PrefixLen(tPath, uiFound != 0 ? uiFound : 1));
    if (uiFound == 0) {
        return TvxError_FailAbout(ptError, TVX_CAUSE_ROOT_SELECTOR, tPath.Text(), szFound);
    }
    ptRes->uiFound = uiFound;
    ptRes->ptElem = &tScan.First(tTarget, uiFound - 1);
    ptRes->uiChain = tScan.Info(tScan.NodeOf(tTarget, uiFound - 1)).uiChain;
    if (uiFound == tTarget.uiSteps && tScan.iKind != TVX_OP_ADD) {
        return Plan_ResolveFound(tScan, tTarget, szFound, ptRes, piAbsent, ppszAbsent, ptError);
    }
    return Plan_ResolveMissing(tScan, tTarget, szFound, ptRes, piAbsent, ppszAbsent, ptError);
}

/* Refusals in the order of the pairs; then an absence, the first. */
int Plan_ResolveAll(Planning *ptPlanning)
{
    TvxScan &tScan = ptPlanning->tScan;
    TvxError *ptError = ptPlanning->ptError;
    if (!ptPlanning->atResolved.Resize(tScan.atTargets.Count())) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    int iAbsent = TVX_CAUSE_NONE;
    const char *pszAbsent = nullptr;
    for (size_t i = 0; i < tScan.atTargets.Count(); i++) {
        if (!tScan.atTargets[i].bSuperseded &&
            Plan_Resolve(tScan, i, &ptPlanning->atResolved[i], &iAbsent, &pszAbsent, ptError) != 0) {
            return -1;
        }
    }
    return iAbsent != TVX_CAUSE_NONE ? TvxError_FailAbout(ptError, iAbsent, pszAbsent) : 0;
}

/*
 * Two pairs that set the same text or attribute by two paths: the later
 * counts, but an attribute that would get two values refuses the step.
 */
int Plan_Supersede(Planning *ptPlanning)
{
    TvxScan &tScan = ptPlanning->tScan;
    const size_t uiCount = tScan.atTargets.Count();
    for (size_t i = 0; i < uiCount && tScan.iKind == TVX_OP_SET; i++) {
        const Resolved &tRes = ptPlanning->atResolved[i];
        TvxTarget &tTarget = tScan.atTargets[i];
        if (tTarget.bSuperseded || (tRes.iKind != KIND_TEXT && tRes.iKind != KIND_ATTRIBUTE)) {
            continue;
        }
        const TvxPath &tPath = *tTarget.ptPath;
        for (size_t j = i + 1; j < uiCount && !tTarget.bSuperseded; j++) {
            const Resolved &tLater = ptPlanning->atResolved[j];
            const TvxTarget &tOther = tScan.atTargets[j];
            if (tOther.bSuperseded || tLater.iKind != tRes.iKind || tLater.ptElem->uiStart != tRes.ptElem->uiStart ||
                (tRes.iKind == KIND_ATTRIBUTE &&
                 !Plan_Same(tPath.Attr(), tPath.AttrLen(), tOther.ptPath->Attr(), tOther.ptPath->AttrLen()))) {
                continue;
            }
            if (tRes.iKind == KIND_ATTRIBUTE && strcmp(tTarget.pszValue, tOther.pszValue) != 0) {
                return TvxError_FailAbout(ptPlanning->ptError, TVX_CAUSE_TWO_VALUES, tOther.ptPath->Text(),
                                          tPath.Text());
            }
            tTarget.bSuperseded = true;
        }
    }
    return 0;
}

/* The insertion point of a created pair: the one of its parent and anchor,
 * or a new one; -1 when memory ran out. */
long Plan_InsertFor(Planning *ptPlanning, size_t uiTarget)
{
    TvxScan &tScan = ptPlanning->tScan;
    TvxCreate &tCreate = ptPlanning->tCreate;
    const Resolved &tRes = ptPlanning->atResolved[uiTarget];
    const TvxTarget &tTarget = tScan.atTargets[uiTarget];
    const TvxElem *ptAnchor = nullptr;
    if (tScan.iKind == TVX_OP_ADD && tRes.uiFound == tTarget.uiSteps &&
        tScan.tIndex.Node(tTarget.uiSibling).ulMatched > 0) {
        ptAnchor = &tScan.Info(tTarget.uiSibling).tLast;
    }
    for (size_t k = 0; k < tCreate.atInserts.Count(); k++) {
        const TvxInsert &tInsert = tCreate.atInserts[k];
        if (tInsert.ptParent->uiStart == tRes.ptElem->uiStart &&
            (tInsert.ptAnchor == nullptr ? ptAnchor == nullptr
                                         : ptAnchor != nullptr && tInsert.ptAnchor->uiStart == ptAnchor->uiStart)) {
            return static_cast<long>(k);
        }
    }
    TvxInsert *ptInsert = tCreate.atInserts.Add();
    if (ptInsert == nullptr) {
        return -1;
    }
    const TvxStep &tParentStep = tTarget.ptPath->Step(tRes.uiFound - 1);
    ptInsert->ptParent = tRes.ptElem;
    ptInsert->ptAnchor = ptAnchor;
    ptInsert->uiChain = tRes.uiChain;
    ptInsert->uiChainLen = tRes.uiFound;
    ptInsert->pName = tParentStep.pName;
    ptInsert->uiName = tParentStep.uiName;
    ptInsert->uiTarget = uiTarget;
    return static_cast<long>(tCreate.atInserts.Count() - 1);
}

/* The elements to create, gathered by where they go; an element set to a
 * text cannot get a child. */
int Plan_Create(Planning *ptPlanning)
{
    TvxScan &tScan = ptPlanning->tScan;
    TvxCreate &tCreate = ptPlanning->tCreate;
    TvxError *ptError = ptPlanning->ptError;
    const size_t uiCount = tScan.atTargets.Count();
    for (size_t i = 0; i < uiCount; i++) {
        Resolved &tRes = ptPlanning->atResolved[i];
        if (tRes.iKind != KIND_CREATE || tScan.atTargets[i].bSuperseded) {
            continue;
        }
        const long lInsert = Plan_InsertFor(ptPlanning, i);
        if (lInsert < 0) {
            return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        }
        tRes.uiInsert = static_cast<size_t>(lInsert);
        size_t uiParentNode = 0;
        if (TvxCreate_AddMissing(&tCreate, tRes.uiInsert, &tScan, i, tRes.uiFound, &uiParentNode, &tRes.uiNode,
                                 ptError) != 0) {
            return -1;
        }
        tRes.uiParentKey = uiParentNode == 0 ? 2 * tRes.ptElem->uiStart : 2 * uiParentNode + 1;
    }
    for (size_t k = 0; k < tCreate.atInserts.Count(); k++) {
        for (size_t i = 0; i < uiCount; i++) {
            const Resolved &tRes = ptPlanning->atResolved[i];
            if (tRes.iKind == KIND_TEXT && !tScan.atTargets[i].bSuperseded &&
                tRes.ptElem->uiStart == tCreate.atInserts[k].ptParent->uiStart) {
                return TvxError_FailAbout(ptError, TVX_CAUSE_TEXT_AND_CHILD, tScan.atTargets[i].ptPath->Text(),
                                          tScan.atTargets[tCreate.atInserts[k].uiTarget].ptPath->Text());
            }
        }
    }
    return 0;
}

/* The names the step gives the document, in the order of the pairs. */
int Plan_CheckNames(Planning *ptPlanning)
{
    const TvxScan &tScan = ptPlanning->tScan;
    for (size_t i = 0; i < tScan.atTargets.Count(); i++) {
        const Resolved &tRes = ptPlanning->atResolved[i];
        const TvxTarget &tTarget = tScan.atTargets[i];
        if (tTarget.bSuperseded) {
            continue;
        }
        if (tRes.iKind == KIND_CREATE &&
            TvxCreate_CheckNames(ptPlanning->tCreate, tScan, tRes.uiInsert, tRes.uiNode, i, ptPlanning->ptError) != 0) {
            return -1;
        }
        if (tRes.iKind == KIND_ATTRIBUTE && !tRes.tAttr.bFound &&
            TvxCreate_CheckAttrName(tScan, tRes.uiChain, tRes.uiFound, tTarget.ptPath->Attr(),
                                    tTarget.ptPath->AttrLen(), i, ptPlanning->ptError) != 0) {
            return -1;
        }
    }
    return 0;
}

int Plan_CompareEdits(const void *pA, const void *pB)
{
    const TvxEdit *ptA = static_cast<const TvxEdit *>(pA);
    const TvxEdit *ptB = static_cast<const TvxEdit *>(pB);
    if (ptA->uiFrom != ptB->uiFrom) {
        return ptA->uiFrom < ptB->uiFrom ? -1 : 1;
    }
    if (ptA->uiTo != ptB->uiTo) {
        return ptA->uiTo < ptB->uiTo ? -1 : 1;
    }
    return ptA->uiOrder < ptB->uiOrder ? -1 : ptA->uiOrder > ptB->uiOrder;
}

/* The bytes that go with an element removed: its whole line when it
 * stands alone on one (the indentation and the line end too). */
void Plan_DeleteRange(const TvxScan &tScan, const TvxElem &tElem, TvxEdit *ptEdit)
{
    const char *pDoc = tScan.pDoc;
    const size_t uiLen = tScan.uiLen;
    bool bAtLineStart;
    const size_t uiLineStart = Tvx_LineIndentStart(pDoc, tElem.uiStart, &bAtLineStart);
    size_t uiAfter = tElem.uiEnd;
    while (uiAfter < uiLen && (pDoc[uiAfter] == ' ' || pDoc[uiAfter] == '\t')) {
        uiAfter++;
    }
    size_t uiEol = 0;
    if (uiAfter < uiLen && pDoc[uiAfter] == '\n') {
        uiEol = 1;
    } else if (uiAfter + 1 < uiLen && pDoc[uiAfter] == '\r' && pDoc[uiAfter + 1] == '\n') {
        uiEol = 2;
    }
    if (bAtLineStart && uiEol != 0) {
        ptEdit->uiFrom = uiLineStart;
        ptEdit->uiTo = uiAfter + uiEol;
    } else {
        ptEdit->uiFrom = tElem.uiStart;
        ptEdit->uiTo = tElem.uiEnd;
    }
}

/* An element's whole content, <a/> becoming <a>VALUE</a>. */
void Plan_EditText(const TvxScan &tScan, const TvxTarget &tTarget, const TvxElem &tElem, TvxBuffer *ptText,
                   TvxEdit *ptEdit)
{
    if (tElem.bEmptyTag) {
        ptEdit->uiFrom = tElem.uiStartEnd - 2;
        ptEdit->uiTo = tElem.uiStartEnd;
        ptText->Append(">", 1);
    } else {
        ptEdit->uiFrom = tElem.uiStartEnd;
        ptEdit->uiTo = tElem.uiEndStart;
    }
    Tvx_AddEscaped(ptText, tTarget.pszValue, strlen(tTarget.pszValue), tScan.bAscii);
    if (tElem.bEmptyTag) {
        Tvx_AddEndTag(ptText, tTarget.pLastName, tTarget.uiLastName);
    }
}

/* The value in the quotes it has, or a new attribute after the last one,
 * quoted as it is. */
void Plan_EditAttr(const TvxScan &tScan, const TvxTarget &tTarget, const TvxTagAttr &tAttr, TvxBuffer *ptText,
                   TvxEdit *ptEdit)
{
    const size_t uiValue = strlen(tTarget.pszValue);
    if (tAttr.bFound) {
        ptEdit->uiFrom = tAttr.uiValue;
        ptEdit->uiTo = tAttr.uiValueEnd;
        Tvx_AddEscaped(ptText, tTarget.pszValue, uiValue, tScan.bAscii, tAttr.cQuote);
        return;
    }
    const char cQuote = tAttr.cLastQuote != '\0' ? tAttr.cLastQuote : '"';
    ptEdit->uiFrom = ptEdit->uiTo = tAttr.uiInsert;
    ptText->Append(" ", 1);
    ptText->Append(tTarget.ptPath->Attr(), tTarget.ptPath->AttrLen());
    ptText->Append("=", 1);
    ptText->Append(&cQuote, 1);
    Tvx_AddEscaped(ptText, tTarget.pszValue, uiValue, tScan.bAscii, cQuote);
    ptText->Append(&cQuote, 1);
}

/* Whether pair i makes an edit of its own: an insertion point's text comes
 * with the first pair that creates there, even when a later pair
 * supersedes its value. */
bool Plan_MakesEdit(const Planning &tPlanning, size_t i)
{
    const Resolved &tRes = tPlanning.atResolved[i];
    if (tRes.iKind == KIND_CREATE) {
        return tRes.uiInsert < tPlanning.tCreate.atInserts.Count() &&
               tPlanning.tCreate.atInserts[tRes.uiInsert].uiTarget == i;
    }
    return tRes.iKind != KIND_NONE && !tPlanning.tScan.atTargets[i].bSuperseded;
}

/* A removal inside another (an element deleted twice, or within a deleted
 * one) goes with it. */
void Plan_MergeDeletes(Planning *ptPlanning)
{
    TvxArray<TvxEdit> &atEdits = ptPlanning->ptPlan->atEdits;
    size_t uiKept = 0;
    for (size_t i = 0; i < atEdits.Count(); i++) {
        const TvxEdit tEdit = atEdits[i];
        if (uiKept > 0 && tEdit.uiFrom < atEdits[uiKept - 1].uiTo) {
            TvxEdit &tOuter = atEdits[uiKept - 1];
            tOuter.uiTo = tEdit.uiTo > tOuter.uiTo ? tEdit.uiTo : tOuter.uiTo;
            ptPlanning->tScan.atTargets[tEdit.uiTarget].bCovered = true;
            continue;
        }
        atEdits[uiKept++] = tEdit;
    }
    atEdits.Resize(uiKept);
}

/* The edits, in the order of the pairs, and then of the document. */
int Plan_Edits(Planning *ptPlanning)
{
    const TvxScan &tScan = ptPlanning->tScan;
    TvxPlan *ptPlan = ptPlanning->ptPlan;
    const TvxLayout tLayout = TvxCreate_Layout(tScan);
    TvxBuffer *ptText = &ptPlan->tText;
    for (size_t i = 0; i < tScan.atTargets.Count(); i++) {
        if (!Plan_MakesEdit(*ptPlanning, i)) {
            continue;
        }
        const Resolved &tRes = ptPlanning->atResolved[i];
        TvxEdit *ptEdit = ptPlan->atEdits.Add();
        if (ptEdit == nullptr) {
            return TvxError_Fail(ptPlanning->ptError, TVX_CAUSE_NOMEM);
        }
        ptEdit->uiOrder = ptPlan->atEdits.Count();
        ptEdit->uiTarget = i;
        ptEdit->uiText = ptText->Len();
        switch (tRes.iKind) {
        case KIND_CREATE:
            if (!TvxCreate_MakeInsert(tScan, ptPlan, ptPlanning->tCreate,
                                      ptPlanning->tCreate.atInserts[tRes.uiInsert], tLayout, ptEdit)) {
                return TvxError_Fail(ptPlanning->ptError, TVX_CAUSE_NOMEM);
            }
            break;
        case KIND_TEXT:
            Plan_EditText(tScan, tScan.atTargets[i], *tRes.ptElem, ptText, ptEdit);
            break;
        case KIND_ATTRIBUTE:
            Plan_EditAttr(tScan, tScan.atTargets[i], tRes.tAttr, ptText, ptEdit);
            break;
        case KIND_DELETE:
            Plan_DeleteRange(tScan, *tRes.ptElem, ptEdit);
            break;
        case KIND_DELETE_ATTRIBUTE:
            ptEdit->uiFrom = tRes.tAttr.uiSpace;
            ptEdit->uiTo = tRes.tAttr.uiValueEnd + 1;
            break;
        }
        ptEdit->uiTextLen = ptText->Len() - ptEdit->uiText;
    }
    if (ptText->Failed()) {
        return TvxError_Fail(ptPlanning->ptError, TVX_CAUSE_NOMEM);
    }
    qsort(ptPlan->atEdits.Data(), ptPlan->atEdits.Count(), sizeof(TvxEdit), Plan_CompareEdits);
    if (tScan.iKind == TVX_OP_DELETE) {
        Plan_MergeDeletes(ptPlanning);
    }
    return 0;
}

/* A check's places, uiSteps of them; null when memory ran out. */
unsigned long *Plan_Places(TvxPlan *ptPlan, TvxCheck *ptCheck, size_t uiSteps)
{
    ptCheck->bByPlace = true;
    ptCheck->uiPlaces = ptPlan->aulPlaces.Count();
    return ptPlan->aulPlaces.Resize(ptCheck->uiPlaces + uiSteps) ? &ptPlan->aulPlaces[ptCheck->uiPlaces] : nullptr;
}

/* A set: its element's places, those of the steps that occur from the
 * scan, and a new element's after its siblings of its name, those the
 * document holds (under an element that occurs) and those made before it. */
bool Plan_CheckSet(Planning *ptPlanning, size_t i, TvxCheck *ptCheck)
{
    const TvxScan &tScan = ptPlanning->tScan;
    const TvxCreate &tCreate = ptPlanning->tCreate;
    const Resolved &tRes = ptPlanning->atResolved[i];
    const TvxTarget &tTarget = tScan.atTargets[i];
    ptCheck->iKind = tTarget.ptPath->Attr() != nullptr ? TVX_CHECK_ATTRIBUTE : TVX_CHECK_TEXT;
    unsigned long *pulPlaces = Plan_Places(ptPlanning->ptPlan, ptCheck, tTarget.uiSteps);
    if (pulPlaces == nullptr) {
        return false;
    }
    for (size_t k = 0; k < tRes.uiFound; k++) {
        pulPlaces[k] = tScan.aulPlaces[tRes.uiChain + k];
    }
    size_t uiStep = tTarget.uiSteps;
    for (size_t uiNode = tRes.iKind == KIND_CREATE ? tRes.uiNode : 0; uiNode != 0;
         uiNode = tCreate.atNodes[uiNode - 1].uiParentNode) {
        const TvxNewNode &tNode = tCreate.atNodes[uiNode - 1];
        const size_t uiParentNode = tNode.uiParentNode;
        uiStep--;
        unsigned long ulPlace = uiParentNode == 0 ? tScan.tIndex.Seen(tScan.NodeOf(tTarget, uiStep)) + 1 : 1;
        for (size_t uiSibling = uiParentNode == 0 ? tCreate.atInserts[tRes.uiInsert].uiNodes
                                                  : tCreate.atNodes[uiParentNode - 1].uiChild;
             uiSibling != uiNode; uiSibling = tCreate.atNodes[uiSibling - 1].uiNext) {
            const TvxNewNode &tSibling = tCreate.atNodes[uiSibling - 1];
            ulPlace += Plan_Same(tSibling.pName, tSibling.uiName, tNode.pName, tNode.uiName);
        }
        pulPlaces[uiStep] = ulPlace;
    }
    return true;
}

/* Whether level uiLevel (0: the root) of two found elements, as their
 * places and names at and above it, is the same element. */
bool Plan_SameAt(const TvxScan &tScan, const TvxTarget &tA, size_t uiChainA, const TvxTarget &tB, size_t uiChainB,
                 size_t uiLevel)
{
    for (size_t l = 0; l <= uiLevel; l++) {
        const TvxStep &tStepA = tA.ptPath->Step(l);
        const TvxStep &tStepB = tB.ptPath->Step(l);
        if (!Plan_Same(tStepA.pName, tStepA.uiName, tStepB.pName, tStepB.uiName) ||
            tScan.aulPlaces[uiChainA + l] != tScan.aulPlaces[uiChainB + l]) {
            return false;
        }
    }
    return true;
}

/* The place in the new version of the element whose attribute pair i
 * deletes: its place in the document, less the elements deleted before it
 * among its and its ancestors' siblings of their names. */
bool Plan_CheckNoAttr(Planning *ptPlanning, size_t i, TvxCheck *ptCheck)
{
    const TvxScan &tScan = ptPlanning->tScan;
    const TvxTarget &tTarget = tScan.atTargets[i];
    const size_t uiChain = ptPlanning->atResolved[i].uiChain;
    const size_t uiSteps = tTarget.uiSteps;
    unsigned long *pulPlaces = Plan_Places(ptPlanning->ptPlan, ptCheck, uiSteps);
    if (pulPlaces == nullptr) {
        return false;
    }
    for (size_t l = 0; l < uiSteps; l++) {
        pulPlaces[l] = tScan.aulPlaces[uiChain + l];
    }
    const TvxArray<TvxEdit> &atEdits = ptPlanning->ptPlan->atEdits;
    for (size_t c = 0; c < atEdits.Count(); c++) {
        const TvxTarget &tGone = tScan.atTargets[atEdits[c].uiTarget];
        const size_t uiGoneChain = ptPlanning->atResolved[atEdits[c].uiTarget].uiChain;
        const size_t uiLevel = tGone.uiSteps - 1;
        if (tGone.ptPath->Attr() != nullptr || uiLevel >= uiSteps ||
            (uiLevel > 0 && !Plan_SameAt(tScan, tGone, uiGoneChain, tTarget, uiChain, uiLevel - 1))) {
            continue;
        }
        const TvxStep &tStep = tTarget.ptPath->Step(uiLevel);
        const TvxStep &tGoneStep = tGone.ptPath->Step(uiLevel);
        if (Plan_Same(tStep.pName, tStep.uiName, tGoneStep.pName, tGoneStep.uiName) &&
            tScan.aulPlaces[uiGoneChain + uiLevel] < tScan.aulPlaces[uiChain + uiLevel]) {
            pulPlaces[uiLevel]--;
        }
    }
    return true;
}

/* An added element: after the siblings the document holds and those added
 * before it under the same parent. */
void Plan_CheckAdded(const Planning &tPlanning, size_t i, TvxCheck *ptCheck)
{
    const TvxScan &tScan = tPlanning.tScan;
    const Resolved &tRes = tPlanning.atResolved[i];
    const TvxTarget &tTarget = tScan.atTargets[i];
    ptCheck->iKind = TVX_CHECK_ADDED;
    const unsigned long ulHeld = tRes.uiFound == tTarget.uiSteps ? tScan.tIndex.Node(tTarget.uiSibling).ulMatched : 0;
    ptCheck->ulOrdinal = ulHeld;
    ptCheck->ulCount = ulHeld;
    for (size_t j = 0; j < tScan.atTargets.Count(); j++) {
        const TvxTarget &tOther = tScan.atTargets[j];
        if (tPlanning.atResolved[j].uiParentKey == tRes.uiParentKey &&
            Plan_Same(tOther.pLastName, tOther.uiLastName, tTarget.pLastName, tTarget.uiLastName)) {
            ptCheck->ulOrdinal += j <= i;
            ptCheck->ulCount++;
        }
    }
}

/* What each pair promises. */
int Plan_Checks(Planning *ptPlanning)
{
    TvxScan &tScan = ptPlanning->tScan;
    TvxPlan *ptPlan = ptPlanning->ptPlan;
    for (size_t i = 0; i < tScan.atTargets.Count(); i++) {
        const Resolved &tRes = ptPlanning->atResolved[i];
        const TvxTarget &tTarget = tScan.atTargets[i];
        if (tTarget.bSuperseded || tRes.iKind == KIND_NONE ||
            (tTarget.bCovered && tRes.iKind == KIND_DELETE_ATTRIBUTE)) {
            continue;
        }
        TvxCheck *ptCheck = ptPlan->atChecks.Add();
        if (ptCheck == nullptr) {
            return TvxError_Fail(ptPlanning->ptError, TVX_CAUSE_NOMEM);
        }
        ptCheck->uiPair = i;
        bool bOk = true;
        if (tScan.iKind == TVX_OP_SET) {
            bOk = Plan_CheckSet(ptPlanning, i, ptCheck);
        } else if (tScan.iKind == TVX_OP_ADD) {
            Plan_CheckAdded(*ptPlanning, i, ptCheck);
        } else if (tRes.iKind == KIND_DELETE) {
            const TvxScanNode &tNames = tScan.Info(tTarget.uiNames);
            ptCheck->iKind = TVX_CHECK_GONE;
            ptCheck->ulCount = tNames.ulOccurs - tNames.ulInside;
        } else {
            ptCheck->iKind = TVX_CHECK_NO_ATTRIBUTE;
            bOk = Plan_CheckNoAttr(ptPlanning, i, ptCheck);
        }
        if (!bOk) {
            return TvxError_Fail(ptPlanning->ptError, TVX_CAUSE_NOMEM);
        }
    }
    return 0;
}

} // namespace

int TvxPlan_Make(const char *pDoc, size_t uiLen, int iKind, const TvxPair *ptPairs, size_t uiCount,
                 TvxPlan *ptPlan, TvxError *ptError)
{
    ptPlan->iKind = iKind;
    ptPlan->ptPairs = ptPairs;
    /* Large, and its parts' addresses are kept: on the heap. */
    Planning *ptPlanning = static_cast<Planning *>(malloc(sizeof(Planning)));
    if (ptPlanning == nullptr) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    new (ptPlanning) Planning();
    ptPlanning->ptPlan = ptPlan;
    ptPlanning->ptError = ptError;
    int iResult = -1;
    if (!TvxScan_Prepare(&ptPlanning->tScan, iKind, ptPairs, uiCount, &ptPlan->tPaths)) {
        TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    } else if (TvxScan_Run(&ptPlanning->tScan, pDoc, uiLen, ptError) == 0 && Plan_ResolveAll(ptPlanning) == 0 &&
               Plan_Supersede(ptPlanning) == 0 && Plan_Create(ptPlanning) == 0 && Plan_CheckNames(ptPlanning) == 0 &&
               Plan_Edits(ptPlanning) == 0 && Plan_Checks(ptPlanning) == 0) {
        iResult = 0;
    }
    ptPlanning->~Planning();
    free(ptPlanning);
    return iResult;
}

bool TvxPlan_Unchanged(const TvxPlan &tPlan, const char *pDoc)
{
    for (size_t i = 0; i < tPlan.atEdits.Count(); i++) {
        const TvxEdit &tEdit = tPlan.atEdits[i];
        if (tEdit.uiTextLen != tEdit.uiTo - tEdit.uiFrom ||
            memcmp(tPlan.tText.Data() + tEdit.uiText, pDoc + tEdit.uiFrom, tEdit.uiTextLen) != 0) {
            return false;
        }
    }
    return true;
}

size_t TvxPlan_Pieces(const TvxPlan &tPlan)
{
    return 2 * tPlan.atEdits.Count() + 1;
}

const char *TvxPlan_Piece(const TvxPlan &tPlan, const char *pDoc, size_t uiLen, size_t i, size_t *puiLen)
{
    const size_t uiEdit = i / 2;
    const size_t uiEdits = tPlan.atEdits.Count();
    if (i % 2 == 0) {
        /* The old bytes before edit uiEdit (or after the last one). */
        const size_t uiFrom = uiEdit == 0 ? 0 : tPlan.atEdits[uiEdit - 1].uiTo;
        const size_t uiTo = uiEdit < uiEdits ? tPlan.atEdits[uiEdit].uiFrom : uiLen;
        *puiLen = uiTo - uiFrom;
        return pDoc + uiFrom;
    }
    const TvxEdit &tEdit = tPlan.atEdits[uiEdit];
    *puiLen = tEdit.uiTextLen;
    return tPlan.tText.Data() + tEdit.uiText;
}

size_t TvxPlan_NewLen(const TvxPlan &tPlan, size_t uiLen)
{
    for (size_t i = 0; i < tPlan.atEdits.Count(); i++) {
        const TvxEdit &tEdit = tPlan.atEdits[i];
        uiLen = uiLen - (tEdit.uiTo - tEdit.uiFrom) + tEdit.uiTextLen;
    }
    return uiLen;
}
