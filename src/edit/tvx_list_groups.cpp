/* SPDX-License-Identifier: MIT */
/*
 * tvx_list_groups.cpp - the listing's groups of same-named siblings and
 * their candidate attributes (see tvx_list_groups.h).
 */
#include "tvx_list_groups.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "tavrelonix_internal.h"
#include "tvx_path.h"

namespace {

/* A group's hash: its parent's number and its name's key, the library's. */
inline size_t Groups_Hash(uint64_t ullParent, const char *pName, size_t uiName)
{
    // An empty name gets key 0 without a call to the library. Both halves of the parent's number
    // go in, so that parents differing only above bit 31 can still hash apart.
    const uint32_t uiKey = uiName != 0 ? Tavrelonix_PathKey(pName, uiName) : 0;
    return Tvx_HashMix(uiKey * 0x9E3779B1u ^ static_cast<uint32_t>(ullParent) ^
                       static_cast<uint32_t>(ullParent >> 32) * 0x27D4EB2Fu);
}

/* The value stored at uiAt: its bytes and length. */
inline const char *Values_At(const TvxValueSet &tSet, size_t uiAt, size_t *puiLen)
{
    // The length is copied out, not read through a pointer: values are packed, so with an 8-byte
    // size_t a 3-byte value at 0 puts the next length at offset 11, unaligned.
    memcpy(puiLen, tSet.pBytes + uiAt, sizeof *puiLen);
    return tSet.pBytes + uiAt + sizeof *puiLen;
}

/* The slot where a value is, or where it would go. */
size_t Values_Slot(const TvxValueSet &tSet, const char *p, size_t uiLen)
{
    // Needs a table whose size is a power of two and that has an empty slot, or a probe for a new
    // value would not end; Values_Insert sees to both. A slot holds offset + 1, 0 meaning empty.
    const size_t uiMask = tSet.uiSlots - 1;
    size_t k = Tvx_HashBytes(p, uiLen) & uiMask;
    for (; tSet.puiSlots[k] != 0; k = (k + 1) & uiMask) {
        size_t uiHave;
        const char *pHave = Values_At(tSet, tSet.puiSlots[k] - 1, &uiHave);
        if (uiHave == uiLen && memcmp(pHave, p, uiLen) == 0) {
            break;
        }
    }
    return k;
}

// Doubles the slots (16 at first) and refills them from the packed values. The old table is freed
// only once the new one is there, so a failure leaves the set as it was.
bool Values_Grow(TvxValueSet *ptSet)
{
    const size_t uiSlots = ptSet->uiSlots != 0 ? 2 * ptSet->uiSlots : 16;
    size_t *puiSlots = static_cast<size_t *>(calloc(uiSlots, sizeof(size_t)));
    if (puiSlots == nullptr) {
        return false;
    }
    free(ptSet->puiSlots);
    ptSet->puiSlots = puiSlots;
    ptSet->uiSlots = uiSlots;
    for (size_t uiAt = 0; uiAt < ptSet->uiLen;) {
        size_t uiLen;
        const char *p = Values_At(*ptSet, uiAt, &uiLen);
        ptSet->puiSlots[Values_Slot(*ptSet, p, uiLen)] = uiAt + 1;
        uiAt += sizeof uiLen + uiLen;
    }
    return true;
}

/* Adds a value: false when memory ran out; *pbSeen when it was there. */
bool Values_Insert(TvxValueSet *ptSet, const char *p, size_t uiLen, bool *pbSeen)
{
    *pbSeen = false;
    // Keeps the table at most half full: 16 slots take 8 values, and the ninth (18 > 16) makes
    // them 32. An empty set gets its first table here too.
    if (2 * (ptSet->uiUsed + 1) > ptSet->uiSlots && !Values_Grow(ptSet)) {
        return false;
    }
    // Looked up after any growth, since growing moves the slots.
    const size_t k = Values_Slot(*ptSet, p, uiLen);
    if (ptSet->puiSlots[k] != 0) {
        *pbSeen = true;
        return true;
    }
    const size_t uiNeed = ptSet->uiLen + sizeof uiLen + uiLen;
    // Slots hold offsets, not pointers, so realloc may move the bytes. The size doubles from 256:
    // a need of 300 gives 512.
    if (uiNeed > ptSet->uiSize) {
        size_t uiSize = ptSet->uiSize != 0 ? ptSet->uiSize : 256;
        while (uiSize < uiNeed) {
            uiSize *= 2;
        }
        char *pBytes = static_cast<char *>(realloc(ptSet->pBytes, uiSize));
        if (pBytes == nullptr) {
            return false;
        }
        ptSet->pBytes = pBytes;
        ptSet->uiSize = uiSize;
    }
    memcpy(ptSet->pBytes + ptSet->uiLen, &uiLen, sizeof uiLen);
    memcpy(ptSet->pBytes + ptSet->uiLen + sizeof uiLen, p, uiLen);
    ptSet->puiSlots[k] = ptSet->uiLen + 1;
    ptSet->uiLen = uiNeed;
    ptSet->uiUsed++;
    return true;
}

// The zeroing leaves an empty set, so a second call does no harm: Admit frees a fallen candidate's
// set and PopTo goes over the same candidate again.
void Values_Free(TvxValueSet *ptSet)
{
    free(ptSet->pBytes);
    free(ptSet->puiSlots);
    memset(ptSet, 0, sizeof *ptSet);
}

// Compared, not subtracted, because a difference of 64-bit numbers need not fit the int that qsort
// wants.
int Decisions_Compare(const void *pA, const void *pB)
{
    const uint64_t ullA = static_cast<const TvxListDecision *>(pA)->ullFirst;
    const uint64_t ullB = static_cast<const TvxListDecision *>(pB)->ullFirst;
    return ullA < ullB ? -1 : ullA > ullB;
}

} // namespace

