/* SPDX-License-Identifier: MIT */
/*
 * set_edit.cpp - the byte-level edit behind tavrelonix-set.
 *
 * One expat pass over the whole document (a single XML_Parse call, so that
 * XML_GetCurrentByteIndex counts from the first byte of the buffer) records,
 * for every prefix of every edited path, how often it occurs and where its
 * first occurrence's tags lie. The edits are then a list of byte ranges to
 * replace; everything between them is copied unchanged.
 */
#include "set_edit.h"

#include <expat.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tavrelonix.h"

namespace {

/* Where one element's tags lie, as byte offsets into the document. */
struct SetElement {
    size_t uiStart;     /* the '<' of the start tag */
    size_t uiStartEnd;  /* just after the start tag */
    size_t uiEndStart;  /* the '<' of the end tag; uiStartEnd for <a/> */
    size_t uiEnd;       /* just after the end tag */
    size_t uiLastChild; /* just after the last child element's end */
    size_t uiLastChildStart;
    int iChildren;
    bool bEmptyTag;   /* written as <a/> */
    bool bFromEntity; /* made by an entity's text: the offsets are not known */
    bool bEntity;     /* made by an entity, or holding an element that is */
};

/* One prefix of an edited path: /config, /config/net, /config/net/port. */
struct SetStep {
    size_t uiLen; /* bytes of the path up to the end of this step */
    int iCount;
    SetElement tFirst;
};

struct SetTarget {
    const char *pszPath;
    const char *pszValue;
    size_t uiFirstStep; /* of the run's steps */
    size_t uiSteps;
    bool bSuperseded; /* the same path comes again later */
};

/* The paths of one run and the steps of each. */
struct SetTargets {
    ToolArray<SetTarget> atTargets;
    ToolArray<SetStep> atSteps;

    SetStep &Step(const SetTarget &tTarget, size_t uiStep) { return atSteps[tTarget.uiFirstStep + uiStep]; }
    const SetStep &Step(const SetTarget &tTarget, size_t uiStep) const
    {
        return atSteps[tTarget.uiFirstStep + uiStep];
    }
};

/* What a scan of one document found. */
struct SetScan {
    const char *pDoc = nullptr;
    size_t uiLen = 0;
    XML_Parser pParser = nullptr;
    SetTargets *ptTargets = nullptr;
    ToolArray<SetElement> atOpen; /* open elements, root first */
    size_t uiDepth = 0;
    ToolBuffer tPath; /* path of the innermost open element */
    ToolBuffer tRoot; /* the root element's name */
    SetElement tRootElement = {};
    bool bOutOfMemory = false;
    bool bBadEncoding = false;
    bool bAscii = false;
    size_t uiIndentStart = 0; /* first indented element: its indentation ... */
    size_t uiIndentLen = 0;
    size_t uiIndentDepth = 0; /* ... and its depth (the root is 1) */
    bool bFlatChild = false;  /* an element below the root starts a line unindented */
};

} // namespace

int SetEdit_CheckValue(const char *pszValue)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(pszValue);
    if (strlen(pszValue) > SET_EDIT_MAX_VALUE) {
        return SET_USAGE_VALUE_LONG;
    }
    while (*puc != '\0') {
        unsigned long ulChar;
        if (*puc < 0x20) {
            return SET_USAGE_VALUE_CONTROL;
        }
        const size_t uiLen = Tool_DecodeUtf8(puc, &ulChar);
        if (uiLen == 0) {
            return SET_USAGE_VALUE_UTF8;
        }
        if (ulChar == 0xFFFE || ulChar == 0xFFFF) {
            return SET_USAGE_VALUE_CHARACTER;
        }
        puc += uiLen;
    }
    return 0;
}

