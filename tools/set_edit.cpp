/* SPDX-License-Identifier: MIT */
/*
 * set_edit.cpp - the byte-level edit behind tavrelonix-set.
 *
 * The plan: one expat pass over the document, in pieces (expat's byte
 * index counts from the document's first byte across them), matches every
 * path of the run step by step, by the rule tavrelonix-get reads with
 * (ToolMatch), and records for every step how many elements match it and
 * where the first one's tags lie. The edits are then a list of byte ranges
 * to replace; everything between them is written unchanged.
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
    int iChildren;
    bool bPlaced;     /* its offsets are known: the plan may need them */
    bool bWatched;    /* matched by a step of a path: its own text is looked at */
    bool bOwnText;    /* has text of its own, not only white space */
    bool bEmptyTag;   /* written as <a/> */
    bool bFromEntity; /* made by an entity's text: the offsets are not known */
    bool bEntity;     /* made by an entity, or holding an element that is */
};

/* One step of a path: how many elements match it and the ones before it,
 * and the first of them; places among a parent's children of a name, which
 * a set run does not change. */
struct SetStep {
    unsigned long ulCount;
    unsigned long ulSiblings; /* of the step's name, under the parent matched */
    unsigned long ulPlace;    /* the place of the deepest first match's ancestor here, from 1 */
    SetElement tFirst;
};

/* One path of the run, matched while the document streams. */
struct SetTarget {
    const ToolPath *ptPath;
    const char *pszValue;
    ToolMatch tMatch;     /* the element's steps; for --add, its parent's */
    size_t uiFirstStep;   /* of the run's steps, tMatch.uiSteps of them */
    /* --add: the new element's name, the parent's children of that name,
     * and where the last of them lies. */
    const char *pLastName;
    size_t uiLastName;
    unsigned long ulNamed;
    SetElement tLastNamed;
    /* --delete: the elements of the element path, and how many of them lie
     * inside an element that the run deletes. */
    ToolMatch tNames;
    unsigned long ulOccurs;
    unsigned long ulInside;
    bool bSuperseded; /* a later pair edits the same */
    bool bCovered;    /* inside an element that the run deletes */
};

/* The paths of one run and the steps of each. */
struct SetTargets {
    int iMode = SET_EDIT_SET;
    ToolArray<SetTarget> atTargets;
    ToolArray<SetStep> atSteps;
    ToolArray<unsigned long> aulCounters;

    SetStep &Step(const SetTarget &tTarget, size_t uiStep) { return atSteps[tTarget.uiFirstStep + uiStep]; }
};

/* What a scan of one document found. */
struct SetScan {
    const char *pDoc = nullptr;
    size_t uiLen = 0;
    XML_Parser pParser = nullptr;
    SetTargets *ptTargets = nullptr;
    ToolArray<SetElement> atOpen; /* open elements, root first */
    size_t uiDepth = 0;
    size_t uiDeleteDepth = 0; /* the outermost open element that is deleted, or 0 */
    ToolBuffer tRoot;         /* the root element's name */
    SetElement tRootElement = {};
    bool bOutOfMemory = false;
    bool bBadEncoding = false;
    bool bAscii = false;
    size_t uiIndentStart = 0; /* first indented element: its indentation ... */
    size_t uiIndentLen = 0;
    size_t uiIndentDepth = 0; /* ... and its depth (the root is 1) */
    bool bFlatChild = false;  /* an element below the root starts a line unindented */
};

/* 0 when the uiLen bytes at p are characters that a new element can
 * hold (with bWhiteSpace also tabs and line ends, which an attribute's
 * value gets as references), else what is wrong (SET_USAGE_VALUE_*). */
int SetEdit_CheckChars(const char *p, size_t uiLen, bool bWhiteSpace)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(p);
    const unsigned char *pucEnd = puc + uiLen;
    while (puc < pucEnd) {
        unsigned long ulChar;
        if (*puc < 0x20 && !(bWhiteSpace && (*puc == '\t' || *puc == '\n' || *puc == '\r'))) {
            return SET_USAGE_VALUE_CONTROL;
        }
        const size_t uiChar = Tool_DecodeUtf8(puc, &ulChar);
        if (uiChar == 0 || uiChar > static_cast<size_t>(pucEnd - puc)) {
            return SET_USAGE_VALUE_UTF8;
        }
        if (ulChar == 0xFFFE || ulChar == 0xFFFF) {
            return SET_USAGE_VALUE_CHARACTER;
        }
        puc += uiChar;
    }
    return 0;
}

} // namespace

int SetEdit_CheckValue(const char *pszValue)
{
    const size_t uiLen = strlen(pszValue);
    if (uiLen > SET_EDIT_MAX_VALUE) {
        return SET_USAGE_VALUE_LONG;
    }
    return SetEdit_CheckChars(pszValue, uiLen, false);
}

int SetEdit_CheckPath(int iMode, const char *pszPath, const char **ppszWhy, size_t *puiAt)
{
    ToolPath tPath;
    if (tPath.Parse(pszPath, ppszWhy, puiAt) != 0) {
        return *ppszWhy != nullptr ? TOOL_USAGE_BAD_PATH : -1;
    }
    if (strlen(pszPath) > SET_EDIT_MAX_PATH) {
        return SET_USAGE_PATH_LONG;
    }
    /* A selector's value is what a new element gets; a deleted one is
     * only looked for. */
    for (size_t j = 0; iMode != SET_EDIT_DELETE && j < tPath.Selectors(); j++) {
        const ToolSelector &tSel = tPath.Selector(j);
        if (tSel.ulIndex == 0 && SetEdit_CheckChars(tSel.pValue, tSel.uiValue, true) != 0) {
            return SET_USAGE_SELECTOR_VALUE;
        }
    }
    if (iMode != SET_EDIT_SET && tPath.Steps() == 1 && tPath.Attr() == nullptr) {
        return SET_USAGE_ROOT;
    }
    if (iMode == SET_EDIT_ADD) {
        const ToolStep &tLast = tPath.Step(tPath.Steps() - 1);
        bool bPosition = false;
        for (size_t j = 0; j < tLast.uiSelectors; j++) {
            bPosition = bPosition || tPath.Selector(tLast.uiFirst + j).ulIndex != 0;
        }
        if (bPosition || tPath.Attr() != nullptr) {
            return SET_USAGE_ADD_LAST;
        }
    }
    return 0;
}

namespace {

/* XML's white space. */
bool SetEdit_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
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

/* --add: a child of the target's matched parent, of the new element's name. */
inline bool SetScan_IsSibling(const SetTarget &tTarget, size_t uiDepth, const char *pszName, size_t uiName)
{
    return tTarget.tMatch.uiMatched == tTarget.tMatch.uiSteps && uiDepth == tTarget.tMatch.uiSteps + 1 &&
           uiName == tTarget.uiLastName && memcmp(pszName, tTarget.pLastName, uiName) == 0;
}

void XMLCALL SetScan_Start(void *pUser, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (ptScan->bOutOfMemory) {
        return;
    }
    const size_t uiName = strlen(pszName);
    if (!ptScan->atOpen.Resize(ptScan->uiDepth + 1)) {
        SetScan_OutOfMemory(ptScan);
        return;
    }
    SetElement *ptElem = &ptScan->atOpen[ptScan->uiDepth];
    *ptElem = SetElement();
    const size_t uiDepth = ++ptScan->uiDepth;
    SetElement *ptParent = uiDepth >= 2 ? &ptScan->atOpen[uiDepth - 2] : nullptr;

    SetTargets *ptTargets = ptScan->ptTargets;
    const int iMode = ptTargets->iMode;
    for (size_t i = 0; i < ptTargets->atTargets.Count(); i++) {
        SetTarget &tTarget = ptTargets->atTargets[i];
        if (tTarget.tMatch.uiMatched + 1 != uiDepth || uiDepth > tTarget.tMatch.uiSteps) {
            if (iMode == SET_EDIT_ADD && SetScan_IsSibling(tTarget, uiDepth, pszName, uiName)) {
                tTarget.ulNamed++;
            }
            continue; /* most elements: not below a match */
        }
        const ToolStep &tPathStep = tTarget.ptPath->Step(uiDepth - 1);
        if (tPathStep.uiName != uiName || memcmp(tPathStep.pName, pszName, uiName) != 0) {
            continue;
        }
        SetStep &tStep = ptTargets->Step(tTarget, uiDepth - 1);
        tStep.ulSiblings++;
        if (ToolMatch_Step(&tTarget.tMatch, uiDepth, pszName, uiName, ppszAttrs)) {
            if (++tStep.ulCount == 1) {
                /* The places of it and its ancestors: the last taken are
                 * those of the deepest step that matches. */
                for (size_t j = 0; j < uiDepth; j++) {
                    ptTargets->Step(tTarget, j).ulPlace = ptTargets->Step(tTarget, j).ulSiblings;
                }
            }
            if (uiDepth < tTarget.tMatch.uiSteps) {
                ptTargets->Step(tTarget, uiDepth).ulSiblings = 0;
            }
            ptElem->bWatched = true;
            if (iMode == SET_EDIT_DELETE && uiDepth == tTarget.tMatch.uiSteps && tTarget.ptPath->Attr() == nullptr &&
                ptScan->uiDeleteDepth == 0) {
                ptScan->uiDeleteDepth = uiDepth;
            }
        }
    }
    if (iMode == SET_EDIT_DELETE) {
        for (size_t i = 0; i < ptTargets->atTargets.Count(); i++) {
            SetTarget &tTarget = ptTargets->atTargets[i];
            if (ToolMatch_Start(&tTarget.tNames, uiDepth, pszName, uiName, ppszAttrs) &&
                uiDepth == tTarget.tNames.uiSteps) {
                tTarget.ulOccurs++;
                tTarget.ulInside += ptScan->uiDeleteDepth != 0;
            }
        }
    }

    /* Where the tags lie, where the plan may use it: the root, elements
     * that a step matches and their children, and every element until the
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
            ptScan->uiIndentDepth = uiDepth;
        } else if (bAtLineStart) {
            ptScan->bFlatChild = true;
        }
    }
}

/* Text of an element that a step matches: whether it has any of its own. */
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
        if (!SetEdit_IsSpace(pText[i])) {
            ptElem->bOwnText = true;
            return;
        }
    }
}

