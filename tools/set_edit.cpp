/* SPDX-License-Identifier: MIT */
/*
 * set_edit.cpp - the byte-level edit behind tavrelonix-set.
 *
 * The plan: one expat pass over the document, in pieces (expat's byte
 * index counts from the document's first byte across them), records for
 * every prefix of every edited path how often it occurs and where its first
 * occurrence's tags lie. The edits are then a list of byte ranges to
 * replace; everything between them is written unchanged.
 */
#include "set_edit.h"

#include <expat.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tavrelonix.h"
#include "tavrelonix_internal.h"

namespace {

/* Where one element's tags lie, as byte offsets into the document. */
struct SetElement {
    size_t uiStart;     /* the '<' of the start tag */
    size_t uiStartEnd;  /* just after the start tag */
    size_t uiEndStart;  /* the '<' of the end tag; uiStartEnd for <a/> */
    size_t uiEnd;       /* just after the end tag */
    size_t uiLastChild; /* just after the last child element's end */
    size_t uiLastChildStart;
    size_t uiOuter;     /* length of its parent's path */
    int iChildren;
    bool bPlaced;     /* its offsets are known: the plan may need them */
    bool bWatched;    /* on an edited path: its own text is looked at */
    bool bOwnText;    /* has text of its own, not only white space */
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
    const size_t uiName = strlen(pszName);
    const size_t uiOuter = ptScan->tPath.Len();
    if (!ptScan->atOpen.Resize(ptScan->uiDepth + 1) || !ptScan->tPath.Append("/", 1) ||
        !ptScan->tPath.Append(pszName, uiName)) {
        SetScan_OutOfMemory(ptScan);
        return;
    }
    SetElement *ptElem = &ptScan->atOpen[ptScan->uiDepth];
    *ptElem = SetElement();
    ptElem->uiOuter = uiOuter;
    ptScan->uiDepth++;
    SetElement *ptParent = ptScan->uiDepth >= 2 ? &ptScan->atOpen[ptScan->uiDepth - 2] : nullptr;

    SetTargets *ptTargets = ptScan->ptTargets;
    for (size_t i = 0; i < ptTargets->atTargets.Count(); i++) {
        if (SetScan_Matches(*ptScan, ptTargets->atTargets[i])) {
            ptTargets->Step(ptTargets->atTargets[i], ptScan->uiDepth - 1).iCount++;
            ptElem->bWatched = true;
        }
    }

    /* Where the tags lie, where the plan may use it: the root, elements on
     * an edited path and their children, and every element until the
     * document's indentation is known. */
    ptElem->bPlaced = ptParent == nullptr || ptParent->bWatched || ptElem->bWatched || ptScan->uiIndentDepth == 0;
    if (ptElem->bPlaced) {
        const XML_Index iIndex = XML_GetCurrentByteIndex(ptScan->pParser);
        const int iCount = XML_GetCurrentByteCount(ptScan->pParser);
        /* A byte count of 0 means the tag came out of an entity's text,
         * where the index does not point at it. */
        ptElem->bFromEntity = iCount <= 0 || iIndex < 0 || ptScan->pDoc[iIndex] != '<' ||
                              memcmp(ptScan->pDoc + iIndex + 1, pszName, uiName) != 0;
        ptElem->bEntity = ptElem->bFromEntity;
        if (!ptElem->bFromEntity) {
            ptElem->uiStart = static_cast<size_t>(iIndex);
            ptElem->uiStartEnd = static_cast<size_t>(iIndex) + static_cast<size_t>(iCount);
            ptElem->bEmptyTag = iCount >= 3 && ptScan->pDoc[ptElem->uiStartEnd - 2] == '/';
        }
    }
    if (ptParent != nullptr) {
        ptParent->iChildren++;
        ptParent->uiLastChildStart = ptElem->uiStart;
        ptParent->bEntity = ptParent->bEntity || ptElem->bEntity;
    } else if (ptScan->tRoot.Len() == 0 && !ptScan->tRoot.Append(pszName, uiName)) {
        SetScan_OutOfMemory(ptScan);
        return;
    }