namespace {

/* The open path matches the target's path from the root down to the
 * innermost open element exactly. */
bool SetScan_Matches(const SetScan &tScan, const SetTarget &tTarget)
{
    return tScan.uiDepth <= tTarget.uiSteps &&
           tScan.ptTargets->Step(tTarget, tScan.uiDepth - 1).uiLen == tScan.tPath.Len() &&
           memcmp(tTarget.pszPath, tScan.tPath.Data(), tScan.tPath.Len()) == 0;
}

/* Offset of the first space or tab before uiPos on its line, when only
 * spaces and tabs stand between the line's start and uiPos; else uiPos. */
size_t SetEdit_LineIndentStart(const char *pDoc, size_t uiPos, bool *pbAtLineStart)
{
    size_t i = uiPos;
    while (i > 0 && (pDoc[i - 1] == ' ' || pDoc[i - 1] == '\t')) {
        i--;
    }
    *pbAtLineStart = i == 0 || pDoc[i - 1] == '\n';
    return i;
}

void SetScan_OutOfMemory(SetScan *ptScan)
{
    ptScan->bOutOfMemory = true;
    XML_StopParser(ptScan->pParser, XML_FALSE);
}

void XMLCALL SetScan_Start(void *pUser, const XML_Char *pszName, const XML_Char **)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (ptScan->bOutOfMemory) {
        return;
    }
    const XML_Index iIndex = XML_GetCurrentByteIndex(ptScan->pParser);
    const int iCount = XML_GetCurrentByteCount(ptScan->pParser);
    const size_t uiName = strlen(pszName);

    if (!ptScan->atOpen.Resize(ptScan->uiDepth + 1) || !ptScan->tPath.Append("/", 1) ||
        !ptScan->tPath.Append(pszName, uiName)) {
        SetScan_OutOfMemory(ptScan);
        return;
    }

    SetElement *ptElem = &ptScan->atOpen[ptScan->uiDepth];
    *ptElem = SetElement();
    /* A byte count of 0 means the tag came out of an entity's text, where
     * the index does not point at it. */
    ptElem->bFromEntity = iCount <= 0 || iIndex < 0 || ptScan->pDoc[iIndex] != '<' ||
                          memcmp(ptScan->pDoc + iIndex + 1, pszName, uiName) != 0;
    ptElem->bEntity = ptElem->bFromEntity;
    if (!ptElem->bFromEntity) {
        ptElem->uiStart = static_cast<size_t>(iIndex);
        ptElem->uiStartEnd = static_cast<size_t>(iIndex) + static_cast<size_t>(iCount);
        ptElem->bEmptyTag = iCount >= 3 && ptScan->pDoc[ptElem->uiStartEnd - 2] == '/';
    }
    if (ptScan->uiDepth > 0) {
        SetElement *ptParent = &ptScan->atOpen[ptScan->uiDepth - 1];
        ptParent->iChildren++;
        ptParent->uiLastChildStart = ptElem->uiStart;
        if (ptElem->bEntity) {
            ptParent->bEntity = true;
        }
    } else if (ptScan->tRoot.Len() == 0 && !ptScan->tRoot.Append(pszName, uiName)) {
        SetScan_OutOfMemory(ptScan);
        return;
    }
    ptScan->uiDepth++;

    /* The file's own indentation, for elements that are created. */
    if (ptScan->uiDepth >= 2 && !ptElem->bEntity && ptScan->uiIndentDepth == 0) {
        bool bAtLineStart;
        const size_t uiIndent = SetEdit_LineIndentStart(ptScan->pDoc, ptElem->uiStart, &bAtLineStart);
        if (bAtLineStart && uiIndent < ptElem->uiStart) {
            ptScan->uiIndentStart = uiIndent;
            ptScan->uiIndentLen = ptElem->uiStart - uiIndent;
            ptScan->uiIndentDepth = ptScan->uiDepth;
        } else if (bAtLineStart) {
            ptScan->bFlatChild = true;
        }
    }

    SetTargets *ptTargets = ptScan->ptTargets;
    for (size_t i = 0; i < ptTargets->atTargets.Count(); i++) {
        if (SetScan_Matches(*ptScan, ptTargets->atTargets[i])) {
            ptTargets->Step(ptTargets->atTargets[i], ptScan->uiDepth - 1).iCount++;
        }
    }
}

