/* SPDX-License-Identifier: MIT */
/*
 * tvx_readback.cpp - the read-back of a new version: the library's own
 * many-path pass, whose content rules give each element's text, with an
 * index of the checks' paths telling which element feeds which check.
 *
 * A set element, or one whose attribute is deleted, is found by its place
 * (a path of its names and positions, /c[1]/sensor[3]): the element the
 * plan chose, whatever its attributes now say, so that a step may renumber
 * or swap what its paths select by. A path without selectors must also
 * name that element alone. An added element's parent is found by its path
 * and the new element among the parent's children of its name; a deleted
 * element's element path is counted.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <expat.h>

#include "tavrelonix_internal.h"
#include "tvx_index.h"
#include "tvx_plan.h"

namespace {

/* What an index node tells a check. */
enum Role {
    ROLE_ELEMENT, /* the element checked (an added one's parent) */
    ROLE_BY_NAME, /* an element of its element path */
    ROLE_SIBLING, /* an added one's parent's child of its name */
};

struct Hook {
    size_t uiNode;
    size_t uiCheck;
    int iRole;
    size_t uiNext; /* the node's next hook, plus one */
};

/* One check of the pass, as it goes. */
struct ReadCheck {
    const TvxCheck *ptCheck;
    const TvxPath *ptPath;
    const char *pszValue;
    bool bByName;             /* its element path must name it alone */
    unsigned long ulNamed;    /* elements at its place or of its path (an added one's parent) */
    unsigned long ulByName;   /* bByName: elements of its element path ... */
    bool bElsewhere;          /* ... one of them not at its place */
    unsigned long ulAtStart;  /* the element start that matched it last */
    unsigned long ulSiblings; /* an added one: its parent's children of its name */
    size_t uiReading;         /* the depth of the element read, while it is open; 0 */
    size_t uiNextReading;     /* the next check reading at that depth, plus one */
    bool bChild;              /* the element read has a child element */
    bool bAttrOk;             /* its attribute is as it should be */
    TavrelonixSlot tSlot;     /* its text */
};

struct ReadBack {
    TvxIndex tIndex;
    TvxBuffer tTexts;   /* the paths by place and of added siblings, each ended by a NUL */
    TvxPathList tPaths; /* ... parsed, one per check or none */
    TvxArray<ReadCheck> atChecks; /* sized once: the library feeds their slots */
    TvxArray<Hook> atHooks;
    TvxArray<size_t> auiHead;    /* per node: its first hook, plus one */
    TvxArray<TavrelonixSlot *> aptOpen; /* what each open element's text feeds */
    TvxArray<size_t> auiReading; /* per depth: the first check reading there, plus one */
    size_t uiDepth = 0;
    size_t uiSkipFrom = 0; /* an open element that no node matched: what it holds is skipped */
    unsigned long ulStarts = 0;
    bool bNoMemory = false;
};

/* The text of the extra path a check needs, or none: by place, each
 * step's name and position; an added one, its parent's steps and its name. */
void ReadBack_AddText(TvxBuffer *ptTexts, const TvxPlan &tPlan, const TvxCheck &tCheck)
{
    const TvxPath &tPath = tPlan.tPaths[tCheck.uiPair];
    if (tCheck.bByPlace) {
        for (size_t k = 0; k < tPath.Steps(); k++) {
            char szPlace[32];
            snprintf(szPlace, sizeof szPlace, "[%lu]", tPlan.aulPlaces[tCheck.uiPlaces + k]);
            ptTexts->Append("/", 1);
            ptTexts->Append(tPath.Step(k).pName, tPath.Step(k).uiName);
            ptTexts->Append(szPlace);
        }
    } else if (tCheck.iKind == TVX_CHECK_ADDED) {
        const TvxStep &tLast = tPath.Step(tPath.Steps() - 1);
        ptTexts->Append(tPath.Text(), static_cast<size_t>(tLast.pName + tLast.uiName - tPath.Text()));
    }
    ptTexts->Append("", 1);
}

