/* SPDX-License-Identifier: MIT */
/*
 * tvx_index.cpp - the index of paths and its walk (see tvx_index.h).
 *
 * One open-addressing table holds three kinds of key: a group (by its
 * parent node and name), the nodes of a group whose first selector is [N]
 * (by N), and those whose first selector is [@A='V'] (by A and V). Nodes
 * under one key are chained. Counters are reset lazily: each holds the
 * serial of the parent's match it counts under (the parent's count of
 * matches), so a new match of a node costs nothing below it.
 */
#include "tvx_index.h"

#include <stdint.h>
#include <string.h>

#include "tavrelonix_internal.h"

namespace {

// The kind sits in the low two bits of a table entry and the number of the group or node above
// them. Kinds start at 1, so an entry is never 0, and 0 can mark an empty slot.
constexpr size_t KIND_GROUP = 1;
constexpr size_t KIND_POSITION = 2;
constexpr size_t KIND_ATTRIBUTE = 3;
constexpr size_t KIND_BITS = 2;

// Group 5 gives 5 << 2 | 1 = 21. Numbers count from 1, so record n is element n - 1 of its array,
// and 0 is free to mean "none" in links and results.
inline size_t Index_Entry(size_t uiKind, size_t uiId)
{
    return (uiId << KIND_BITS) | uiKind;
}

/* A name's key is the library's: names seldom share length and both bytes. */
inline uint32_t Index_NameKey(const char *p, size_t uiLen)
{
    return uiLen != 0 ? Tavrelonix_PathKey(p, uiLen) : 0;
}

// The last constant differs for each kind of key, so a group, a position and an attribute built
// from the same small numbers start their probes at unrelated slots. It is no guarantee: FindFirst
// still compares the kind and the whole key.
inline size_t Index_GroupHash(size_t uiParent, const char *pName, size_t uiName)
{
    return Tvx_HashMix(Index_NameKey(pName, uiName) ^ static_cast<uint32_t>(uiParent) * 0x9E3779B1u ^ 0x01000000u);
}

inline size_t Index_PositionHash(size_t uiGroup, unsigned long ulIndex)
{
    return Tvx_HashMix(static_cast<uint32_t>(uiGroup) * 0x9E3779B1u ^ static_cast<uint32_t>(ulIndex) * 0x27D4EB2Fu ^
                       0x02000000u);
}

inline size_t Index_AttrHash(size_t uiGroup, const char *pAttr, size_t uiAttr, const char *pValue, size_t uiValue)
{
    return Tvx_HashMix(static_cast<uint32_t>(uiGroup) * 0x9E3779B1u ^ Index_NameKey(pAttr, uiAttr) * 0x165667B1u ^
                       Tvx_HashBytes(pValue, uiValue) ^ 0x03000000u);
}

inline bool Index_Same(const char *pA, size_t uiA, const char *pB, size_t uiB)
{
    return uiA == uiB && memcmp(pA, pB, uiA) == 0;
}

// A nonzero ulIndex makes the selector a position, and the attribute fields are then not looked
// at. With 0 on both sides the name and the value must both agree.
bool Index_SameSelector(const TvxSelector &tA, const TvxSelector &tB)
{
    return tA.ulIndex == tB.ulIndex &&
           (tA.ulIndex != 0 || (Index_Same(tA.pAttr, tA.uiAttr, tB.pAttr, tB.uiAttr) &&
                                Index_Same(tA.pValue, tA.uiValue, tB.pValue, tB.uiValue)));
}

} // namespace