void XMLCALL SetScan_End(void *pUser, const XML_Char *pszName)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (ptScan->bOutOfMemory || ptScan->uiDepth == 0) {
        return;
    }
    SetElement *ptElem = &ptScan->atOpen[ptScan->uiDepth - 1];
    if (!ptElem->bFromEntity) {
        if (ptElem->bEmptyTag) {
            ptElem->uiEndStart = ptElem->uiStartEnd;
            ptElem->uiEnd = ptElem->uiStartEnd;
        } else {
            ptElem->uiEndStart = static_cast<size_t>(XML_GetCurrentByteIndex(ptScan->pParser));
            ptElem->uiEnd = ptElem->uiEndStart + static_cast<size_t>(XML_GetCurrentByteCount(ptScan->pParser));
        }
    }
    SetTargets *ptTargets = ptScan->ptTargets;
    for (size_t i = 0; i < ptTargets->atTargets.Count(); i++) {
        const SetTarget &tTarget = ptTargets->atTargets[i];
        if (SetScan_Matches(*ptScan, tTarget)) {
            SetStep &tStep = ptTargets->Step(tTarget, ptScan->uiDepth - 1);
            if (tStep.iCount == 1) {
                tStep.tFirst = *ptElem;
            }
        }
    }
    if (ptScan->uiDepth == 1) {
        ptScan->tRootElement = *ptElem;
    } else {
        ptScan->atOpen[ptScan->uiDepth - 2].uiLastChild = ptElem->uiEnd;
    }
    ptScan->uiDepth--;
    ptScan->tPath.Truncate(ptScan->tPath.Len() - strlen(pszName) - 1);
}

void XMLCALL SetScan_Declaration(void *pUser, const XML_Char *, const XML_Char *pszEncoding, int)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (pszEncoding == nullptr || strcasecmp(pszEncoding, "UTF-8") == 0) {
        return;
    }
    if (strcasecmp(pszEncoding, "US-ASCII") == 0) {
        ptScan->bAscii = true;
        return;
    }
    ptScan->bBadEncoding = true;
    XML_StopParser(ptScan->pParser, XML_FALSE);
}

/* Scans the whole document; -1 with the cause when it cannot be edited. */
int SetScan_Run(SetScan *ptScan, const char *pDoc, size_t uiLen, ToolError *ptError)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(pDoc);
    ptScan->pDoc = pDoc;
    ptScan->uiLen = uiLen;
    /* UTF-16 and UTF-32 start with a byte order mark or a zero byte. */
    if (uiLen >= 2 && (puc[0] == 0 || puc[1] == 0 || (puc[0] == 0xFE && puc[1] == 0xFF) ||
                       (puc[0] == 0xFF && puc[1] == 0xFE))) {
        return Tool_Fail(ptError, SET_CAUSE_ENCODING);
    }
    if (uiLen > INT_MAX) {
        return Tool_Fail(ptError, SET_CAUSE_TOO_LARGE);
    }
    ToolParser tParser;
    if (tParser.Get() == nullptr) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    ptScan->pParser = tParser.Get();
    XML_SetUserData(tParser.Get(), ptScan);
    XML_SetElementHandler(tParser.Get(), SetScan_Start, SetScan_End);
    XML_SetXmlDeclHandler(tParser.Get(), SetScan_Declaration);
    const enum XML_Status iStatus = XML_Parse(tParser.Get(), pDoc, static_cast<int>(uiLen), 1);
    if (ptScan->bOutOfMemory) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    if (ptScan->bBadEncoding) {
        return Tool_Fail(ptError, SET_CAUSE_ENCODING);
    }
    if (iStatus != XML_STATUS_OK) {
        return Tool_FailAbout(ptError, SET_CAUSE_PARSE, nullptr, XML_ErrorString(XML_GetErrorCode(tParser.Get())),
                              static_cast<unsigned long>(XML_GetCurrentLineNumber(tParser.Get())));
    }
    return 0;
}

/* Steps of each path; a path given again later supersedes the earlier one. */
bool SetTargets_Make(const SetEditPair *ptPairs, size_t uiCount, SetTargets *ptTargets)
{
    if (!ptTargets->atTargets.Resize(uiCount)) {
        return false;
    }
    for (size_t i = 0; i < uiCount; i++) {
        SetTarget &tTarget = ptTargets->atTargets[i];
        tTarget.pszPath = ptPairs[i].pszPath;
        tTarget.pszValue = ptPairs[i].pszValue;
        for (size_t j = i + 1; j < uiCount; j++) {
            if (strcmp(ptPairs[i].pszPath, ptPairs[j].pszPath) == 0) {
                tTarget.bSuperseded = true;
            }
        }
        tTarget.uiFirstStep = ptTargets->atSteps.Count();
        for (const char *p = tTarget.pszPath + 1;; p++) {
            if (*p == '/' || *p == '\0') {
                SetStep *ptStep = ptTargets->atSteps.Add();
                if (ptStep == nullptr) {
                    return false;
                }
                ptStep->uiLen = static_cast<size_t>(p - tTarget.pszPath);
                tTarget.uiSteps++;
            }
            if (*p == '\0') {
                break;
            }
        }
    }
    return true;
}

