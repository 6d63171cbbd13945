/* SPDX-License-Identifier: MIT */
/*
 * tvx_list_groups.h - the groups of same-named children of the open
 * elements, for the listing (tvx_query_list.cpp).
 *
 * A listed path names each leaf alone: a step whose element has siblings of
 * its name carries a selector, the first attribute of the first of them that
 * all of them have, with values all different (and writable in quotes,
 * without a control character or a ]), or else its position. That depends
 * on siblings still to come, so the first pass decides it: while an element
 * is open, its children are kept by name, each group with its first
 * member's attributes as candidates and, once a second member comes, the
 * set of values each candidate still standing has taken; a candidate falls
 * at the first member without it, with a value that cannot be written, or
 * with a value seen before. When the element ends, each group of two or
 * more members leaves a decision: its first member and the attribute
 * chosen, or the position. Texts are never kept.
 *
 * What it keeps: per open element, its children's names and the first
 * member's attributes of each name (the bytes, and some 80 bytes a name);
 * per group of same-named siblings, once it has two members, the values of
 * its candidates still standing (their bytes and some 32 bytes each); and a
 * decision of 16 bytes per group of two or more members in the document,
 * until the second pass has used it. The second pass keeps, per open
 * element, its children's groups of two or more members by name, with the
 * attribute chosen.
 */
#ifndef TVX_LIST_GROUPS_H
#define TVX_LIST_GROUPS_H

#include <stddef.h>
#include <stdint.h>

#include "tvx_base.h"

/* A group's selector: an attribute of its first member, by its number
 * among them, or its position. */
constexpr uint32_t TVX_LIST_POSITION = UINT32_MAX;

struct TvxListDecision {
    uint64_t ullFirst; /* the first member's number in the document, from 1 */
    uint32_t uiChoice; /* the attribute's number, from 0, or TVX_LIST_POSITION */
};

/* The distinct values that a candidate has taken. */
struct TvxValueSet {
    char *pBytes; /* each value: its length (a size_t) and its bytes */
    size_t uiLen, uiSize;
    size_t *puiSlots; /* open addressing: a value's offset + 1 */
    size_t uiSlots, uiUsed;
};

/* Children of one open element (its number: ullParent) that share a name. */
struct TvxListGroup {
    uint64_t ullParent;
    uint64_t ullFirst;
    unsigned long ulCount;
    size_t uiNext; /* in its hash chain, + 1 */
    size_t uiName, uiNameLen; /* in the arena */
    size_t uiCands, uiCandCount; /* first pass: its candidates */
    /* Second pass: the attribute chosen, in the arena (uiAttrLen 0: the position). */
    size_t uiAttr, uiAttrLen;
};

struct TvxListCandidate {
    size_t uiName, uiNameLen, uiValue, uiValueLen; /* the first member's, in the arena */
    bool bStanding;
    TvxValueSet tValues;
};

/*
 * The groups of the open elements, found by parent and name. Groups are
 * added and taken away in stack order: an element's children's groups are
 * the last ones while it is open, and go when it ends (PopTo its mark).
 */
class TvxListGroups {
public:
    TvxListGroups() = default;
    ~TvxListGroups();
    TvxListGroups(const TvxListGroups &) = delete;
    TvxListGroups &operator=(const TvxListGroups &) = delete;

    /* Empties it for a pass. */
    void Clear();
    /* For an element that starts: where its children's groups will begin. */
    size_t Mark() const { return m_atGroups.Count(); }

    TvxListGroup *Find(uint64_t ullParent, const char *pName, size_t uiName);
    /* A new group of one member; null when memory ran out. */
    TvxListGroup *Add(uint64_t ullParent, uint64_t ullFirst, const char *pName, size_t uiName);
    /* The bytes a group keeps beside its name; false when memory ran out. */
    bool Keep(const char *p, size_t uiLen, size_t *puiAt);
    const char *Arena() const { return m_tArena.Data(); }

    /* First pass: a member of the parent ullParent starts. false when memory ran out. */
    bool Member(uint64_t ullParent, uint64_t ullSerial, const char *pName, size_t uiName, const char **ppszAttrs);
    /* First pass: the element whose mark is uiMark ends: its children's
     * groups of two or more members are decided, then all go. false when
     * memory ran out. */
    bool Decide(size_t uiMark, TvxArray<TvxListDecision> *patDecisions);

    /* Takes away the groups from uiMark on. */
    void PopTo(size_t uiMark);

private:
    bool Rehash();
    bool AddCandidates(TvxListGroup *ptGroup, const char **ppszAttrs);
    bool Admit(TvxListGroup *ptGroup, const char **ppszAttrs);

    TvxArray<TvxListGroup> m_atGroups;
    TvxArray<TvxListCandidate> m_atCands;
    TvxArray<size_t> m_auiHeads; /* per hash bucket: the latest group + 1 */
    TvxBuffer m_tArena;
};

/* Whether a listed path can carry a value in quotes: no control character,
 * no ], not both quotes. */
bool TvxList_Writable(const char *pValue, size_t uiLen);

/* Sorts decisions by their first member, as the second pass meets them. */
void TvxList_SortDecisions(TvxArray<TvxListDecision> *patDecisions);

#endif