// The table stores no hashes, so Rehash has them made again here from the records. The result must
// equal the hash the entry was inserted with: a change to the hash of one kind belongs in the
// shared helper, and the fields it reads must stay as they are once the entry is in.
size_t TvxIndex::EntryHash(size_t uiEntry) const
{
    const size_t uiId = uiEntry >> KIND_BITS;
    if ((uiEntry & 3) == KIND_GROUP) {
        const TvxIndexGroup &tGroup = m_atGroups[uiId - 1];
        return Index_GroupHash(tGroup.uiParent, tGroup.pName, tGroup.uiName);
    }
    const TvxIndexNode &tNode = Node(uiId);
    const TvxSelector &tSel = tNode.ptSelectors[0];
    if ((uiEntry & 3) == KIND_POSITION) {
        return Index_PositionHash(tNode.uiGroup, tSel.ulIndex);
    }
    return Index_AttrHash(tNode.uiGroup, tSel.pAttr, tSel.uiAttr, tSel.pValue, tSel.uiValue);
}

// uiSize must be a power of two, since slots are taken with a mask, and must exceed the number of
// entries or the probe for an empty slot would not end. Entries are distinct already, so nothing
// is compared and m_uiUsed stays as it is.
bool TvxIndex::Rehash(size_t uiSize)
{
    /* A new table, filled, then taken: a failure leaves the old one whole. */
    TvxArray<size_t> auiNew;
    if (!auiNew.Resize(uiSize)) {
        return false;
    }
    for (size_t i = 0; i < m_auiTable.Count(); i++) {
        if (m_auiTable[i] != 0) {
            size_t uiSlot = EntryHash(m_auiTable[i]) & (uiSize - 1);
            while (auiNew[uiSlot] != 0) {
                uiSlot = (uiSlot + 1) & (uiSize - 1);
            }
            auiNew[uiSlot] = m_auiTable[i];
        }
    }
    m_auiTable.Swap(auiNew);
    return true;
}

/* An entry of a table that has room (Reserve made it). */
void TvxIndex::Insert(size_t uiEntry, size_t uiHash)
{
    const size_t uiMask = m_auiTable.Count() - 1;
    size_t uiSlot = uiHash & uiMask;
    while (m_auiTable[uiSlot] != 0) {
        uiSlot = (uiSlot + 1) & uiMask;
    }
    m_auiTable[uiSlot] = uiEntry;
    m_uiUsed++;
}

/*
 * Room for every record and table entry that adding uiSteps steps of
 * tPath can make (a step's group, node and attribute name, its counters,
 * the group's entry and one for its first selector), made before any of
 * them: so that an Add adds all of its steps or, when memory runs out,
 * nothing, and the table grows at most once for a path.
 */
bool TvxIndex::Reserve(const TvxPath &tPath, size_t uiSteps)
{
    // One entry for the group of each step, and below one more for a step with selectors. Steps
    // that are in the index already are counted too, so this is an upper bound.
    size_t uiEntries = uiSteps;
    for (size_t k = 0; k < uiSteps; k++) {
        uiEntries += tPath.Step(k).uiSelectors != 0;
    }
    /* Kept at most half full. */
    size_t uiTable = m_auiTable.Count() != 0 ? m_auiTable.Count() : 64;
    // With 64 slots and 30 used, a path of two steps, one with a selector, asks for 3 entries: 2 *
    // 33 = 66 is over 64, so the table becomes 128. The empty half also ends each unsuccessful
    // probe.
    while (uiTable < 2 * (m_uiUsed + uiEntries)) {
        uiTable *= 2;
    }
    return m_atNodes.Reserve(m_atNodes.Count() + uiSteps) && m_atGroups.Reserve(m_atGroups.Count() + uiSteps) &&
           m_atAttrs.Reserve(m_atAttrs.Count() + uiSteps) &&
           m_aulCounters.Reserve(m_aulCounters.Count() + tPath.Selectors()) && m_auiLast.Reserve(uiSteps) &&
           (uiTable == m_auiTable.Count() || Rehash(uiTable));
}