/* Appends a value as text content: markup characters escaped, and in a
 * US-ASCII document characters beyond ASCII as references. */
void SetEdit_AddEscaped(ToolBuffer *ptBuf, const char *pszValue, bool bAscii)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(pszValue);
    while (*puc != '\0') {
        const unsigned char *pucRun = puc;
        while (*puc != '\0' && *puc != '&' && *puc != '<' && *puc != '>' && !(bAscii && *puc >= 0x80)) {
            puc++;
        }
        ptBuf->Append(pucRun, static_cast<size_t>(puc - pucRun));
        if (*puc == '&') {
            ptBuf->Append("&amp;");
            puc++;
        } else if (*puc == '<') {
            ptBuf->Append("&lt;");
            puc++;
        } else if (*puc == '>') {
            /* Always, so that no "]]>" can be formed. */
            ptBuf->Append("&gt;");
            puc++;
        } else if (*puc != '\0') {
            unsigned long ulChar = 0;
            const size_t uiLen = Tool_DecodeUtf8(puc, &ulChar);
            char szRef[16];
            snprintf(szRef, sizeof szRef, "&#x%lX;", ulChar);
            ptBuf->Append(szRef);
            puc += uiLen != 0 ? uiLen : 1;
        }
    }
}

/* An element to create: a leaf with a value, or the parent of others.
 * Nodes link by their number in the run's list, plus one (0: none). */
struct SetNode {
    const char *pName;
    size_t uiName;
    const char *pszValue;
    size_t uiChild;
    size_t uiNext;
};

/* Elements to create below one existing element. */
struct SetInsert {
    const SetElement *ptParent;
    const char *pName; /* the existing element's name, for <a/> */
    size_t uiName;
    size_t uiNodes; /* the first node below it, plus one */
};

/* The layout of created elements: the file's line end, one step of its
 * indentation, or nothing at all in a document written on one line. */
struct SetLayout {
    const char *pszEol;
    const char *pIndentUnit;
    size_t uiIndentUnit;
    bool bOneLine;
    bool bAscii;
};

/* One replacement of the old document's bytes [uiFrom, uiTo) by the run's
 * text at [uiText, uiText + uiTextLen). */
struct SetChange {
    size_t uiFrom;
    size_t uiTo;
    size_t uiText;
    size_t uiTextLen;
};

/* Everything an edit works out before it writes. */
struct SetPlan {
    ToolArray<SetNode> atNodes;
    ToolArray<SetInsert> atInserts;
    ToolArray<SetChange> atChanges;
    ToolBuffer tText; /* the new texts of all changes, one after another */
};

void SetEdit_AddNode(ToolBuffer *ptBuf, const SetPlan &tPlan, const SetNode &tNode, const SetLayout &tLayout,
                     const ToolBuffer &tIndent)
{
    ptBuf->Append("<", 1);
    ptBuf->Append(tNode.pName, tNode.uiName);
    ptBuf->Append(">", 1);
    if (tNode.uiChild == 0) {
        SetEdit_AddEscaped(ptBuf, tNode.pszValue, tLayout.bAscii);
    } else {
        ToolBuffer tInner;
        tInner.Append(tIndent);
        tInner.Append(tLayout.pIndentUnit, tLayout.uiIndentUnit);
        if (tInner.Failed()) {
            ptBuf->Fail();
            return;
        }
        for (size_t uiChild = tNode.uiChild; uiChild != 0; uiChild = tPlan.atNodes[uiChild - 1].uiNext) {
            if (!tLayout.bOneLine) {
                ptBuf->Append(tLayout.pszEol);
                ptBuf->Append(tInner);
            }
            SetEdit_AddNode(ptBuf, tPlan, tPlan.atNodes[uiChild - 1], tLayout, tInner);
        }
        if (!tLayout.bOneLine) {
            ptBuf->Append(tLayout.pszEol);
            ptBuf->Append(tIndent);
        }
    }
    ptBuf->Append("</", 2);
    ptBuf->Append(tNode.pName, tNode.uiName);
    ptBuf->Append(">", 1);
}

