/* SPDX-License-Identifier: MIT */
/*
 * tvx_layer_read.cpp - the layers of a stack read from their files and
 * parsed into trees.
 *
 * Each layer is a small configuration file: it is read whole under its own
 * lock, which is released before the next layer is locked (one version of
 * each, and no two locks held at once, so no stack can wait on another),
 * then parsed from memory. A file that is not there is an empty layer.
 */
#include "tvx_layers.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "tvx_file.h"

namespace {

/* The parse of one layer. */
struct Builder {
    TvxLayerTree *ptTree;
    XML_Parser pParser;
    size_t uiOpen;  /* the innermost open element + 1 */
    size_t uiDepth;
    bool bFailed;   /* out of memory */
    bool bTooDeep;
};

void Builder_Stop(Builder &t)
{
    XML_StopParser(t.pParser, XML_FALSE);
}

/* Appends a terminated string to the arena: its offset. */
size_t Builder_Put(Builder &t, const char *psz, size_t uiLen)
{
    const size_t uiAt = t.ptTree->tArena.Len();
    t.ptTree->tArena.Append(psz, uiLen);
    t.ptTree->tArena.Append("", 1);
    return uiAt;
}

/* Links node i as the last child of its parent. */
void Builder_Link(TvxLayerTree &tTree, size_t i)
{
    TvxLayerNode &tNode = tTree.atNodes[i];
    if (tNode.uiParent == 0) {
        return;
    }
    TvxLayerNode &tParent = tTree.atNodes[tNode.uiParent - 1];
    if (tParent.uiLast != 0) {
        tTree.atNodes[tParent.uiLast - 1].uiNext = i + 1;
    } else {
        tParent.uiFirst = i + 1;
    }
    tParent.uiLast = i + 1;
    tParent.uiChildren++;
}

void XMLCALL Builder_OnStart(void *pUser, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    Builder &t = *static_cast<Builder *>(pUser);
    TvxLayerTree &tTree = *t.ptTree;
    if (++t.uiDepth > TVX_LAYER_DEPTH_MAX) {
        t.bTooDeep = true;
        Builder_Stop(t);
        return;
    }
    TvxLayerNode *ptNode = tTree.atNodes.Add();
    if (ptNode == nullptr) {
        t.bFailed = true;
        Builder_Stop(t);
        return;
    }
    const size_t i = tTree.atNodes.Count() - 1;
    ptNode->uiNameLen = strlen(pszName);
    ptNode->uiName = Builder_Put(t, pszName, ptNode->uiNameLen);
    ptNode->uiParent = t.uiOpen;
    ptNode->uiAttrs = tTree.atAttrs.Count();
    for (size_t j = 0; ppszAttrs[j] != nullptr; j += 2) {
        TvxLayerAttr *ptAttr = tTree.atAttrs.Add();
        if (ptAttr == nullptr) {
            t.bFailed = true;
            Builder_Stop(t);
            return;
        }
        ptAttr->uiName = Builder_Put(t, ppszAttrs[j], strlen(ppszAttrs[j]));
        ptAttr->uiValue = Builder_Put(t, ppszAttrs[j + 1], strlen(ppszAttrs[j + 1]));
        tTree.atNodes[i].uiAttrCount++;
    }
    tTree.atNodes[i].uiText = tTree.tArena.Len();
    Builder_Link(tTree, i);
    t.uiOpen = i + 1;
}

void XMLCALL Builder_OnEnd(void *pUser, const XML_Char *)
{
    Builder &t = *static_cast<Builder *>(pUser);
    TvxLayerTree &tTree = *t.ptTree;
    TvxLayerNode &tNode = tTree.atNodes[t.uiOpen - 1];
    /* The text of an element with children is not kept: it is the space
     * between them, or mixed content, which a merge does not carry. */
    if (tNode.uiChildren == 0) {
        tNode.uiTextLen = tTree.tArena.Len() - tNode.uiText;
    } else {
        tNode.uiText = tTree.tArena.Len();
    }
    tTree.tArena.Append("", 1);
    t.uiOpen = tNode.uiParent;
    t.uiDepth--;
}

void XMLCALL Builder_OnText(void *pUser, const XML_Char *pText, int iLen)
{
    Builder &t = *static_cast<Builder *>(pUser);
    if (t.uiOpen != 0 && t.ptTree->atNodes[t.uiOpen - 1].uiChildren == 0) {
        t.ptTree->tArena.Append(pText, static_cast<size_t>(iLen));
    }
}

void XMLCALL Builder_OnDeclaration(void *pUser, const XML_Char *, const XML_Char *, int)
{
    static_cast<Builder *>(pUser)->ptTree->bDeclaration = true;
}

/* An empty tree, its memory kept for the next parse. */
void Tree_Clear(TvxLayerTree *ptTree)
{
    ptTree->tArena.Truncate(0);
    ptTree->atNodes.Resize(0);
    ptTree->atAttrs.Resize(0);
    ptTree->bDeclaration = false;
}

} // namespace

const char *TvxLayerTree::Attr(size_t i, const char *pszName) const
{
    for (size_t j = 0; j < atNodes[i].uiAttrCount; j++) {
        if (strcmp(AttrName(i, j), pszName) == 0) {
            return AttrValue(i, j);
        }
    }
    return nullptr;
}