// A value with one kind of quote can be put between the other kind; with both kinds it cannot be
// quoted. So it's passes, and an empty value does too. The unsigned bytes let UTF-8 above 0x7F
// through.
bool TvxList_Writable(const char *pValue, size_t uiLen)
{
    bool bSingle = false, bDouble = false;
    for (size_t i = 0; i < uiLen; i++) {
        const unsigned char uc = static_cast<unsigned char>(pValue[i]);
        /* No ], so that a listed line's path ends at its first = outside brackets. */
        if (uc < 0x20 || uc == ']') {
            return false;
        }
        bSingle |= uc == '\'';
        bDouble |= uc == '"';
    }
    return !(bSingle && bDouble);
}

// Decide appends as it is called, so a later call for a lower mark can add a smaller ullFirst
// after larger ones.
void TvxList_SortDecisions(TvxArray<TvxListDecision> *patDecisions)
{
    if (patDecisions->Count() > 1) {
        qsort(patDecisions->Data(), patDecisions->Count(), sizeof(TvxListDecision), Decisions_Compare);
    }
}

TvxListGroups::~TvxListGroups()
{
    PopTo(0);
}

void TvxListGroups::Clear()
{
    // Before the arena is emptied, because PopTo hashes the names kept there.
    PopTo(0);
    if (m_tArena.Failed()) {
        /* A failed buffer stays failed: a new one for the next pass. */
        m_tArena.~TvxBuffer();
        new (&m_tArena) TvxBuffer();
    }
    // Needed even after PopTo: a name kept by an Add that then failed belongs to no group.
    m_tArena.Truncate(0);
}

// Doubles the buckets, from 64, so that a hash can be masked. Every group is linked anew, as its
// bucket depends on the size.
bool TvxListGroups::Rehash()
{
    const size_t uiSize = m_auiHeads.Count() != 0 ? 2 * m_auiHeads.Count() : 64;
    if (!m_auiHeads.Resize(uiSize)) {
        return false;
    }
    memset(m_auiHeads.Data(), 0, uiSize * sizeof(size_t));
    /* In the order they came, so that each chain's head is its latest. */
    for (size_t i = 0; i < m_atGroups.Count(); i++) {
        TvxListGroup &tGroup = m_atGroups[i];
        const size_t uiBucket = Groups_Hash(tGroup.ullParent, Arena() + tGroup.uiName, tGroup.uiNameLen) & (uiSize - 1);
        tGroup.uiNext = m_auiHeads[uiBucket];
        m_auiHeads[uiBucket] = i + 1;
    }
    return true;
}