int SetEdit_CompareChanges(const void *pA, const void *pB)
{
    const SetChange *ptA = static_cast<const SetChange *>(pA);
    const SetChange *ptB = static_cast<const SetChange *>(pB);
    if (ptA->uiFrom != ptB->uiFrom) {
        return ptA->uiFrom < ptB->uiFrom ? -1 : 1;
    }
    return ptA->uiTo < ptB->uiTo ? -1 : ptA->uiTo > ptB->uiTo;
}

/* The name of a path's step uiStep (0 for the root). */
const char *SetEdit_StepName(const SetTargets &tTargets, const SetTarget &tTarget, size_t uiStep, size_t *puiName)
{
    const size_t uiFrom = uiStep == 0 ? 1 : tTargets.Step(tTarget, uiStep - 1).uiLen + 1;
    *puiName = tTargets.Step(tTarget, uiStep).uiLen - uiFrom;
    return tTarget.pszPath + uiFrom;
}

/* Adds the missing steps of a path below an insertion point, sharing the
 * elements that an earlier path of the same run creates. */
bool SetEdit_AddMissing(SetPlan *ptPlan, size_t uiInsert, const SetTargets &tTargets, const SetTarget &tTarget,
                        size_t uiFirstMissing)
{
    /* Links are numbers, not pointers: adding a node may move them all. */
    size_t uiParent = 0; /* the node whose children are looked at; 0: the insertion point's */
    auto Head = [&]() -> size_t & {
        return uiParent == 0 ? ptPlan->atInserts[uiInsert].uiNodes : ptPlan->atNodes[uiParent - 1].uiChild;
    };
    for (size_t uiStep = uiFirstMissing; uiStep < tTarget.uiSteps; uiStep++) {
        size_t uiName;
        const char *pName = SetEdit_StepName(tTargets, tTarget, uiStep, &uiName);
        size_t uiNode = Head();
        size_t uiLast = 0;
        while (uiNode != 0 && !(ptPlan->atNodes[uiNode - 1].uiName == uiName &&
                                memcmp(ptPlan->atNodes[uiNode - 1].pName, pName, uiName) == 0)) {
            uiLast = uiNode;
            uiNode = ptPlan->atNodes[uiNode - 1].uiNext;
        }
        if (uiNode == 0) {
            SetNode *ptNode = ptPlan->atNodes.Add();
            if (ptNode == nullptr) {
                return false;
            }
            ptNode->pName = pName;
            ptNode->uiName = uiName;
            uiNode = ptPlan->atNodes.Count();
            if (uiLast != 0) {
                ptPlan->atNodes[uiLast - 1].uiNext = uiNode;
            } else {
                Head() = uiNode;
            }
        }
        if (uiStep + 1 == tTarget.uiSteps) {
            ptPlan->atNodes[uiNode - 1].pszValue = tTarget.pszValue;
        }
        uiParent = uiNode;
    }
    return true;
}

