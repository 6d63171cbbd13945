/* SPDX-License-Identifier: MIT */
/*
 * set_edit.c - the byte-level edit behind tavrelonix-set.
 *
 * One expat pass over the whole document (a single XML_Parse call, so that
 * XML_GetCurrentByteIndex counts from the first byte of the buffer) records,
 * for every prefix of every edited path, how often it occurs and where its
 * first occurrence's tags lie. The edits are then a list of byte ranges to
 * replace; everything between them is copied unchanged.
 */
#define _POSIX_C_SOURCE 200809L
#include "set_edit.h"

#include <expat.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tavrelonix.h"
#include "tool_common.h"

/* Where one element's tags lie, as byte offsets into the document. */
typedef struct {
    size_t uiStart;     /* the '<' of the start tag */
    size_t uiStartEnd;  /* just after the start tag */
    size_t uiEndStart;  /* the '<' of the end tag; uiStartEnd for <a/> */
    size_t uiEnd;       /* just after the end tag */
    size_t uiLastChild; /* just after the last child element's end */
    size_t uiLastChildStart;
    int iChildren;
    int bEmptyTag; /* written as <a/> */
    int bFromEntity; /* made by an entity's text: the offsets are not known */
    int bEntity;     /* made by an entity, or holding an element that is */
} SetElement;

/* One prefix of an edited path: /config, /config/net, /config/net/port. */
typedef struct {
    size_t uiLen; /* bytes of the path up to the end of this step */
    int iCount;
    SetElement tFirst;
} SetStep;

typedef struct {
    const char *pszPath;
    const char *pszValue;
    size_t uiSteps;
    SetStep *ptSteps;
    int bSuperseded; /* the same path comes again later */
} SetTarget;

/* What a scan of one document found. */
typedef struct {
    const char *pDoc;
    size_t uiLen;
    XML_Parser pParser;
    SetTarget *ptTargets;
    size_t uiTargets;
    SetElement *ptOpen; /* open elements, root first */
    size_t uiDepth;
    size_t uiOpenSize;
    char *pszPath; /* path of the innermost open element */
    size_t uiPathLen;
    size_t uiPathSize;
    char *pszRoot;
    SetElement tRoot;
    int bOutOfMemory;
    int bBadEncoding;
    int bAscii;
    size_t uiIndentStart; /* first indented element: its indentation ... */
    size_t uiIndentLen;
    size_t uiIndentDepth; /* ... and its depth (the root is 1) */
    int bFlatChild;       /* an element below the root starts a line unindented */
} SetScan;

/* A growing output buffer; bFailed once an allocation failed. */
typedef struct {
    char *p;
    size_t uiLen;
    size_t uiSize;
    int bFailed;
} SetBuf;

static void SetBuf_Add(SetBuf *ptBuf, const char *p, size_t uiLen)
{
    if (ptBuf->bFailed) {
        return;
    }
    if (ptBuf->uiSize - ptBuf->uiLen <= uiLen) {
        size_t uiSize = ptBuf->uiSize != 0 ? ptBuf->uiSize : 256;
        while (uiSize - ptBuf->uiLen <= uiLen) {
            if (uiSize > ((size_t)-1) / 2) {
                ptBuf->bFailed = 1;
                return;
            }
            uiSize *= 2;
        }
        char *pBigger = realloc(ptBuf->p, uiSize);
        if (pBigger == NULL) {
            ptBuf->bFailed = 1;
            return;
        }
        ptBuf->p = pBigger;
        ptBuf->uiSize = uiSize;
    }
    memcpy(ptBuf->p + ptBuf->uiLen, p, uiLen);
    ptBuf->uiLen += uiLen;
    ptBuf->p[ptBuf->uiLen] = '\0';
}

static void SetBuf_AddText(SetBuf *ptBuf, const char *psz)
{
    SetBuf_Add(ptBuf, psz, strlen(psz));
}

static void Cause(char *szCause, const char *pszFormat, ...)
{
    va_list tArgs;
    va_start(tArgs, pszFormat);
    vsnprintf(szCause, SET_EDIT_CAUSE_SIZE, pszFormat, tArgs);
    va_end(tArgs);
}

const char *SetEdit_CheckValue(const char *pszValue)
{
    const unsigned char *puc = (const unsigned char *)pszValue;
    if (strlen(pszValue) > SET_EDIT_MAX_VALUE) {
        return "longer than 1024 bytes";
    }
    while (*puc != '\0') {
        unsigned long ulChar;
        if (*puc < 0x20) {
            return "holds a control character";
        }
        const size_t uiLen = Tool_DecodeUtf8(puc, &ulChar);
        if (uiLen == 0) {
            return "is not valid UTF-8";
        }
        if (ulChar == 0xFFFE || ulChar == 0xFFFF) {
            return "holds a character that XML does not allow";
        }
        puc += uiLen;
    }
    return NULL;
}

