/* SPDX-License-Identifier: MIT */
/*
 * tvx_plan_parts.h - what the parts of a step's plan share: the scan's
 * findings (tvx_plan_scan.cpp), the elements to create
 * (tvx_plan_create.cpp), and the resolution of each pair, which the plan
 * (tvx_plan.cpp) works out from them.
 */
#ifndef TVX_PLAN_PARTS_H
#define TVX_PLAN_PARTS_H

#include <expat.h>
#include <stddef.h>

#include "tvx_index.h"
#include "tvx_plan.h"

/* ---- The scan ---- */

/* Where one element's tags lie, as byte offsets into the document. */
struct TvxElem {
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

/* A start tag's bytes, [uiStart, uiStartEnd). */
struct TvxSpan {
    size_t uiStart;
    size_t uiStartEnd;
};

/*
 * What the scan finds for one node of the index (one step of one or more
 * paths). Its count of matches is the index's. At its first match, the
 * places and start tags of that element and its ancestors are kept, root
 * first, from uiChain in the scan's lists.
 */
struct TvxScanNode {
    bool bWatch;   /* a step of a path: its elements are watched */
    bool bDeletes; /* a deleted element's last step */
    bool bNames;   /* a deleted element's element path: occurrences counted */
    bool bSibling; /* the new element's name below an added one's parent */
    bool bFirst;   /* tFirst is known */
    TvxElem tFirst;
    TvxElem tLast; /* bSibling: the last element matched */
    size_t uiChain;
    unsigned long ulOccurs; /* bNames: elements of the element path ... */
    unsigned long ulInside; /* ... and those inside an element deleted */
};

/* One pair of the step, as the scan tracks it. */
struct TvxTarget {
    const TvxPath *ptPath;
    const char *pszValue;
    size_t uiSteps;   /* the element's steps; for an add, its parent's */
    size_t uiNodes;   /* of its steps' nodes in the scan's list */
    size_t uiSibling; /* add: the node of the new element's name below the parent */
    size_t uiNames;   /* delete: the node of its element path */
    const char *pLastName; /* the last step's name */
    size_t uiLastName;
    bool bSuperseded; /* a later pair sets the same */
    bool bCovered;    /* inside an element that the step deletes */
};

/* The scan of one document for one step. */
struct TvxScan {
    int iKind = TVX_OP_SET;
    const char *pDoc = nullptr;
    size_t uiLen = 0;
    XML_Parser pParser = nullptr;
    TvxIndex tIndex;
    TvxBuffer tSiblingTexts;     /* add: the parent's steps and the new element's name, ... */
    TvxPathList tSiblingPaths;   /* ... each ended by a NUL, and parsed */
    TvxArray<TvxTarget> atTargets;
    TvxArray<size_t> auiNodes;   /* each target's nodes, step by step */
    TvxArray<TvxScanNode> atNodes; /* by node, from 0 */
    TvxArray<unsigned long> aulPlaces; /* first matches' chains: places ... */
    TvxArray<TvxSpan> atSpans;         /* ... and start tags */
    TvxArray<TvxElem> atOpen;    /* open elements, root first */
    size_t uiDepth = 0;
    size_t uiSkipFrom = 0;       /* an open element that no node matched: what it holds is skipped */
    size_t uiDeleteDepth = 0;    /* the outermost open element that is deleted, or 0 */
    TvxBuffer tRoot;             /* the root element's name */
    TvxElem tRootElement = {};
    bool bOutOfMemory = false;
    bool bBadEncoding = false;
    bool bAscii = false;
    size_t uiIndentStart = 0;    /* first indented element: its indentation ... */
    size_t uiIndentLen = 0;
    size_t uiIndentDepth = 0;    /* ... and its depth (the root is 1) */
    bool bFlatChild = false;     /* an element below the root starts a line unindented */