bool ReadBack_Hook(ReadBack *ptRead, size_t uiNode, size_t uiCheck, int iRole)
{
    Hook *ptHook = ptRead->atHooks.Add();
    if (uiNode == 0 || ptHook == nullptr) {
        return false;
    }
    *ptHook = {uiNode, uiCheck, iRole, 0};
    return true;
}

/* The index nodes of check i, with their hooks. */
bool ReadBack_Index(ReadBack *ptRead, size_t i, const char *pszText)
{
    ReadCheck &tRead = ptRead->atChecks[i];
    const TvxCheck &tCheck = *tRead.ptCheck;
    const TvxPath &tPath = *tRead.ptPath;
    TvxPath &tExtra = ptRead->tPaths[i];
    const char *pszWhy;
    size_t uiAt;
    if ((tCheck.bByPlace || tCheck.iKind == TVX_CHECK_ADDED) && tExtra.Parse(pszText, &pszWhy, &uiAt) != 0) {
        return false; /* made of a path that parsed: memory */
    }
    TvxIndex &tIndex = ptRead->tIndex;
    if (tCheck.bByPlace) {
        return ReadBack_Hook(ptRead, tIndex.Add(tExtra, tExtra.Steps(), false), i, ROLE_ELEMENT) &&
               (!tRead.bByName || ReadBack_Hook(ptRead, tIndex.Add(tPath, tPath.Steps(), true), i, ROLE_BY_NAME));
    }
    if (tCheck.iKind == TVX_CHECK_ADDED) {
        return ReadBack_Hook(ptRead, tIndex.Add(tPath, tPath.Steps() - 1, false), i, ROLE_ELEMENT) &&
               ReadBack_Hook(ptRead, tIndex.Add(tExtra, tExtra.Steps(), false), i, ROLE_SIBLING);
    }
    return ReadBack_Hook(ptRead, tIndex.Add(tPath, tPath.Steps(), true), i, ROLE_ELEMENT);
}

/* The checks, their paths and the index; false when memory ran out. */
bool ReadBack_Prepare(ReadBack *ptRead, const TvxPlan &tPlan)
{
    const size_t uiChecks = tPlan.atChecks.Count();
    if (!ptRead->atChecks.Resize(uiChecks) || !ptRead->tPaths.Make(uiChecks)) {
        return false;
    }
    for (size_t i = 0; i < uiChecks; i++) {
        ReadCheck &tRead = ptRead->atChecks[i];
        tRead.ptCheck = &tPlan.atChecks[i];
        tRead.ptPath = &tPlan.tPaths[tRead.ptCheck->uiPair];
        tRead.pszValue = tPlan.ptPairs[tRead.ptCheck->uiPair].pszValue;
        tRead.bByName = tRead.ptCheck->bByPlace && tRead.ptPath->Selectors() == 0;
        ReadBack_AddText(&ptRead->tTexts, tPlan, *tRead.ptCheck);
    }
    if (ptRead->tTexts.Failed()) {
        return false;
    }
    /* The texts are complete: the paths may point into them. */
    const char *pszText = ptRead->tTexts.Data();
    for (size_t i = 0; i < uiChecks; i++) {
        if (!ReadBack_Index(ptRead, i, pszText)) {
            return false;
        }
        pszText += strlen(pszText) + 1;
    }
    if (!ptRead->auiHead.Resize(ptRead->tIndex.Nodes()) || !ptRead->tIndex.Begin()) {
        return false;
    }
    for (size_t h = ptRead->atHooks.Count(); h > 0; h--) {
        Hook &tHook = ptRead->atHooks[h - 1];
        tHook.uiNext = ptRead->auiHead[tHook.uiNode - 1];
        ptRead->auiHead[tHook.uiNode - 1] = h;
    }
    return true;
}