/* pszPath from the root down to depth uiStep matches the open path exactly. */
static int SetScan_Matches(const SetScan *ptScan, const SetTarget *ptTarget)
{
    return ptScan->uiDepth <= ptTarget->uiSteps &&
           ptTarget->ptSteps[ptScan->uiDepth - 1].uiLen == ptScan->uiPathLen &&
           memcmp(ptTarget->pszPath, ptScan->pszPath, ptScan->uiPathLen) == 0;
}

/* Offset of the first space or tab before uiPos on its line, when only
 * spaces and tabs stand between the line's start and uiPos; else uiPos. */
static size_t LineIndentStart(const char *pDoc, size_t uiPos, int *pbAtLineStart)
{
    size_t i = uiPos;
    while (i > 0 && (pDoc[i - 1] == ' ' || pDoc[i - 1] == '\t')) {
        i--;
    }
    *pbAtLineStart = i == 0 || pDoc[i - 1] == '\n';
    return i;
}

/* Makes room for uiNeeded elements of uiElem bytes in *pp, doubling. */
static int Grow(void **pp, size_t *puiSize, size_t uiNeeded, size_t uiElem)
{
    if (uiNeeded <= *puiSize) {
        return 0;
    }
    size_t uiSize = *puiSize != 0 ? *puiSize : 32;
    while (uiSize < uiNeeded) {
        uiSize *= 2;
    }
    void *pBigger = realloc(*pp, uiSize * uiElem);
    if (pBigger == NULL) {
        return -1;
    }
    *pp = pBigger;
    *puiSize = uiSize;
    return 0;
}

static void XMLCALL SetScan_Start(void *pUser, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    SetScan *ptScan = pUser;
    (void)ppszAttrs;
    if (ptScan->bOutOfMemory) {
        return;
    }
    const XML_Index iIndex = XML_GetCurrentByteIndex(ptScan->pParser);
    const int iCount = XML_GetCurrentByteCount(ptScan->pParser);
    const size_t uiName = strlen(pszName);

    if (Grow((void **)&ptScan->ptOpen, &ptScan->uiOpenSize, ptScan->uiDepth + 1, sizeof *ptScan->ptOpen) != 0 ||
        Grow((void **)&ptScan->pszPath, &ptScan->uiPathSize, ptScan->uiPathLen + uiName + 2, 1) != 0) {
        ptScan->bOutOfMemory = 1;
        XML_StopParser(ptScan->pParser, XML_FALSE);
        return;
    }

    SetElement *ptElem = &ptScan->ptOpen[ptScan->uiDepth];
    memset(ptElem, 0, sizeof *ptElem);
    /* A byte count of 0 means the tag came out of an entity's text, where
     * the index does not point at it. */
    ptElem->bFromEntity = iCount <= 0 || iIndex < 0 || ptScan->pDoc[iIndex] != '<' ||
                          memcmp(ptScan->pDoc + iIndex + 1, pszName, uiName) != 0;
    ptElem->bEntity = ptElem->bFromEntity;
    if (!ptElem->bFromEntity) {
        ptElem->uiStart = (size_t)iIndex;
        ptElem->uiStartEnd = (size_t)iIndex + (size_t)iCount;
        ptElem->bEmptyTag = iCount >= 3 && ptScan->pDoc[ptElem->uiStartEnd - 2] == '/';
    }
    if (ptScan->uiDepth > 0) {
        SetElement *ptParent = &ptScan->ptOpen[ptScan->uiDepth - 1];
        ptParent->iChildren++;
        ptParent->uiLastChildStart = ptElem->uiStart;
        if (ptElem->bEntity) {
            ptParent->bEntity = 1;
        }
    } else if (ptScan->pszRoot == NULL) {
        ptScan->pszRoot = strdup(pszName);
        if (ptScan->pszRoot == NULL) {
            ptScan->bOutOfMemory = 1;
            XML_StopParser(ptScan->pParser, XML_FALSE);
            return;
        }
    }
    ptScan->uiDepth++;
    ptScan->pszPath[ptScan->uiPathLen] = '/';
    memcpy(ptScan->pszPath + ptScan->uiPathLen + 1, pszName, uiName + 1);
    ptScan->uiPathLen += uiName + 1;

    /* The file's own indentation, for elements that are created. */
    if (ptScan->uiDepth >= 2 && !ptElem->bEntity && ptScan->uiIndentDepth == 0) {
        int bAtLineStart;
        const size_t uiIndent = LineIndentStart(ptScan->pDoc, ptElem->uiStart, &bAtLineStart);
        if (bAtLineStart && uiIndent < ptElem->uiStart) {
            ptScan->uiIndentStart = uiIndent;
            ptScan->uiIndentLen = ptElem->uiStart - uiIndent;
            ptScan->uiIndentDepth = ptScan->uiDepth;
        } else if (bAtLineStart) {
            ptScan->bFlatChild = 1;
        }
    }

    for (size_t i = 0; i < ptScan->uiTargets; i++) {
        if (SetScan_Matches(ptScan, &ptScan->ptTargets[i])) {
            ptScan->ptTargets[i].ptSteps[ptScan->uiDepth - 1].iCount++;
        }
    }
}