/* The group, or the first node under a key: its number, 0 none. */
size_t TvxIndex::FindFirst(size_t uiKind, size_t uiHash, size_t uiOwner, unsigned long ulIndex, const char *pText,
                           size_t uiText, const char *pValue, size_t uiValue) const
{
    // Before the first Add there is no table, and Count() - 1 would wrap round to a mask that
    // reaches outside it.
    if (m_auiTable.Count() == 0) {
        return 0;
    }
    const size_t uiMask = m_auiTable.Count() - 1;
    // Linear probing may stop at the first empty slot because entries are not removed one by one:
    // a key that is present has no gap between its home slot and its own.
    for (size_t uiSlot = uiHash & uiMask; m_auiTable[uiSlot] != 0; uiSlot = (uiSlot + 1) & uiMask) {
        const size_t uiEntry = m_auiTable[uiSlot];
        if ((uiEntry & 3) != uiKind) {
            continue;
        }
        const size_t uiId = uiEntry >> KIND_BITS;
        if (uiKind == KIND_GROUP) {
            const TvxIndexGroup &tGroup = m_atGroups[uiId - 1];
            if (tGroup.uiParent == uiOwner && Index_Same(tGroup.pName, tGroup.uiName, pText, uiText)) {
                return uiId;
            }
            continue;
        }
        const TvxIndexNode &tNode = Node(uiId);
        const TvxSelector &tSel = tNode.ptSelectors[0];
        // uiOwner is the group here, but the parent node when a group is sought. Only the first
        // selector is compared; the rest are left to Passes, for every node chained under this
        // key.
        if (tNode.uiGroup == uiOwner &&
            (uiKind == KIND_POSITION ? tSel.ulIndex == ulIndex
                                     : Index_Same(tSel.pAttr, tSel.uiAttr, pText, uiText) &&
                                           Index_Same(tSel.pValue, tSel.uiValue, pValue, uiValue))) {
            return uiId;
        }
    }
    return 0;
}

size_t TvxIndex::FindGroup(size_t uiParent, const char *pName, size_t uiName) const
{
    return FindFirst(KIND_GROUP, Index_GroupHash(uiParent, pName, uiName), uiParent, 0, pName, uiName, nullptr, 0);
}

/* A new group (room made before), of hash uiHash. */
size_t TvxIndex::AddGroup(size_t uiParent, const char *pName, size_t uiName, size_t uiHash)
{
    // The name is kept as a pointer into the path's text, as nodes keep pointers to its selectors.
    // The path must therefore stay in place, unchanged, for as long as the index is used.
    TvxIndexGroup *ptGroup = m_atGroups.Add();
    ptGroup->uiParent = uiParent;
    ptGroup->pName = pName;
    ptGroup->uiName = uiName;
    const size_t uiGroup = m_atGroups.Count();
    Insert(Index_Entry(KIND_GROUP, uiGroup), uiHash);
    return uiGroup;
}