void XMLCALL SetScan_End(void *pUser, const XML_Char *pszName)
{
    SetScan *ptScan = static_cast<SetScan *>(pUser);
    if (ptScan->bOutOfMemory || ptScan->uiDepth == 0) {
        return;
    }
    const size_t uiDepth = ptScan->uiDepth;
    SetElement *ptElem = &ptScan->atOpen[uiDepth - 1];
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
    const int iMode = ptTargets->iMode;
    const size_t uiName = iMode == SET_EDIT_ADD ? strlen(pszName) : 0;
    for (size_t i = 0; i < ptTargets->atTargets.Count(); i++) {
        SetTarget &tTarget = ptTargets->atTargets[i];
        if (tTarget.tMatch.uiMatched == uiDepth) {
            SetStep &tStep = ptTargets->Step(tTarget, uiDepth - 1);
            if (tStep.ulCount == 1) {
                tStep.tFirst = *ptElem;
            }
            ToolMatch_End(&tTarget.tMatch, uiDepth);
        } else if (iMode == SET_EDIT_ADD && SetScan_IsSibling(tTarget, uiDepth, pszName, uiName)) {
            tTarget.tLastNamed = *ptElem;
        }
        if (iMode == SET_EDIT_DELETE) {
            ToolMatch_End(&tTarget.tNames, uiDepth);
        }
    }
    if (ptScan->uiDeleteDepth == uiDepth) {
        ptScan->uiDeleteDepth = 0;
    }
    if (uiDepth == 1) {
        ptScan->tRootElement = *ptElem;
    } else {
        ptScan->atOpen[uiDepth - 2].uiLastChild = ptElem->uiEnd;
    }
    ptScan->uiDepth--;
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

/* Parses the run's paths and makes a target of each; in a set, a path
 * given again later supersedes the earlier one. */
bool SetTargets_Make(int iMode, const SetEditPair *ptPairs, size_t uiCount, ToolPathList *ptPaths,
                     SetTargets *ptTargets)
{
    ptTargets->iMode = iMode;
    if (!ptPaths->Make(uiCount) || !ptTargets->atTargets.Resize(uiCount)) {
        return false;
    }
    size_t uiSteps = 0;
    size_t uiCounters = 0;
    for (size_t i = 0; i < uiCount; i++) {
        const char *pszWhy;
        size_t uiAt;
        ToolPath &tPath = (*ptPaths)[i];
        if (tPath.Parse(ptPairs[i].pszPath, &pszWhy, &uiAt) != 0) {
            return false; /* checked before, so memory */
        }
        SetTarget &tTarget = ptTargets->atTargets[i];
        tTarget.ptPath = &tPath;
        tTarget.pszValue = ptPairs[i].pszValue;
        for (size_t j = i + 1; iMode == SET_EDIT_SET && j < uiCount; j++) {
            tTarget.bSuperseded = tTarget.bSuperseded || strcmp(ptPairs[i].pszPath, ptPairs[j].pszPath) == 0;
        }
        tTarget.tMatch.ptPath = &tPath;
        tTarget.tMatch.uiSteps = iMode == SET_EDIT_ADD ? tPath.Steps() - 1 : tPath.Steps();
        tTarget.tNames = tTarget.tMatch;
        tTarget.tNames.bNamesOnly = true;
        tTarget.pLastName = tPath.Step(tPath.Steps() - 1).pName;
        tTarget.uiLastName = tPath.Step(tPath.Steps() - 1).uiName;
        tTarget.uiFirstStep = uiSteps;
        uiSteps += tTarget.tMatch.uiSteps;
        uiCounters += tPath.Selectors();
    }
    if (!ptTargets->atSteps.Resize(uiSteps) || !ptTargets->aulCounters.Resize(uiCounters + 1)) {
        return false;
    }
    uiCounters = 0;
    for (size_t i = 0; i < uiCount; i++) {
        SetTarget &tTarget = ptTargets->atTargets[i];
        tTarget.tMatch.pulCounters = &ptTargets->aulCounters[uiCounters];
        uiCounters += tTarget.ptPath->Selectors();
    }
    return true;
}

/* Appends a value as text content, or as an attribute's value in cQuote:
 * markup characters escaped, and in a US-ASCII document characters beyond
 * ASCII as references. */
void SetEdit_AddEscaped(ToolBuffer *ptBuf, const char *pValue, size_t uiLen, bool bAscii, char cQuote = '\0')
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
        } else if (*puc == '"' || *puc == '\'') {
            ptBuf->Append(*puc == '"' ? "&quot;" : "&apos;");
            puc++;
        } else if (*puc < 0x20) {
            /* In an attribute, as a reference: a tab or line end written
             * as it is would read as a space. */
            char szRef[16];
            snprintf(szRef, sizeof szRef, "&#x%X;", static_cast<unsigned int>(*puc));
            ptBuf->Append(szRef);
            puc++;
        } else {
            unsigned long ulChar = 0;
            const size_t uiChar = Tool_DecodeUtf8(puc, &ulChar);
            char szRef[16];
            snprintf(szRef, sizeof szRef, "&#x%lX;", ulChar);
            ptBuf->Append(szRef);
            puc += uiChar != 0 ? uiChar : 1;
        }
    }
}

void SetEdit_AddEscaped(ToolBuffer *ptBuf, const char *pszValue, bool bAscii)
{
    SetEdit_AddEscaped(ptBuf, pszValue, strlen(pszValue), bAscii);
}

/* An element to create: a leaf with a value, or the parent of others, with
 * the attributes its path asks for. Nodes and attributes link by their
 * number in the run's lists, plus one (0: none). */
struct SetNode {
    const char *pName;
    size_t uiName;
    const char *pszValue; /* null: none (it has children, or attributes only) */
    size_t uiValueTarget; /* the pair that gave the value, plus one */
    size_t uiTarget;      /* the pair that made it, plus one */
    size_t uiAttrs;
    size_t uiChild;
    size_t uiNext;
    size_t uiParentNode; /* 0: the insertion point */
    bool bFresh; /* --add's new element: never shared with another path */
};

struct SetNodeAttr {
    const char *pName;
    size_t uiName;
    const char *pValue;
    size_t uiValue;
    size_t uiTarget; /* the pair whose @ATTR set it, plus one; 0: a selector's */
    size_t uiNext;
};

/* Elements to create below one existing element, after one of its
 * children or after its last one. */
struct SetInsert {
    const SetElement *ptParent;
    const SetElement *ptAnchor; /* the sibling they follow; null: the parent's last child */
    const char *pName;          /* the parent's name, for <a/> */
    size_t uiName;
    size_t uiNodes;  /* the first node below it, plus one */
    size_t uiTarget; /* the first pair that creates here */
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
    ToolArray<SetNodeAttr> atAttrs;
    ToolArray<SetInsert> atInserts;
};

void SetEdit_AddEndTag(ToolBuffer *ptBuf, const char *pName, size_t uiName)
{
    ptBuf->Append("</", 2);
    ptBuf->Append(pName, uiName);
    ptBuf->Append(">", 1);
}

void SetEdit_AddNodes(ToolBuffer *ptBuf, const SetCreate &tCreate, size_t uiFirst, const SetLayout &tLayout,
                      const ToolBuffer &tIndent);