TvxListGroup *TvxListGroups::Find(uint64_t ullParent, const char *pName, size_t uiName)
{
    if (m_auiHeads.Count() == 0) {
        return nullptr;
    }
    const size_t uiBucket = Groups_Hash(ullParent, pName, uiName) & (m_auiHeads.Count() - 1);
    for (size_t g = m_auiHeads[uiBucket]; g != 0; g = m_atGroups[g - 1].uiNext) {
        TvxListGroup &tGroup = m_atGroups[g - 1];
        if (tGroup.ullParent == ullParent && tGroup.uiNameLen == uiName &&
            memcmp(Arena() + tGroup.uiName, pName, uiName) == 0) {
            return &tGroup;
        }
    }
    return nullptr;
}

bool TvxListGroups::Keep(const char *p, size_t uiLen, size_t *puiAt)
{
    *puiAt = m_tArena.Len();
    return m_tArena.Append(p, uiLen);
}

TvxListGroup *TvxListGroups::Add(uint64_t ullParent, uint64_t ullFirst, const char *pName, size_t uiName)
{
    // At most as many groups as buckets: the 65th makes 64 into 128. Done before the new group is
    // in the array, or Rehash would link it and the code below would link it again.
    if (m_atGroups.Count() + 1 > m_auiHeads.Count() && !Rehash()) {
        return nullptr;
    }
    size_t uiAt;
    TvxListGroup *ptGroup = Keep(pName, uiName, &uiAt) ? m_atGroups.Add() : nullptr;
    if (ptGroup == nullptr) {
        return nullptr;
    }
    ptGroup->ullParent = ullParent;
    ptGroup->ullFirst = ullFirst;
    ptGroup->ulCount = 1;
    ptGroup->uiName = uiAt;
    ptGroup->uiNameLen = uiName;
    // The group's candidates start here and its name at uiAt; PopTo cuts both stores back to these
    // marks.
    ptGroup->uiCands = m_atCands.Count();
    const size_t uiBucket = Groups_Hash(ullParent, pName, uiName) & (m_auiHeads.Count() - 1);
    ptGroup->uiNext = m_auiHeads[uiBucket];
    m_auiHeads[uiBucket] = m_atGroups.Count();
    return ptGroup;
}

/* The first member's attributes, each a candidate if it can be written. */
bool TvxListGroups::AddCandidates(TvxListGroup *ptGroup, const char **ppszAttrs)
{
    for (size_t i = 0; ppszAttrs[i] != nullptr; i += 2) {
        TvxListCandidate *ptCand = m_atCands.Add();
        if (ptCand == nullptr) {
            return false;
        }
        ptCand->uiNameLen = strlen(ppszAttrs[i]);
        ptCand->uiValueLen = strlen(ppszAttrs[i + 1]);
        // An attribute that cannot be written still takes its place, so that a candidate's index
        // stays the attribute's number, which Decide gives as the choice.
        ptCand->bStanding = TvxList_Writable(ppszAttrs[i + 1], ptCand->uiValueLen);
        ptGroup->uiCandCount++;
        if (!Keep(ppszAttrs[i], ptCand->uiNameLen, &ptCand->uiName) ||
            !Keep(ppszAttrs[i + 1], ptCand->uiValueLen, &ptCand->uiValue)) {
            return false;
        }
    }
    return true;
}

