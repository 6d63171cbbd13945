/* SPDX-License-Identifier: MIT */
/*
 * tvx_layer_doc.cpp - the merged tree as a document in memory, and paths
 * resolved in the tree.
 *
 * The document is new: its own declaration (UTF-8), a line and a tab per
 * level before each tag of an element with children (white space that the
 * content rules never give as text), each text and value escaped so that
 * a query reads back what the layer's parser reported. Every form of query
 * then answers from it through the queries' own code; the tree tells only
 * where each answer comes from.
 */
#include "tvx_layers.h"

#include <string.h>

namespace {

/* Tabs of indentation at most: a deep document is not made of white space. */
constexpr size_t INDENT_MAX = 16;

void Doc_Indent(TvxBuffer *ptDoc, size_t uiDepth)
{
    static const char szTabs[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    ptDoc->Append(szTabs, 1 + (uiDepth < INDENT_MAX ? uiDepth : INDENT_MAX));
}

/* Text or an attribute's value, escaped for where it goes. */
void Doc_Escaped(TvxBuffer *ptDoc, const char *p, size_t uiLen, bool bAttribute)
{
    size_t uiFrom = 0;
    for (size_t i = 0; i < uiLen; i++) {
        const char *pszEntity = nullptr;
        switch (p[i]) {
        case '&': pszEntity = "&amp;"; break;
        case '<': pszEntity = "&lt;"; break;
        case '>': pszEntity = "&gt;"; break;
        case '\r': pszEntity = "&#13;"; break;
        case '"': pszEntity = bAttribute ? "&quot;" : nullptr; break;
        case '\t': pszEntity = bAttribute ? "&#9;" : nullptr; break;
        case '\n': pszEntity = bAttribute ? "&#10;" : nullptr; break;
        default: break;
        }
        if (pszEntity != nullptr) {
            ptDoc->Append(p + uiFrom, i - uiFrom);
            ptDoc->Append(pszEntity);
            uiFrom = i + 1;
        }
    }
    ptDoc->Append(p + uiFrom, uiLen - uiFrom);
}

void Doc_Start(const TvxMerged &tMerged, size_t m, TvxBuffer *ptDoc)
{
    const TvxMergedNode &tNode = tMerged.Node(m);
    ptDoc->Append("<");
    ptDoc->Append(tNode.pszName, tNode.uiNameLen);
    const char **ppszAttrs = tMerged.Attrs(m);
    for (size_t j = 0; ppszAttrs[j] != nullptr; j += 2) {
        ptDoc->Append(" ");
        ptDoc->Append(ppszAttrs[j]);
        ptDoc->Append("=\"");
        Doc_Escaped(ptDoc, ppszAttrs[j + 1], strlen(ppszAttrs[j + 1]), true);
        ptDoc->Append("\"");
    }
    ptDoc->Append(">");
}

void Doc_End(const TvxMergedNode &tNode, TvxBuffer *ptDoc)
{
    ptDoc->Append("</");
    ptDoc->Append(tNode.pszName, tNode.uiNameLen);
    ptDoc->Append(">");
}

/* Whether a text has something the content rules keep: a byte from 0x20 up. */
bool Doc_HasText(const char *p, size_t uiLen)
{
    for (size_t i = 0; i < uiLen; i++) {
        if (static_cast<unsigned char>(p[i]) >= 0x20) {
            return true;
        }
    }
    return false;
}

/* The layer an element's answer comes from. */
size_t Doc_Layer(const TvxMerged &tMerged, size_t m)
{
    return tMerged.Node(m).uiLayer;
}

} // namespace

bool TvxMerged_Write(const TvxMerged &tMerged, TvxBuffer *ptDoc)
{
    ptDoc->Truncate(0);
    if (tMerged.atNodes.Count() == 0) {
        return !ptDoc->Failed();
    }
    ptDoc->Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    TvxArray<size_t> auiOpen; /* elements with children, open */
    for (size_t m = 0; m < tMerged.atNodes.Count(); m++) {
        const TvxMergedNode &tNode = tMerged.Node(m);
        while (auiOpen.Count() != 0 && auiOpen[auiOpen.Count() - 1] != tNode.uiParent) {
            Doc_Indent(ptDoc, auiOpen.Count() - 1);
            Doc_End(tMerged.Node(auiOpen[auiOpen.Count() - 1] - 1), ptDoc);
            auiOpen.Resize(auiOpen.Count() - 1);
        }
        Doc_Indent(ptDoc, auiOpen.Count());
        Doc_Start(tMerged, m, ptDoc);
        if (tNode.uiChildren != 0) {
            if (!auiOpen.Resize(auiOpen.Count() + 1)) {
                return false;
            }
            auiOpen[auiOpen.Count() - 1] = m + 1;
            continue;
        }
        Doc_Escaped(ptDoc, tNode.pText != nullptr ? tNode.pText : "", tNode.uiTextLen, false);
        Doc_End(tNode, ptDoc);
    }
    while (auiOpen.Count() != 0) {
        Doc_Indent(ptDoc, auiOpen.Count() - 1);
        Doc_End(tMerged.Node(auiOpen[auiOpen.Count() - 1] - 1), ptDoc);
        auiOpen.Resize(auiOpen.Count() - 1);
    }
    ptDoc->Append("\n");
    return !ptDoc->Failed();
}

bool TvxMerged_Resolve(const TvxMerged &tMerged, const TvxPath &tPath, size_t uiSteps, TvxArray<size_t> *pauiNodes)
{
    uiSteps = uiSteps != 0 && uiSteps < tPath.Steps() ? uiSteps : tPath.Steps();
    if (tMerged.atNodes.Count() == 0 || uiSteps == 0) {
        return true;
    }
    TvxArray<unsigned long> aulCounters;
    TvxArray<size_t> auiAt; /* per depth from 1: the element visited + 1 */
    if (!aulCounters.Resize(tPath.Selectors() + 1) || !auiAt.Resize(1)) {
        return false;
    }
    TvxMatch tMatch = {&tPath, uiSteps, 0, aulCounters.Data(), false};
    auiAt[0] = 1;
    while (auiAt.Count() != 0) {
        const size_t uiDepth = auiAt.Count();
        const size_t c = auiAt[uiDepth - 1];
        if (c == 0) {
            /* The parent's children are done. */
            auiAt.Resize(uiDepth - 1);
            if (uiDepth > 1) {
                TvxMatch_End(&tMatch, uiDepth - 1);
                auiAt[uiDepth - 2] = tMerged.Node(auiAt[uiDepth - 2] - 1).uiNext;
            }
            continue;
        }
        const TvxMergedNode &tNode = tMerged.Node(c - 1);
        if (TvxMatch_Start(&tMatch, uiDepth, tNode.pszName, tNode.uiNameLen, tMerged.Attrs(c - 1))) {
            if (uiDepth < uiSteps) {
                if (!auiAt.Resize(uiDepth + 1)) {
                    return false;
                }
                auiAt[uiDepth] = tNode.uiFirst;
                continue;
            }
            size_t *puiNode = pauiNodes->Add();
            if (puiNode == nullptr) {
                return false;
            }
            *puiNode = c - 1;
        }
        TvxMatch_End(&tMatch, uiDepth);
        auiAt[uiDepth - 1] = uiDepth > 1 ? tNode.uiNext : 0;
    }
    return true;
}

size_t TvxMerged_Origin(const TvxMerged &tMerged, const TvxPath &tPath, long lNth)
{
    const size_t uiTop = tMerged.uiLayers != 0 ? tMerged.uiLayers - 1 : 0;
    TvxArray<size_t> auiNodes;
    if (!TvxMerged_Resolve(tMerged, tPath, 0, &auiNodes)) {
        return static_cast<size_t>(-1);
    }
    long lSeen = 0;
    size_t uiFound = static_cast<size_t>(-1);
    for (size_t i = 0; i < auiNodes.Count(); i++) {
        const size_t m = auiNodes[i];
        size_t uiLayer = Doc_Layer(tMerged, m);
        if (tPath.Attr() != nullptr) {
            const char **ppszAttrs = tMerged.Attrs(m);
            size_t j = 0;
            while (ppszAttrs[2 * j] != nullptr && (strncmp(ppszAttrs[2 * j], tPath.Attr(), tPath.AttrLen()) != 0 ||
                                                   ppszAttrs[2 * j][tPath.AttrLen()] != '\0')) {
                j++;
            }
            if (ppszAttrs[2 * j] == nullptr) {
                continue;
            }
            uiLayer = tMerged.AttrLayer(m, j);
        }
        if (lNth >= 0 && lSeen++ == lNth) {
            return uiLayer;
        }
        /* One answer of a plain path: its last text that the content rules keep. */
        const TvxMergedNode &tNode = tMerged.Node(m);
        if (lNth < 0 && (uiFound == static_cast<size_t>(-1) || tPath.Attr() != nullptr || !tPath.IsPlain() ||
                         Doc_HasText(tNode.pText != nullptr ? tNode.pText : "", tNode.uiTextLen))) {
            uiFound = uiLayer;
        }
    }
    return uiFound != static_cast<size_t>(-1) ? uiFound : uiTop;
}