    TvxScanNode &Info(size_t uiNode) { return atNodes[uiNode - 1]; }
    const TvxScanNode &Info(size_t uiNode) const { return atNodes[uiNode - 1]; }
    /* A target's node of step k (from 0). */
    size_t NodeOf(const TvxTarget &tTarget, size_t k) const { return auiNodes[tTarget.uiNodes + k]; }
    unsigned long Count(const TvxTarget &tTarget, size_t k) const { return tIndex.Node(NodeOf(tTarget, k)).ulMatched; }
    const TvxElem &First(const TvxTarget &tTarget, size_t k) const { return Info(NodeOf(tTarget, k)).tFirst; }
};

/* Parses the step's paths into *ptPaths, makes a target of each and the
 * index of their steps; in a set, a path given again later supersedes the
 * earlier one. false when memory ran out. */
bool TvxScan_Prepare(TvxScan *ptScan, int iKind, const TvxPair *ptPairs, size_t uiCount, TvxPathList *ptPaths);

/* Scans the whole document; -1 with the cause when it cannot be edited. */
int TvxScan_Run(TvxScan *ptScan, const char *pDoc, size_t uiLen, TvxError *ptError);

/* XML's white space. */
inline bool Tvx_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* Offset of the first space or tab before uiPos on its line, when only
 * spaces and tabs stand between the line's start and uiPos; else uiPos. */
size_t Tvx_LineIndentStart(const char *pDoc, size_t uiPos, bool *pbAtLineStart);

/* One attribute of a start tag, as written there. */
struct TvxTagAttr {
    bool bFound;
    size_t uiSpace;    /* the white space before its name */
    size_t uiValue;    /* its value, between the quotes */
    size_t uiValueEnd; /* the closing quote */
    char cQuote;
    size_t uiInsert;   /* just after the last attribute, or the name: where a new one goes */
    char cLastQuote;   /* the last attribute's quote, or 0 */
};

/* Finds attribute (pName, uiName) in the well-formed start tag tSpan of
 * pDoc, and where a new one would go. */
void Tvx_ScanTag(const char *pDoc, const TvxSpan &tSpan, const char *pName, size_t uiName, TvxTagAttr *ptAttr);

/* ---- The elements to create ---- */

/* An element to create: a leaf with a value, or the parent of others, with
 * the attributes its path asks for. Nodes and attributes link by their
 * number in the step's lists, plus one (0: none). */
struct TvxNewNode {
    const char *pName;
    size_t uiName;
    const char *pszValue; /* null: none (it has children, or attributes only) */
    size_t uiValueTarget; /* the pair that gave the value, plus one */
    size_t uiTarget;      /* the pair that made it, plus one */
    size_t uiAttrs;
    size_t uiChild;
    size_t uiNext;
    size_t uiParentNode; /* 0: the insertion point */
    bool bFresh;         /* an add's new element: never shared with another path */
};

struct TvxNewAttr {
    const char *pName;
    size_t uiName;
    const char *pValue;
    size_t uiValue;
    size_t uiTarget; /* the pair whose @ATTR set it, plus one; 0: a selector's */
    size_t uiNext;
};

/* Elements to create below one existing element, after one of its
 * children or after its last one. */
struct TvxInsert {
    const TvxElem *ptParent;
    const TvxElem *ptAnchor; /* the sibling they follow; null: the parent's last child */
    size_t uiChain;          /* the parent's chain in the scan's lists, and its length */
    size_t uiChainLen;
    const char *pName;       /* the parent's name, for <a/> */
    size_t uiName;
    size_t uiNodes;  /* the first node below it, plus one */
    size_t uiTarget; /* the first pair that creates here */
};

struct TvxCreate {
    TvxArray<TvxNewNode> atNodes;
    TvxArray<TvxNewAttr> atAttrs;
    TvxArray<TvxInsert> atInserts;
};

/*
 * Adds the missing steps of pair uiTarget's path, from step uiFound on,
 * below insertion point uiInsert, sharing the elements that an earlier
 * path of the step creates (but an add's new element, always one of its
 * own). *puiNode: the last one, plus one; *puiParentNode: the node it goes
 * in, 0 for the insertion point. Returns 0, or -1 with the cause.
 */
int TvxCreate_AddMissing(TvxCreate *ptCreate, size_t uiInsert, TvxScan *ptScan, size_t uiTarget, size_t uiFound,
                         size_t *puiParentNode, size_t *puiNode, TvxError *ptError);

/*
 * The names that the created node uiNode (and its attributes) give the
 * document must be namespace-well-formed: one colon at most, between a
 * prefix and a local name, and the prefix declared in scope (on the node,
 * a created ancestor or the insertion point's chain) or xml. Returns 0, or
 * -1 with the cause, about pair uiTarget's path.
 */
int TvxCreate_CheckNames(const TvxCreate &tCreate, const TvxScan &tScan, size_t uiInsert, size_t uiNode,
                         size_t uiTarget, TvxError *ptError);
/* The same for an attribute name added to the existing element whose
 * chain is uiChain (uiChainLen long). */
int TvxCreate_CheckAttrName(const TvxScan &tScan, size_t uiChain, size_t uiChainLen, const char *pName,
                            size_t uiName, size_t uiTarget, TvxError *ptError);

/* The layout of created elements: the file's line end, one step of its
 * indentation, or nothing at all in a document written on one line. */
struct TvxLayout {
    const char *pszEol;
    const char *pIndentUnit;
    size_t uiIndentUnit;
    bool bOneLine;
    bool bAscii;
};

TvxLayout TvxCreate_Layout(const TvxScan &tScan);

/* The text that creates an insertion point's elements into the plan's
 * text, and the range it replaces. false when memory ran out. */
bool TvxCreate_MakeInsert(const TvxScan &tScan, TvxPlan *ptPlan, const TvxCreate &tCreate, const TvxInsert &tInsert,
                          const TvxLayout &tLayout, TvxEdit *ptEdit);

/* Appends a value as text content, or as an attribute's value in cQuote:
 * markup characters escaped, and in a US-ASCII document characters beyond
 * ASCII as references. */
void Tvx_AddEscaped(TvxBuffer *ptBuf, const char *pValue, size_t uiLen, bool bAscii, char cQuote = '\0');
void Tvx_AddEndTag(TvxBuffer *ptBuf, const char *pName, size_t uiName);

#endif