    /* The file's own indentation, for elements that are created. */
    if (ptParent != nullptr && !ptElem->bEntity && ptScan->uiIndentDepth == 0) {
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
}

/* Text of an element on an edited path: whether it has any of its own. */
void XMLCALL SetScan_Text(void *pUser, const XML_Char *pText, int iLen)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (ptScan->uiDepth == 0 || ptScan->bOutOfMemory) {
        return;
    }
    SetElement *ptElem = &ptScan->atOpen[ptScan->uiDepth - 1];
    if (!ptElem->bWatched || ptElem->bOwnText) {
        return;
    }
    for (int i = 0; i < iLen; i++) {
        if (pText[i] != ' ' && pText[i] != '\t' && pText[i] != '\n' && pText[i] != '\r') {
            ptElem->bOwnText = true;
            return;
        }
    }
}

void XMLCALL SetScan_End(void *pUser, const XML_Char *)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (ptScan->bOutOfMemory || ptScan->uiDepth == 0) {
        return;
    }
    SetElement *ptElem = &ptScan->atOpen[ptScan->uiDepth - 1];
    if (ptElem->bPlaced && !ptElem->bFromEntity) {
        if (ptElem->bEmptyTag) {
            ptElem->uiEndStart = ptElem->uiStartEnd;
            ptElem->uiEnd = ptElem->uiStartEnd;
        } else {
            ptElem->uiEndStart = static_cast<size_t>(XML_GetCurrentByteIndex(ptScan->pParser));
            ptElem->uiEnd = ptElem->uiEndStart + static_cast<size_t>(XML_GetCurrentByteCount(ptScan->pParser));
        }
    }
    SetTargets *ptTargets = ptScan->ptTargets;
    for (size_t i = 0; ptElem->bWatched && i < ptTargets->atTargets.Count(); i++) {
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
    ptScan->tPath.Truncate(ptElem->uiOuter);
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

/* Pieces in which the document goes to expat, which copies each into its
 * own buffer: a small one, not a second copy of the document. */
constexpr size_t PARSE_PIECE = 64 * 1024;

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
    XML_SetCharacterDataHandler(tParser.Get(), SetScan_Text);
    XML_SetXmlDeclHandler(tParser.Get(), SetScan_Declaration);
    enum XML_Status iStatus;
    size_t uiDone = 0;
    do {
        const size_t uiPiece = uiLen - uiDone < PARSE_PIECE ? uiLen - uiDone : PARSE_PIECE;
        iStatus = XML_Parse(tParser.Get(), pDoc + uiDone, static_cast<int>(uiPiece), uiDone + uiPiece == uiLen);
        uiDone += uiPiece;
    } while (iStatus == XML_STATUS_OK && uiDone < uiLen);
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

/* What the plan works out besides its changes: the elements to create. */
struct SetCreate {
    ToolArray<SetNode> atNodes;
    ToolArray<SetInsert> atInserts;
};

void SetEdit_AddNode(ToolBuffer *ptBuf, const SetCreate &tCreate, const SetNode &tNode, const SetLayout &tLayout,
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
        for (size_t uiChild = tNode.uiChild; uiChild != 0; uiChild = tCreate.atNodes[uiChild - 1].uiNext) {
            if (!tLayout.bOneLine) {
                ptBuf->Append(tLayout.pszEol);
                ptBuf->Append(tInner);
            }
            SetEdit_AddNode(ptBuf, tCreate, tCreate.atNodes[uiChild - 1], tLayout, tInner);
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
bool SetEdit_AddMissing(SetCreate *ptCreate, size_t uiInsert, const SetTargets &tTargets, const SetTarget &tTarget,
                        size_t uiFirstMissing)
{
    /* Links are numbers, not pointers: adding a node may move them all. */
    size_t uiParent = 0; /* the node whose children are looked at; 0: the insertion point's */
    auto Head = [&]() -> size_t & {
        return uiParent == 0 ? ptCreate->atInserts[uiInsert].uiNodes : ptCreate->atNodes[uiParent - 1].uiChild;
    };
    for (size_t uiStep = uiFirstMissing; uiStep < tTarget.uiSteps; uiStep++) {
        size_t uiName;
        const char *pName = SetEdit_StepName(tTargets, tTarget, uiStep, &uiName);
        size_t uiNode = Head();
        size_t uiLast = 0;
        while (uiNode != 0 && !(ptCreate->atNodes[uiNode - 1].uiName == uiName &&
                                memcmp(ptCreate->atNodes[uiNode - 1].pName, pName, uiName) == 0)) {
            uiLast = uiNode;
            uiNode = ptCreate->atNodes[uiNode - 1].uiNext;
        }
        if (uiNode == 0) {
            SetNode *ptNode = ptCreate->atNodes.Add();
            if (ptNode == nullptr) {
                return false;
            }
            ptNode->pName = pName;
            ptNode->uiName = uiName;
            uiNode = ptCreate->atNodes.Count();
            if (uiLast != 0) {
                ptCreate->atNodes[uiLast - 1].uiNext = uiNode;
            } else {
                Head() = uiNode;
            }
        }
        if (uiStep + 1 == tTarget.uiSteps) {
            ptCreate->atNodes[uiNode - 1].pszValue = tTarget.pszValue;
        }
        uiParent = uiNode;
    }
    return true;
}

/* The line end of the line that holds uiPos: the first one from there on,
 * else the last one before it; pszDefault when the document has none. */
const char *SetEdit_LineEnd(const char *pDoc, size_t uiLen, size_t uiPos, const char *pszDefault)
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

/* The text that creates an insertion point's elements, and where it goes:
 * on lines of their own, indented and ended as the lines of the siblings
 * they join (or of their parent, when they are its first children). */
bool SetEdit_MakeInsert(const char *pDoc, size_t uiLen, SetEditPlan *ptPlan, const SetCreate &tCreate,
                        const SetInsert &tInsert, const SetLayout &tDocLayout, SetChange *ptChange)
{
    const SetElement *ptParent = tInsert.ptParent;
    ToolBuffer *ptText = &ptPlan->tText;
    ToolBuffer tIndent;
    bool bAtLineStart;
    SetLayout tLayout = tDocLayout;
    ptChange->uiText = ptText->Len();

    if (ptParent->iChildren > 0) {
        /* After the last child, as that child is indented, or right after it
         * when it does not start a line of its own. */
        const size_t uiIndent = SetEdit_LineIndentStart(pDoc, ptParent->uiLastChildStart, &bAtLineStart);
        tLayout.bOneLine = tLayout.bOneLine || !bAtLineStart;
        if (bAtLineStart) {
            tIndent.Append(pDoc + uiIndent, ptParent->uiLastChildStart - uiIndent);
        }
        if (!tLayout.bOneLine) {
            tLayout.pszEol = SetEdit_LineEnd(pDoc, uiLen, ptParent->uiLastChild, tLayout.pszEol);
        }
        ptChange->uiFrom = ptChange->uiTo = ptParent->uiLastChild;
        for (size_t uiNode = tInsert.uiNodes; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiNext) {
            if (!tLayout.bOneLine) {
                ptText->Append(tLayout.pszEol);
                ptText->Append(tIndent);
            }
            SetEdit_AddNode(ptText, tCreate, tCreate.atNodes[uiNode - 1], tLayout, tIndent);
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
        if (!tLayout.bOneLine) {
            tLayout.pszEol = SetEdit_LineEnd(pDoc, uiLen, ptParent->uiStartEnd, tLayout.pszEol);
        }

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
        for (size_t uiNode = tInsert.uiNodes; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiNext) {
            const SetNode &tNode = tCreate.atNodes[uiNode - 1];
            if (bEndOnOwnLine) {
                ptText->Append(tIndent);
                SetEdit_AddNode(ptText, tCreate, tNode, tLayout, tIndent);
                ptText->Append(tLayout.pszEol);
            } else {
                if (!tLayout.bOneLine) {
                    ptText->Append(tLayout.pszEol);
                    ptText->Append(tIndent);
                }
                SetEdit_AddNode(ptText, tCreate, tNode, tLayout, tIndent);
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

/* The document's line end, indentation step and one-line form, for
 * created elements where their siblings tell nothing. */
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

/* Works out every change, or refuses. */
int SetEdit_PlanChanges(const SetScan &tScan, SetTargets *ptTargets, SetEditPlan *ptPlan, ToolError *ptError)
{
    const char *pDoc = tScan.pDoc;
    const size_t uiRootName = tScan.tRoot.Len();
    const size_t uiCount = ptTargets->atTargets.Count();
    SetCreate tCreate;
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
        /* A new element after the text of its parent would become the
         * parent's last text, and the parent's value would read as the
         * space before it. */
        if (tStep.tFirst.bOwnText) {
            return Tool_FailAbout(ptError, SET_CAUSE_PARENT_TEXT, tTarget.pszPath, szFound);
        }
        size_t k = 0;
        while (k < tCreate.atInserts.Count() && tCreate.atInserts[k].ptParent->uiStart != tStep.tFirst.uiStart) {
            k++;
        }
        if (k == tCreate.atInserts.Count()) {
            SetInsert *ptInsert = tCreate.atInserts.Add();
            if (ptInsert == nullptr) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
            ptInsert->ptParent = &tStep.tFirst;
            ptInsert->pName = SetEdit_StepName(*ptTargets, tTarget, uiFound - 1, &ptInsert->uiName);
        }
        if (!SetEdit_AddMissing(&tCreate, k, *ptTargets, tTarget, uiFound)) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
    }
    const SetLayout tLayout = SetEdit_MakeLayout(tScan);
    for (size_t k = 0; k < tCreate.atInserts.Count(); k++) {
        SetChange *ptChange = ptPlan->atChanges.Add();
        if (ptChange == nullptr ||
            !SetEdit_MakeInsert(pDoc, tScan.uiLen, ptPlan, tCreate, tCreate.atInserts[k], tLayout, ptChange)) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
    }
    if (ptPlan->tText.Failed()) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    qsort(ptPlan->atChanges.Data(), ptPlan->atChanges.Count(), sizeof(SetChange), SetEdit_CompareChanges);
    return 0;
}

/* One path of the second pass: how often it occurs, whether it has child
 * elements, and what the library reads for it. */
struct SetCheck {
    const char *pszPath;
    size_t uiLen;
    const char *pszValue;
    int iCount;
    bool bChild;
    TavrelonixSlot tSlot;
};

struct SetVerify {
    ToolArray<SetCheck> atChecks;
};

TavrelonixSlot *SetVerify_Start(void *pUser, const char *pszPath, unsigned int uiPathLen, const char *,
                                        const char **)
{
    SetVerify *ptVerify = static_cast<SetVerify *>(pUser);
    size_t uiParent = uiPathLen;
    while (uiParent > 0 && pszPath[uiParent - 1] != '/') {
        uiParent--;
    }
    uiParent = uiParent > 0 ? uiParent - 1 : 0;
    TavrelonixSlot *ptSlot = nullptr;
    for (size_t i = 0; i < ptVerify->atChecks.Count(); i++) {
        SetCheck &tCheck = ptVerify->atChecks[i];
        if (tCheck.uiLen == uiPathLen && memcmp(tCheck.pszPath, pszPath, uiPathLen) == 0) {
            tCheck.iCount++;
            ptSlot = &tCheck.tSlot;
        } else if (tCheck.uiLen == uiParent && memcmp(tCheck.pszPath, pszPath, uiParent) == 0) {
            tCheck.bChild = true;
        }
    }
    return ptSlot;
}

TavrelonixSlot *SetVerify_End(void *pUser, const char *pszPath, unsigned int uiPathLen)
{
    SetVerify *ptVerify = static_cast<SetVerify *>(pUser);
    for (size_t i = 0; i < ptVerify->atChecks.Count(); i++) {
        SetCheck &tCheck = ptVerify->atChecks[i];
        if (tCheck.uiLen == uiPathLen && memcmp(tCheck.pszPath, pszPath, uiPathLen) == 0) {
            return &tCheck.tSlot;
        }
    }
    return nullptr;
}

} // namespace

int SetEdit_Plan(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount, SetEditPlan *ptPlan,
                 ToolError *ptError)
{
    SetTargets tTargets;
    if (!SetTargets_Make(ptPairs, uiCount, &tTargets)) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    SetScan tScan;
    tScan.ptTargets = &tTargets;
    if (SetScan_Run(&tScan, pDoc, uiLen, ptError) != 0) {
        return -1;
    }
    return SetEdit_PlanChanges(tScan, &tTargets, ptPlan, ptError);
}

bool SetEdit_Unchanged(const SetEditPlan &tPlan, const char *pDoc)
{
    for (size_t i = 0; i < tPlan.atChanges.Count(); i++) {
        const SetChange &tChange = tPlan.atChanges[i];
        if (tChange.uiTextLen != tChange.uiTo - tChange.uiFrom ||
            memcmp(tPlan.tText.Data() + tChange.uiText, pDoc + tChange.uiFrom, tChange.uiTextLen) != 0) {
            return false;
        }
    }
    return true;
}

size_t SetEdit_Pieces(const SetEditPlan &tPlan)
{
    return 2 * tPlan.atChanges.Count() + 1;
}

const char *SetEdit_Piece(const SetEditPlan &tPlan, const char *pDoc, size_t uiLen, size_t i, size_t *puiLen)
{
    const size_t uiChange = i / 2;
    const size_t uiChanges = tPlan.atChanges.Count();
    if (i % 2 == 0) {
        /* The old bytes before change uiChange (or after the last one). */
        const size_t uiFrom = uiChange == 0 ? 0 : tPlan.atChanges[uiChange - 1].uiTo;
        const size_t uiTo = uiChange < uiChanges ? tPlan.atChanges[uiChange].uiFrom : uiLen;
        *puiLen = uiTo - uiFrom;
        return pDoc + uiFrom;
    }
    const SetChange &tChange = tPlan.atChanges[uiChange];
    *puiLen = tChange.uiTextLen;
    return tPlan.tText.Data() + tChange.uiText;
}

int SetEdit_Verify(int iFd, const SetEditPair *ptPairs, size_t uiCount, ToolError *ptError)
{
    SetVerify tVerify;
    for (size_t i = 0; i < uiCount; i++) {
        bool bLater = false;
        for (size_t j = i + 1; j < uiCount; j++) {
            bLater = bLater || strcmp(ptPairs[i].pszPath, ptPairs[j].pszPath) == 0;
        }
        if (bLater) {
            continue; /* the last value of a path counts */
        }
        SetCheck *ptCheck = tVerify.atChecks.Add();
        if (ptCheck == nullptr) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
        ptCheck->pszPath = ptPairs[i].pszPath;
        ptCheck->uiLen = strlen(ptPairs[i].pszPath);
        ptCheck->pszValue = ptPairs[i].pszValue;
    }
    const TavrelonixScanHooks tHooks = {SetVerify_Start, SetVerify_End, &tVerify};
    TavrelonixScanOutcome tOutcome;
    if (Tavrelonix_ScanFd(iFd, &tHooks, &tOutcome) != 0) {
        if (tOutcome.iFailure == TAVRELONIX_SCAN_READ) {
            return Tool_FailErrno(ptError, SET_CAUSE_VERIFY_READ, tOutcome.iErrno);
        }
        if (tOutcome.iFailure == TAVRELONIX_SCAN_PARSE) {
            ToolError tParse(nullptr);
            Tool_FailAbout(&tParse, SET_CAUSE_PARSE, nullptr, tOutcome.pszError, tOutcome.ulLine);
            ToolBuffer tCause;
            Tool_Message(tParse, &tCause, false);
            return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, tCause.Data());
        }
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    for (size_t i = 0; i < tVerify.atChecks.Count(); i++) {
        const SetCheck &tCheck = tVerify.atChecks[i];
        if (tCheck.iCount != 1 || tCheck.bChild) {
            return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, tCheck.pszPath);
        }
        if (tCheck.tSlot.iStatus != 0 || strcmp(tCheck.tSlot.szResult, tCheck.pszValue) != 0) {
            return Tool_FailAbout(ptError, SET_CAUSE_READ_BACK, tCheck.pszPath);
        }
    }
    return 0;
}
