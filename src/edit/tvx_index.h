/* SPDX-License-Identifier: MIT */
/*
 * tvx_index.h - the one index of paths that every pass of the engine walks.
 *
 * Every step of every path added (a name and its selectors, below the step
 * before it) is a node; paths that begin alike share their first nodes.
 * The nodes below one node (or below the document) that have one name are
 * a group. A streaming pass tells the index of every element start and
 * end; an element start looks only at the groups of its name below the
 * nodes that its parent matched, one hash lookup each, and within a group
 * finds the nodes whose first selector is [N] by N, and those whose first
 * selector is [@A='V'] by the element's value of A. So a pass costs about
 * the same with one path as with thousands, and with selectors as without.
 *
 * A node matches an element at depth d (the root is 1) whose parent
 * matched the node's parent, by name and then each selector in order,
 * applied to what the ones before left among that parent's children of
 * the name: the rule of the path language (tvx_path.h). [N] counters are
 * kept per node and start again under each new match of the node's
 * parent.
 */
#ifndef TVX_INDEX_H
#define TVX_INDEX_H

#include <stddef.h>

#include "tvx_base.h"
#include "tvx_path.h"

/* Nodes and groups are numbered from 1; 0 is none. */
struct TvxIndexNode {
    size_t uiParent; /* the node of the step before; 0 for a first step */
    size_t uiDepth;  /* the step's number, from 1 */
    size_t uiGroup;
    const char *pName;
    size_t uiName;
    const TvxSelector *ptSelectors; /* in the path that made the node, which outlives the index */
    size_t uiSelectors;
    size_t uiNextSame;    /* the next node of the group under the same lookup key */
    size_t uiNextInGroup; /* the group's next node */
    /* The walk's state. */
    unsigned long ulMatched; /* elements matched in the whole document: also the serial of the last match */
    unsigned long ulStamp;   /* the parent's serial that the counters belong to */
    size_t uiCounters;       /* of its selectors' counters in the index's list */
};

struct TvxIndexGroup {
    size_t uiParent;
    const char *pName;
    size_t uiName;
    size_t uiFirst;     /* its first node */
    size_t uiPlain;     /* the node without selectors, 0 none */
    size_t uiAttrNames; /* the first of the attribute names that its nodes' first selectors ask for */
    bool bPositional;   /* some node's first selector is [N] */
    unsigned long ulSeen;  /* elements of the name under the parent's match of ulStamp */
    unsigned long ulStamp;
};

/* An attribute that first selectors of a group's nodes ask for. */
struct TvxIndexAttr {
    const char *pName;
    size_t uiName;
    size_t uiNext;
};

class TvxIndex {
public:
    TvxIndex() = default;
    TvxIndex(const TvxIndex &) = delete;
    TvxIndex &operator=(const TvxIndex &) = delete;

    /*
     * Adds the first uiSteps steps of tPath (with bNamesOnly, their names
     * alone: the element path), sharing the nodes of equal steps added
     * before. puiNodes, when not null, gets the node of each of those
     * steps. Returns the node of the last, or 0 when memory ran out (or
     * uiSteps is 0), and then nothing was added. tPath must outlive the
     * index. Not during a walk.
     */
    size_t Add(const TvxPath &tPath, size_t uiSteps, bool bNamesOnly, size_t *puiNodes = nullptr);

    /* Starts a walk of a document: every state cleared. false when memory ran out. */
    bool Begin();

    /*
     * An element starts at uiDepth, one deeper than the innermost open
     * element, with expat's name (uiName bytes) and attributes. Returns
     * how many nodes it matches, with *ppuiNodes pointing at them (valid
     * until the next Start or End); each one's state has moved on. Returns
     * 0 when memory ran out, and Failed() then says so.
     */
    size_t Start(size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs,
                 const size_t **ppuiNodes);

    /* The element at uiDepth ends. */
    void End(size_t uiDepth);

    /* The nodes that the open element at uiDepth matched. */
    size_t Open(size_t uiDepth, const size_t **ppuiNodes) const;

    bool Failed() const { return m_bFailed; }
    size_t Nodes() const { return m_atNodes.Count(); }
    const TvxIndexNode &Node(size_t uiNode) const { return m_atNodes[uiNode - 1]; }

    /* For the last match of a node's parent (or, for a first step, for the
     * document): the elements of the node's name seen below it so far, and
     * how many of them reached the node's selector j (those that passed
     * the selectors before j). */
    unsigned long Seen(size_t uiNode) const;
    unsigned long Reached(size_t uiNode, size_t j) const;

private:
    size_t FindGroup(size_t uiParent, const char *pName, size_t uiName) const;
    size_t AddGroup(size_t uiParent, const char *pName, size_t uiName, size_t uiHash);
    size_t AddNode(size_t uiParent, size_t uiDepth, const TvxStep &tStep, const TvxSelector *ptSelectors,
                   size_t uiSelectors);
    size_t AddStep(size_t uiParent, size_t uiDepth, const TvxStep &tStep, const TvxSelector *ptSelectors,
                   size_t uiSelectors);
    bool Reserve(const TvxPath &tPath, size_t uiSteps);
    size_t Shared(const TvxPath &tPath, size_t uiSteps, bool bNamesOnly) const;
    void Insert(size_t uiEntry, size_t uiHash);
    bool Rehash(size_t uiSize);
    size_t EntryHash(size_t uiEntry) const;
    size_t FindFirst(size_t uiKind, size_t uiHash, size_t uiGroup, unsigned long ulIndex, const char *pAttr,
                     size_t uiAttr, const char *pValue, size_t uiValue) const;
    void Visit(size_t uiGroup, const char **ppszAttrs);
    void TryChain(size_t uiNode, const char **ppszAttrs);
    bool Passes(size_t uiNode, const char **ppszAttrs);
    void Matched(size_t uiNode);

    TvxArray<TvxIndexNode> m_atNodes;
    TvxArray<TvxIndexGroup> m_atGroups;
    TvxArray<TvxIndexAttr> m_atAttrs;
    TvxArray<unsigned long> m_aulCounters;
    /* Open addressing: entry + 1 (a group, or the first node under a key). */
    TvxArray<size_t> m_auiTable;
    size_t m_uiUsed = 0;
    /* The path added last and the node of each step it added: a path that
     * begins as it does (paths often come sorted) takes those nodes
     * without a lookup. */
    const TvxPath *m_ptLast = nullptr;
    bool m_bLastNamesOnly = false;
    TvxArray<size_t> m_auiLast;
    /* The walk: the nodes each open element matched, from m_auiDepthStart. */
    TvxArray<size_t> m_auiMatched;
    TvxArray<size_t> m_auiDepthStart;
    size_t m_uiDepth = 0; /* of the innermost open element */
    bool m_bFailed = false;
};

#endif