/* The text that creates an insertion point's elements, and where it goes. */
bool SetEdit_MakeInsert(const char *pDoc, SetPlan *ptPlan, const SetInsert &tInsert, const SetLayout &tLayout,
                        SetChange *ptChange)
{
    const SetElement *ptParent = tInsert.ptParent;
    ToolBuffer *ptText = &ptPlan->tText;
    ToolBuffer tIndent;
    bool bAtLineStart;
    ptChange->uiText = ptText->Len();

    if (ptParent->iChildren > 0) {
        /* After the last child, as that child is indented, or right after it
         * when it does not start a line of its own. */
        const size_t uiIndent = SetEdit_LineIndentStart(pDoc, ptParent->uiLastChildStart, &bAtLineStart);
        SetLayout tChildLayout = tLayout;
        tChildLayout.bOneLine = tChildLayout.bOneLine || !bAtLineStart;
        if (bAtLineStart) {
            tIndent.Append(pDoc + uiIndent, ptParent->uiLastChildStart - uiIndent);
        }
        ptChange->uiFrom = ptChange->uiTo = ptParent->uiLastChild;
        for (size_t uiNode = tInsert.uiNodes; uiNode != 0; uiNode = ptPlan->atNodes[uiNode - 1].uiNext) {
            if (!tChildLayout.bOneLine) {
                ptText->Append(tChildLayout.pszEol);
                ptText->Append(tIndent);
            }
            SetEdit_AddNode(ptText, *ptPlan, ptPlan->atNodes[uiNode - 1], tChildLayout, tIndent);
        }
    } else {
        /* One step deeper than the parent's own line. */
        size_t uiLineStart = ptParent->uiStart;
        while (uiLineStart > 0 && pDoc[uiLineStart - 1] != '\n') {
            uiLineStart--;
        }
        size_t uiIndentEnd = uiLineStart;
        while (uiIndentEnd < ptParent->uiStart && (pDoc[uiIndentEnd] == ' ' || pDoc[uiIndentEnd] == '\t')) {
            uiIndentEnd++;
        }
        ToolBuffer tParentIndent;
        tParentIndent.Append(pDoc + uiLineStart, uiIndentEnd - uiLineStart);
        tIndent.Append(tParentIndent);
        tIndent.Append(tLayout.pIndentUnit, tLayout.uiIndentUnit);

        const size_t uiBeforeEnd = SetEdit_LineIndentStart(pDoc, ptParent->uiEndStart, &bAtLineStart);
        const bool bEndOnOwnLine = !ptParent->bEmptyTag && bAtLineStart && uiBeforeEnd > ptParent->uiStartEnd;
        if (ptParent->bEmptyTag) {
            /* <a/> becomes <a>...</a>, its start tag otherwise as written. */
            ptChange->uiFrom = ptParent->uiStartEnd - 2;
            ptChange->uiTo = ptParent->uiStartEnd;
            ptText->Append(">", 1);
        } else if (bEndOnOwnLine) {
            ptChange->uiFrom = ptChange->uiTo = uiBeforeEnd;
        } else {
            ptChange->uiFrom = ptChange->uiTo = ptParent->uiEndStart;
        }
        for (size_t uiNode = tInsert.uiNodes; uiNode != 0; uiNode = ptPlan->atNodes[uiNode - 1].uiNext) {
            const SetNode &tNode = ptPlan->atNodes[uiNode - 1];
            if (bEndOnOwnLine) {
                ptText->Append(tIndent);
                SetEdit_AddNode(ptText, *ptPlan, tNode, tLayout, tIndent);
                ptText->Append(tLayout.pszEol);
            } else {
                if (!tLayout.bOneLine) {
                    ptText->Append(tLayout.pszEol);
                    ptText->Append(tIndent);
                }
                SetEdit_AddNode(ptText, *ptPlan, tNode, tLayout, tIndent);
            }
        }
        if (!bEndOnOwnLine && !tLayout.bOneLine) {
            ptText->Append(tLayout.pszEol);
            ptText->Append(tParentIndent);
        }
        if (ptParent->bEmptyTag) {
            ptText->Append("</", 2);
            ptText->Append(tInsert.pName, tInsert.uiName);
            ptText->Append(">", 1);
        }
        if (tParentIndent.Failed()) {
            return false;
        }
    }
    ptChange->uiTextLen = ptText->Len() - ptChange->uiText;
    return !tIndent.Failed() && !ptText->Failed();
}