static void XMLCALL SetScan_End(void *pUser, const XML_Char *pszName)
{
    SetScan *ptScan = pUser;
    (void)pszName;
    if (ptScan->bOutOfMemory || ptScan->uiDepth == 0) {
        return;
    }
    SetElement *ptElem = &ptScan->ptOpen[ptScan->uiDepth - 1];
    if (!ptElem->bFromEntity) {
        if (ptElem->bEmptyTag) {
            ptElem->uiEndStart = ptElem->uiStartEnd;
            ptElem->uiEnd = ptElem->uiStartEnd;
        } else {
            ptElem->uiEndStart = (size_t)XML_GetCurrentByteIndex(ptScan->pParser);
            ptElem->uiEnd = ptElem->uiEndStart + (size_t)XML_GetCurrentByteCount(ptScan->pParser);
        }
    }
    for (size_t i = 0; i < ptScan->uiTargets; i++) {
        SetStep *ptStep = &ptScan->ptTargets[i].ptSteps[ptScan->uiDepth - 1];
        if (SetScan_Matches(ptScan, &ptScan->ptTargets[i]) && ptStep->iCount == 1) {
            ptStep->tFirst = *ptElem;
        }
    }
    if (ptScan->uiDepth == 1) {
        ptScan->tRoot = *ptElem;
    } else {
        ptScan->ptOpen[ptScan->uiDepth - 2].uiLastChild = ptElem->uiEnd;
    }
    ptScan->uiDepth--;
    ptScan->uiPathLen -= strlen(pszName) + 1;
}

static void XMLCALL SetScan_Declaration(void *pUser, const XML_Char *pszVersion,
                                        const XML_Char *pszEncoding, int iStandalone)
{
    SetScan *ptScan = pUser;
    (void)pszVersion;
    (void)iStandalone;
    if (pszEncoding == NULL || strcasecmp(pszEncoding, "UTF-8") == 0) {
        return;
    }
    if (strcasecmp(pszEncoding, "US-ASCII") == 0) {
        ptScan->bAscii = 1;
        return;
    }
    ptScan->bBadEncoding = 1;
    XML_StopParser(ptScan->pParser, XML_FALSE);
}

static void SetScan_Free(SetScan *ptScan)
{
    free(ptScan->ptOpen);
    free(ptScan->pszPath);
    free(ptScan->pszRoot);
    ptScan->ptOpen = NULL;
    ptScan->pszPath = NULL;
    ptScan->pszRoot = NULL;
}

/* Scans the whole document; -1 with the cause when it cannot be edited. */
static int SetScan_Run(SetScan *ptScan, const char *pDoc, size_t uiLen, char *szCause)
{
    const unsigned char *puc = (const unsigned char *)pDoc;
    ptScan->pDoc = pDoc;
    ptScan->uiLen = uiLen;
    /* UTF-16 and UTF-32 start with a byte order mark or a zero byte. */
    if (uiLen >= 2 && (puc[0] == 0 || puc[1] == 0 || (puc[0] == 0xFE && puc[1] == 0xFF) ||
                       (puc[0] == 0xFF && puc[1] == 0xFE))) {
        Cause(szCause, "not in UTF-8 or US-ASCII");
        return -1;
    }
    if (uiLen > INT_MAX) {
        Cause(szCause, "too large");
        return -1;
    }
    ptScan->pParser = XML_ParserCreate(NULL);
    if (ptScan->pParser == NULL) {
        Cause(szCause, "out of memory");
        return -1;
    }
    XML_SetUserData(ptScan->pParser, ptScan);
    XML_SetElementHandler(ptScan->pParser, SetScan_Start, SetScan_End);
    XML_SetXmlDeclHandler(ptScan->pParser, SetScan_Declaration);
    const enum XML_Status iStatus = XML_Parse(ptScan->pParser, pDoc, (int)uiLen, 1);
    int iResult = 0;
    if (ptScan->bOutOfMemory) {
        Cause(szCause, "out of memory");
        iResult = -1;
    } else if (ptScan->bBadEncoding) {
        Cause(szCause, "not in UTF-8 or US-ASCII");
        iResult = -1;
    } else if (iStatus != XML_STATUS_OK) {
        Cause(szCause, "not well formed: %s at line %lu",
              XML_ErrorString(XML_GetErrorCode(ptScan->pParser)),
              (unsigned long)XML_GetCurrentLineNumber(ptScan->pParser));
        iResult = -1;
    }
    XML_ParserFree(ptScan->pParser);
    ptScan->pParser = NULL;
    return iResult;
}