int TvxLayer_Parse(const char *pDoc, size_t uiLen, TvxLayerTree *ptTree, TvxError *ptError)
{
    if (ptTree->tArena.Failed()) {
        ptTree->~TvxLayerTree();
        new (ptTree) TvxLayerTree();
    }
    Tree_Clear(ptTree);
    TvxParser tParser;
    if (tParser.Get() == nullptr) {
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    Builder tBuilder = {ptTree, tParser.Get(), 0, 0, false, false};
    XML_SetUserData(tParser.Get(), &tBuilder);
    XML_SetElementHandler(tParser.Get(), Builder_OnStart, Builder_OnEnd);
    XML_SetCharacterDataHandler(tParser.Get(), Builder_OnText);
    XML_SetXmlDeclHandler(tParser.Get(), Builder_OnDeclaration);
    /* In pieces an int can hold; the last one final. */
    XML_Status eStatus = XML_STATUS_OK;
    size_t uiAt = 0;
    do {
        const size_t uiPiece = uiLen - uiAt < (1u << 30) ? uiLen - uiAt : (1u << 30);
        eStatus = XML_Parse(tParser.Get(), pDoc + uiAt, static_cast<int>(uiPiece), uiAt + uiPiece == uiLen);
        uiAt += uiPiece;
    } while (eStatus == XML_STATUS_OK && uiAt < uiLen);
    if (tBuilder.bFailed || ptTree->tArena.Failed()) {
        Tree_Clear(ptTree);
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    if (tBuilder.bTooDeep) {
        Tree_Clear(ptTree);
        return TvxError_FailAbout(ptError, TVX_CAUSE_LAYER_DEEP, nullptr, nullptr, TVX_LAYER_DEPTH_MAX);
    }
    if (eStatus != XML_STATUS_OK) {
        const XML_Parser p = tParser.Get();
        const int iFailed = TvxError_FailParse(ptError, TVX_CAUSE_PARSE, XML_ErrorString(XML_GetErrorCode(p)),
                                               XML_GetCurrentLineNumber(p), XML_GetCurrentColumnNumber(p) + 1);
        Tree_Clear(ptTree);
        return iFailed;
    }
    return 0;
}

TvxStack::~TvxStack()
{
    for (size_t i = 0; i < apszLower.Count(); i++) {
        free(apszLower[i]);
    }
    for (size_t i = 0; i < uiLayers; i++) {
        ptLayers[i].~TvxLayer();
    }
    free(ptLayers);
}

int TvxStack_AddLower(TvxStack *ptStack, const char *pszFile, TvxError *ptError)
{
    char *pszCopy = strdup(pszFile);
    char **ppszSlot = pszCopy != nullptr ? ptStack->apszLower.Add() : nullptr;
    if (ppszSlot == nullptr) {
        free(pszCopy);
        return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
    }
    *ppszSlot = pszCopy;
    return 0;
}

int TvxStack_Begin(TvxStack *ptStack, const char *pszTop, TvxError *ptError)
{
    const size_t uiLayers = ptStack->Lower() + 1;
    if (uiLayers != ptStack->uiLayers) {
        for (size_t i = 0; i < ptStack->uiLayers; i++) {
            ptStack->ptLayers[i].~TvxLayer();
        }
        free(ptStack->ptLayers);
        ptStack->uiLayers = 0;
        ptStack->ptLayers = static_cast<TvxLayer *>(malloc(uiLayers * sizeof(TvxLayer)));
        if (ptStack->ptLayers == nullptr) {
            return TvxError_Fail(ptError, TVX_CAUSE_NOMEM);
        }
        for (size_t i = 0; i < uiLayers; i++) {
            new (&ptStack->ptLayers[i]) TvxLayer();
        }
        ptStack->uiLayers = uiLayers;
    }
    for (size_t i = 0; i < uiLayers; i++) {
        TvxLayer &tLayer = ptStack->ptLayers[i];
        tLayer.pszFile = i + 1 < uiLayers ? ptStack->apszLower[i] : pszTop;
        Tvx_StampMissing(&tLayer.tStamp);
        Tree_Clear(&tLayer.tTree);
    }
    return 0;
}

int TvxStack_ReadBuffer(TvxStack *ptStack, size_t i, const char *pDoc, size_t uiLen, TvxError *ptError)
{
    TvxLayer &tLayer = ptStack->ptLayers[i];
    TvxError_Clear(ptError, tLayer.pszFile);
    return TvxLayer_Parse(pDoc, uiLen, &tLayer.tTree, ptError);
}

int TvxStack_ReadFile(TvxStack *ptStack, size_t i, double dWait, TvxError *ptError)
{
    TvxLayer &tLayer = ptStack->ptLayers[i];
    TvxError_Clear(ptError, tLayer.pszFile);
    TvxFd tFd(open(tLayer.pszFile, O_RDONLY | O_CLOEXEC));
    if (!tFd.IsOpen()) {
        /* Not there: an empty layer. */
        return errno == ENOENT || errno == ENOTDIR ? 0 : TvxError_FailErrno(ptError, TVX_CAUSE_SYSTEM, errno);
    }
    if (Tvx_LockExclusive(tFd.Get(), dWait) != 0) {
        if (errno != EWOULDBLOCK) {
            return TvxError_FailErrno(ptError, TVX_CAUSE_LOCK, errno);
        }
        char szSeconds[48];
        Tvx_FormatSeconds(dWait, szSeconds, sizeof szSeconds);
        return TvxError_FailAbout(ptError, TVX_CAUSE_LOCKED, nullptr, szSeconds);
    }
    struct stat tStat;
    TvxBuffer tDoc;
    if (fstat(tFd.Get(), &tStat) != 0 || Tvx_ReadToEnd(tFd.Get(), &tDoc) != 0) {
        return errno == ENOMEM ? TvxError_Fail(ptError, TVX_CAUSE_NOMEM)
                               : TvxError_FailErrno(ptError, TVX_CAUSE_SYSTEM, errno);
    }
    tFd.Close(); /* the lock goes: the bytes are this version's */
    Tvx_StampOf(tStat, &tLayer.tStamp);
    return TvxLayer_Parse(tDoc.Data(), tDoc.Len(), &tLayer.tTree, ptError);
}