/* A new node of a group (room made before); its lookup by its first selector. */
size_t TvxIndex::AddNode(size_t uiGroup, size_t uiDepth, const TvxStep &tStep, const TvxSelector *ptSelectors,
                         size_t uiSelectors)
{
    TvxIndexNode *ptNode = m_atNodes.Add();
    // The node's counters are one run in m_aulCounters, one per selector, starting at the old end.
    // A position in the array is kept rather than a pointer, so the run is still found after the
    // array grows.
    const size_t uiCounters = m_aulCounters.Count();
    m_aulCounters.Resize(uiCounters + uiSelectors);
    TvxIndexGroup &tGroup = m_atGroups[uiGroup - 1];
    const size_t uiNode = m_atNodes.Count();
    ptNode->uiParent = tGroup.uiParent;
    ptNode->uiDepth = uiDepth;
    ptNode->uiGroup = uiGroup;
    ptNode->pName = tStep.pName;
    ptNode->uiName = tStep.uiName;
    ptNode->ptSelectors = ptSelectors;
    ptNode->uiSelectors = uiSelectors;
    ptNode->uiCounters = uiCounters;
    ptNode->uiNextInGroup = tGroup.uiFirst;
    tGroup.uiFirst = uiNode;
    if (uiSelectors == 0) {
        tGroup.uiPlain = uiNode;
        return uiNode;
    }
    const TvxSelector &tSel = ptSelectors[0];
    const size_t uiKind = tSel.ulIndex != 0 ? KIND_POSITION : KIND_ATTRIBUTE;
    const size_t uiHash = uiKind == KIND_POSITION
                              ? Index_PositionHash(uiGroup, tSel.ulIndex)
                              : Index_AttrHash(uiGroup, tSel.pAttr, tSel.uiAttr, tSel.pValue, tSel.uiValue);
    // item[@k='x'] and item[@k='x'][2] have the same first selector, so they share one table
    // entry. The later node goes to the end of the chain, and the flag or attribute name that
    // Visit needs was set by the node that made the entry.
    size_t uiSame = FindFirst(uiKind, uiHash, uiGroup, tSel.ulIndex, tSel.pAttr, tSel.uiAttr, tSel.pValue,
                              tSel.uiValue);
    if (uiSame != 0) {
        while (Node(uiSame).uiNextSame != 0) {
            uiSame = Node(uiSame).uiNextSame;
        }
        m_atNodes[uiSame - 1].uiNextSame = uiNode;
        return uiNode;
    }
    Insert(Index_Entry(uiKind, uiNode), uiHash);
    if (uiKind == KIND_POSITION) {
        tGroup.bPositional = true;
        return uiNode;
    }
    // An attribute name is listed once per group, however many values are asked of it. Listed
    // twice, it would make Visit walk the same chain twice for one element, which would match
    // nodes twice and advance their counters twice.
    for (size_t uiAttr = tGroup.uiAttrNames; uiAttr != 0; uiAttr = m_atAttrs[uiAttr - 1].uiNext) {
        if (Index_Same(m_atAttrs[uiAttr - 1].pName, m_atAttrs[uiAttr - 1].uiName, tSel.pAttr, tSel.uiAttr)) {
            return uiNode;
        }
    }
    TvxIndexAttr *ptAttr = m_atAttrs.Add();
    ptAttr->pName = tSel.pAttr;
    ptAttr->uiName = tSel.uiAttr;
    ptAttr->uiNext = tGroup.uiAttrNames;
    tGroup.uiAttrNames = m_atAttrs.Count();
    return uiNode;
}

/* The node of a step below uiParent: the one there, or a new one. */
size_t TvxIndex::AddStep(size_t uiParent, size_t uiDepth, const TvxStep &tStep, const TvxSelector *ptSelectors,
                         size_t uiSelectors)
{
    const size_t uiHash = Index_GroupHash(uiParent, tStep.pName, tStep.uiName);
    size_t uiGroup = FindFirst(KIND_GROUP, uiHash, uiParent, 0, tStep.pName, tStep.uiName, nullptr, 0);
    if (uiGroup == 0) {
        uiGroup = AddGroup(uiParent, tStep.pName, tStep.uiName, uiHash);
    }
    // Selectors are compared in order, because order changes the meaning: [@k='x'][2] is the
    // second of those with k='x', [2][@k='x'] the second element if it has k='x'. Each is a node
    // of its own.
    for (size_t uiNode = m_atGroups[uiGroup - 1].uiFirst; uiNode != 0; uiNode = Node(uiNode).uiNextInGroup) {
        const TvxIndexNode &tNode = Node(uiNode);
        bool bSame = tNode.uiSelectors == uiSelectors;
        for (size_t j = 0; bSame && j < uiSelectors; j++) {
            bSame = Index_SameSelector(tNode.ptSelectors[j], ptSelectors[j]);
        }
        if (bSame) {
            return uiNode;
        }
    }
    return AddNode(uiGroup, uiDepth, tStep, ptSelectors, uiSelectors);
}

/* How many first steps tPath shares with the path added last, as that one
 * was added: those before a slash up to which both texts are the same
 * (names only, they may share more; fewer is only slower). */