/* Check i reads the element starting at uiDepth: its slot is fed. */
void ReadBack_Read(ReadBack *ptRead, size_t i, size_t uiDepth, TavrelonixSlot **pptHead)
{
    ReadCheck &tRead = ptRead->atChecks[i];
    tRead.uiReading = uiDepth;
    tRead.uiNextReading = ptRead->auiReading[uiDepth];
    ptRead->auiReading[uiDepth] = i + 1;
    tRead.tSlot.iStatus = 0;
    tRead.tSlot.uiLen = 0;
    tRead.tSlot.szResult[0] = '\0';
    tRead.tSlot.ptNext = *pptHead;
    *pptHead = &tRead.tSlot;
}

void ReadBack_Element(ReadBack *ptRead, size_t i, size_t uiDepth, const char **ppszAttrs, TavrelonixSlot **pptHead)
{
    ReadCheck &tRead = ptRead->atChecks[i];
    const TvxPath &tPath = *tRead.ptPath;
    const int iKind = tRead.ptCheck->iKind;
    tRead.ulAtStart = ptRead->ulStarts;
    if (++tRead.ulNamed != 1) {
        return;
    }
    if (iKind == TVX_CHECK_TEXT) {
        ReadBack_Read(ptRead, i, uiDepth, pptHead);
    } else if (iKind == TVX_CHECK_ATTRIBUTE || iKind == TVX_CHECK_NO_ATTRIBUTE) {
        const char *pszValue = TvxPath_AttributeValue(ppszAttrs, tPath.Attr(), tPath.AttrLen());
        tRead.bAttrOk = iKind == TVX_CHECK_NO_ATTRIBUTE ? pszValue == nullptr
                                                        : pszValue != nullptr && strcmp(pszValue, tRead.pszValue) == 0;
    }
}

void ReadBack_Other(ReadBack *ptRead, const Hook &tHook, size_t uiDepth, const char **ppszAttrs,
                    TavrelonixSlot **pptHead)
{
    ReadCheck &tRead = ptRead->atChecks[tHook.uiCheck];
    if (tHook.iRole == ROLE_BY_NAME) {
        tRead.ulByName++;
        tRead.bElsewhere = tRead.bElsewhere || tRead.ulAtStart != ptRead->ulStarts;
        return;
    }
    if (++tRead.ulSiblings != tRead.ptCheck->ulOrdinal) {
        return;
    }
    ReadBack_Read(ptRead, tHook.uiCheck, uiDepth, pptHead);
    const TvxPath &tPath = *tRead.ptPath;
    const TvxStep &tLast = tPath.Step(tPath.Steps() - 1);
    tRead.bAttrOk = true;
    for (size_t j = 0; j < tLast.uiSelectors; j++) {
        tRead.bAttrOk = tRead.bAttrOk && TvxPath_AttributeMatches(tPath.Selector(tLast.uiFirst + j), ppszAttrs);
    }
}