/* Steps of each path; a path given again later supersedes the earlier one. */
static int SetTargets_Make(const SetEditPair *ptPairs, size_t uiCount, SetTarget **pptTargets)
{
    SetTarget *ptTargets = calloc(uiCount != 0 ? uiCount : 1, sizeof *ptTargets);
    if (ptTargets == NULL) {
        return -1;
    }
    for (size_t i = 0; i < uiCount; i++) {
        SetTarget *ptTarget = &ptTargets[i];
        ptTarget->pszPath = ptPairs[i].pszPath;
        ptTarget->pszValue = ptPairs[i].pszValue;
        for (size_t j = i + 1; j < uiCount; j++) {
            if (strcmp(ptPairs[i].pszPath, ptPairs[j].pszPath) == 0) {
                ptTarget->bSuperseded = 1;
            }
        }
        for (const char *p = ptTarget->pszPath; *p != '\0'; p++) {
            ptTarget->uiSteps += *p == '/';
        }
        ptTarget->ptSteps = calloc(ptTarget->uiSteps, sizeof *ptTarget->ptSteps);
        if (ptTarget->ptSteps == NULL) {
            for (size_t j = 0; j < i; j++) {
                free(ptTargets[j].ptSteps);
            }
            free(ptTargets);
            return -1;
        }
        size_t uiStep = 0;
        for (size_t uiPos = 1;; uiPos++) {
            const char c = ptTarget->pszPath[uiPos];
            if (c == '/' || c == '\0') {
                ptTarget->ptSteps[uiStep++].uiLen = uiPos;
            }
            if (c == '\0') {
                break;
            }
        }
    }
    *pptTargets = ptTargets;
    return 0;
}

static void SetTargets_Free(SetTarget *ptTargets, size_t uiCount)
{
    for (size_t i = 0; i < uiCount; i++) {
        free(ptTargets[i].ptSteps);
    }
    free(ptTargets);
}

/* Writes pszValue as element text: markup characters as references, and in
 * a US-ASCII document every other character as a character reference. A
 * reference to a character below 0x20 is never written: the library drops
 * such characters from the text it reads. */
static void AddEscaped(SetBuf *ptBuf, const char *pszValue, int bAscii)
{
    const unsigned char *puc = (const unsigned char *)pszValue;
    while (*puc != '\0') {
        size_t uiRun = 0;
        while (puc[uiRun] != '\0' && puc[uiRun] != '&' && puc[uiRun] != '<' && puc[uiRun] != '>' &&
               !(bAscii && puc[uiRun] >= 0x80)) {
            uiRun++;
        }
        SetBuf_Add(ptBuf, (const char *)puc, uiRun);
        puc += uiRun;
        if (*puc == '&') {
            SetBuf_AddText(ptBuf, "&amp;");
            puc++;
        } else if (*puc == '<') {
            SetBuf_AddText(ptBuf, "&lt;");
            puc++;
        } else if (*puc == '>') {
            /* Always, so that no "]]>" can be formed. */
            SetBuf_AddText(ptBuf, "&gt;");
            puc++;
        } else if (*puc != '\0') {
            unsigned long ulChar = 0;
            const size_t uiLen = Tool_DecodeUtf8(puc, &ulChar);
            char szRef[16];
            snprintf(szRef, sizeof szRef, "&#x%lX;", ulChar);
            SetBuf_AddText(ptBuf, szRef);
            puc += uiLen != 0 ? uiLen : 1;
        }
    }
}

/* An element to create: a leaf with a value, or the parent of others. */
typedef struct SetNode {
    const char *pName;
    size_t uiName;
    const char *pszValue;
    struct SetNode *ptChild;
    struct SetNode *ptNext;
} SetNode;

static void SetNode_Free(SetNode *ptNode)
{
    while (ptNode != NULL) {
        SetNode *ptNext = ptNode->ptNext;
        SetNode_Free(ptNode->ptChild);
        free(ptNode);
        ptNode = ptNext;
    }
}

/* The layout of created elements: the file's line end, one step of its
 * indentation, or nothing at all in a document written on one line. */
typedef struct {
    const char *pszEol;
    const char *pIndentUnit;
    size_t uiIndentUnit;
    int bOneLine;
    int bAscii;
} SetLayout;

static void AddIndent(SetBuf *ptBuf, const SetBuf *ptIndent)
{
    SetBuf_Add(ptBuf, ptIndent->p != NULL ? ptIndent->p : "", ptIndent->uiLen);
}

