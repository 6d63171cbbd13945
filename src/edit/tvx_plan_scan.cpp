/* SPDX-License-Identifier: MIT */
/*
 * tvx_plan_scan.cpp - the plan's scan: one expat pass over the document
 * held in memory, in pieces (expat's byte index counts from the
 * document's first byte across them). Every step of every path of the
 * step is a node of one index, which an element start asks for the nodes
 * it matches; the scan keeps, per node, how often it matched (the index's
 * count), where its first element's tags lie, and the places and start
 * tags of that element and its ancestors. So a scan costs about the same
 * with one path as with a thousand.
 */
#include <limits.h>
#include <string.h>
#include <strings.h>

#include "tvx_plan_parts.h"

namespace {

void Scan_OutOfMemory(TvxScan *ptScan)
{
    ptScan->bOutOfMemory = true;
    XML_StopParser(ptScan->pParser, XML_FALSE);
}

/* An add's parent steps and the new element's name, without its
 * selectors: the text of the path up to the end of that name. */
size_t Scan_SiblingLen(const TvxPath &tPath)
{
    const TvxStep &tLast = tPath.Step(tPath.Steps() - 1);
    return static_cast<size_t>(tLast.pName + tLast.uiName - tPath.Text());
}

/* The index nodes of each target; false when memory ran out. */
bool Scan_AddToIndex(TvxScan *ptScan)
{
    size_t uiAt = 0;
    for (size_t i = 0; i < ptScan->atTargets.Count(); i++) {
        TvxTarget &tTarget = ptScan->atTargets[i];
        const TvxPath &tPath = *tTarget.ptPath;
        if (ptScan->tIndex.Add(tPath, tTarget.uiSteps, false, &ptScan->auiNodes[tTarget.uiNodes]) == 0) {
            return false;
        }
        if (ptScan->iKind == TVX_OP_DELETE && tPath.Attr() == nullptr &&
            (tTarget.uiNames = ptScan->tIndex.Add(tPath, tPath.Steps(), true)) == 0) {
            return false;
        }
        if (ptScan->iKind == TVX_OP_ADD) {
            TvxPath &tSibling = ptScan->tSiblingPaths[i];
            const char *pszWhy;
            size_t uiWhy;
            if (tSibling.Parse(ptScan->tSiblingTexts.Data() + uiAt, &pszWhy, &uiWhy) != 0 ||
                (tTarget.uiSibling = ptScan->tIndex.Add(tSibling, tSibling.Steps(), false)) == 0) {
                return false; /* a prefix of a path that parsed: memory */
            }
            uiAt += Scan_SiblingLen(tPath) + 1;
        }
    }
    if (!ptScan->atNodes.Resize(ptScan->tIndex.Nodes())) {
        return false;
    }
    for (size_t i = 0; i < ptScan->atTargets.Count(); i++) {
        const TvxTarget &tTarget = ptScan->atTargets[i];
        for (size_t k = 0; k < tTarget.uiSteps; k++) {
            ptScan->Info(ptScan->NodeOf(tTarget, k)).bWatch = true;
        }
        if (tTarget.uiNames != 0) {
            ptScan->Info(ptScan->NodeOf(tTarget, tTarget.uiSteps - 1)).bDeletes = true;
            ptScan->Info(tTarget.uiNames).bNames = true;
        }
        if (tTarget.uiSibling != 0) {
            ptScan->Info(tTarget.uiSibling).bSibling = true;
        }
    }
    return true;
}

} // namespace

bool TvxScan_Prepare(TvxScan *ptScan, int iKind, const TvxPair *ptPairs, size_t uiCount, TvxPathList *ptPaths)
{
    ptScan->iKind = iKind;
    if (!ptPaths->Make(uiCount) || !ptScan->atTargets.Resize(uiCount) ||
        (iKind == TVX_OP_ADD && !ptScan->tSiblingPaths.Make(uiCount))) {
        return false;
    }
    size_t uiSteps = 0;
    for (size_t i = 0; i < uiCount; i++) {
        const char *pszWhy;
        size_t uiAt;
        TvxPath &tPath = (*ptPaths)[i];
        if (tPath.Parse(ptPairs[i].pszPath, &pszWhy, &uiAt) != 0) {
            return false; /* checked when given, so memory */
        }
        TvxTarget &tTarget = ptScan->atTargets[i];
        tTarget.ptPath = &tPath;
        tTarget.pszValue = ptPairs[i].pszValue;
        tTarget.uiSteps = iKind == TVX_OP_ADD ? tPath.Steps() - 1 : tPath.Steps();
        tTarget.uiNodes = uiSteps;
        tTarget.pLastName = tPath.Step(tPath.Steps() - 1).pName;
        tTarget.uiLastName = tPath.Step(tPath.Steps() - 1).uiName;
        for (size_t j = i + 1; iKind == TVX_OP_SET && j < uiCount && !tTarget.bSuperseded; j++) {
            tTarget.bSuperseded = strcmp(ptPairs[i].pszPath, ptPairs[j].pszPath) == 0;
        }
        uiSteps += tTarget.uiSteps;
        if (iKind == TVX_OP_ADD) {
            ptScan->tSiblingTexts.Append(tPath.Text(), Scan_SiblingLen(tPath));
            ptScan->tSiblingTexts.Append("", 1);
        }
    }
    /* Complete before the sibling paths are parsed: they point into it. */
    if (ptScan->tSiblingTexts.Failed() || !ptScan->auiNodes.Resize(uiSteps)) {
        return false;
    }
    return Scan_AddToIndex(ptScan);
}