void SetEdit_AddNode(ToolBuffer *ptBuf, const SetCreate &tCreate, const SetNode &tNode, const SetLayout &tLayout,
                     const ToolBuffer &tIndent)
{
    ptBuf->Append("<", 1);
    ptBuf->Append(tNode.pName, tNode.uiName);
    for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
        const SetNodeAttr &tAttr = tCreate.atAttrs[uiAttr - 1];
        ptBuf->Append(" ", 1);
        ptBuf->Append(tAttr.pName, tAttr.uiName);
        ptBuf->Append("=\"", 2);
        SetEdit_AddEscaped(ptBuf, tAttr.pValue, tAttr.uiValue, tLayout.bAscii, '"');
        ptBuf->Append("\"", 1);
    }
    if (tNode.uiChild == 0 && tNode.pszValue == nullptr) {
        ptBuf->Append("/>", 2);
        return;
    }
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
        SetEdit_AddNodes(ptBuf, tCreate, tNode.uiChild, tLayout, tInner);
        if (!tLayout.bOneLine) {
            ptBuf->Append(tLayout.pszEol);
            ptBuf->Append(tIndent);
        }
    }
    SetEdit_AddEndTag(ptBuf, tNode.pName, tNode.uiName);
}

/* Node uiFirst and those after it, each on a line of its own at tIndent
 * (unless the layout is one line). */
void SetEdit_AddNodes(ToolBuffer *ptBuf, const SetCreate &tCreate, size_t uiFirst, const SetLayout &tLayout,
                      const ToolBuffer &tIndent)
{
    for (size_t uiNode = uiFirst; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiNext) {
        if (!tLayout.bOneLine) {
            ptBuf->Append(tLayout.pszEol);
            ptBuf->Append(tIndent);
        }
        SetEdit_AddNode(ptBuf, tCreate, tCreate.atNodes[uiNode - 1], tLayout, tIndent);
    }
}

int SetEdit_CompareChanges(const void *pA, const void *pB)
{
    const SetChange *ptA = static_cast<const SetChange *>(pA);
    const SetChange *ptB = static_cast<const SetChange *>(pB);
    if (ptA->uiFrom != ptB->uiFrom) {
        return ptA->uiFrom < ptB->uiFrom ? -1 : 1;
    }
    if (ptA->uiTo != ptB->uiTo) {
        return ptA->uiTo < ptB->uiTo ? -1 : 1;
    }
    return ptA->uiOrder < ptB->uiOrder ? -1 : ptA->uiOrder > ptB->uiOrder;
}

/* The bytes of a path's text up to the end of its step uiSteps (from 1). */
size_t SetEdit_PrefixLen(const ToolPath &tPath, size_t uiSteps)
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
bool SetEdit_PrefixPlain(const ToolPath &tPath, size_t uiSteps)
{
    const ToolStep &tStep = tPath.Step(uiSteps - 1);
    return tStep.uiFirst + tStep.uiSelectors == 0;
}

/* The first attribute selector of a step before its selector j that asks
 * for the same attribute as j, or null: a new element gets it once. */
const ToolSelector *SetEdit_EarlierSelector(const ToolPath &tPath, const ToolStep &tStep, size_t j)
{
    const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
    for (size_t k = 0; k < j; k++) {
        const ToolSelector &tOther = tPath.Selector(tStep.uiFirst + k);
        if (tOther.ulIndex == 0 && tOther.uiAttr == tSel.uiAttr && memcmp(tOther.pAttr, tSel.pAttr, tSel.uiAttr) == 0) {
            return &tOther;
        }
    }
    return nullptr;
}

/* Whether a created node is the element that a step of a path asks for:
 * its name and the attributes of its selectors (not an --add's new one). */
bool SetEdit_SameNode(const SetCreate &tCreate, const SetNode &tNode, const ToolPath &tPath, const ToolStep &tStep)
{
    if (tNode.bFresh || tNode.uiName != tStep.uiName || memcmp(tNode.pName, tStep.pName, tStep.uiName) != 0) {
        return false;
    }
    size_t uiAsked = 0;
    for (size_t j = 0; j < tStep.uiSelectors; j++) {
        const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
        if (tSel.ulIndex != 0 || SetEdit_EarlierSelector(tPath, tStep, j) != nullptr) {
            continue;
        }
        uiAsked++;
        bool bHas = false;
        for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0 && !bHas; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
            const SetNodeAttr &tAttr = tCreate.atAttrs[uiAttr - 1];
            bHas = tAttr.uiTarget == 0 && tAttr.uiName == tSel.uiAttr &&
                   memcmp(tAttr.pName, tSel.pAttr, tSel.uiAttr) == 0 &&
                   tAttr.uiValue == tSel.uiValue && memcmp(tAttr.pValue, tSel.pValue, tSel.uiValue) == 0;
        }
        if (!bHas) {
            return false;
        }
    }
    size_t uiHas = 0;
    for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
        uiHas += tCreate.atAttrs[uiAttr - 1].uiTarget == 0;
    }
    return uiHas == uiAsked;
}

/* Whether a created node has the attribute value an attribute selector
 * asks for. */
bool SetEdit_NodeHas(const SetCreate &tCreate, const SetNode &tNode, const ToolSelector &tSel)
{
    for (size_t uiAttr = tNode.uiAttrs; uiAttr != 0; uiAttr = tCreate.atAttrs[uiAttr - 1].uiNext) {
        const SetNodeAttr &tAttr = tCreate.atAttrs[uiAttr - 1];
        if (tAttr.uiName == tSel.uiAttr && memcmp(tAttr.pName, tSel.pAttr, tSel.uiAttr) == 0) {
            return tAttr.uiValue == tSel.uiValue && memcmp(tAttr.pValue, tSel.pValue, tSel.uiValue) == 0;
        }
    }
    return false;
}