/* A further member: each candidate standing must have a new value. */
bool TvxListGroups::Admit(TvxListGroup *ptGroup, const char **ppszAttrs)
{
    // With id values a, b, a: the second member stores a and b, the third finds a again and id
    // falls for good.
    for (size_t c = ptGroup->uiCands; c < ptGroup->uiCands + ptGroup->uiCandCount; c++) {
        TvxListCandidate &tCand = m_atCands[c];
        if (!tCand.bStanding) {
            continue;
        }
        const char *pszValue = TvxPath_AttributeValue(ppszAttrs, Arena() + tCand.uiName, tCand.uiNameLen);
        const size_t uiLen = pszValue != nullptr ? strlen(pszValue) : 0;
        // A member without the attribute, or with a value that cannot be written, counts as a
        // repeat.
        bool bSeen = pszValue == nullptr || !TvxList_Writable(pszValue, uiLen);
        // The first member's value goes in only when a second one comes, so a group of one
        // allocates no set. Member has already counted the newcomer, hence 2.
        if (!bSeen && ptGroup->ulCount == 2 &&
            !Values_Insert(&tCand.tValues, Arena() + tCand.uiValue, tCand.uiValueLen, &bSeen)) {
            return false;
        }
        if (!bSeen && !Values_Insert(&tCand.tValues, pszValue, uiLen, &bSeen)) {
            return false;
        }
        if (bSeen) {
            tCand.bStanding = false;
            Values_Free(&tCand.tValues);
        }
    }
    return true;
}

// False means only that memory ran out. The serial is kept for a group's first member alone, to
// name the group in its decision.
bool TvxListGroups::Member(uint64_t ullParent, uint64_t ullSerial, const char *pName, size_t uiName,
                           const char **ppszAttrs)
{
    TvxListGroup *ptGroup = Find(ullParent, pName, uiName);
    if (ptGroup == nullptr) {
        ptGroup = Add(ullParent, ullSerial, pName, uiName);
        return ptGroup != nullptr && AddCandidates(ptGroup, ppszAttrs);
    }
    ptGroup->ulCount++;
    return Admit(ptGroup, ppszAttrs);
}

// Decides the groups from uiMark up and pops them, even on failure. A group of one gets no
// decision.
bool TvxListGroups::Decide(size_t uiMark, TvxArray<TvxListDecision> *patDecisions)
{
    bool bOk = true;
    for (size_t g = uiMark; g < m_atGroups.Count() && bOk; g++) {
        const TvxListGroup &tGroup = m_atGroups[g];
        if (tGroup.ulCount < 2) {
            continue;
        }
        uint32_t uiChoice = TVX_LIST_POSITION;
        // The first standing candidate wins: if name repeats and id does not, in that order, the
        // choice is 1. With none standing it stays TVX_LIST_POSITION.
        for (size_t c = 0; c < tGroup.uiCandCount && uiChoice == TVX_LIST_POSITION; c++) {
            if (m_atCands[tGroup.uiCands + c].bStanding) {
                uiChoice = static_cast<uint32_t>(c);
            }
        }
        TvxListDecision *ptDecision = patDecisions->Add();
        if ((bOk = ptDecision != nullptr)) {
            ptDecision->ullFirst = tGroup.ullFirst;
            ptDecision->uiChoice = uiChoice;
        }
    }
    PopTo(uiMark);
    return bOk;
}

void TvxListGroups::PopTo(size_t uiMark)
{
    // Also keeps the mask below from being taken of a table with no buckets.
    if (uiMark >= m_atGroups.Count()) {
        return;
    }
    const size_t uiMask = m_auiHeads.Count() - 1;
    // From the latest down, so that each group is its chain's head when unlinked and the head goes
    // back to what it was before that group came.
    for (size_t g = m_atGroups.Count(); g-- > uiMark;) {
        const TvxListGroup &tGroup = m_atGroups[g];
        /* The latest group is the head of its chain. */
        m_auiHeads[Groups_Hash(tGroup.ullParent, Arena() + tGroup.uiName, tGroup.uiNameLen) & uiMask] = tGroup.uiNext;
    }
    // A reference into m_atGroups, so the groups are cut last. Cutting the arena at this group's
    // name drops that name and all that was kept after it.
    const TvxListGroup &tFirst = m_atGroups[uiMark];
    for (size_t c = tFirst.uiCands; c < m_atCands.Count(); c++) {
        Values_Free(&m_atCands[c].tValues);
    }
    m_atCands.Resize(tFirst.uiCands);
    m_tArena.Truncate(tFirst.uiName);
    m_atGroups.Resize(uiMark);
}