/* Line end, indentation step and one-line form, from the document itself. */
SetLayout SetEdit_MakeLayout(const SetScan &tScan)
{
    SetLayout tLayout;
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

/* The library itself must read every value back from the new document. */
int SetEdit_ReadsBack(const char *pDoc, size_t uiLen, const SetTargets &tTargets, ToolError *ptError)
{
    const size_t uiCount = tTargets.atTargets.Count();
    ToolArray<CfgParserEntry> atTable;
    ToolOwned<char> tValues(static_cast<char *>(malloc((uiCount != 0 ? uiCount : 1) * (SET_EDIT_MAX_VALUE + 1))));
    if (!atTable.Resize(uiCount + 1) || tValues.Get() == nullptr) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    size_t uiEntries = 0;
    for (size_t i = 0; i < uiCount; i++) {
        const SetTarget &tTarget = tTargets.atTargets[i];
        if (!tTarget.bSuperseded) {
            atTable[uiEntries].pszPath = tTarget.pszPath;
            atTable[uiEntries].uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
            atTable[uiEntries].iLen = SET_EDIT_MAX_VALUE + 1;
            atTable[uiEntries].pParam = tValues.Get() + uiEntries * (SET_EDIT_MAX_VALUE + 1);
            uiEntries++;
        }
    }
    if (Tavrelonix_ReadBuffer(pDoc, static_cast<int>(uiLen), atTable.Data()) != 0) {
        return Tool_Fail(ptError, SET_CAUSE_UNREADABLE_NEW);
    }
    uiEntries = 0;
    for (size_t i = 0; i < uiCount; i++) {
        const SetTarget &tTarget = tTargets.atTargets[i];
        if (!tTarget.bSuperseded) {
            if (strcmp(static_cast<const char *>(atTable[uiEntries].pParam), tTarget.pszValue) != 0) {
                return Tool_FailAbout(ptError, SET_CAUSE_READ_BACK, tTarget.pszPath);
            }
            uiEntries++;
        }
    }
    return 0;
}

/* The new document, parsed again: every path occurs once, as a leaf. */
int SetEdit_CheckResult(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount,
                        ToolError *ptError)
{
    SetTargets tTargets;
    if (!SetTargets_Make(ptPairs, uiCount, &tTargets)) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    SetScan tScan;
    tScan.ptTargets = &tTargets;
    ToolError tScanError(ptError->pszFile);
    if (SetScan_Run(&tScan, pDoc, uiLen, &tScanError) != 0) {
        ToolBuffer tCause;
        Tool_Message(tScanError, &tCause, false);
        return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, tCause.Data());
    }
    for (size_t i = 0; i < uiCount; i++) {
        const SetTarget &tTarget = tTargets.atTargets[i];
        const SetStep &tLeaf = tTargets.Step(tTarget, tTarget.uiSteps - 1);
        if (tLeaf.iCount != 1 || tLeaf.tFirst.iChildren != 0) {
            return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, tTarget.pszPath);
        }
    }
    return SetEdit_ReadsBack(pDoc, uiLen, tTargets, ptError);
}