/* Adds an attribute at the end of a node's; false when memory ran out. */
bool SetEdit_AddNodeAttr(SetCreate *ptCreate, size_t uiNode, const char *pName, size_t uiName, const char *pValue,
                         size_t uiValue, size_t uiTarget)
{
    SetNodeAttr *ptAttr = ptCreate->atAttrs.Add();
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

/*
 * Adds the missing steps of a pair's path, from step uiFound on, below an
 * insertion point, sharing the elements that an earlier path of the run
 * creates (but an --add's new element, always one of its own). A new
 * element must match its step: [N] the next position among the siblings
 * that FILE holds (none below a new element), the attributes as asked.
 * *puiNode: the last one; *puiParentNode: the node it goes in, 0 for the
 * insertion point. Returns 0, or -1 with the cause.
 */
int SetEdit_AddMissing(SetCreate *ptCreate, size_t uiInsert, SetTargets *ptTargets, size_t uiTarget, size_t uiFound,
                       size_t *puiParentNode, size_t *puiNode, ToolError *ptError)
{
    SetTarget &tTarget = ptTargets->atTargets[uiTarget];
    const ToolPath &tPath = *tTarget.ptPath;
    const char *pszPath = tPath.Text();
    const bool bAdd = ptTargets->iMode == SET_EDIT_ADD;
    char szName[SET_EDIT_MAX_PATH + 1];
    /* Links are numbers, not pointers: adding a node may move them all. */
    size_t uiParent = 0; /* the node whose children are looked at; 0: the insertion point's */
    auto Head = [&]() -> size_t & {
        return uiParent == 0 ? ptCreate->atInserts[uiInsert].uiNodes : ptCreate->atNodes[uiParent - 1].uiChild;
    };
    for (size_t uiStep = uiFound; uiStep < tPath.Steps(); uiStep++) {
        const ToolStep &tStep = tPath.Step(uiStep);
        if (uiParent != 0 && ptCreate->atNodes[uiParent - 1].pszValue != nullptr) {
            const SetNode &tLeaf = ptCreate->atNodes[uiParent - 1];
            return Tool_FailAbout(ptError, SET_CAUSE_TEXT_AND_CHILD,
                                  ptTargets->atTargets[tLeaf.uiValueTarget - 1].ptPath->Text(), pszPath);
        }
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            if (tSel.ulIndex != 0) {
                continue; /* below, once the element is known */
            }
            const ToolSelector *ptEarlier = SetEdit_EarlierSelector(tPath, tStep, j);
            if (ptEarlier != nullptr && (ptEarlier->uiValue != tSel.uiValue ||
                                         memcmp(ptEarlier->pValue, tSel.pValue, tSel.uiValue) != 0)) {
                return Tool_FailAbout(ptError, SET_CAUSE_CREATE_CONFLICT, pszPath,
                                      Tool_CopyText(szName, sizeof szName, tSel.pAttr, tSel.uiAttr));
            }
        }
        const bool bFresh = bAdd && uiStep + 1 == tPath.Steps();
        size_t uiNode = Head();
        size_t uiLast = 0;
        while (uiNode != 0 && (bFresh || !SetEdit_SameNode(*ptCreate, ptCreate->atNodes[uiNode - 1], tPath, tStep))) {
            uiLast = uiNode;
            uiNode = ptCreate->atNodes[uiNode - 1].uiNext;
        }
        if (uiNode == 0) {
            SetNode *ptNode = ptCreate->atNodes.Add();
            if (ptNode == nullptr) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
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
                Head() = uiNode;
            }
            for (size_t j = 0; j < tStep.uiSelectors; j++) {
                const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
                if (tSel.ulIndex == 0 && SetEdit_EarlierSelector(tPath, tStep, j) == nullptr &&
                    !SetEdit_AddNodeAttr(ptCreate, uiNode, tSel.pAttr, tSel.uiAttr, tSel.pValue, tSel.uiValue, 0)) {
                    return Tool_Fail(ptError, SET_CAUSE_MEMORY);
                }
            }
        }
        /* [N]: its position among the siblings of its name that pass the
         * selectors before it, those FILE holds (under an element that
         * occurs) and those made before it in the run. */
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            if (tSel.ulIndex == 0) {
                continue;
            }
            unsigned long ulAt = (uiStep == uiFound ? tTarget.tMatch.pulCounters[tStep.uiFirst + j] : 0) + 1;
            for (size_t uiBefore = Head(); uiBefore != uiNode; uiBefore = ptCreate->atNodes[uiBefore - 1].uiNext) {
                const SetNode &tBefore = ptCreate->atNodes[uiBefore - 1];
                bool bPasses = tBefore.uiName == tStep.uiName && memcmp(tBefore.pName, tStep.pName, tStep.uiName) == 0;
                for (size_t k = 0; bPasses && k < j; k++) {
                    const ToolSelector &tOther = tPath.Selector(tStep.uiFirst + k);
                    bPasses = tOther.ulIndex != 0 || SetEdit_NodeHas(*ptCreate, tBefore, tOther);
                }
                ulAt += bPasses;
            }
            if (tSel.ulIndex != ulAt) {
                return Tool_FailAbout(ptError, SET_CAUSE_CREATE_POSITION, pszPath,
                                      Tool_CopyText(szName, sizeof szName, tStep.pName, tStep.uiName), ulAt);
            }
        }
        *puiParentNode = uiParent;
        uiParent = uiNode;
    }
    *puiNode = uiParent;

    SetNode *ptLast = &ptCreate->atNodes[uiParent - 1];
    if (bAdd) {
        ptLast->pszValue = tTarget.pszValue;
        ptLast->uiValueTarget = uiTarget + 1;
        return 0;
    }
    if (tPath.Attr() != nullptr) {
        for (size_t uiAttr = ptLast->uiAttrs; uiAttr != 0; uiAttr = ptCreate->atAttrs[uiAttr - 1].uiNext) {
            SetNodeAttr &tAttr = ptCreate->atAttrs[uiAttr - 1];
            if (tAttr.uiName != tPath.AttrLen() || memcmp(tAttr.pName, tPath.Attr(), tAttr.uiName) != 0) {
                continue;
            }
            if (tAttr.uiTarget == 0) {
                /* Asked for by a selector: only that value can be set. */
                if (tAttr.uiValue != strlen(tTarget.pszValue) ||
                    memcmp(tAttr.pValue, tTarget.pszValue, tAttr.uiValue) != 0) {
                    return Tool_FailAbout(ptError, SET_CAUSE_CREATE_CONFLICT, pszPath,
                                          Tool_CopyText(szName, sizeof szName, tAttr.pName, tAttr.uiName));
                }
                return 0;
            }
            ptTargets->atTargets[tAttr.uiTarget - 1].bSuperseded = true;
            tAttr.pValue = tTarget.pszValue;
            tAttr.uiValue = strlen(tTarget.pszValue);
            tAttr.uiTarget = uiTarget + 1;
            return 0;
        }
        return SetEdit_AddNodeAttr(ptCreate, uiParent, tPath.Attr(), tPath.AttrLen(), tTarget.pszValue,
                                   strlen(tTarget.pszValue), uiTarget + 1)
                   ? 0
                   : Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    if (ptLast->uiChild != 0) {
        return Tool_FailAbout(ptError, SET_CAUSE_TEXT_AND_CHILD, pszPath,
                              ptTargets->atTargets[ptCreate->atNodes[ptLast->uiChild - 1].uiTarget - 1].ptPath->Text());
    }
    if (ptLast->uiValueTarget != 0) {
        ptTargets->atTargets[ptLast->uiValueTarget - 1].bSuperseded = true;
    }
    ptLast->pszValue = tTarget.pszValue;
    ptLast->uiValueTarget = uiTarget + 1;
    return 0;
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
 * on lines of their own, indented and ended as the line of the sibling
 * they follow (or of their parent, when they are its first children). */
bool SetEdit_MakeInsert(const char *pDoc, size_t uiLen, SetEditPlan *ptPlan, const SetCreate &tCreate,
                        const SetInsert &tInsert, const SetLayout &tDocLayout, SetChange *ptChange)
{
    const SetElement *ptParent = tInsert.ptParent;
    ToolBuffer *ptText = &ptPlan->tText;
    ToolBuffer tIndent;
    bool bAtLineStart;
    SetLayout tLayout = tDocLayout;
    ptChange->uiText = ptText->Len();

    if (tInsert.ptAnchor != nullptr || ptParent->iChildren > 0) {
        /* After the sibling, as that sibling is indented, or right after it
         * when it does not start a line of its own. */
        const size_t uiAfterStart =
            tInsert.ptAnchor != nullptr ? tInsert.ptAnchor->uiStart : ptParent->uiLastChildStart;
        const size_t uiAfter = tInsert.ptAnchor != nullptr ? tInsert.ptAnchor->uiEnd : ptParent->uiLastChild;
        const size_t uiIndent = SetEdit_LineIndentStart(pDoc, uiAfterStart, &bAtLineStart);
        tLayout.bOneLine = tLayout.bOneLine || !bAtLineStart;
        if (bAtLineStart) {
            tIndent.Append(pDoc + uiIndent, uiAfterStart - uiIndent);
        }
        if (!tLayout.bOneLine) {
            tLayout.pszEol = SetEdit_LineEnd(pDoc, uiLen, uiAfter, tLayout.pszEol);
        }
        ptChange->uiFrom = ptChange->uiTo = uiAfter;
        SetEdit_AddNodes(ptText, tCreate, tInsert.uiNodes, tLayout, tIndent);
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
        if (bEndOnOwnLine) {
            /* Each line ended, before the end tag's own line. */
            for (size_t uiNode = tInsert.uiNodes; uiNode != 0; uiNode = tCreate.atNodes[uiNode - 1].uiNext) {
                ptText->Append(tIndent);
                SetEdit_AddNode(ptText, tCreate, tCreate.atNodes[uiNode - 1], tLayout, tIndent);
                ptText->Append(tLayout.pszEol);
            }
        } else {
            SetEdit_AddNodes(ptText, tCreate, tInsert.uiNodes, tLayout, tIndent);
            if (!tLayout.bOneLine) {
                ptText->Append(tLayout.pszEol);
                ptText->Append(tParentIndent);
            }
        }
        if (ptParent->bEmptyTag) {
            SetEdit_AddEndTag(ptText, tInsert.pName, tInsert.uiName);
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

/* One attribute of a start tag, as written there. */
struct SetTagAttr {
    bool bFound;
    size_t uiSpace;    /* the white space before its name */
    size_t uiValue;    /* its value, between the quotes */
    size_t uiValueEnd; /* the closing quote */
    char cQuote;
    size_t uiInsert;   /* just after the last attribute, or the name: where a new one goes */
    char cLastQuote;   /* the last attribute's quote, or 0 */
};

/* Finds attribute (pName, uiName) in the start tag of a well-formed
 * element, and where a new one would go. */
void SetEdit_ScanTag(const char *pDoc, const SetElement &tElem, const char *pName, size_t uiName, SetTagAttr *ptAttr)
{
    *ptAttr = SetTagAttr();
    const size_t uiEnd = tElem.uiStartEnd;
    size_t p = tElem.uiStart + 1;
    while (p < uiEnd && !SetEdit_IsSpace(pDoc[p]) && pDoc[p] != '/' && pDoc[p] != '>') {
        p++;
    }
    ptAttr->uiInsert = p;
    for (;;) {
        const size_t uiSpace = p;
        while (p < uiEnd && SetEdit_IsSpace(pDoc[p])) {
            p++;
        }
        if (p >= uiEnd || pDoc[p] == '/' || pDoc[p] == '>') {
            return;
        }
        const size_t uiNameStart = p;
        while (p < uiEnd && pDoc[p] != '=' && !SetEdit_IsSpace(pDoc[p])) {
            p++;
        }
        const size_t uiNameLen = p - uiNameStart;
        while (p < uiEnd && pDoc[p] != '\'' && pDoc[p] != '"') {
            p++; /* the = and the white space around it */
        }
        if (p >= uiEnd) {
            return;
        }
        const char cQuote = pDoc[p];
        const size_t uiValue = ++p;
        while (p < uiEnd && pDoc[p] != cQuote) {
            p++;
        }
        if (p >= uiEnd) {
            return;
        }
        ptAttr->uiInsert = ++p;
        ptAttr->cLastQuote = cQuote;
        if (uiNameLen == uiName && memcmp(pDoc + uiNameStart, pName, uiName) == 0) {
            ptAttr->bFound = true;
            ptAttr->uiSpace = uiSpace;
            ptAttr->uiValue = uiValue;
            ptAttr->uiValueEnd = p - 1;
            ptAttr->cQuote = cQuote;
        }
    }
}

/* What a pair's path found in the document. */
enum SetKind {
    SET_KIND_NONE = 0,
    SET_KIND_TEXT,             /* an element's text is replaced */
    SET_KIND_ATTRIBUTE,        /* an attribute's value is replaced, or the attribute added */
    SET_KIND_CREATE,           /* elements are created (--add: the new one too) */
    SET_KIND_DELETE,           /* an element is removed */
    SET_KIND_DELETE_ATTRIBUTE, /* an attribute is removed */
};

struct SetResolved {
    int iKind;
    size_t uiFound;           /* the steps that occur */
    const SetElement *ptElem; /* the element edited, or for SET_KIND_CREATE the deepest that occurs */
    SetTagAttr tAttr;
    size_t uiInsert;    /* SET_KIND_CREATE: its insertion point ... */
    size_t uiNode;      /* ... and its element, plus one */
    size_t uiParentKey; /* --add: the new element's parent, existing or new */
};

/* Resolves one pair against the scanned document: 0, or -1 with the cause
 * of a refusal; an absence to delete goes to *ptAbsent. */
int SetEdit_Resolve(const SetScan &tScan, SetTargets *ptTargets, size_t uiTarget, SetResolved *ptRes,
                    ToolError *ptAbsent, ToolError *ptError)
{
    const SetTarget &tTarget = ptTargets->atTargets[uiTarget];
    const ToolPath &tPath = *tTarget.ptPath;
    const char *pszPath = tPath.Text();
    const int iMode = ptTargets->iMode;
    const size_t uiSteps = tTarget.tMatch.uiSteps;
    const ToolStep &tRootStep = tPath.Step(0);
    if (tRootStep.uiName != tScan.tRoot.Len() || memcmp(tRootStep.pName, tScan.tRoot.Data(), tRootStep.uiName) != 0) {
        return Tool_FailAbout(ptError, SET_CAUSE_ROOT, pszPath, tScan.tRoot.Data());
    }
    size_t uiFound = uiSteps;
    while (uiFound > 0 && ptTargets->Step(tTarget, uiFound - 1).ulCount == 0) {
        uiFound--;
    }
    char szFound[SET_EDIT_MAX_PATH + 1];
    Tool_CopyText(szFound, sizeof szFound, pszPath, SetEdit_PrefixLen(tPath, uiFound != 0 ? uiFound : 1));
    if (uiFound == 0) {
        return Tool_FailAbout(ptError, SET_CAUSE_ROOT_SELECTOR, pszPath, szFound);
    }
    const SetStep &tStep = ptTargets->Step(tTarget, uiFound - 1);
    const SetElement &tElem = tStep.tFirst;
    ptRes->uiFound = uiFound;
    ptRes->ptElem = &tElem;
    if (uiFound == uiSteps && iMode != SET_EDIT_ADD) {
        if (tStep.ulCount > 1) {
            return Tool_FailAbout(ptError, tPath.IsPlain() ? SET_CAUSE_TWICE : SET_CAUSE_SEVERAL, pszPath);
        }
        if (tElem.bFromEntity) {
            return Tool_FailAbout(ptError, SET_CAUSE_ENTITY, pszPath, szFound);
        }
        if (tPath.Attr() != nullptr) {
            SetEdit_ScanTag(tScan.pDoc, tElem, tPath.Attr(), tPath.AttrLen(), &ptRes->tAttr);
            if (iMode == SET_EDIT_DELETE && !ptRes->tAttr.bFound) {
                Tool_FailAbout(ptAbsent, SET_CAUSE_ABSENT_ATTRIBUTE, pszPath);
                return 0;
            }
            ptRes->iKind = iMode == SET_EDIT_DELETE ? SET_KIND_DELETE_ATTRIBUTE : SET_KIND_ATTRIBUTE;
            return 0;
        }
        if (iMode == SET_EDIT_DELETE) {
            ptRes->iKind = SET_KIND_DELETE;
            return 0;
        }
        if (tElem.bEntity) {
            return Tool_FailAbout(ptError, SET_CAUSE_ENTITY_CHILDREN, pszPath, szFound);
        }
        if (tElem.iChildren > 0) {
            return Tool_FailAbout(ptError, SET_CAUSE_HAS_CHILDREN, pszPath);
        }
        ptRes->iKind = SET_KIND_TEXT;
        return 0;
    }
    if (iMode == SET_EDIT_DELETE) {
        Tool_FailAbout(ptAbsent, SET_CAUSE_ABSENT, pszPath);
        return 0;
    }
    /* New elements below the deepest one that occurs (for --add, the
     * parent's or its own). */
    if (tStep.ulCount > 1) {
        return Tool_FailAbout(ptError,
                              SetEdit_PrefixPlain(tPath, uiFound) ? SET_CAUSE_CREATE_UNDER_TWICE
                                                                  : SET_CAUSE_CREATE_UNDER_SEVERAL,
                              pszPath, szFound);
    }
    if (tElem.bEntity) {
        return Tool_FailAbout(ptError, tElem.bFromEntity ? SET_CAUSE_ENTITY : SET_CAUSE_ENTITY_CHILDREN, pszPath,
                              szFound);
    }
    /* A new element after the text of its parent would become the
     * parent's last text, and the parent's value would read as the
     * space before it. */
    if (tElem.bOwnText) {
        return Tool_FailAbout(ptError, SET_CAUSE_PARENT_TEXT, pszPath, szFound);
    }
    ptRes->iKind = SET_KIND_CREATE;
    return 0;
}

/* The bytes that go with an element removed: its whole line when it
 * stands alone on one (the indentation and the line end too). */
void SetEdit_DeleteRange(const char *pDoc, size_t uiLen, const SetElement &tElem, SetChange *ptChange)
{
    bool bAtLineStart;
    const size_t uiLineStart = SetEdit_LineIndentStart(pDoc, tElem.uiStart, &bAtLineStart);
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
        ptChange->uiFrom = uiLineStart;
        ptChange->uiTo = uiAfter + uiEol;
    } else {
        ptChange->uiFrom = tElem.uiStart;
        ptChange->uiTo = tElem.uiEnd;
    }
}

/* Whether level uiLevel (0: the root) of two paths' elements, as their
 * places and names at and above it, is the same element. */
bool SetEdit_SameAt(const SetTargets &tTargets, const SetTarget &tA, const SetTarget &tB, size_t uiLevel)
{
    for (size_t l = 0; l <= uiLevel; l++) {
        const ToolStep &tStepA = tA.ptPath->Step(l);
        const ToolStep &tStepB = tB.ptPath->Step(l);
        if (tStepA.uiName != tStepB.uiName || memcmp(tStepA.pName, tStepB.pName, tStepA.uiName) != 0 ||
            tTargets.atSteps[tA.uiFirstStep + l].ulPlace != tTargets.atSteps[tB.uiFirstStep + l].ulPlace) {
            return false;
        }
    }
    return true;
}

/* The place in the new version of the element whose attribute pair
 * uiTarget deletes (its path may select by that attribute): its place in
 * FILE, less the elements deleted before it among its and its ancestors'
 * siblings of their names. False when memory ran out. */
bool SetEdit_PlaceAfterDeletes(const SetTargets &tTargets, size_t uiTarget, const SetEditPlan &tPlan,
                               SetCheck *ptCheck, ToolArray<unsigned long> *patPlaces)
{
    const SetTarget &tTarget = tTargets.atTargets[uiTarget];
    const size_t uiSteps = tTarget.tMatch.uiSteps;
    ptCheck->bByPlace = true;
    ptCheck->uiPlaces = patPlaces->Count();
    if (!patPlaces->Resize(ptCheck->uiPlaces + uiSteps)) {
        return false;
    }
    unsigned long *pulPlaces = &(*patPlaces)[ptCheck->uiPlaces];
    for (size_t l = 0; l < uiSteps; l++) {
        pulPlaces[l] = tTargets.atSteps[tTarget.uiFirstStep + l].ulPlace;
    }
    for (size_t c = 0; c < tPlan.atChanges.Count(); c++) {
        const SetTarget &tGone = tTargets.atTargets[tPlan.atChanges[c].uiTarget];
        const size_t uiLevel = tGone.tMatch.uiSteps - 1;
        if (tGone.ptPath->Attr() != nullptr || uiLevel >= uiSteps ||
            (uiLevel > 0 && !SetEdit_SameAt(tTargets, tGone, tTarget, uiLevel - 1))) {
            continue;
        }
        const ToolStep &tStep = tTarget.ptPath->Step(uiLevel);
        const ToolStep &tGoneStep = tGone.ptPath->Step(uiLevel);
        const unsigned long ulGonePlace = tTargets.atSteps[tGone.uiFirstStep + uiLevel].ulPlace;
        if (tStep.uiName == tGoneStep.uiName && memcmp(tStep.pName, tGoneStep.pName, tStep.uiName) == 0 &&
            ulGonePlace < tTargets.atSteps[tTarget.uiFirstStep + uiLevel].ulPlace) {
            pulPlaces[uiLevel]--;
        }
    }
    return true;
}

/* Whether the run sets or deletes an attribute that a path selects by. */
bool SetEdit_MayLoseName(const SetTargets &tTargets, const SetTarget &tTarget)
{
    const ToolPath &tPath = *tTarget.ptPath;
    for (size_t i = 0; i < tTargets.atTargets.Count(); i++) {
        const ToolPath &tOther = *tTargets.atTargets[i].ptPath;
        for (size_t j = 0; tOther.Attr() != nullptr && j < tPath.Selectors(); j++) {
            const ToolSelector &tSel = tPath.Selector(j);
            if (tSel.ulIndex == 0 && tSel.uiAttr == tOther.AttrLen() &&
                memcmp(tSel.pAttr, tOther.Attr(), tSel.uiAttr) == 0) {
                return true;
            }
        }
    }
    return false;
}

/* Works out every change and what the second pass checks, or refuses. */
int SetEdit_PlanChanges(const SetScan &tScan, SetTargets *ptTargets, SetEditPlan *ptPlan, ToolError *ptError)
{
    const char *pDoc = tScan.pDoc;
    const int iMode = ptTargets->iMode;
    const size_t uiCount = ptTargets->atTargets.Count();
    ToolArray<SetResolved> atResolved;
    if (!atResolved.Resize(uiCount)) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    /* Refusals first, in the order of the pairs; then an absence. */
    ToolError tAbsent(ptError->pszFile);
    for (size_t i = 0; i < uiCount; i++) {
        if (!ptTargets->atTargets[i].bSuperseded &&
            SetEdit_Resolve(tScan, ptTargets, i, &atResolved[i], &tAbsent, ptError) != 0) {
            return -1;
        }
    }
    if (tAbsent.Failed()) {
        *ptError = tAbsent;
        return -1;
    }
    /* Two pairs that set the same: the later counts. */
    for (size_t i = 0; i < uiCount; i++) {
        const SetResolved &tRes = atResolved[i];
        for (size_t j = i + 1; j < uiCount && iMode == SET_EDIT_SET; j++) {
            const SetResolved &tLater = atResolved[j];
            if ((tRes.iKind == SET_KIND_TEXT || tRes.iKind == SET_KIND_ATTRIBUTE) && tLater.iKind == tRes.iKind &&
                !ptTargets->atTargets[j].bSuperseded && tLater.ptElem->uiStart == tRes.ptElem->uiStart &&
                (tRes.iKind == SET_KIND_TEXT ||
                 (ptTargets->atTargets[i].ptPath->AttrLen() == ptTargets->atTargets[j].ptPath->AttrLen() &&
                  memcmp(ptTargets->atTargets[i].ptPath->Attr(), ptTargets->atTargets[j].ptPath->Attr(),
                         ptTargets->atTargets[j].ptPath->AttrLen()) == 0))) {
                ptTargets->atTargets[i].bSuperseded = true;
            }
        }
    }

    /* The elements to create, gathered by where they go. */
    SetCreate tCreate;
    for (size_t i = 0; i < uiCount; i++) {
        SetResolved &tRes = atResolved[i];
        SetTarget &tTarget = ptTargets->atTargets[i];
        if (tRes.iKind != SET_KIND_CREATE || tTarget.bSuperseded) {
            continue;
        }
        const SetElement *ptAnchor = nullptr;
        if (iMode == SET_EDIT_ADD && tRes.uiFound == tTarget.tMatch.uiSteps && tTarget.ulNamed > 0) {
            ptAnchor = &tTarget.tLastNamed;
        }
        size_t k = 0;
        while (k < tCreate.atInserts.Count() &&
               !(tCreate.atInserts[k].ptParent->uiStart == tRes.ptElem->uiStart &&
                 (tCreate.atInserts[k].ptAnchor == nullptr
                      ? ptAnchor == nullptr
                      : ptAnchor != nullptr && tCreate.atInserts[k].ptAnchor->uiStart == ptAnchor->uiStart))) {
            k++;
        }
        if (k == tCreate.atInserts.Count()) {
            SetInsert *ptInsert = tCreate.atInserts.Add();
            if (ptInsert == nullptr) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
            const ToolStep &tParentStep = tTarget.ptPath->Step(tRes.uiFound - 1);
            ptInsert->ptParent = tRes.ptElem;
            ptInsert->ptAnchor = ptAnchor;
            ptInsert->pName = tParentStep.pName;
            ptInsert->uiName = tParentStep.uiName;
            ptInsert->uiTarget = i;
        }
        tRes.uiInsert = k;
        size_t uiParentNode = 0;
        if (SetEdit_AddMissing(&tCreate, k, ptTargets, i, tRes.uiFound, &uiParentNode, &tRes.uiNode, ptError) != 0) {
            return -1;
        }
        tRes.uiParentKey = uiParentNode == 0 ? 2 * tRes.ptElem->uiStart : 2 * uiParentNode + 1;
    }
    /* An element set to a text cannot get a child. */
    for (size_t k = 0; k < tCreate.atInserts.Count(); k++) {
        for (size_t i = 0; i < uiCount; i++) {
            if (atResolved[i].iKind == SET_KIND_TEXT && !ptTargets->atTargets[i].bSuperseded &&
                atResolved[i].ptElem->uiStart == tCreate.atInserts[k].ptParent->uiStart) {
                return Tool_FailAbout(ptError, SET_CAUSE_TEXT_AND_CHILD, ptTargets->atTargets[i].ptPath->Text(),
                                      ptTargets->atTargets[tCreate.atInserts[k].uiTarget].ptPath->Text());
            }
        }
    }

    /* The changes, in the order of the pairs, and then of the document. */
    const SetLayout tLayout = SetEdit_MakeLayout(tScan);
    ToolBuffer *ptText = &ptPlan->tText;
    for (size_t i = 0; i < uiCount; i++) {
        const SetResolved &tRes = atResolved[i];
        const SetTarget &tTarget = ptTargets->atTargets[i];
        /* An insertion point's text comes with the first pair that creates
         * there, even when a later pair supersedes its value. */
        const bool bFirstHere = tRes.iKind == SET_KIND_CREATE && tRes.uiInsert < tCreate.atInserts.Count() &&
                                tCreate.atInserts[tRes.uiInsert].uiTarget == i;
        if (tRes.iKind == SET_KIND_NONE || (tRes.iKind == SET_KIND_CREATE && !bFirstHere) ||
            (tRes.iKind != SET_KIND_CREATE && tTarget.bSuperseded)) {
            continue;
        }
        SetChange *ptChange = ptPlan->atChanges.Add();
        if (ptChange == nullptr) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
        ptChange->uiOrder = ptPlan->atChanges.Count();
        ptChange->uiTarget = i;
        ptChange->uiText = ptText->Len();
        const SetElement &tElem = *tRes.ptElem;
        const SetTagAttr &tAttr = tRes.tAttr;
        switch (tRes.iKind) {
        case SET_KIND_CREATE:
            if (!SetEdit_MakeInsert(pDoc, tScan.uiLen, ptPlan, tCreate, tCreate.atInserts[tRes.uiInsert], tLayout,
                                    ptChange)) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
            break;
        case SET_KIND_TEXT:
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
                SetEdit_AddEndTag(ptText, tTarget.pLastName, tTarget.uiLastName);
            }
            break;
        case SET_KIND_ATTRIBUTE:
            if (tAttr.bFound) {
                /* The value in the quotes it has. */
                ptChange->uiFrom = tAttr.uiValue;
                ptChange->uiTo = tAttr.uiValueEnd;
                SetEdit_AddEscaped(ptText, tTarget.pszValue, strlen(tTarget.pszValue), tScan.bAscii, tAttr.cQuote);
            } else {
                /* After the last attribute, quoted as it is. */
                const char cQuote = tAttr.cLastQuote != '\0' ? tAttr.cLastQuote : '"';
                ptChange->uiFrom = ptChange->uiTo = tAttr.uiInsert;
                ptText->Append(" ", 1);
                ptText->Append(tTarget.ptPath->Attr(), tTarget.ptPath->AttrLen());
                ptText->Append("=", 1);
                ptText->Append(&cQuote, 1);
                SetEdit_AddEscaped(ptText, tTarget.pszValue, strlen(tTarget.pszValue), tScan.bAscii, cQuote);
                ptText->Append(&cQuote, 1);
            }
            break;
        case SET_KIND_DELETE:
            SetEdit_DeleteRange(pDoc, tScan.uiLen, tElem, ptChange);
            break;
        case SET_KIND_DELETE_ATTRIBUTE:
            ptChange->uiFrom = tAttr.uiSpace;
            ptChange->uiTo = tAttr.uiValueEnd + 1;
            break;
        }
        ptChange->uiTextLen = ptText->Len() - ptChange->uiText;
    }
    if (ptText->Failed()) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    qsort(ptPlan->atChanges.Data(), ptPlan->atChanges.Count(), sizeof(SetChange), SetEdit_CompareChanges);
    if (iMode == SET_EDIT_DELETE) {
        /* A removal inside another (an element deleted twice, or within a
         * deleted one) goes with it. */
        size_t uiKept = 0;
        for (size_t i = 0; i < ptPlan->atChanges.Count(); i++) {
            const SetChange tChange = ptPlan->atChanges[i];
            if (uiKept > 0 && tChange.uiFrom < ptPlan->atChanges[uiKept - 1].uiTo) {
                SetChange &tOuter = ptPlan->atChanges[uiKept - 1];
                tOuter.uiTo = tChange.uiTo > tOuter.uiTo ? tChange.uiTo : tOuter.uiTo;
                ptTargets->atTargets[tChange.uiTarget].bCovered = true;
                continue;
            }
            ptPlan->atChanges[uiKept++] = tChange;
        }
        ptPlan->atChanges.Resize(uiKept);
    }

    /* What each pair promises. */
    for (size_t i = 0; i < uiCount; i++) {
        const SetResolved &tRes = atResolved[i];
        const SetTarget &tTarget = ptTargets->atTargets[i];
        if (tTarget.bSuperseded || tRes.iKind == SET_KIND_NONE ||
            (tTarget.bCovered && tRes.iKind == SET_KIND_DELETE_ATTRIBUTE)) {
            continue;
        }
        SetCheck *ptCheck = ptPlan->atChecks.Add();
        if (ptCheck == nullptr) {
            return Tool_Fail(ptError, SET_CAUSE_MEMORY);
        }
        ptCheck->uiPair = i;
        if (iMode == SET_EDIT_SET) {
            ptCheck->iKind = tTarget.ptPath->Attr() != nullptr ? SET_CHECK_ATTRIBUTE : SET_CHECK_TEXT;
            ptCheck->bByPlace = true;
            ptCheck->uiPlaces = ptPlan->aulPlaces.Count();
            if (!ptPlan->aulPlaces.Resize(ptCheck->uiPlaces + tTarget.tMatch.uiSteps)) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
            unsigned long *pulPlaces = &ptPlan->aulPlaces[ptCheck->uiPlaces];
            for (size_t k = 0; k < tRes.uiFound; k++) {
                pulPlaces[k] = ptTargets->Step(tTarget, k).ulPlace;
            }
            /* A new element after its siblings of its name, those FILE holds
             * (under an element that occurs) and those made before it. */
            size_t uiStep = tTarget.tMatch.uiSteps;
            for (size_t uiNode = tRes.iKind == SET_KIND_CREATE ? tRes.uiNode : 0; uiNode != 0;
                 uiNode = tCreate.atNodes[uiNode - 1].uiParentNode) {
                const SetNode &tNode = tCreate.atNodes[uiNode - 1];
                const size_t uiParentNode = tNode.uiParentNode;
                uiStep--;
                unsigned long ulPlace = uiParentNode == 0 ? ptTargets->Step(tTarget, uiStep).ulSiblings + 1 : 1;
                for (size_t uiSibling = uiParentNode == 0 ? tCreate.atInserts[tRes.uiInsert].uiNodes
                                                          : tCreate.atNodes[uiParentNode - 1].uiChild;
                     uiSibling != uiNode; uiSibling = tCreate.atNodes[uiSibling - 1].uiNext) {
                    const SetNode &tSibling = tCreate.atNodes[uiSibling - 1];
                    ulPlace += tSibling.uiName == tNode.uiName &&
                               memcmp(tSibling.pName, tNode.pName, tNode.uiName) == 0;
                }
                pulPlaces[uiStep] = ulPlace;
            }
        } else if (iMode == SET_EDIT_DELETE) {
            ptCheck->iKind = tRes.iKind == SET_KIND_DELETE ? SET_CHECK_GONE : SET_CHECK_NO_ATTRIBUTE;
            ptCheck->ulCount = tTarget.ulOccurs - tTarget.ulInside;
            if (tRes.iKind == SET_KIND_DELETE_ATTRIBUTE &&
                !SetEdit_PlaceAfterDeletes(*ptTargets, i, *ptPlan, ptCheck, &ptPlan->aulPlaces)) {
                return Tool_Fail(ptError, SET_CAUSE_MEMORY);
            }
        } else {
            /* After the siblings FILE holds and those added before it. */
            ptCheck->iKind = SET_CHECK_ADDED;
            const unsigned long ulHeld = tRes.uiFound == tTarget.tMatch.uiSteps ? tTarget.ulNamed : 0;
            ptCheck->ulOrdinal = ulHeld;
            ptCheck->ulCount = ulHeld;
            for (size_t j = 0; j < uiCount; j++) {
                const SetTarget &tOther = ptTargets->atTargets[j];
                if (atResolved[j].uiParentKey == tRes.uiParentKey && tOther.uiLastName == tTarget.uiLastName &&
                    memcmp(tOther.pLastName, tTarget.pLastName, tTarget.uiLastName) == 0) {
                    ptCheck->ulOrdinal += j <= i;
                    ptCheck->ulCount++;
                }
            }
        }
        ptCheck->bMayLoseName = SetEdit_MayLoseName(*ptTargets, tTarget);
    }
    return 0;
}
} // namespace

namespace {

/* One check of the second pass, as it goes. */
struct SetVerifyCheck {
    const SetCheck *ptCheck;
    const ToolPath *ptPath;
    const char *pszValue;
    ToolMatch tMatch;        /* the element; for an added one, its parent */
    const unsigned long *pulPlaces; /* by place: each step's, and its siblings so far */
    unsigned long *pulSiblings;
    size_t uiPlaced;         /* the steps that the open elements are at, by place */
    unsigned long ulByPath;  /* by place: the elements that the path names too ... */
    bool bElsewhere;         /* ... and one of them is not the one at the place */
    unsigned long ulNamed;   /* the elements the path names (its parent's, for an added one) */
    unsigned long ulSiblings; /* an added one: the parent's children of its name */
    size_t uiReading;        /* the depth of the element read, while it is open; 0 */
    bool bChild;             /* the element read has a child element */
    bool bAttrOk;            /* its attribute is as it should be */
    TavrelonixSlot tSlot;    /* its text */
};

struct SetVerify {
    ToolArray<SetVerifyCheck> atChecks; /* sized once: the library feeds their slots */
    ToolArray<unsigned long> aulCounters;
    ToolArray<TavrelonixSlot *> aptOpen; /* what each open element's text feeds */
    size_t uiDepth = 0;
    bool bNoMemory = false;
};

void SetVerify_Read(SetVerifyCheck *ptCheck, size_t uiDepth, TavrelonixSlot **pptHead)
{
    ptCheck->uiReading = uiDepth;
    ptCheck->tSlot.iStatus = 0;
    ptCheck->tSlot.uiLen = 0;
    ptCheck->tSlot.szResult[0] = '\0';
    ptCheck->tSlot.ptNext = *pptHead;
    *pptHead = &ptCheck->tSlot;
}

/* By place: whether the element starting at uiDepth is at the place of
 * step uiDepth, its ancestors at those before. */
bool SetVerify_AtPlace(SetVerifyCheck *ptCheck, size_t uiDepth, const char *pszName, size_t uiName)
{
    if (ptCheck->uiPlaced + 1 != uiDepth || uiDepth > ptCheck->tMatch.uiSteps) {
        return false;
    }
    const ToolStep &tStep = ptCheck->ptPath->Step(uiDepth - 1);
    if (tStep.uiName != uiName || memcmp(tStep.pName, pszName, uiName) != 0 ||
        ++ptCheck->pulSiblings[uiDepth - 1] != ptCheck->pulPlaces[uiDepth - 1]) {
        return false;
    }
    ptCheck->uiPlaced = uiDepth;
    if (uiDepth < ptCheck->tMatch.uiSteps) {
        ptCheck->pulSiblings[uiDepth] = 0;
    }
    return true;
}

TavrelonixSlot *SetVerify_Start(void *pUser, const char *, unsigned int, const char *pszName, unsigned int uiName,
                                const char **ppszAttrs)
{
    SetVerify *ptVerify = static_cast<SetVerify *>(pUser);
    const size_t uiDepth = ++ptVerify->uiDepth;
    if (ptVerify->aptOpen.Count() < uiDepth && !ptVerify->aptOpen.Resize(uiDepth)) {
        ptVerify->bNoMemory = true;
        ptVerify->uiDepth--;
        return nullptr;
    }
    TavrelonixSlot *ptHead = nullptr;
    for (size_t i = 0; i < ptVerify->atChecks.Count(); i++) {
        SetVerifyCheck &tCheck = ptVerify->atChecks[i];
        const ToolPath &tPath = *tCheck.ptPath;
        if (tCheck.uiReading != 0 && uiDepth == tCheck.uiReading + 1) {
            tCheck.bChild = true;
        }
        bool bMatch = ToolMatch_Start(&tCheck.tMatch, uiDepth, pszName, uiName, ppszAttrs);
        if (tCheck.ptCheck->bByPlace) {
            /* The path may no longer name it (its attribute changed), but
             * names no other. */
            const bool bByPath = bMatch && uiDepth == tCheck.tMatch.uiSteps;
            bMatch = SetVerify_AtPlace(&tCheck, uiDepth, pszName, uiName);
            tCheck.ulByPath += bByPath;
            tCheck.bElsewhere = tCheck.bElsewhere || (bByPath && !(bMatch && uiDepth == tCheck.tMatch.uiSteps));
        }
        const bool bNamed = bMatch && uiDepth == tCheck.tMatch.uiSteps;
        switch (tCheck.ptCheck->iKind) {
        case SET_CHECK_TEXT:
            if (bNamed && ++tCheck.ulNamed == 1) {
                SetVerify_Read(&tCheck, uiDepth, &ptHead);
            }
            break;
        case SET_CHECK_ATTRIBUTE:
        case SET_CHECK_NO_ATTRIBUTE:
            if (bNamed && ++tCheck.ulNamed == 1) {
                const char *pszValue = Tool_AttributeValue(ppszAttrs, tPath.Attr(), tPath.AttrLen());
                tCheck.bAttrOk = tCheck.ptCheck->iKind == SET_CHECK_NO_ATTRIBUTE
                                     ? pszValue == nullptr
                                     : pszValue != nullptr && strcmp(pszValue, tCheck.pszValue) == 0;
            }
            break;
        case SET_CHECK_ADDED:
            if (bNamed) {
                tCheck.ulNamed++;
            } else if (!bMatch && tCheck.tMatch.uiMatched == tCheck.tMatch.uiSteps &&
                       uiDepth == tCheck.tMatch.uiSteps + 1) {
                const ToolStep &tLast = tPath.Step(tPath.Steps() - 1);
                if (tLast.uiName == uiName && memcmp(tLast.pName, pszName, uiName) == 0 &&
                    ++tCheck.ulSiblings == tCheck.ptCheck->ulOrdinal) {
                    SetVerify_Read(&tCheck, uiDepth, &ptHead);
                    tCheck.bAttrOk = true;
                    for (size_t j = 0; j < tLast.uiSelectors; j++) {
                        tCheck.bAttrOk =
                            tCheck.bAttrOk && Tool_AttributeMatches(tPath.Selector(tLast.uiFirst + j), ppszAttrs);
                    }
                }
            }
            break;
        case SET_CHECK_GONE:
            tCheck.ulNamed += bNamed;
            break;
        }
    }
    ptVerify->aptOpen[uiDepth - 1] = ptHead;
    return ptHead;
}

TavrelonixSlot *SetVerify_End(void *pUser, const char *, unsigned int)
{
    SetVerify *ptVerify = static_cast<SetVerify *>(pUser);
    const size_t uiDepth = ptVerify->uiDepth;
    if (uiDepth == 0) {
        return nullptr;
    }
    for (size_t i = 0; i < ptVerify->atChecks.Count(); i++) {
        SetVerifyCheck &tCheck = ptVerify->atChecks[i];
        if (tCheck.uiReading == uiDepth) {
            tCheck.uiReading = 0;
        }
        if (tCheck.uiPlaced == uiDepth) {
            tCheck.uiPlaced = uiDepth - 1;
        }
        ToolMatch_End(&tCheck.tMatch, uiDepth);
    }
    ptVerify->uiDepth--;
    return uiDepth > 1 ? ptVerify->aptOpen[uiDepth - 2] : nullptr;
}

} // namespace

int SetEdit_Plan(const char *pDoc, size_t uiLen, int iMode, const SetEditPair *ptPairs, size_t uiCount,
                 SetEditPlan *ptPlan, ToolError *ptError)
{
    ptPlan->ptPairs = ptPairs;
    SetTargets tTargets;
    if (!SetTargets_Make(iMode, ptPairs, uiCount, &ptPlan->tPaths, &tTargets)) {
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

int SetEdit_Verify(int iFd, const SetEditPlan &tPlan, ToolError *ptError)
{
    SetVerify tVerify;
    const size_t uiChecks = tPlan.atChecks.Count();
    size_t uiCounters = 0;
    for (size_t i = 0; i < uiChecks; i++) {
        const ToolPath &tPath = tPlan.tPaths[tPlan.atChecks[i].uiPair];
        uiCounters += tPath.Selectors() + tPath.Steps();
    }
    if (!tVerify.atChecks.Resize(uiChecks) || !tVerify.aulCounters.Resize(uiCounters + 1)) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    uiCounters = 0;
    for (size_t i = 0; i < uiChecks; i++) {
        SetVerifyCheck &tCheck = tVerify.atChecks[i];
        tCheck.ptCheck = &tPlan.atChecks[i];
        tCheck.ptPath = &tPlan.tPaths[tCheck.ptCheck->uiPair];
        tCheck.pszValue = tPlan.ptPairs[tCheck.ptCheck->uiPair].pszValue;
        tCheck.tMatch.ptPath = tCheck.ptPath;
        tCheck.tMatch.uiSteps = tCheck.ptPath->Steps() - (tCheck.ptCheck->iKind == SET_CHECK_ADDED);
        tCheck.tMatch.bNamesOnly = tCheck.ptCheck->iKind == SET_CHECK_GONE;
        tCheck.tMatch.pulCounters = &tVerify.aulCounters[uiCounters];
        tCheck.pulSiblings = &tVerify.aulCounters[uiCounters + tCheck.ptPath->Selectors()];
        tCheck.pulPlaces = tCheck.ptCheck->bByPlace ? &tPlan.aulPlaces[tCheck.ptCheck->uiPlaces] : nullptr;
        uiCounters += tCheck.ptPath->Selectors() + tCheck.ptPath->Steps();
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
    if (tVerify.bNoMemory) {
        return Tool_Fail(ptError, SET_CAUSE_MEMORY);
    }
    for (size_t i = 0; i < uiChecks; i++) {
        const SetVerifyCheck &tCheck = tVerify.atChecks[i];
        const char *pszPath = tCheck.ptPath->Text();
        const bool bText = tCheck.pszValue != nullptr && tCheck.tSlot.iStatus == 0 &&
                           strcmp(tCheck.tSlot.szResult, tCheck.pszValue) == 0;
        if (tCheck.ptCheck->bByPlace &&
            (tCheck.ulByPath > 1 || tCheck.bElsewhere || (tCheck.ulByPath == 0 && !tCheck.ptCheck->bMayLoseName))) {
            return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, pszPath);
        }
        switch (tCheck.ptCheck->iKind) {
        case SET_CHECK_TEXT:
            if (tCheck.ulNamed != 1 || tCheck.bChild) {
                return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, pszPath);
            }
            if (!bText) {
                return Tool_FailAbout(ptError, SET_CAUSE_READ_BACK, pszPath);
            }
            break;
        case SET_CHECK_ATTRIBUTE:
        case SET_CHECK_NO_ATTRIBUTE:
            if (tCheck.ulNamed != 1) {
                return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, pszPath);
            }
            if (!tCheck.bAttrOk) {
                return Tool_FailAbout(ptError, tCheck.ptCheck->iKind == SET_CHECK_ATTRIBUTE ? SET_CAUSE_READ_BACK
                                                                                             : SET_CAUSE_NOT_DELETED,
                                      pszPath);
            }
            break;
        case SET_CHECK_ADDED:
            if (tCheck.ulNamed != 1 || tCheck.ulSiblings != tCheck.ptCheck->ulCount || tCheck.bChild) {
                return Tool_FailAbout(ptError, SET_CAUSE_BROKEN, nullptr, pszPath);
            }
            if (!bText || !tCheck.bAttrOk) {
                return Tool_FailAbout(ptError, SET_CAUSE_READ_BACK_ADDED, pszPath);
            }
            break;
        case SET_CHECK_GONE:
            if (tCheck.ulNamed != tCheck.ptCheck->ulCount) {
                return Tool_FailAbout(ptError, SET_CAUSE_NOT_DELETED, pszPath);
            }
            break;
        }
    }
    return 0;
}