TavrelonixSlot *ReadBack_Start(void *pUser, const char *, unsigned int, const char *pszName, unsigned int uiName,
                               const char **ppszAttrs)
{
    ReadBack *ptRead = static_cast<ReadBack *>(pUser);
    const size_t uiDepth = ++ptRead->uiDepth;
    if (ptRead->uiSkipFrom != 0) {
        return nullptr;
    }
    if (ptRead->bNoMemory || (ptRead->aptOpen.Count() < uiDepth && !ptRead->aptOpen.Resize(uiDepth)) ||
        (ptRead->auiReading.Count() <= uiDepth && !ptRead->auiReading.Resize(uiDepth + 1))) {
        ptRead->bNoMemory = true;
        return nullptr; /* the pass goes on, counting depths only */
    }
    ptRead->auiReading[uiDepth] = 0;
    for (size_t c = ptRead->auiReading[uiDepth - 1]; c != 0; c = ptRead->atChecks[c - 1].uiNextReading) {
        ptRead->atChecks[c - 1].bChild = true;
    }
    ptRead->ulStarts++;
    const size_t *puiNodes = nullptr;
    const size_t uiMatched = ptRead->tIndex.Start(uiDepth, pszName, uiName, ppszAttrs, &puiNodes);
    ptRead->bNoMemory = ptRead->tIndex.Failed();
    TavrelonixSlot *ptHead = nullptr;
    /* The element checked first: its elements by name then know it. */
    for (int iPass = 0; iPass < 2; iPass++) {
        for (size_t i = 0; i < uiMatched; i++) {
            for (size_t h = ptRead->auiHead[puiNodes[i] - 1]; h != 0; h = ptRead->atHooks[h - 1].uiNext) {
                const Hook &tHook = ptRead->atHooks[h - 1];
                if (iPass == 0 && tHook.iRole == ROLE_ELEMENT) {
                    ReadBack_Element(ptRead, tHook.uiCheck, uiDepth, ppszAttrs, &ptHead);
                } else if (iPass == 1 && tHook.iRole != ROLE_ELEMENT) {
                    ReadBack_Other(ptRead, tHook, uiDepth, ppszAttrs, &ptHead);
                }
            }
        }
    }
    ptRead->aptOpen[uiDepth - 1] = ptHead;
    /* Nodes match only below elements that matched theirs. */
    if (uiMatched == 0) {
        ptRead->uiSkipFrom = uiDepth;
    }
    return ptHead;
}

TavrelonixSlot *ReadBack_End(void *pUser, const char *, unsigned int)
{
    ReadBack *ptRead = static_cast<ReadBack *>(pUser);
    const size_t uiDepth = ptRead->uiDepth;
    if (uiDepth == 0) {
        return nullptr;
    }
    if (ptRead->bNoMemory || (ptRead->uiSkipFrom != 0 && uiDepth > ptRead->uiSkipFrom)) {
        ptRead->uiDepth--;
        return nullptr;
    }
    ptRead->uiSkipFrom = 0; /* the element skipped inside ends, if it is one */
    for (size_t c = ptRead->auiReading[uiDepth]; c != 0; c = ptRead->atChecks[c - 1].uiNextReading) {
        ptRead->atChecks[c - 1].uiReading = 0;
    }
    ptRead->auiReading[uiDepth] = 0;
    ptRead->tIndex.End(uiDepth);
    ptRead->uiDepth--;
    return uiDepth > 1 ? ptRead->aptOpen[uiDepth - 2] : nullptr;
}

/* Whether each check holds: 0, or -1 with the first that does not. */
int ReadBack_Judge(const ReadBack &tRead, TvxError *ptError)
{
    for (size_t i = 0; i < tRead.atChecks.Count(); i++) {
        const ReadCheck &tCheck = tRead.atChecks[i];
        const char *pszPath = tCheck.ptPath->Text();
        const bool bText = tCheck.pszValue != nullptr && tCheck.tSlot.iStatus == 0 &&
                           strcmp(tCheck.tSlot.szResult, tCheck.pszValue) == 0;
        if (tCheck.bByName && (tCheck.ulByName != 1 || tCheck.bElsewhere)) {
            return TvxError_FailAbout(ptError, TVX_CAUSE_BROKEN, nullptr, pszPath);
        }
        const int iKind = tCheck.ptCheck->iKind;
        bool bBroken = false;
        int iCause = TVX_CAUSE_NONE;
        switch (iKind) {
        case TVX_CHECK_TEXT:
            bBroken = tCheck.ulNamed != 1 || tCheck.bChild;
            iCause = bText ? TVX_CAUSE_NONE : TVX_CAUSE_READ_BACK;
            break;
        case TVX_CHECK_ATTRIBUTE:
        case TVX_CHECK_NO_ATTRIBUTE:
            bBroken = tCheck.ulNamed != 1;
            iCause = tCheck.bAttrOk ? TVX_CAUSE_NONE
                                    : iKind == TVX_CHECK_ATTRIBUTE ? TVX_CAUSE_READ_BACK : TVX_CAUSE_NOT_DELETED;
            break;
        case TVX_CHECK_ADDED:
            bBroken = tCheck.ulNamed != 1 || tCheck.ulSiblings != tCheck.ptCheck->ulCount || tCheck.bChild;
            iCause = bText && tCheck.bAttrOk ? TVX_CAUSE_NONE : TVX_CAUSE_READ_BACK_ADDED;
            break;
        default:
            iCause = tCheck.ulNamed == tCheck.ptCheck->ulCount ? TVX_CAUSE_NONE : TVX_CAUSE_NOT_DELETED;
            break;
        }
        if (bBroken) {
            return TvxError_FailAbout(ptError, TVX_CAUSE_BROKEN, nullptr, pszPath);
        }
        if (iCause != TVX_CAUSE_NONE) {
            return TvxError_FailAbout(ptError, iCause, pszPath);
        }
    }
    return 0;
}