size_t Tvx_LineIndentStart(const char *pDoc, size_t uiPos, bool *pbAtLineStart)
{
    size_t i = uiPos;
    while (i > 0 && (pDoc[i - 1] == ' ' || pDoc[i - 1] == '\t')) {
        i--;
    }
    *pbAtLineStart = i == 0 || pDoc[i - 1] == '\n';
    return i;
}

namespace {

/* Where the element's tags lie, where the plan may use it: the root,
 * elements that a step matches and their children, and every element
 * until the document's indentation is known. */
void Scan_Place(TvxScan *ptScan, TvxElem *ptElem, const TvxElem *ptParent, const char *pszName, size_t uiName)
{
    ptElem->bPlaced = ptParent == nullptr || ptParent->bWatched || ptElem->bWatched || ptScan->uiIndentDepth == 0;
    if (!ptElem->bPlaced) {
        return;
    }
    const XML_Index iIndex = XML_GetCurrentByteIndex(ptScan->pParser);
    const int iCount = XML_GetCurrentByteCount(ptScan->pParser);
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
}

/* The places and start tags of the open elements, root first, for a
 * node's first match at uiDepth; false when memory ran out. */
bool Scan_KeepChain(TvxScan *ptScan, size_t uiNode, size_t uiDepth)
{
    const size_t uiChain = ptScan->aulPlaces.Count();
    if (!ptScan->aulPlaces.Resize(uiChain + uiDepth) || !ptScan->atSpans.Resize(uiChain + uiDepth)) {
        return false;
    }
    ptScan->Info(uiNode).uiChain = uiChain;
    for (size_t d = uiDepth, n = uiNode; d > 0; d--, n = ptScan->tIndex.Node(n).uiParent) {
        /* While an element is open, no sibling of it can start: the count
         * of its name under its parent is still its place. */
        ptScan->aulPlaces[uiChain + d - 1] = ptScan->tIndex.Seen(n);
        const TvxElem &tOpen = ptScan->atOpen[d - 1];
        ptScan->atSpans[uiChain + d - 1] = {tOpen.uiStart, tOpen.uiStartEnd};
    }
    return true;
}

/* What the nodes that an element matched note of it. */
bool Scan_Matched(TvxScan *ptScan, size_t uiDepth, const size_t *puiNodes, size_t uiMatched)
{
    for (size_t i = 0; i < uiMatched; i++) {
        const TvxScanNode &tInfo = ptScan->Info(puiNodes[i]);
        if (tInfo.bWatch && ptScan->tIndex.Node(puiNodes[i]).ulMatched == 1 &&
            !Scan_KeepChain(ptScan, puiNodes[i], uiDepth)) {
            return false;
        }
        if (tInfo.bDeletes && ptScan->uiDeleteDepth == 0) {
            ptScan->uiDeleteDepth = uiDepth;
        }
    }
    /* An element deleted counts as inside what is deleted. */
    for (size_t i = 0; i < uiMatched; i++) {
        TvxScanNode &tInfo = ptScan->Info(puiNodes[i]);
        if (tInfo.bNames) {
            tInfo.ulOccurs++;
            tInfo.ulInside += ptScan->uiDeleteDepth != 0;
        }
    }
    return true;
}

/* The file's own indentation, from its first indented element below the
 * root, for elements that are created. */
void Scan_Indentation(TvxScan *ptScan, const TvxElem &tElem, size_t uiDepth)
{
    bool bAtLineStart;
    const size_t uiIndent = Tvx_LineIndentStart(ptScan->pDoc, tElem.uiStart, &bAtLineStart);
    if (bAtLineStart && uiIndent < tElem.uiStart) {
        ptScan->uiIndentStart = uiIndent;
        ptScan->uiIndentLen = tElem.uiStart - uiIndent;
        ptScan->uiIndentDepth = uiDepth;
    } else if (bAtLineStart) {
        ptScan->bFlatChild = true;
    }
}

void XMLCALL Scan_Start(void *pUser, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    TvxScan *ptScan = static_cast<TvxScan *>(pUser);
    if (ptScan->bOutOfMemory || ptScan->uiSkipFrom != 0) {
        ptScan->uiDepth++;
        return;
    }
    const size_t uiName = strlen(pszName);
    if (ptScan->atOpen.Count() <= ptScan->uiDepth && !ptScan->atOpen.Resize(ptScan->uiDepth + 1)) {
        Scan_OutOfMemory(ptScan);
        return;
    }
    const size_t uiDepth = ++ptScan->uiDepth;
    TvxElem *ptElem = &ptScan->atOpen[uiDepth - 1];
    *ptElem = TvxElem();
    TvxElem *ptParent = uiDepth >= 2 ? &ptScan->atOpen[uiDepth - 2] : nullptr;
    const size_t *puiNodes = nullptr;
    const size_t uiMatched = ptScan->tIndex.Start(uiDepth, pszName, uiName, ppszAttrs, &puiNodes);
    if (ptScan->tIndex.Failed()) {
        Scan_OutOfMemory(ptScan);
        return;
    }
    for (size_t i = 0; i < uiMatched; i++) {
        ptElem->bWatched = ptElem->bWatched || ptScan->Info(puiNodes[i]).bWatch;
    }
    Scan_Place(ptScan, ptElem, ptParent, pszName, uiName);
    if (!Scan_Matched(ptScan, uiDepth, puiNodes, uiMatched)) {
        Scan_OutOfMemory(ptScan);
        return;
    }
    if (ptParent != nullptr) {
        ptParent->iChildren++;
        ptParent->uiLastChildStart = ptElem->uiStart;
        ptParent->bEntity = ptParent->bEntity || ptElem->bEntity;
        if (!ptElem->bEntity && ptScan->uiIndentDepth == 0) {
            Scan_Indentation(ptScan, *ptElem, uiDepth);
        }
    } else if (ptScan->tRoot.Len() == 0 && !ptScan->tRoot.Append(pszName, uiName)) {
        Scan_OutOfMemory(ptScan);
    }
    /* Nodes match only below elements that matched theirs: nothing inside
     * this one can, and once the indentation is known its elements are of
     * no use to the plan. */
    if (uiMatched == 0 && ptScan->uiIndentDepth != 0) {
        ptScan->uiSkipFrom = uiDepth;
    }
}

/* Text of an element that a step matches: whether it has any of its own. */
void XMLCALL Scan_Text(void *pUser, const XML_Char *pText, int iLen)
{
    TvxScan *ptScan = static_cast<TvxScan *>(pUser);
    if (ptScan->uiDepth == 0 || ptScan->bOutOfMemory || ptScan->uiSkipFrom != 0) {
        return;
    }
    TvxElem *ptElem = &ptScan->atOpen[ptScan->uiDepth - 1];
    if (!ptElem->bWatched || ptElem->bOwnText) {
        return;
    }
    for (int i = 0; i < iLen; i++) {
        if (!Tvx_IsSpace(pText[i])) {
            ptElem->bOwnText = true;
            return;
        }
    }
}

void XMLCALL Scan_End(void *pUser, const XML_Char *)
{
    TvxScan *ptScan = static_cast<TvxScan *>(pUser);
    if (ptScan->uiDepth == 0) {
        return;
    }
    if (ptScan->bOutOfMemory || (ptScan->uiSkipFrom != 0 && ptScan->uiDepth > ptScan->uiSkipFrom)) {
        ptScan->uiDepth--;
        return;
    }
    ptScan->uiSkipFrom = 0; /* the element skipped inside ends, if it is one */
    const size_t uiDepth = ptScan->uiDepth;
    TvxElem *ptElem = &ptScan->atOpen[uiDepth - 1];
    if (ptElem->bPlaced && !ptElem->bFromEntity) {
        if (ptElem->bEmptyTag) {
            ptElem->uiEndStart = ptElem->uiStartEnd;
            ptElem->uiEnd = ptElem->uiStartEnd;
        } else {
            ptElem->uiEndStart = static_cast<size_t>(XML_GetCurrentByteIndex(ptScan->pParser));
            ptElem->uiEnd = ptElem->uiEndStart + static_cast<size_t>(XML_GetCurrentByteCount(ptScan->pParser));
        }
    }
    const size_t *puiNodes = nullptr;
    const size_t uiMatched = ptScan->tIndex.Open(uiDepth, &puiNodes);
    for (size_t i = 0; i < uiMatched; i++) {
        /* A node's elements never nest: its first end is its first match's. */
        TvxScanNode &tInfo = ptScan->Info(puiNodes[i]);
        if (!tInfo.bFirst) {
            tInfo.tFirst = *ptElem;
            tInfo.bFirst = true;
        }
        if (tInfo.bSibling) {
            tInfo.tLast = *ptElem;
        }
    }
    ptScan->tIndex.End(uiDepth);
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

void XMLCALL Scan_Declaration(void *pUser, const XML_Char *, const XML_Char *pszEncoding, int)
{
    TvxScan *ptScan = static_cast<TvxScan *>(pUser);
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

/* Feeds the whole document to the parser; its last status. */
enum XML_Status Scan_Feed(XML_Parser pParser, const char *pDoc, size_t uiLen)
{
    enum XML_Status iStatus;
    size_t uiDone = 0;
    do {
        const size_t uiPiece = uiLen - uiDone < PARSE_PIECE ? uiLen - uiDone : PARSE_PIECE;
        iStatus = XML_Parse(pParser, pDoc + uiDone, static_cast<int>(uiPiece), uiDone + uiPiece == uiLen);
        uiDone += uiPiece;
    } while (iStatus == XML_STATUS_OK && uiDone < uiLen);
    return iStatus;
}

} // namespace

int TvxScan_Run(TvxScan *ptScan, const char *pDoc, size_t uiLen, TvxError *ptError)
{
    const unsigned char *puc = reinterpret_cast<const unsigned char *>(pDoc);
    ptScan->pDoc = pDoc;
    ptScan->uiLen = uiLen;
    /* UTF-16 and UTF-32 start with a byte order mark or a zero byte. */
    if (uiLen >= 2 && (puc[0] == 0 || puc[1] == 0 || (puc[0] == 0xFE && puc[1] == 0xFF) ||
                       (puc[0] == 0xFF && puc[1] == 0xFE))) {
        return TvxError_Fail(ptError, TVX_CAUSE_ENCODING);
    }
    if (uiLen > INT_MAX) {
        return TvxError_Fail(ptError, TVX_CAUSE_TOO_LARGE);
    }
    TvxParser tParser;
    if (tParser.Get() == nullptr || !ptScan->tIndex.Begin()) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    ptScan->pParser = tParser.Get();
    XML_SetUserData(tParser.Get(), ptScan);
    XML_SetElementHandler(tParser.Get(), Scan_Start, Scan_End);
    XML_SetCharacterDataHandler(tParser.Get(), Scan_Text);
    XML_SetXmlDeclHandler(tParser.Get(), Scan_Declaration);
    const enum XML_Status iStatus = Scan_Feed(tParser.Get(), pDoc, uiLen);
    if (ptScan->bOutOfMemory) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    if (ptScan->bBadEncoding) {
        return TvxError_Fail(ptError, TVX_CAUSE_ENCODING);
    }
    if (iStatus != XML_STATUS_OK) {
        const XML_Error eError = XML_GetErrorCode(tParser.Get());
        if (eError == XML_ERROR_NO_MEMORY) {
            return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        }
        return TvxError_FailParse(ptError, TVX_CAUSE_NOT_WELL_FORMED, XML_ErrorString(eError),
                                  static_cast<unsigned long>(XML_GetCurrentLineNumber(tParser.Get())),
                                  static_cast<unsigned long>(XML_GetCurrentColumnNumber(tParser.Get())) + 1);
    }
    return 0;
}

void Tvx_ScanTag(const char *pDoc, const TvxSpan &tSpan, const char *pName, size_t uiName, TvxTagAttr *ptAttr)
{
    *ptAttr = TvxTagAttr();
    const size_t uiEnd = tSpan.uiStartEnd;
    size_t p = tSpan.uiStart + 1;
    while (p < uiEnd && !Tvx_IsSpace(pDoc[p]) && pDoc[p] != '/' && pDoc[p] != '>') {
        p++;
    }
    ptAttr->uiInsert = p;
    for (;;) {
        const size_t uiSpace = p;
        while (p < uiEnd && Tvx_IsSpace(pDoc[p])) {
            p++;
        }
        if (p >= uiEnd || pDoc[p] == '/' || pDoc[p] == '>') {
            return;
        }
        const size_t uiNameStart = p;
        while (p < uiEnd && pDoc[p] != '=' && !Tvx_IsSpace(pDoc[p])) {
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