size_t TvxIndex::Shared(const TvxPath &tPath, size_t uiSteps, bool bNamesOnly) const
{
    // The same text gives different nodes with and without its selectors, so the nodes of the last
    // path serve only an Add of the same mode.
    if (m_ptLast == nullptr || bNamesOnly != m_bLastNamesOnly) {
        return 0;
    }
    const char *pszText = tPath.Text();
    const char *pszLast = m_ptLast->Text();
    size_t uiSame = 0;
    while (pszText[uiSame] == pszLast[uiSame] && pszText[uiSame] != '\0') {
        uiSame++;
    }
    const size_t uiMost = uiSteps < m_auiLast.Count() ? uiSteps : m_auiLast.Count();
    size_t k = 0;
    // Step k is shared when the name after it starts within the common text, so its selectors are
    // the same too. After a/b/d, the text a/b/c agrees for 4 characters; the second and third
    // names start at 2 and 4, so two steps are shared. The path's final step is not counted, as no
    // later name proves where it ends: AddStep looks it up.
    while (k < uiMost && k + 1 < tPath.Steps() && static_cast<size_t>(tPath.Step(k + 1).pName - pszText) <= uiSame) {
        k++;
    }
    return k;
}

// Returns the node of the last step added, or 0 for no steps or no memory; the record of the last
// path is then still the earlier one. puiNodes, when given, needs room for one node per step
// added, and gets the shared ones as well.
size_t TvxIndex::Add(const TvxPath &tPath, size_t uiSteps, bool bNamesOnly, size_t *puiNodes)
{
    uiSteps = uiSteps < tPath.Steps() ? uiSteps : tPath.Steps();
    if (uiSteps == 0 || !Reserve(tPath, uiSteps)) {
        return 0;
    }
    // Shared must run before m_auiLast is resized: it takes the old count as the number of steps
    // whose nodes are known.
    const size_t uiShared = Shared(tPath, uiSteps, bNamesOnly);
    m_auiLast.Resize(uiSteps);
    size_t uiNode = uiShared != 0 ? m_auiLast[uiShared - 1] : 0;
    for (size_t k = uiShared; k < uiSteps; k++) {
        const TvxStep &tStep = tPath.Step(k);
        const size_t uiSelectors = bNamesOnly ? 0 : tStep.uiSelectors;
        uiNode = AddStep(uiNode, k + 1, tStep, uiSelectors != 0 ? &tPath.Selector(tStep.uiFirst) : nullptr,
                         uiSelectors);
        m_auiLast[k] = uiNode;
    }
    m_ptLast = &tPath;
    m_bLastNamesOnly = bNamesOnly;
    if (puiNodes != nullptr) {
        memcpy(puiNodes, m_auiLast.Data(), uiSteps * sizeof *puiNodes);
    }
    return uiNode;
}

// Starts a walk over a document. After it, Start is called for an element as it opens and End as
// it closes, with depths from 1 that go up and down by one. Paths stay; matches, counters and a
// failure of the walk before are forgotten.
bool TvxIndex::Begin()
{
    for (size_t i = 0; i < m_atNodes.Count(); i++) {
        m_atNodes[i].ulMatched = 0;
        m_atNodes[i].ulStamp = 0;
    }
    // Groups of the root element have no parent node, so their serial is always 0 and Visit would
    // not see a new document in it. Their count has to be zeroed here.
    for (size_t i = 0; i < m_atGroups.Count(); i++) {
        m_atGroups[i].ulSeen = 0;
        m_atGroups[i].ulStamp = 0;
    }
    for (size_t i = 0; i < m_aulCounters.Count(); i++) {
        m_aulCounters[i] = 0;
    }
    m_bFailed = false;
    m_uiDepth = 0;
    return m_auiMatched.Resize(0) && m_auiDepthStart.Resize(1);
}

// Puts the node on the stack of matches and raises its serial, which makes the counters of
// everything below it stale. A node belongs to one depth, so it cannot match again while its
// element is still open, and children see one serial throughout.
void TvxIndex::Matched(size_t uiNode)
{
    size_t *puiSlot = m_auiMatched.Add();
    if (puiSlot == nullptr) {
        m_bFailed = true;
        return;
    }
    *puiSlot = uiNode;
    m_atNodes[uiNode - 1].ulMatched++;
}