static void AddNode(SetBuf *ptBuf, const SetNode *ptNode, const SetLayout *ptLayout, const SetBuf *ptIndent)
{
    SetBuf_Add(ptBuf, "<", 1);
    SetBuf_Add(ptBuf, ptNode->pName, ptNode->uiName);
    SetBuf_Add(ptBuf, ">", 1);
    if (ptNode->ptChild == NULL) {
        AddEscaped(ptBuf, ptNode->pszValue, ptLayout->bAscii);
    } else {
        SetBuf tInner = {NULL, 0, 0, 0};
        AddIndent(&tInner, ptIndent);
        SetBuf_Add(&tInner, ptLayout->pIndentUnit, ptLayout->uiIndentUnit);
        for (const SetNode *ptChild = ptNode->ptChild; ptChild != NULL; ptChild = ptChild->ptNext) {
            if (!ptLayout->bOneLine) {
                SetBuf_AddText(ptBuf, ptLayout->pszEol);
                AddIndent(ptBuf, &tInner);
            }
            AddNode(ptBuf, ptChild, ptLayout, &tInner);
        }
        ptBuf->bFailed |= tInner.bFailed;
        free(tInner.p);
        if (!ptLayout->bOneLine) {
            SetBuf_AddText(ptBuf, ptLayout->pszEol);
            AddIndent(ptBuf, ptIndent);
        }
    }
    SetBuf_Add(ptBuf, "</", 2);
    SetBuf_Add(ptBuf, ptNode->pName, ptNode->uiName);
    SetBuf_Add(ptBuf, ">", 1);
}

/* One replacement of the old document's bytes [uiFrom, uiTo). */
typedef struct {
    size_t uiFrom;
    size_t uiTo;
    SetBuf tText;
} SetChange;

/* Elements to create below one existing element. */
typedef struct {
    const SetElement *ptParent;
    const char *pName; /* the existing element's name, for <a/> */
    size_t uiName;
    SetNode *ptNodes;
} SetInsert;

static int CompareChanges(const void *pA, const void *pB)
{
    const SetChange *ptA = pA;
    const SetChange *ptB = pB;
    if (ptA->uiFrom != ptB->uiFrom) {
        return ptA->uiFrom < ptB->uiFrom ? -1 : 1;
    }
    return ptA->uiTo < ptB->uiTo ? -1 : ptA->uiTo > ptB->uiTo;
}

/* The name of a path's step uiStep (0 for the root). */
static const char *StepName(const SetTarget *ptTarget, size_t uiStep, size_t *puiName)
{
    const size_t uiFrom = uiStep == 0 ? 1 : ptTarget->ptSteps[uiStep - 1].uiLen + 1;
    *puiName = ptTarget->ptSteps[uiStep].uiLen - uiFrom;
    return ptTarget->pszPath + uiFrom;
}

/* Adds the missing steps of a path below an insertion point, sharing the
 * elements that an earlier path of the same run creates. */
static int AddMissing(SetInsert *ptInsert, const SetTarget *ptTarget, size_t uiFirstMissing)
{
    SetNode **pptLevel = &ptInsert->ptNodes;
    for (size_t uiStep = uiFirstMissing; uiStep < ptTarget->uiSteps; uiStep++) {
        size_t uiName;
        const char *pName = StepName(ptTarget, uiStep, &uiName);
        SetNode **pptNode = pptLevel;
        while (*pptNode != NULL && !((*pptNode)->uiName == uiName && memcmp((*pptNode)->pName, pName, uiName) == 0)) {
            pptNode = &(*pptNode)->ptNext;
        }
        if (*pptNode == NULL) {
            *pptNode = calloc(1, sizeof **pptNode);
            if (*pptNode == NULL) {
                return -1;
            }
            (*pptNode)->pName = pName;
            (*pptNode)->uiName = uiName;
        }
        if (uiStep + 1 == ptTarget->uiSteps) {
            (*pptNode)->pszValue = ptTarget->pszValue;
        }
        pptLevel = &(*pptNode)->ptChild;
    }
    return 0;
}