/* Works out every change, or refuses; the changes are not yet applied. */
int SetEdit_PlanChanges(const SetScan &tScan, SetTargets *ptTargets, SetPlan *ptPlan, ToolError *ptError)
{
    const char *pDoc = tScan.pDoc;
    const size_t uiRootName = tScan.tRoot.Len();
    const size_t uiCount = ptTargets->atTargets.Count();
    for (size_t i = 0; i < uiCount; i++) {
        const SetTarget &tTarget = ptTargets->atTargets[i];
        if (tTarget.bSuperseded) {
            continue;
        }
        if (ptTargets->Step(tTarget, 0).uiLen != uiRootName + 1 ||
            memcmp(tTarget.pszPath + 1, tScan.tRoot.Data(), uiRootName) != 0) {
            return Tool_FailAbout(ptError, SET_CAUSE_ROOT, tTarget.pszPath, tScan.tRoot.Data());
        }
        const size_t uiLen = strlen(tTarget.pszPath);
        for (size_t j = 0; j < uiCount; j++) {
            const SetTarget &tOther = ptTargets->atTargets[j];
            if (!tOther.bSuperseded && strncmp(tOther.pszPath, tTarget.pszPath, uiLen) == 0 &&
                tOther.pszPath[uiLen] == '/') {
                return Tool_FailAbout(ptError, SET_CAUSE_TEXT_AND_CHILD, tTarget.pszPath, tOther.pszPath);
            }
        }
        size_t uiFound = tTarget.uiSteps;
        while (ptTargets->Step(tTarget, uiFound - 1).iCount == 0) {
            uiFound--; /* the root occurs, so this stops at 1 */
        }
        const SetStep &tStep = ptTargets->Step(tTarget, uiFound - 1);
        const bool bExists = uiFound == tTarget.uiSteps;
        char szFound[SET_EDIT_MAX_PATH + 1];
        const size_t uiFoundLen = tStep.uiLen < sizeof szFound ? tStep.uiLen : sizeof szFound - 1;
        memcpy(szFound, tTarget.pszPath, uiFoundLen);
        szFound[uiFoundLen] = '\0';
        if (tStep.iCount > 1) {
            return bExists ? Tool_FailAbout(ptError, SET_CAUSE_TWICE, tTarget.pszPath)
                           : Tool_FailAbout(ptError, SET_CAUSE_CREATE_UNDER_TWICE, tTarget.pszPath, szFound);
        }
        if (tStep.tFirst.bEntity) {
            return Tool_FailAbout(ptError, tStep.tFirst.bFromEntity ? SET_CAUSE_ENTITY : SET_CAUSE_ENTITY_CHILDREN,
                                  tTarget.pszPath, szFound);
        }
        if (bExists) {
            const SetElement &tElem = tStep.tFirst;
            if (tElem.iChildren > 0) {
                return Tool_FailAbout(ptError, SET_CAUSE_HAS_CHILDREN, tTarget.pszPath);
            }
            SetChange *ptChange = ptPlan->atChanges.Add();
            if (ptChange == nullptr) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
            ToolBuffer *ptText = &ptPlan->tText;
            ptChange->uiText = ptText->Len();
            if (tElem.bEmptyTag) {
                ptChange->uiFrom = tElem.uiStartEnd - 2;
                ptChange->uiTo = tElem.uiStartEnd;
                ptText->Append(">", 1);
            } else {
                ptChange->uiFrom = tElem.uiStartEnd;
                ptChange->uiTo = tElem.uiEndStart;
            }
            SetEdit_AddEscaped(ptText, tTarget.pszValue, tScan.bAscii);
            if (tElem.bEmptyTag) {
                size_t uiName;
                const char *pName = SetEdit_StepName(*ptTargets, tTarget, uiFound - 1, &uiName);
                ptText->Append("</", 2);
                ptText->Append(pName, uiName);
                ptText->Append(">", 1);
            }
            ptChange->uiTextLen = ptText->Len() - ptChange->uiText;
            continue;
        }
        size_t k = 0;
        while (k < ptPlan->atInserts.Count() && ptPlan->atInserts[k].ptParent->uiStart != tStep.tFirst.uiStart) {
            k++;
        }
        if (k == ptPlan->atInserts.Count()) {
            SetInsert *ptInsert = ptPlan->atInserts.Add();
            if (ptInsert == nullptr) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
            ptInsert->ptParent = &tStep.tFirst;
            ptInsert->pName = SetEdit_StepName(*ptTargets, tTarget, uiFound - 1, &ptInsert->uiName);
        }
        if (!SetEdit_AddMissing(ptPlan, k, *ptTargets, tTarget, uiFound)) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
    }
    const SetLayout tLayout = SetEdit_MakeLayout(tScan);
    for (size_t k = 0; k < ptPlan->atInserts.Count(); k++) {
        SetChange *ptChange = ptPlan->atChanges.Add();
        if (ptChange == nullptr || !SetEdit_MakeInsert(pDoc, ptPlan, ptPlan->atInserts[k], tLayout, ptChange)) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
    }
    if (ptPlan->tText.Failed()) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    return 0;
}

} // namespace

int SetEdit_Apply(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount, ToolBuffer *ptNew,
                  ToolError *ptError)
{
    SetTargets tTargets;
    if (!SetTargets_Make(ptPairs, uiCount, &tTargets)) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    SetScan tScan;
    tScan.ptTargets = &tTargets;
    SetPlan tPlan;
    if (SetScan_Run(&tScan, pDoc, uiLen, ptError) != 0 || SetEdit_PlanChanges(tScan, &tTargets, &tPlan, ptError) != 0) {
        return -1;
    }
    qsort(tPlan.atChanges.Data(), tPlan.atChanges.Count(), sizeof(SetChange), SetEdit_CompareChanges);
    const size_t uiStart = ptNew->Len();
    size_t uiPos = 0;
    for (size_t i = 0; i < tPlan.atChanges.Count(); i++) {
        const SetChange &tChange = tPlan.atChanges[i];
        ptNew->Append(pDoc + uiPos, tChange.uiFrom - uiPos);
        ptNew->Append(tPlan.tText.Data() + tChange.uiText, tChange.uiTextLen);
        uiPos = tChange.uiTo;
    }
    ptNew->Append(pDoc + uiPos, uiLen - uiPos);
    if (ptNew->Failed()) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    return SetEdit_CheckResult(ptNew->Data() + uiStart, ptNew->Len() - uiStart, ptPairs, uiCount, ptError);
}