/* The selectors after the first, which the lookup has passed. */
bool TvxIndex::Passes(size_t uiNode, const char **ppszAttrs)
{
    TvxIndexNode &tNode = m_atNodes[uiNode - 1];
    if (tNode.uiSelectors == 1) {
        return true;
    }
    const unsigned long ulSerial = tNode.uiParent != 0 ? Node(tNode.uiParent).ulMatched : 0;
    unsigned long *pulCounters = &m_aulCounters[tNode.uiCounters];
    if (tNode.ulStamp != ulSerial) {
        memset(pulCounters, 0, tNode.uiSelectors * sizeof *pulCounters);
        tNode.ulStamp = ulSerial;
    }
    // A position counts the elements that passed all selectors before it, hence the stop at the
    // first refusal. For item[@k='x'][2], the first item with k='x' brings counter 1 to 1 and is
    // refused, the next brings it to 2 and matches; items with another k do not get here.
    for (size_t j = 1; j < tNode.uiSelectors; j++) {
        const TvxSelector &tSel = tNode.ptSelectors[j];
        if (tSel.ulIndex != 0 ? ++pulCounters[j] != tSel.ulIndex : !TvxPath_AttributeMatches(tSel, ppszAttrs)) {
            return false;
        }
    }
    return true;
}

void TvxIndex::TryChain(size_t uiNode, const char **ppszAttrs)
{
    // The walk goes on after a match: each node of the chain stands for another path, and its
    // counters must see this element too.
    for (; uiNode != 0; uiNode = Node(uiNode).uiNextSame) {
        if (Passes(uiNode, ppszAttrs)) {
            Matched(uiNode);
        }
    }
}

/* An element of a group's name under the parent's current match. */
void TvxIndex::Visit(size_t uiGroup, const char **ppszAttrs)
{
    TvxIndexGroup &tGroup = m_atGroups[uiGroup - 1];
    const unsigned long ulSerial = tGroup.uiParent != 0 ? Node(tGroup.uiParent).ulMatched : 0;
    // A parent matched for the third time has serial 3 while the group still carries an earlier
    // one, so counting starts over. Elements under the same match carry the count on.
    if (tGroup.ulStamp != ulSerial) {
        tGroup.ulSeen = 0;
        tGroup.ulStamp = ulSerial;
    }
    // Counted before the lookup, so positions start at 1: the second element of the name looks up
    // [2] directly, whatever the number of positions asked for.
    const unsigned long ulSeen = ++tGroup.ulSeen;
    if (tGroup.uiPlain != 0) {
        Matched(tGroup.uiPlain);
    }
    if (tGroup.bPositional) {
        TryChain(FindFirst(KIND_POSITION, Index_PositionHash(uiGroup, ulSeen), uiGroup, ulSeen, nullptr, 0, nullptr, 0),
                 ppszAttrs);
    }
    for (size_t uiAttr = tGroup.uiAttrNames; uiAttr != 0; uiAttr = m_atAttrs[uiAttr - 1].uiNext) {
        const TvxIndexAttr &tAttr = m_atAttrs[uiAttr - 1];
        const char *pszValue = TvxPath_AttributeValue(ppszAttrs, tAttr.pName, tAttr.uiName);
        if (pszValue != nullptr) {
            const size_t uiValue = strlen(pszValue);
            TryChain(FindFirst(KIND_ATTRIBUTE, Index_AttrHash(uiGroup, tAttr.pName, tAttr.uiName, pszValue, uiValue),
                               uiGroup, 0, tAttr.pName, tAttr.uiName, pszValue, uiValue),
                     ppszAttrs);
        }
    }
}