/* The text that creates an insertion point's elements, and where it goes. */
static void MakeInsert(const char *pDoc, const SetInsert *ptInsert, const SetLayout *ptLayout, SetChange *ptChange)
{
    const SetElement *ptParent = ptInsert->ptParent;
    SetBuf *ptText = &ptChange->tText;
    SetBuf tIndent = {NULL, 0, 0, 0};
    int bAtLineStart;

    if (ptParent->iChildren > 0) {
        /* After the last child, as that child is indented, or right after it
         * when it does not start a line of its own. */
        const size_t uiIndent = LineIndentStart(pDoc, ptParent->uiLastChildStart, &bAtLineStart);
        SetLayout tLayout = *ptLayout;
        tLayout.bOneLine |= !bAtLineStart;
        if (bAtLineStart) {
            SetBuf_Add(&tIndent, pDoc + uiIndent, ptParent->uiLastChildStart - uiIndent);
        }
        ptChange->uiFrom = ptChange->uiTo = ptParent->uiLastChild;
        for (const SetNode *ptNode = ptInsert->ptNodes; ptNode != NULL; ptNode = ptNode->ptNext) {
            if (!tLayout.bOneLine) {
                SetBuf_AddText(ptText, tLayout.pszEol);
                AddIndent(ptText, &tIndent);
            }
            AddNode(ptText, ptNode, &tLayout, &tIndent);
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
        SetBuf tParentIndent = {NULL, 0, 0, 0};
        SetBuf_Add(&tParentIndent, pDoc + uiLineStart, uiIndentEnd - uiLineStart);
        AddIndent(&tIndent, &tParentIndent);
        SetBuf_Add(&tIndent, ptLayout->pIndentUnit, ptLayout->uiIndentUnit);

        const size_t uiBeforeEnd = LineIndentStart(pDoc, ptParent->uiEndStart, &bAtLineStart);
        const int bEndOnOwnLine = !ptParent->bEmptyTag && bAtLineStart && uiBeforeEnd > ptParent->uiStartEnd;
        if (ptParent->bEmptyTag) {
            /* <a/> becomes <a>...</a>, its start tag otherwise as written. */
            ptChange->uiFrom = ptParent->uiStartEnd - 2;
            ptChange->uiTo = ptParent->uiStartEnd;
            SetBuf_Add(ptText, ">", 1);
        } else if (bEndOnOwnLine) {
            ptChange->uiFrom = ptChange->uiTo = uiBeforeEnd;
        } else {
            ptChange->uiFrom = ptChange->uiTo = ptParent->uiEndStart;
        }
        for (const SetNode *ptNode = ptInsert->ptNodes; ptNode != NULL; ptNode = ptNode->ptNext) {
            if (bEndOnOwnLine) {
                AddIndent(ptText, &tIndent);
                AddNode(ptText, ptNode, ptLayout, &tIndent);
                SetBuf_AddText(ptText, ptLayout->pszEol);
            } else {
                if (!ptLayout->bOneLine) {
                    SetBuf_AddText(ptText, ptLayout->pszEol);
                    AddIndent(ptText, &tIndent);
                }
                AddNode(ptText, ptNode, ptLayout, &tIndent);
            }
        }
        if (!bEndOnOwnLine && !ptLayout->bOneLine) {
            SetBuf_AddText(ptText, ptLayout->pszEol);
            AddIndent(ptText, &tParentIndent);
        }
        if (ptParent->bEmptyTag) {
            SetBuf_Add(ptText, "</", 2);
            SetBuf_Add(ptText, ptInsert->pName, ptInsert->uiName);
            SetBuf_Add(ptText, ">", 1);
        }
        ptText->bFailed |= tParentIndent.bFailed;
        free(tParentIndent.p);
    }
    ptText->bFailed |= tIndent.bFailed;
    free(tIndent.p);
}

/* Line end, indentation step and one-line form, from the document itself. */
static SetLayout MakeLayout(const SetScan *ptScan)
{
    SetLayout tLayout;
    const char *pDoc = ptScan->pDoc;
    const char *pNewline = memchr(pDoc, '\n', ptScan->uiLen);
    tLayout.pszEol = pNewline != NULL && pNewline > pDoc && pNewline[-1] == '\r' ? "\r\n" : "\n";
    tLayout.bOneLine = memchr(pDoc + ptScan->tRoot.uiStart, '\n', ptScan->tRoot.uiEnd - ptScan->tRoot.uiStart) == NULL;
    tLayout.bAscii = ptScan->bAscii;
    tLayout.pIndentUnit = "  ";
    tLayout.uiIndentUnit = 2;
    if (ptScan->uiIndentDepth >= 2) {
        /* An element at depth d indented by (d - 1) equal steps gives one step. */
        const char *pIndent = pDoc + ptScan->uiIndentStart;
        const size_t uiLevels = ptScan->uiIndentDepth - 1;
        int bUniform = ptScan->uiIndentLen % uiLevels == 0;
        for (size_t i = 1; bUniform && i < ptScan->uiIndentLen; i++) {
            bUniform = pIndent[i] == pIndent[0];
        }
        tLayout.pIndentUnit = pIndent;
        tLayout.uiIndentUnit = bUniform ? ptScan->uiIndentLen / uiLevels : ptScan->uiIndentLen;
    } else if (ptScan->bFlatChild) {
        tLayout.uiIndentUnit = 0;
    }
    return tLayout;
}

/* The library itself must read every value back from the new document. */
static int ReadsBack(const char *pDoc, size_t uiLen, const SetTarget *ptTargets, size_t uiCount, char *szCause)
{
    CfgParserEntry *ptTable = calloc(uiCount + 1, sizeof *ptTable);
    char *pValues = malloc((uiCount != 0 ? uiCount : 1) * (SET_EDIT_MAX_VALUE + 1));
    int iResult = -1;
    if (ptTable == NULL || pValues == NULL) {
        Cause(szCause, "out of memory");
        goto done;
    }
    size_t uiEntries = 0;
    for (size_t i = 0; i < uiCount; i++) {
        if (!ptTargets[i].bSuperseded) {
            ptTable[uiEntries].pszPath = ptTargets[i].pszPath;
            ptTable[uiEntries].uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
            ptTable[uiEntries].iLen = SET_EDIT_MAX_VALUE + 1;
            ptTable[uiEntries].pParam = pValues + uiEntries * (SET_EDIT_MAX_VALUE + 1);
            uiEntries++;
        }
    }
    if (Tavrelonix_ReadBuffer(pDoc, (int)uiLen, ptTable) != 0) {
        Cause(szCause, "the library cannot read the new version");
        goto done;
    }
    uiEntries = 0;
    for (size_t i = 0; i < uiCount; i++) {
        if (!ptTargets[i].bSuperseded) {
            if (strcmp(ptTable[uiEntries].pParam, ptTargets[i].pszValue) != 0) {
                Cause(szCause, "%s would not read back as set", ptTargets[i].pszPath);
                goto done;
            }
            uiEntries++;
        }
    }
    iResult = 0;
done:
    free(ptTable);
    free(pValues);
    return iResult;
}

/* The new document, parsed again: every path occurs once, as a leaf. */
static int CheckResult(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount, char *szCause)
{
    SetScan tScan;
    SetTarget *ptTargets;
    memset(&tScan, 0, sizeof tScan);
    if (SetTargets_Make(ptPairs, uiCount, &ptTargets) != 0) {
        Cause(szCause, "out of memory");
        return -1;
    }
    tScan.ptTargets = ptTargets;
    tScan.uiTargets = uiCount;
    char szScanCause[SET_EDIT_CAUSE_SIZE];
    int iResult = SetScan_Run(&tScan, pDoc, uiLen, szScanCause);
    if (iResult != 0) {
        Cause(szCause, "the new version would be broken (%s)", szScanCause);
    }
    for (size_t i = 0; iResult == 0 && i < uiCount; i++) {
        const SetStep *ptLeaf = &ptTargets[i].ptSteps[ptTargets[i].uiSteps - 1];
        if (ptLeaf->iCount != 1 || ptLeaf->tFirst.iChildren != 0) {
            Cause(szCause, "the new version would be broken (%s)", ptTargets[i].pszPath);
            iResult = -1;
        }
    }
    if (iResult == 0) {
        iResult = ReadsBack(pDoc, uiLen, ptTargets, uiCount, szCause);
    }
    SetScan_Free(&tScan);
    SetTargets_Free(ptTargets, uiCount);
    return iResult;
}

/* Works out every change, or refuses; the changes are not yet applied. */
static int PlanChanges(const SetScan *ptScan, SetTarget *ptTargets, size_t uiCount, SetChange *ptChanges,
                       size_t *puiChanges, SetInsert *ptInserts, size_t *puiInserts, char *szCause)
{
    const char *pDoc = ptScan->pDoc;
    const size_t uiRootName = strlen(ptScan->pszRoot);
    for (size_t i = 0; i < uiCount; i++) {
        SetTarget *ptTarget = &ptTargets[i];
        if (ptTarget->bSuperseded) {
            continue;
        }
        if (ptTarget->ptSteps[0].uiLen != uiRootName + 1 ||
            memcmp(ptTarget->pszPath + 1, ptScan->pszRoot, uiRootName) != 0) {
            Cause(szCause, "%s: the root element is %s", ptTarget->pszPath, ptScan->pszRoot);
            return -1;
        }
        for (size_t j = 0; j < uiCount; j++) {
            const size_t uiLen = strlen(ptTarget->pszPath);
            if (!ptTargets[j].bSuperseded && strncmp(ptTargets[j].pszPath, ptTarget->pszPath, uiLen) == 0 &&
                ptTargets[j].pszPath[uiLen] == '/') {
                Cause(szCause, "%s cannot have a text and the child %s", ptTarget->pszPath, ptTargets[j].pszPath);
                return -1;
            }
        }
        size_t uiFound = ptTarget->uiSteps;
        while (ptTarget->ptSteps[uiFound - 1].iCount == 0) {
            uiFound--; /* the root occurs, so this stops at 1 */
        }
        const SetStep *ptStep = &ptTarget->ptSteps[uiFound - 1];
        const int bExists = uiFound == ptTarget->uiSteps;
        if (ptStep->iCount > 1) {
            if (bExists) {
                Cause(szCause, "%s occurs more than once", ptTarget->pszPath);
            } else {
                Cause(szCause, "cannot create %s: %.*s occurs more than once", ptTarget->pszPath,
                      (int)ptStep->uiLen, ptTarget->pszPath);
            }
            return -1;
        }
        if (ptStep->tFirst.bEntity) {
            Cause(szCause, "%s: %.*s %s", ptTarget->pszPath, (int)ptStep->uiLen, ptTarget->pszPath,
                  ptStep->tFirst.bFromEntity ? "is made by an entity" : "holds elements made by an entity");
            return -1;
        }
        if (bExists) {
            const SetElement *ptElem = &ptStep->tFirst;
            if (ptElem->iChildren > 0) {
                Cause(szCause, "%s has child elements", ptTarget->pszPath);
                return -1;
            }
            SetChange *ptChange = &ptChanges[(*puiChanges)++];
            if (ptElem->bEmptyTag) {
                ptChange->uiFrom = ptElem->uiStartEnd - 2;
                ptChange->uiTo = ptElem->uiStartEnd;
                SetBuf_Add(&ptChange->tText, ">", 1);
            } else {
                ptChange->uiFrom = ptElem->uiStartEnd;
                ptChange->uiTo = ptElem->uiEndStart;
            }
            AddEscaped(&ptChange->tText, ptTarget->pszValue, ptScan->bAscii);
            if (ptElem->bEmptyTag) {
                size_t uiName;
                const char *pName = StepName(ptTarget, uiFound - 1, &uiName);
                SetBuf_Add(&ptChange->tText, "</", 2);
                SetBuf_Add(&ptChange->tText, pName, uiName);
                SetBuf_Add(&ptChange->tText, ">", 1);
            }
            continue;
        }
        size_t k = 0;
        while (k < *puiInserts && ptInserts[k].ptParent->uiStart != ptStep->tFirst.uiStart) {
            k++;
        }
        if (k == *puiInserts) {
            ptInserts[k].ptParent = &ptStep->tFirst;
            ptInserts[k].pName = StepName(ptTarget, uiFound - 1, &ptInserts[k].uiName);
            (*puiInserts)++;
        }
        if (AddMissing(&ptInserts[k], ptTarget, uiFound) != 0) {
            Cause(szCause, "out of memory");
            return -1;
        }
    }
    const SetLayout tLayout = MakeLayout(ptScan);
    for (size_t k = 0; k < *puiInserts; k++) {
        MakeInsert(pDoc, &ptInserts[k], &tLayout, &ptChanges[(*puiChanges)++]);
    }
    return 0;
}

int SetEdit_Apply(const char *pDoc, size_t uiLen, const SetEditPair *ptPairs, size_t uiCount,
                  char **ppNew, size_t *puiNew, char *szCause)
{
    SetScan tScan;
    SetTarget *ptTargets = NULL;
    SetChange *ptChanges = NULL;
    SetInsert *ptInserts = NULL;
    size_t uiChanges = 0;
    size_t uiInserts = 0;
    SetBuf tOut = {NULL, 0, 0, 0};
    int iResult = -1;

    memset(&tScan, 0, sizeof tScan);
    szCause[0] = '\0';
    if (SetTargets_Make(ptPairs, uiCount, &ptTargets) != 0 ||
        (ptChanges = calloc(uiCount + 1, sizeof *ptChanges)) == NULL ||
        (ptInserts = calloc(uiCount + 1, sizeof *ptInserts)) == NULL) {
        Cause(szCause, "out of memory");
        goto done;
    }
    tScan.ptTargets = ptTargets;
    tScan.uiTargets = uiCount;
    if (SetScan_Run(&tScan, pDoc, uiLen, szCause) != 0) {
        goto done;
    }
    if (PlanChanges(&tScan, ptTargets, uiCount, ptChanges, &uiChanges, ptInserts, &uiInserts, szCause) != 0) {
        goto done;
    }
    qsort(ptChanges, uiChanges, sizeof *ptChanges, CompareChanges);
    size_t uiPos = 0;
    for (size_t i = 0; i < uiChanges; i++) {
        tOut.bFailed |= ptChanges[i].tText.bFailed;
        SetBuf_Add(&tOut, pDoc + uiPos, ptChanges[i].uiFrom - uiPos);
        SetBuf_Add(&tOut, ptChanges[i].tText.p != NULL ? ptChanges[i].tText.p : "", ptChanges[i].tText.uiLen);
        uiPos = ptChanges[i].uiTo;
    }
    SetBuf_Add(&tOut, pDoc + uiPos, uiLen - uiPos);
    SetBuf_Add(&tOut, "", 0);
    if (tOut.bFailed) {
        Cause(szCause, "out of memory");
        goto done;
    }
    if (CheckResult(tOut.p, tOut.uiLen, ptPairs, uiCount, szCause) != 0) {
        goto done;
    }
    *ppNew = tOut.p;
    *puiNew = tOut.uiLen;
    tOut.p = NULL;
    iResult = 0;
done:
    free(tOut.p);
    for (size_t i = 0; ptChanges != NULL && i < uiCount + 1; i++) {
        free(ptChanges[i].tText.p);
    }
    for (size_t k = 0; ptInserts != NULL && k < uiInserts; k++) {
        SetNode_Free(ptInserts[k].ptNodes);
    }
    free(ptChanges);
    free(ptInserts);
    if (ptTargets != NULL) {
        SetTargets_Free(ptTargets, uiCount);
    }
    SetScan_Free(&tScan);
    return iResult;
}