/* The outcome of the pass, then the checks. */
int ReadBack_Outcome(const ReadBack &tRead, int iScanned, const TavrelonixScanOutcome &tOutcome, TvxError *ptError)
{
    if (iScanned != 0 && tOutcome.iFailure == TAVRELONIX_SCAN_READ) {
        return TvxError_FailErrno(ptError, TVX_CAUSE_VERIFY_READ, tOutcome.iErrno);
    }
    /* The parser's own allocation failing is no fault of the document. */
    const bool bParserMemory = iScanned != 0 && tOutcome.iFailure == TAVRELONIX_SCAN_PARSE &&
                               strcmp(tOutcome.pszError, XML_ErrorString(XML_ERROR_NO_MEMORY)) == 0;
    if (iScanned != 0 && tOutcome.iFailure == TAVRELONIX_SCAN_PARSE && !bParserMemory) {
        /* The parse error's own message, about no file, in the detail. */
        TvxError *ptParse = static_cast<TvxError *>(malloc(sizeof(TvxError)));
        if (ptParse == nullptr) {
            return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        }
        TvxError_Clear(ptParse, nullptr);
        TvxError_FailParse(ptParse, TVX_CAUSE_NOT_WELL_FORMED, tOutcome.pszError, tOutcome.ulLine, tOutcome.ulColumn);
        TvxError_FailAbout(ptError, TVX_CAUSE_BROKEN, nullptr, Tvx_ErrorMessage(ptParse));
        free(ptParse);
        return -1;
    }
    if (iScanned != 0 || tRead.bNoMemory) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    return ReadBack_Judge(tRead, ptError);
}

/* Runs the pass over a file (iFd) or a document in memory (iFd -1). */
int ReadBack_Run(int iFd, const char *pDoc, size_t uiLen, const TvxPlan &tPlan, TvxError *ptError)
{
    ReadBack *ptRead = static_cast<ReadBack *>(malloc(sizeof(ReadBack)));
    if (ptRead == nullptr) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    new (ptRead) ReadBack();
    int iResult = -1;
    if (!ReadBack_Prepare(ptRead, tPlan)) {
        TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    } else {
        const TavrelonixScanHooks tHooks = {ReadBack_Start, ReadBack_End, ptRead};
        TavrelonixScanOutcome tOutcome;
        const int iScanned = iFd >= 0 ? Tavrelonix_ScanFd(iFd, &tHooks, &tOutcome)
                                             : Tavrelonix_ScanBuffer(pDoc, uiLen, &tHooks, &tOutcome);
        iResult = ReadBack_Outcome(*ptRead, iScanned, tOutcome, ptError);
    }
    ptRead->~ReadBack();
    free(ptRead);
    return iResult;
}

} // namespace

int TvxReadBack_Fd(int iFd, const TvxPlan &tPlan, TvxError *ptError)
{
    return ReadBack_Run(iFd, nullptr, 0, tPlan, ptError);
}

int TvxReadBack_Buffer(const char *pDoc, size_t uiLen, const TvxPlan &tPlan, TvxError *ptError)
{
    return ReadBack_Run(-1, pDoc, uiLen, tPlan, ptError);
}