// Gives the nodes that the element opening at uiDepth matches, found only below the nodes its
// parent matched. m_auiMatched is a stack with one run per open element, and m_auiDepthStart holds
// where each run begins. The pointer given out lies in that stack, so a later Start, which may
// move it, can end its use.
size_t TvxIndex::Start(size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs,
                       const size_t **ppuiNodes)
{
    *ppuiNodes = nullptr;
    // A failure sticks until Begin: with matches lost, later positions would be miscounted, so
    // Start gives nothing more.
    if (m_bFailed || (m_auiDepthStart.Count() <= uiDepth && !m_auiDepthStart.Resize(uiDepth + 1))) {
        m_bFailed = true;
        return 0;
    }
    const size_t uiStart = m_auiMatched.Count();
    m_auiDepthStart[uiDepth] = uiStart;
    m_uiDepth = uiDepth;
    if (uiDepth == 1) {
        const size_t uiGroup = FindGroup(0, pszName, uiName);
        if (uiGroup != 0) {
            Visit(uiGroup, ppszAttrs);
        }
    } else {
        // Visit appends to the array being read. The loop therefore goes by position and stops at
        // uiStart, so it sees the parent's matches and not the new ones.
        for (size_t i = m_auiDepthStart[uiDepth - 1]; i < uiStart; i++) {
            const size_t uiGroup = FindGroup(m_auiMatched[i], pszName, uiName);
            if (uiGroup != 0) {
                Visit(uiGroup, ppszAttrs);
            }
        }
    }
    if (m_bFailed) {
        return 0;
    }
    *ppuiNodes = m_auiMatched.Data() + uiStart;
    return m_auiMatched.Count() - uiStart;
}

// Drops the run of the element that closes. Counters are left alone, because its later siblings go
// on counting from them.
void TvxIndex::End(size_t uiDepth)
{
    // A Start that failed may not have made the slot for this depth.
    if (uiDepth < m_auiDepthStart.Count() && m_auiDepthStart[uiDepth] <= m_auiMatched.Count()) {
        m_auiMatched.Resize(m_auiDepthStart[uiDepth]);
    }
    m_uiDepth = uiDepth - 1;
}

// The nodes matched by the open element at uiDepth, or none when no element is open there. A run
// ends where the next depth's begins, the innermost one at the end of the stack: with starts 0, 1
// and 3 for depths 1 to 3, depth 2 has the 2 nodes at positions 1 and 2.
size_t TvxIndex::Open(size_t uiDepth, const size_t **ppuiNodes) const
{
    if (uiDepth == 0 || uiDepth > m_uiDepth) {
        *ppuiNodes = nullptr;
        return 0;
    }
    const size_t uiStart = m_auiDepthStart[uiDepth];
    const size_t uiEnd = uiDepth < m_uiDepth ? m_auiDepthStart[uiDepth + 1] : m_auiMatched.Count();
    *ppuiNodes = m_auiMatched.Data() + uiStart;
    return uiEnd > uiStart ? uiEnd - uiStart : 0;
}

// Counts all elements of the node's name under the parent's latest match, whether or not they
// matched this node. The count can still be read after the parent has closed, until the parent
// matches again.
unsigned long TvxIndex::Seen(size_t uiNode) const
{
    const TvxIndexNode &tNode = Node(uiNode);
    const TvxIndexGroup &tGroup = m_atGroups[tNode.uiGroup - 1];
    const unsigned long ulSerial = tNode.uiParent != 0 ? Node(tNode.uiParent).ulMatched : 0;
    // A stale stamp means that no element of the name has come under this match yet: the number
    // still stored belongs to an earlier one.
    return tGroup.ulStamp == ulSerial ? tGroup.ulSeen : 0;
}

// How far the count of selector j got, for a position that was not reached. For item[@k='x'][2]
// and three items of which one has k='x', selector 0 gives 3 and selector 1 gives 1. An attribute
// selector after the first gives 0, as Passes counts positions only.
unsigned long TvxIndex::Reached(size_t uiNode, size_t j) const
{
    if (j == 0) {
        return Seen(uiNode);
    }
    const TvxIndexNode &tNode = Node(uiNode);
    const unsigned long ulSerial = tNode.uiParent != 0 ? Node(tNode.uiParent).ulMatched : 0;
    return tNode.ulStamp == ulSerial && j < tNode.uiSelectors ? m_aulCounters[tNode.uiCounters + j] : 0;
}
