/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix.cpp - the whole library: parse context, expat handlers,
 * document drivers and the exported calls.
 *
 * Built with -fno-exceptions -fno-rtti and linked as C: nothing here may
 * need libstdc++ at run time.
 */

/* The table-contract assertion stays in every build type. */
#undef NDEBUG
#include <assert.h>

#include "tavrelonix.h"
#include "tavrelonix_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <expat.h>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CfgParserEntry) == 20, "an entry is five 32-bit words on the target");
#endif

extern "C" {
const char tavrelonix_rcsid[] = "$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 $";
}
static_assert(sizeof(tavrelonix_rcsid) == 46, "version string size is fixed");

namespace {

constexpr int PARSE_MODE_CONTENT = 0;
constexpr int PARSE_MODE_TABLE = 1;

constexpr unsigned int TEXT_MAX = 1024;      /* characters kept of a path or text */
constexpr unsigned int BUF_SIZE = TEXT_MAX + 1;
constexpr int READ_CHUNK = 1024;
constexpr int PIECE_MAX = 1024;              /* longest piece of character data taken */

/* Entry lookups remembered per open element; deeper elements look up again. */
constexpr int MATCH_DEPTH = 32;
constexpr int NO_ENTRY = -1;
constexpr int KEEP_TEXT = 1 << 24;
constexpr int UNKNOWN = -2;

/* Entries whose paths are indexed; any further ones are walked. */
constexpr int INDEX_MAX = 1024;
constexpr unsigned int INDEX_MIN_BUCKETS = 16;
/* Tables up to this long get a filter of their keys (64 bits). */
constexpr int KEY_FILTER_MAX = 24;

struct ParseContext {
    int iMode;
    int iStatus;
    int iLastIndex;
    unsigned int uiPathLen;
    unsigned int uiTextLen;
    int bTextSeen;
    const CfgParserEntry *ptCfgParser;

    /* Private, table mode: the first entry matching szPath (UNKNOWN until
     * looked up), and the matches of the open ancestors so that an element
     * end need not walk the table again for its parent. The stacks are only
     * trusted while the path has never been cut short. */
    int iMatch;
    int iDepth;
    int bPathCut;
    int aiMatch[MATCH_DEPTH];

    /* Private, table mode: how many open elements have an entry. While none
     * has, no text can ever be applied before the next element start clears
     * it, so it is not kept. Once the bookkeeping cannot tell (a cut path,
     * elements deeper than the stacks) KEEP_TEXT is added, for good, so
     * that one test tells both. */
    int iOpenMatched;

    /* Private, table mode: the first INDEX_MAX entries by a key of their
     * path's length and two of its bytes, built once per call (the table
     * does not change during a call) where the slot would be. pusHead has
     * uiBucketMask + 1 chains of entry number + 1 in ascending order, so
     * the first hit is the first match; for entry i, pusChain[2 * i] links
     * to the next and pusChain[2 * i + 1] holds its path's length, compared
     * before any byte is. Two filters in front: the lengths (modulo 32)
     * and the keys (bits 10 to 15, of 64) that entries have. */
    int bTableLonger;
    unsigned int uiBucketMask;
    uint32_t uiLenMask;
    uint32_t auiKeyMask[2];
    uint16_t *pusHead;
    uint16_t *pusChain;

    /* Private, content mode: the length of the element path looked for
     * by a one-path call, or the hooks of a many-path pass; the slots that
     * the innermost open element feeds; the path length at which szText
     * was last started or added to (text is only ever one element's); a
     * piece of character data over the limit somewhere. */
    size_t uiContentLen;
    const TavrelonixScanHooks *ptHooks;
    TavrelonixSlot *ptSlots;
    unsigned int uiTextOwner;
    int bPieceTooLong;

    /* Not cleared when the context is made (CONTEXT_ZEROED ends before):
     * each is written before it is read. */

    /* Private, both modes: for each open element the length of the path
     * outside it, so that an element end restores its parent's path
     * without searching for the slash. */
    uint16_t ausOuterLen[MATCH_DEPTH];
    char szPath[BUF_SIZE];
    char szText[BUF_SIZE];

    /* Last, since table mode has no result: a table call's allocation ends
     * before it, with the index in its place, as long as the table needs.
     * A one-path call's one slot; its szResult is the call's result. */
    TavrelonixSlot tSlot;
};

constexpr size_t CONTEXT_ZEROED = offsetof(ParseContext, ausOuterLen);
constexpr size_t CONTEXT_HEAD = offsetof(ParseContext, tSlot);

/* Bit n (0 to 63) of a filter of two 32-bit words. */
inline bool Tavrelonix_HasBit(const uint32_t *puiMask, unsigned int n)
{
    return ((puiMask[(n >> 5) & 1] >> (n & 31)) & 1) != 0;
}

inline unsigned int Tavrelonix_KeyBit(unsigned int uiKey)
{
    return (uiKey >> 10) & 63;
}

int Tavrelonix_FindEntry(const CfgParserEntry *ptCfgParser, const char *pszPath)
{
    for (int i = 0; ptCfgParser[i].pszPath != nullptr; i++) {
        if (strcmp(ptCfgParser[i].pszPath, pszPath) == 0) {
            return i;
        }
    }
    return NO_ENTRY;
}

/* Entries indexed of a table; *pbLonger tells of further ones. */
int Tavrelonix_IndexedEntries(const CfgParserEntry *ptCfgParser, int *pbLonger)
{
    const CfgParserEntry *ptEnd = ptCfgParser;
    while (ptEnd->pszPath != nullptr) {
        ptEnd++;
    }
    const ptrdiff_t n = ptEnd - ptCfgParser;
    *pbLonger = n > INDEX_MAX;
    return n > INDEX_MAX ? INDEX_MAX : static_cast<int>(n);
}

/* Buckets for n entries: a power of two, at least n / 2. */
unsigned int Tavrelonix_BucketCount(int n)
{
    unsigned int uiBuckets = INDEX_MIN_BUCKETS;
    while (2 * uiBuckets < static_cast<unsigned int>(n)) {
        uiBuckets <<= 1;
    }
    return uiBuckets;
}

/* 16-bit words of an index of n entries in uiBuckets chains. */
size_t Tavrelonix_IndexWords(int n, unsigned int uiBuckets)
{
    return uiBuckets + 2 * static_cast<size_t>(n);
}

/* Sets bit n (0 to 63) of a filter of two 32-bit words held in locals. */
inline void Tavrelonix_SetBit(uint32_t &uiLow, uint32_t &uiHigh, unsigned int n)
{
    const uint32_t uiBit = static_cast<uint32_t>(1) << (n & 31);
    if (n & 32) {
        uiHigh |= uiBit;
    } else {
        uiLow |= uiBit;
    }
}

/* Builds the chains; pusHead starts cleared. Kept in locals, so that the
 * stores into the chains need not be taken for stores into the context.
 * bKeys: also the filter of keys, which only a small table leaves sparse
 * enough to tell anything. */
template <bool bKeys> void Tavrelonix_BuildChains(ParseContext *ptCtx, int n)
{
    const CfgParserEntry *ptEntry = ptCtx->ptCfgParser + n;
    uint16_t *const pusHead = ptCtx->pusHead;
    uint16_t *pusChain = ptCtx->pusChain + 2 * static_cast<size_t>(n);
    const unsigned int uiBucketMask = ptCtx->uiBucketMask;
    uint32_t uiLenMask = 0;
    uint32_t uiKeyLow = bKeys ? 0 : ~static_cast<uint32_t>(0);
    uint32_t uiKeyHigh = uiKeyLow;
    for (unsigned int k = static_cast<unsigned int>(n); k > 0; k--) {
        ptEntry--;
        pusChain -= 2;
        /* An empty path, or one longer than any element path, never
         * matches: left out. */
        const char *pszPath = ptEntry->pszPath;
        const size_t uiLen = strlen(pszPath);
        if (uiLen - 1 < TEXT_MAX) {
            const unsigned int uiKey = Tavrelonix_PathKey(pszPath, uiLen);
            const unsigned int uiBucket = uiKey & uiBucketMask;
            uiLenMask |= static_cast<uint32_t>(1) << (uiLen & 31);
            if (bKeys) {
                Tavrelonix_SetBit(uiKeyLow, uiKeyHigh, Tavrelonix_KeyBit(uiKey));
            }
            pusChain[0] = pusHead[uiBucket];
            pusChain[1] = static_cast<uint16_t>(uiLen);
            pusHead[uiBucket] = static_cast<uint16_t>(k);
        }
    }
    ptCtx->uiLenMask = uiLenMask;
    ptCtx->auiKeyMask[0] = uiKeyLow;
    ptCtx->auiKeyMask[1] = uiKeyHigh;
}

void Tavrelonix_BuildIndex(ParseContext *ptCtx, int n)
{
    if (n <= KEY_FILTER_MAX) {
        Tavrelonix_BuildChains<true>(ptCtx, n);
    } else {
        Tavrelonix_BuildChains<false>(ptCtx, n);
    }
}

/* Lookups the index cannot answer: a cut path, entries past the index. */
__attribute__((noinline)) int Tavrelonix_WalkEntries(const ParseContext *ptCtx)
{
    if (ptCtx->bPathCut) {
        return Tavrelonix_FindEntry(ptCtx->ptCfgParser, ptCtx->szPath);
    }
    const int i = Tavrelonix_FindEntry(ptCtx->ptCfgParser + INDEX_MAX, ptCtx->szPath);
    return i == NO_ENTRY ? NO_ENTRY : INDEX_MAX + i;
}

/* The chain of the path's key. */
__attribute__((noinline)) int Tavrelonix_SearchIndex(const ParseContext *ptCtx, unsigned int uiKey)
{
    const unsigned int uiLen = ptCtx->uiPathLen;
    const uint16_t *const pusChain = ptCtx->pusChain;
    for (unsigned int k = ptCtx->pusHead[uiKey & ptCtx->uiBucketMask]; k != 0; k = pusChain[2 * (k - 1)]) {
        const int i = static_cast<int>(k - 1);
        /* The entry's path holds no NUL before its length. */
        if (pusChain[2 * i + 1] == uiLen && memcmp(ptCtx->ptCfgParser[i].pszPath, ptCtx->szPath, uiLen) == 0) {
            return i;
        }
    }
    return NO_ENTRY;
}

/* The first entry whose path equals szPath, as a walk of the table finds it.
 * Most element paths have a length, or else a key, that no entry has: told
 * at once. An element path is never empty. */
inline int Tavrelonix_LookupEntry(const ParseContext *ptCtx)
{
    if (ptCtx->bPathCut) {
        return Tavrelonix_WalkEntries(ptCtx);
    }
    const unsigned int uiLen = ptCtx->uiPathLen;
    int i = NO_ENTRY;
    if ((ptCtx->uiLenMask >> (uiLen & 31)) & 1) {
        const unsigned int uiKey = Tavrelonix_PathKey(ptCtx->szPath, uiLen);
        if (Tavrelonix_HasBit(ptCtx->auiKeyMask, Tavrelonix_KeyBit(uiKey))) {
            i = Tavrelonix_SearchIndex(ptCtx, uiKey);
        }
    }
    return i == NO_ENTRY && ptCtx->bTableLonger ? Tavrelonix_WalkEntries(ptCtx) : i;
}

int Tavrelonix_CurrentEntry(ParseContext *ptCtx)
{
    if (ptCtx->iMatch == UNKNOWN) {
        ptCtx->iMatch = Tavrelonix_LookupEntry(ptCtx);
    }
    return ptCtx->iMatch;
}

void Tavrelonix_RecordFailure(ParseContext *ptCtx, int i)
{
    if (ptCtx->iStatus == 0) {
        ptCtx->iStatus = i + 1;
    }
}

bool Tavrelonix_IsStringEntry(unsigned int uiFlag)
{
    return (uiFlag & (CFG_FLAG_STORE | CFG_FLAG_INT | CFG_FLAG_STR)) == (CFG_FLAG_STORE | CFG_FLAG_STR);
}

/* Nonzero when some byte of the word is below 0x20 (exact for any word). */
inline uintptr_t Tavrelonix_HasControl(uintptr_t uiWord)
{
    constexpr uintptr_t uiOnes = ~static_cast<uintptr_t>(0) / 255;
    return (uiWord - uiOnes * 0x20) & ~uiWord & (uiOnes * 0x80);
}

/*
 * Cleans a piece of character data (every byte below 0x20 removed) and
 * appends it to szText, keeping the first 1024 characters of the element's
 * text; uiTextLen counts everything offered. Returns the cleaned length.
 */
inline unsigned int Tavrelonix_AppendCleanText(ParseContext *ptCtx, const char *pText, int iLen)
{
    const unsigned char *pucIn = reinterpret_cast<const unsigned char *>(pText);
    const unsigned char *pucEnd = pucIn + iLen;
    unsigned int uiPos = ptCtx->uiTextLen;
    char *pszText = ptCtx->szText;
    unsigned int uiCleaned = 0;

    if (uiPos < TEXT_MAX) {
        /* No more input than there is room for, so these loops need no
         * bound check: a word without control characters is copied whole,
         * and the byte loop stores every byte but advances only past the
         * kept ones. */
        const unsigned int uiRoom = TEXT_MAX - uiPos;
        const unsigned char *pucStop = pucIn + (static_cast<unsigned int>(iLen) < uiRoom ? iLen : uiRoom);
        char *pcOut = pszText + uiPos;
        char *const pcStart = pcOut;
        while (static_cast<size_t>(pucStop - pucIn) >= sizeof(uintptr_t)) {
            uintptr_t uiWord;
            memcpy(&uiWord, pucIn, sizeof uiWord);
            if (Tavrelonix_HasControl(uiWord)) {
                break;
            }
            memcpy(pcOut, &uiWord, sizeof uiWord);
            pcOut += sizeof uiWord;
            pucIn += sizeof uiWord;
        }
        for (; pucIn < pucStop; pucIn++) {
            const unsigned char uc = *pucIn;
            *pcOut = static_cast<char>(uc);
            pcOut += uc >= 0x20;
        }
        uiPos += static_cast<unsigned int>(pcOut - pcStart);
        uiCleaned = static_cast<unsigned int>(pcOut - pcStart);
        for (; pucIn < pucEnd && uiPos < TEXT_MAX; pucIn++) {
            if (*pucIn >= 0x20) {
                pszText[uiPos++] = static_cast<char>(*pucIn);
                uiCleaned++;
            }
        }
        pszText[uiPos] = '\0';
    }
    for (; pucIn < pucEnd; pucIn++) {
        uiCleaned += *pucIn >= 0x20;
    }
    ptCtx->uiTextLen += uiCleaned;
    return uiCleaned;
}

/* Resets the destination of entry i at the start of its element; a store
 * entry's destination has been asserted by the caller. */
__attribute__((noinline)) void Tavrelonix_ResetEntry(const CfgParserEntry *ptCfgParser, int i)
{
    const unsigned int uiFlag = ptCfgParser[i].uiFlag;

    if (uiFlag & CFG_FLAG_STORE) {
        if (uiFlag & CFG_FLAG_INT) {
            if (ptCfgParser[i].iLen == 4) {
                const int32_t iZero = 0;
                memcpy(ptCfgParser[i].pParam, &iZero, sizeof iZero);
            } else if (ptCfgParser[i].iLen == 2) {
                const int16_t iZero = 0;
                memcpy(ptCfgParser[i].pParam, &iZero, sizeof iZero);
            } else {
                *static_cast<char *>(ptCfgParser[i].pParam) = '\0';
            }
            return;
        }
        /* A string buffer of no bytes has no room for the terminator. */
        if (Tavrelonix_IsStringEntry(uiFlag) && ptCfgParser[i].iLen < 1) {
            return;
        }
    } else if (ptCfgParser[i].pParam == nullptr) {
        return;
    }
    /* A callback's pParam (and that of an entry with neither flag) gets a
     * zero byte too, as it always has: a caller may hand a char buffer that
     * is to start each element empty. */
    *static_cast<char *>(ptCfgParser[i].pParam) = '\0';
}

/* Applies the accumulated text to entry i; returns false when it is refused. */
bool Tavrelonix_ApplyEntry(const CfgParserEntry *ptCfgParser, int i, const char *pszText)
{
    const CfgParserEntry *ptEntry = &ptCfgParser[i];
    const unsigned int uiFlag = ptEntry->uiFlag;

    if (uiFlag & CFG_FLAG_CALLBACK) {
        /* A callback entry without a function cannot take its value. */
        return ptEntry->pfnCallback != nullptr && ptEntry->pfnCallback(pszText, ptEntry->pParam) == 0;
    }
    if (!(uiFlag & CFG_FLAG_STORE)) {
        return false;
    }
    assert(ptCfgParser[i].pParam);
    if (uiFlag & CFG_FLAG_INT) {
        /* Narrow widths keep the low bytes (300 in one byte is 44), with
         * no range check: values have always been stored so, and callers
         * may count on it. */
        const int iValue = atoi(pszText);
        if (ptEntry->iLen == 4) {
            const int32_t iStored = iValue;
            memcpy(ptEntry->pParam, &iStored, sizeof iStored);
        } else if (ptEntry->iLen == 2) {
            const int16_t iStored = static_cast<int16_t>(iValue);
            memcpy(ptEntry->pParam, &iStored, sizeof iStored);
        } else if (ptEntry->iLen == 1) {
            *static_cast<int8_t *>(ptEntry->pParam) = static_cast<int8_t>(iValue);
        } else {
            return false;
        }
    } else if (uiFlag & CFG_FLAG_STR) {
        if (ptEntry->iLen < 1) {
            return false;
        }
        char *pszDest = static_cast<char *>(ptEntry->pParam);
        strncpy(pszDest, pszText, static_cast<size_t>(ptEntry->iLen));
        pszDest[ptEntry->iLen - 1] = '\0';
    }
    return true;
}

/* Copies sizeof(Word) to 2 * sizeof(Word) bytes as two overlapping words. */
template <typename Word> inline void Tavrelonix_CopyTwoWords(char *pDest, const char *pSrc, size_t uiLen)
{
    Word uiHead;
    Word uiTail;
    memcpy(&uiHead, pSrc, sizeof uiHead);
    memcpy(&uiTail, pSrc + uiLen - sizeof(Word), sizeof uiTail);
    memcpy(pDest, &uiHead, sizeof uiHead);
    memcpy(pDest + uiLen - sizeof(Word), &uiTail, sizeof uiTail);
}

/* memcpy, without a call for the short names that most elements have. */
inline void Tavrelonix_CopyName(char *pDest, const char *pSrc, size_t uiLen)
{
    if (uiLen >= 8 && uiLen <= 16) {
        Tavrelonix_CopyTwoWords<uint64_t>(pDest, pSrc, uiLen);
    } else if (uiLen >= 4 && uiLen < 8) {
        Tavrelonix_CopyTwoWords<uint32_t>(pDest, pSrc, uiLen);
    } else if (uiLen >= 1 && uiLen < 4) {
        /* The first, middle and last bytes cover 1 to 3. */
        pDest[0] = pSrc[0];
        pDest[uiLen >> 1] = pSrc[uiLen >> 1];
        pDest[uiLen - 1] = pSrc[uiLen - 1];
    } else {
        memcpy(pDest, pSrc, uiLen);
    }
}

/* Content mode: the one slot of a one-path call, when the path is its. */
inline TavrelonixSlot *Tavrelonix_OneSlot(ParseContext *ptCtx)
{
    return ptCtx->uiContentLen == ptCtx->uiPathLen &&
                   memcmp(ptCtx->ptCfgParser[0].pszPath, ptCtx->szPath, ptCtx->uiPathLen) == 0
               ? &ptCtx->tSlot
               : nullptr;
}

/* Content mode, an element start: the slots that its text feeds. */
inline void Tavrelonix_ContentStart(ParseContext *ptCtx, const XML_Char *pszName, unsigned int uiNameLen,
                                    const XML_Char **ppszAttrs)
{
    ptCtx->uiTextOwner = ptCtx->uiPathLen;
    const TavrelonixScanHooks *ptHooks = ptCtx->ptHooks;
    if (ptHooks == nullptr) {
        ptCtx->ptSlots = Tavrelonix_OneSlot(ptCtx);
    } else {
        ptCtx->ptSlots = ptHooks->pfnStart == nullptr ? nullptr
                                                       : ptHooks->pfnStart(ptHooks->pUser, ptCtx->szPath,
                                                                           ptCtx->uiPathLen, pszName, uiNameLen,
                                                                           ppszAttrs);
    }
}

void XMLCALL Tavrelonix_SetInitialValue(void *pUserData, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    ParseContext *ptCtx = static_cast<ParseContext *>(pUserData);
    const unsigned int uiPathLen = ptCtx->uiPathLen;
    const size_t uiNameLen = strlen(pszName);

    if (ptCtx->iDepth < MATCH_DEPTH) {
        ptCtx->ausOuterLen[ptCtx->iDepth] = static_cast<uint16_t>(uiPathLen);
    }
    /* A slash and the name, cut at 1024 characters. */
    if (uiPathLen < TEXT_MAX) {
        const size_t uiRoom = TEXT_MAX - uiPathLen - 1;
        ptCtx->szPath[uiPathLen] = '/';
        Tavrelonix_CopyName(ptCtx->szPath + uiPathLen + 1, pszName, uiNameLen < uiRoom ? uiNameLen : uiRoom);
    }
    if (uiNameLen < TEXT_MAX - uiPathLen) {
        ptCtx->uiPathLen = uiPathLen + 1 + static_cast<unsigned int>(uiNameLen);
        ptCtx->szPath[ptCtx->uiPathLen] = '\0';
    } else {
        ptCtx->szPath[TEXT_MAX] = '\0';
        ptCtx->uiPathLen = TEXT_MAX;
        ptCtx->bPathCut = 1;
        ptCtx->iOpenMatched |= KEEP_TEXT;
        errno = EOVERFLOW;
    }

    ptCtx->szText[0] = '\0';
    ptCtx->uiTextLen = 0;
    ptCtx->bTextSeen = 0;

    if (ptCtx->iMode != PARSE_MODE_TABLE) {
        ptCtx->iDepth++;
        Tavrelonix_ContentStart(ptCtx, pszName, static_cast<unsigned int>(uiNameLen), ppszAttrs);
        return;
    }
    const int i = Tavrelonix_LookupEntry(ptCtx);
    if (ptCtx->iDepth < MATCH_DEPTH) {
        ptCtx->aiMatch[ptCtx->iDepth] = i;
        ptCtx->iOpenMatched += i != NO_ENTRY;
    } else {
        ptCtx->iOpenMatched |= KEEP_TEXT;
    }
    ptCtx->iDepth++;
    ptCtx->iMatch = i;
    if (i != NO_ENTRY) {
        /* Asserted here so that the message names the element start. */
        const CfgParserEntry *ptCfgParser = ptCtx->ptCfgParser;
        if (ptCfgParser[i].uiFlag & CFG_FLAG_STORE) {
            assert(ptCfgParser[i].pParam);
        }
        Tavrelonix_ResetEntry(ptCfgParser, i);
    }
}

/* A piece of text that an entry may see: kept, and applied where one matches. */
__attribute__((noinline)) void Tavrelonix_TakeText(ParseContext *ptCtx, const XML_Char *pText, int iLen)
{
    const bool bTooLong = iLen > PIECE_MAX;

    if (!bTooLong) {
        if (iLen < 1 || Tavrelonix_AppendCleanText(ptCtx, pText, iLen) == 0) {
            return;
        }
    }

    const int i = Tavrelonix_CurrentEntry(ptCtx);
    if (i == NO_ENTRY) {
        return;
    }
    if (ptCtx->iLastIndex == i && ptCtx->iStatus == i + 1) {
        ptCtx->iStatus = 0;
    }
    if (bTooLong) {
        Tavrelonix_RecordFailure(ptCtx, i);
        return;
    }
    if (!Tavrelonix_ApplyEntry(ptCtx->ptCfgParser, i, ptCtx->szText)) {
        Tavrelonix_RecordFailure(ptCtx, i);
    }
    ptCtx->iLastIndex = i;
}

void XMLCALL Tavrelonix_CharHandle(void *pUserData, const XML_Char *pText, int iLen)
{
    ParseContext *ptCtx = static_cast<ParseContext *>(pUserData);

    ptCtx->bTextSeen = 1;
    if (ptCtx->iOpenMatched == 0) {
        return;
    }
    /* expat hands each line break over as a piece of its own. */
    if (iLen == 1 && static_cast<unsigned char>(*pText) < 0x20) {
        return;
    }
    Tavrelonix_TakeText(ptCtx, pText, iLen);
}

/* Table mode, an element end without text since its start or its last
 * child's end: an integer entry has nothing to store. */
__attribute__((noinline)) void Tavrelonix_CheckEmpty(ParseContext *ptCtx)
{
    const int i = Tavrelonix_CurrentEntry(ptCtx);
    const unsigned int uiNeed = CFG_FLAG_STORE | CFG_FLAG_INT;
    if (i != NO_ENTRY && (ptCtx->ptCfgParser[i].uiFlag & uiNeed) == uiNeed) {
        Tavrelonix_RecordFailure(ptCtx, i);
    }
}

/* An element end that the stacks cannot serve: past their depth, or in a
 * path that has been cut short. */
__attribute__((noinline)) void Tavrelonix_EndUntracked(ParseContext *ptCtx)
{
    if (ptCtx->iDepth > 0) {
        ptCtx->iDepth--;
    }
    const int iDepth = ptCtx->iDepth;
    const int iParent = iDepth - 1;
    if (ptCtx->iMode == PARSE_MODE_TABLE && iDepth < MATCH_DEPTH) {
        ptCtx->iOpenMatched -= ptCtx->aiMatch[iDepth] != NO_ENTRY;
    }
    ptCtx->iMatch = (!ptCtx->bPathCut && iParent >= 0 && iParent < MATCH_DEPTH) ? ptCtx->aiMatch[iParent] : UNKNOWN;
    if (!ptCtx->bPathCut && iDepth < MATCH_DEPTH) {
        ptCtx->uiPathLen = ptCtx->ausOuterLen[iDepth];
        ptCtx->szPath[ptCtx->uiPathLen] = '\0';
        return;
    }
    /* Cut at the last slash; the path holds no NUL before uiPathLen. */
    for (unsigned int uiPos = ptCtx->uiPathLen; uiPos-- > 0;) {
        if (ptCtx->szPath[uiPos] == '/') {
            ptCtx->szPath[uiPos] = '\0';
            ptCtx->uiPathLen = uiPos;
            break;
        }
    }
}

/* An element end, for the mode that the handler registered tells. */
template <bool bTable> inline void Tavrelonix_ElementEnd(ParseContext *ptCtx)
{
    if (bTable && !ptCtx->bTextSeen) {
        Tavrelonix_CheckEmpty(ptCtx);
    }
    ptCtx->bTextSeen = 0;
    const int iDepth = ptCtx->iDepth - 1;
    if (iDepth < 1 || iDepth >= MATCH_DEPTH || ptCtx->bPathCut) {
        Tavrelonix_EndUntracked(ptCtx);
        return;
    }
    /* The parent's match and path length, as its start left them. */
    ptCtx->iDepth = iDepth;
    if (bTable) {
        ptCtx->iOpenMatched -= ptCtx->aiMatch[iDepth] != NO_ENTRY;
        ptCtx->iMatch = ptCtx->aiMatch[iDepth - 1];
    }
    ptCtx->uiPathLen = ptCtx->ausOuterLen[iDepth];
    ptCtx->szPath[ptCtx->uiPathLen] = '\0';
}

void XMLCALL Tavrelonix_EndHandle(void *pUserData, const XML_Char *)
{
    Tavrelonix_ElementEnd<true>(static_cast<ParseContext *>(pUserData));
}

/* Content mode, an element end: the slots that the text after it feeds. */
void XMLCALL Tavrelonix_ContentEndHandle(void *pUserData, const XML_Char *)
{
    ParseContext *ptCtx = static_cast<ParseContext *>(pUserData);
    Tavrelonix_ElementEnd<false>(ptCtx);
    const TavrelonixScanHooks *ptHooks = ptCtx->ptHooks;
    if (ptHooks == nullptr) {
        ptCtx->ptSlots = Tavrelonix_OneSlot(ptCtx);
    } else {
        ptCtx->ptSlots =
            ptHooks->pfnEnd == nullptr ? nullptr : ptHooks->pfnEnd(ptHooks->pUser, ptCtx->szPath, ptCtx->uiPathLen);
    }
}

void XMLCALL Tavrelonix_ContentHandle(void *pUserData, const XML_Char *pText, int iLen)
{
    ParseContext *ptCtx = static_cast<ParseContext *>(pUserData);

    if (iLen > PIECE_MAX) {
        /* Fails every answer of the document, whatever its path. */
        ptCtx->bPieceTooLong = 1;
        ptCtx->iStatus = 1;
        return;
    }
    TavrelonixSlot *ptSlot = ptCtx->ptSlots;
    if (iLen < 1 || ptSlot == nullptr) {
        return;
    }
    /* Text is accumulated since the latest element start, and only while
     * the path is a slot's. Text that a child's own slots took ends with
     * the child: after it, the parent's starts afresh, as it would had
     * nothing taken the child's text. With one path this never clears a
     * text, since no other element adds to it. */
    if (ptCtx->uiTextOwner != ptCtx->uiPathLen) {
        ptCtx->szText[0] = '\0';
        ptCtx->uiTextLen = 0;
        ptCtx->uiTextOwner = ptCtx->uiPathLen;
    }
    if (Tavrelonix_AppendCleanText(ptCtx, pText, iLen) == 0) {
        return;
    }
    const unsigned int uiKept = ptCtx->uiTextLen < TEXT_MAX ? ptCtx->uiTextLen : TEXT_MAX;
    const int bTooLong = ptCtx->uiTextLen > TEXT_MAX;
    for (; ptSlot != nullptr; ptSlot = ptSlot->ptNext) {
        memcpy(ptSlot->szResult, ptCtx->szText, uiKept + 1);
        ptSlot->uiLen = uiKept;
        if (bTooLong) {
            ptSlot->iStatus = 1;
        }
    }
}

/* expat's text for the parser's error. */
const char *Tavrelonix_ErrorText(XML_Parser pParser)
{
    const char *pszError = XML_ErrorString(XML_GetErrorCode(pParser));
    return pszError != nullptr ? pszError : "unknown error";
}

/* Writes all of a short message to standard error, again after a signal. */
void Tavrelonix_WriteStderr(const char *p, size_t uiLen)
{
    while (uiLen > 0) {
        const ssize_t iWritten = write(STDERR_FILENO, p, uiLen);
        if (iWritten < 0 && errno == EINTR) {
            continue;
        }
        if (iWritten <= 0) {
            return;
        }
        p += iWritten;
        uiLen -= static_cast<size_t>(iWritten);
    }
}

/*
 * "ERROR at line N\n" to standard error and "Tavrelonix: ERROR at line
 * N\r\n" to the log, formatted once into a buffer of this frame: stdio's
 * fprintf to the unbuffered stderr would format through a buffer of 8 KB
 * on the stack, more than a small thread has. Each line is written whole.
 */
void Tavrelonix_ReportParseError(XML_Parser pParser, bool bToLog)
{
    const char *pszError = Tavrelonix_ErrorText(pParser);
    const unsigned long ulLine = static_cast<unsigned long>(XML_GetCurrentLineNumber(pParser));
    static constexpr char szPrefix[] = "Tavrelonix: ";
    constexpr size_t uiPrefix = sizeof szPrefix - 1;
    /* expat's longest text is some 60 characters; a longer one is cut, and
     * the line still ends as it should. */
    char szLine[256];
    char *const pszText = szLine + uiPrefix;
    constexpr size_t uiRoom = sizeof szLine - uiPrefix - 2; /* "\r\n" and the NUL */
    int iLen = snprintf(pszText, uiRoom, "%s at line %lu", pszError, ulLine);
    if (iLen < 0) {
        return;
    }
    size_t uiLen = static_cast<size_t>(iLen) < uiRoom ? static_cast<size_t>(iLen) : uiRoom - 1;
    pszText[uiLen] = '\n';
    Tavrelonix_WriteStderr(pszText, uiLen + 1);
    /* Every log line ends in "\r\n", as the library's messages always
     * have: readers of a device's log may match these texts exactly. */
    if (bToLog) {
        memcpy(szLine, szPrefix, uiPrefix);
        memcpy(pszText + uiLen, "\r\n", 3);
        syslog(LOG_INFO, "%s", szLine);
    }
}

void Tavrelonix_SetHandlers(XML_Parser pParser, ParseContext *ptCtx, XML_CharacterDataHandler pfnCharHandler)
{
    XML_SetUserData(pParser, ptCtx);
    XML_SetElementHandler(pParser, Tavrelonix_SetInitialValue,
                          ptCtx->iMode == PARSE_MODE_TABLE ? Tavrelonix_EndHandle : Tavrelonix_ContentEndHandle);
    XML_SetCharacterDataHandler(pParser, pfnCharHandler);
}

void Tavrelonix_LogErrno(int iErrno)
{
    syslog(LOG_INFO, "Tavrelonix: errno = %d\r\n", iErrno);
}

/*
 * Cancellation: a call holds it off from start to end, so that callbacks,
 * messages, the unlock and the close always run to their end. It lets it
 * act only while the call waits on a file that may keep it waiting for
 * ever (a FIFO for its writer, a pipe or a device for data); the cleanup
 * handler then releases what the call holds. open() is never let through:
 * glibc may act on a request that arrives while open() runs after the
 * descriptor was made, and lose it. So the file is opened without waiting
 * (O_NONBLOCK), and the descriptor, not what the path named a moment
 * before, decides: one that cannot seek (a FIFO, a pipe, a terminal) is
 * made blocking again and waits until it has data or a writer; one that
 * can (a regular file, a disk) is read as it is, and should a read say it
 * would wait, the descriptor is made blocking from then on.
 */

/* What the file driver holds, for its cleanup handler. */
struct FileHold {
    ParseContext *ptCtx;
    XML_Parser pParser;
    /* Changed after the handler was pushed (a setjmp): volatile, so that
     * the handler reads what was stored last. */
    volatile int iFd;
    volatile int bLocked;
    volatile int iResult;
    volatile ssize_t iRead;
};

/* Unlocks and closes the file and frees the parser: the end of every call
 * of the file driver, cancelled or not. */
void Tavrelonix_ReleaseFile(void *pHold)
{
    FileHold *ptHold = static_cast<FileHold *>(pHold);
    if (ptHold->bLocked) {
        flock(ptHold->iFd, LOCK_UN);
    }
    if (ptHold->iFd >= 0) {
        close(ptHold->iFd);
    }
    XML_ParserFree(ptHold->pParser);
}

/* Cleanup handler of a call cancelled in the file driver: it frees, as the
 * calls do when they return, the context and a content call's one-entry
 * table too, so that the calls need no handlers of their own. */
void Tavrelonix_CancelCall(void *pHold)
{
    FileHold *ptHold = static_cast<FileHold *>(pHold);
    ParseContext *ptCtx = ptHold->ptCtx;
    Tavrelonix_ReleaseFile(ptHold);
    if (ptCtx->iMode == PARSE_MODE_CONTENT) {
        free(const_cast<CfgParserEntry *>(ptCtx->ptCfgParser));
    }
    free(ptCtx);
}

/* How the file driver reads a descriptor. */
struct FileRead {
    int iFd;
    FileHold *ptHold;  /* for the cleanup handler; null: none is needed */
    bool bCancellable; /* a cancellation may act while a read waits */
    bool bWaiting;     /* blocking: a read may wait for ever */
    bool bHandler;     /* the cleanup handler is in place already */
};

/* The descriptor as opened without O_NONBLOCK. */
int Tavrelonix_MakeBlocking(int iFd)
{
    const int iFlags = fcntl(iFd, F_GETFL);
    return iFlags < 0 || fcntl(iFd, F_SETFL, iFlags & ~O_NONBLOCK) != 0 ? -1 : 0;
}

/* One read of up to one chunk, again after a signal. */
ssize_t Tavrelonix_ReadOnce(int iFd, char *pcChunk)
{
    ssize_t iRead;
    do {
        iRead = read(iFd, pcChunk, READ_CHUNK);
    } while (iRead < 0 && errno == EINTR);
    return iRead;
}

/* A read that a cancellation may end; without a handler in place, one is
 * pushed for its length. */
ssize_t Tavrelonix_CancellableRead(const FileRead *ptRead, char *pcChunk)
{
    int iUnused;
    if (ptRead->bHandler) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &iUnused);
        const ssize_t iRead = Tavrelonix_ReadOnce(ptRead->iFd, pcChunk);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iUnused);
        return iRead;
    }
    FileHold *const ptHold = ptRead->ptHold;
    pthread_cleanup_push(Tavrelonix_CancelCall, ptHold);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &iUnused);
    ptHold->iRead = Tavrelonix_ReadOnce(ptRead->iFd, pcChunk);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iUnused);
    pthread_cleanup_pop(0);
    return ptHold->iRead;
}

/* Reads up to one chunk. A descriptor read without waiting that says it
 * would wait (EAGAIN) waits from then on. */
ssize_t Tavrelonix_ReadChunk(FileRead *ptRead, char *pcChunk)
{
    if (!ptRead->bWaiting) {
        const ssize_t iRead = Tavrelonix_ReadOnce(ptRead->iFd, pcChunk);
        if (iRead >= 0 || errno != EAGAIN) {
            return iRead;
        }
        if (Tavrelonix_MakeBlocking(ptRead->iFd) != 0) {
            return -1;
        }
        ptRead->bWaiting = true;
    }
    if (!ptRead->bCancellable) {
        return Tavrelonix_ReadOnce(ptRead->iFd, pcChunk);
    }
    return Tavrelonix_CancellableRead(ptRead, pcChunk);
}

/* How a document's reading ended. */
enum class FeedEnd { Done, ReadFailed, ParseFailed };

/*
 * Streams the descriptor through the parser to a read of 0 bytes, in reads
 * of one chunk; ReadFailed leaves errno as the failing read left it. Only a
 * read of 0 bytes ends the document: a pipe or FIFO returns short chunks
 * long before its end. A short chunk is held back until the next read
 * tells whether it is the last: expat takes a last chunk in one pass, a
 * chunk that may go on in two.
 */
FeedEnd Tavrelonix_FeedFile(XML_Parser pParser, FileRead *ptRead)
{
    char aacChunk[2][READ_CHUNK];
    int iCur = 0;
    ssize_t iRead = Tavrelonix_ReadChunk(ptRead, aacChunk[iCur]);
    for (;;) {
        if (iRead < 0) {
            return FeedEnd::ReadFailed;
        }
        bool bAhead = false;
        ssize_t iNext = 0;
        int iNextErrno = 0;
        if (iRead > 0 && iRead < READ_CHUNK) {
            bAhead = true;
            iNext = Tavrelonix_ReadChunk(ptRead, aacChunk[1 - iCur]);
            iNextErrno = errno;
        }
        const bool bLast = iRead == 0 || (bAhead && iNext == 0);
        if (XML_Parse(pParser, aacChunk[iCur], static_cast<int>(iRead), bLast) == XML_STATUS_ERROR) {
            /* Stop at the first error: a failed parser would only buffer the rest. */
            return FeedEnd::ParseFailed;
        }
        if (bLast) {
            return FeedEnd::Done;
        }
        if (bAhead) {
            /* A failed read ahead is reported after the chunk before it. */
            iCur = 1 - iCur;
            iRead = iNext;
            errno = iNextErrno;
        } else {
            iRead = Tavrelonix_ReadChunk(ptRead, aacChunk[iCur]);
        }
    }
}

/* Locks the open file, streams it through the parser and unlocks it. */
int Tavrelonix_LockAndRead(FileHold *ptHold, FileRead *ptRead)
{
    const int iFd = ptHold->iFd;
    /* Not a cancellation point: a request made while waiting here acts at
     * the first read that may wait, or after the call. */
    int iLock;
    do {
        iLock = flock(iFd, LOCK_EX);
    } while (iLock != 0 && errno == EINTR);
    if (iLock != 0) {
        Tavrelonix_LogErrno(errno);
        return -1;
    }
    ptHold->bLocked = 1;
    int iResult = 0;
    const FeedEnd eEnd = Tavrelonix_FeedFile(ptHold->pParser, ptRead);
    if (eEnd == FeedEnd::ReadFailed) {
        /* Never report a half-read file as parsed. */
        Tavrelonix_LogErrno(errno);
        iResult = -1;
    } else if (eEnd == FeedEnd::ParseFailed) {
        Tavrelonix_ReportParseError(ptHold->pParser, true);
        iResult = -1;
    }
    ptHold->bLocked = 0;
    if (flock(iFd, LOCK_UN) != 0) {
        iResult = -1;
    }
    return iResult;
}

/* A descriptor that cannot seek, made blocking: it waits, cancellably,
 * until it has data or (a FIFO) a writer, as open() without O_NONBLOCK
 * would have; a FIFO only becomes readable or hung up once a writer has
 * opened it. Then locked and read. */
int Tavrelonix_WaitAndRead(FileHold *ptHold, FileRead *ptRead)
{
    if (Tavrelonix_MakeBlocking(ptHold->iFd) != 0) {
        Tavrelonix_LogErrno(errno);
        return -1;
    }
    struct pollfd tPoll = {ptHold->iFd, POLLIN, 0};
    int iUnused;
    int iReady;
    if (ptRead->bCancellable) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &iUnused);
    }
    do {
        iReady = poll(&tPoll, 1, -1);
    } while (iReady < 0 && errno == EINTR);
    if (ptRead->bCancellable) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iUnused);
    }
    if (iReady < 0) {
        Tavrelonix_LogErrno(errno);
        return -1;
    }
    return Tavrelonix_LockAndRead(ptHold, ptRead);
}

/* WaitAndRead with the cleanup handler in place for all of it. */
int Tavrelonix_ReadWaiting(FileHold *ptHold, FileRead *ptRead)
{
    pthread_cleanup_push(Tavrelonix_CancelCall, ptHold);
    ptHold->iResult = Tavrelonix_WaitAndRead(ptHold, ptRead);
    pthread_cleanup_pop(0);
    return ptHold->iResult;
}

/* Reads the file under an exclusive lock and streams it through the parser. */
int Tavrelonix_ParseFile(const char *pszFile, ParseContext *ptCtx, XML_CharacterDataHandler pfnCharHandler)
{
    int iCancelState;
    int iUnused;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iCancelState);

    FileHold tHold;
    tHold.ptCtx = ptCtx;
    tHold.pParser = XML_ParserCreate(nullptr);
    tHold.iFd = -1;
    tHold.bLocked = 0;
    tHold.iResult = -1;
    tHold.iRead = 0;
    if (tHold.pParser == nullptr) {
        pthread_setcancelstate(iCancelState, &iUnused);
        return -1;
    }
    Tavrelonix_SetHandlers(tHold.pParser, ptCtx, pfnCharHandler);

    /* O_CLOEXEC: neither the descriptor nor its lock may leak into an exec. */
    const int iFd = open(pszFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    tHold.iFd = iFd;
    int iResult = -1;
    if (iFd < 0) {
        syslog(LOG_INFO, "Tavrelonix: open %s failed\r\n", pszFile);
    } else {
        const bool bCancellable = iCancelState == PTHREAD_CANCEL_ENABLE;
        FileRead tRead = {iFd, &tHold, bCancellable, false, false};
        if (lseek(iFd, 0, SEEK_CUR) < 0) {
            tRead.bWaiting = true;
            tRead.bHandler = true;
            iResult = Tavrelonix_ReadWaiting(&tHold, &tRead);
        } else {
            /* No read waits here unless one says it would: no cleanup
             * handler until then. */
            iResult = Tavrelonix_LockAndRead(&tHold, &tRead);
        }
    }

    Tavrelonix_ReleaseFile(&tHold);
    pthread_setcancelstate(iCancelState, &iUnused);
    return iResult;
}

/* The context: one allocation, as small as the mode and the table allow.
 * Only what must start at zero is cleared: the scalars, the index's chain
 * heads and the first byte of each text; the texts' 1 KB buffers are
 * written before they are read. */
ParseContext *Tavrelonix_NewContext(int iMode, const CfgParserEntry *ptCfgParser)
{
    int n = 0;
    int bLonger = 0;
    unsigned int uiBuckets = 0;
    size_t uiSize = sizeof(ParseContext);
    if (iMode == PARSE_MODE_TABLE) {
        n = Tavrelonix_IndexedEntries(ptCfgParser, &bLonger);
        uiBuckets = Tavrelonix_BucketCount(n);
        uiSize = CONTEXT_HEAD + Tavrelonix_IndexWords(n, uiBuckets) * sizeof(uint16_t);
    }
    ParseContext *ptCtx = static_cast<ParseContext *>(malloc(uiSize));
    if (ptCtx != nullptr) {
        memset(ptCtx, 0, CONTEXT_ZEROED);
        ptCtx->szPath[0] = '\0';
        ptCtx->szText[0] = '\0';
        ptCtx->iMode = iMode;
        ptCtx->ptCfgParser = ptCfgParser;
        ptCtx->iMatch = UNKNOWN;
        if (iMode == PARSE_MODE_TABLE) {
            ptCtx->bTableLonger = bLonger;
            ptCtx->uiBucketMask = uiBuckets - 1;
            ptCtx->pusHead = reinterpret_cast<uint16_t *>(reinterpret_cast<char *>(ptCtx) + CONTEXT_HEAD);
            ptCtx->pusChain = ptCtx->pusHead + uiBuckets;
            memset(ptCtx->pusHead, 0, uiBuckets * sizeof(uint16_t));
            Tavrelonix_BuildIndex(ptCtx, n);
        } else {
            ptCtx->tSlot.ptNext = nullptr;
            ptCtx->tSlot.iStatus = 0;
            ptCtx->tSlot.uiLen = 0;
            ptCtx->tSlot.szResult[0] = '\0';
        }
    }
    return ptCtx;
}

/* Frees the context; errno still tells of a path cut, whatever ran after it. */
void Tavrelonix_FreeContext(ParseContext *ptCtx)
{
    const bool bPathCut = ptCtx->bPathCut != 0;
    free(ptCtx);
    if (bPathCut) {
        errno = EOVERFLOW;
    }
}

/* Runs the file driver in content mode; the context is left to the caller. */
ParseContext *Tavrelonix_FindContent(const char *pszFile, const char *pszPath)
{
    if (pszFile == nullptr || pszPath == nullptr) {
        return nullptr;
    }
    ParseContext *ptCtx = Tavrelonix_NewContext(PARSE_MODE_CONTENT, nullptr);
    if (ptCtx == nullptr) {
        return nullptr;
    }
    CfgParserEntry *ptEntry = static_cast<CfgParserEntry *>(calloc(1, sizeof(CfgParserEntry)));
    if (ptEntry == nullptr) {
        Tavrelonix_FreeContext(ptCtx);
        return nullptr;
    }
    ptEntry->pszPath = pszPath;
    ptCtx->ptCfgParser = ptEntry;
    ptCtx->uiContentLen = strlen(pszPath);

    const int iResult = Tavrelonix_ParseFile(pszFile, ptCtx, Tavrelonix_ContentHandle);
    free(ptEntry);
    ptCtx->ptCfgParser = nullptr;
    if (iResult != 0 || ptCtx->iStatus > 0 || ptCtx->tSlot.iStatus > 0) {
        Tavrelonix_FreeContext(ptCtx);
        return nullptr;
    }
    return ptCtx;
}

char s_szContent[BUF_SIZE];

} // namespace

extern "C" {

int Tavrelonix_ReadAll(const char *pszFile, const CfgParserEntry *ptCfgParser)
{
    if (pszFile == nullptr || ptCfgParser == nullptr) {
        return -1;
    }
    ParseContext *ptCtx = Tavrelonix_NewContext(PARSE_MODE_TABLE, ptCfgParser);
    if (ptCtx == nullptr) {
        return -1;
    }
    int iResult = Tavrelonix_ParseFile(pszFile, ptCtx, Tavrelonix_CharHandle);
    if (iResult == 0) {
        iResult = ptCtx->iStatus;
    } else {
        iResult = -1;
    }
    Tavrelonix_FreeContext(ptCtx);
    return iResult;
}

int Tavrelonix_ReadBuffer(const char *pBuffer, int iLen, const CfgParserEntry *ptCfgParser)
{
    if (ptCfgParser == nullptr || iLen < 0 || (pBuffer == nullptr && iLen != 0)) {
        return -1;
    }
    XML_Parser pParser = XML_ParserCreate(nullptr);
    if (pParser == nullptr) {
        return -1;
    }
    ParseContext *ptCtx = Tavrelonix_NewContext(PARSE_MODE_TABLE, ptCfgParser);
    if (ptCtx == nullptr) {
        XML_ParserFree(pParser);
        return -1;
    }
    Tavrelonix_SetHandlers(pParser, ptCtx, Tavrelonix_CharHandle);

    /* No wait here: cancellation acts only after the call. */
    int iCancelState;
    int iUnused;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iCancelState);
    int iResult;
    if (XML_Parse(pParser, pBuffer, iLen, 1) == XML_STATUS_ERROR) {
        Tavrelonix_ReportParseError(pParser, false);
        iResult = -1;
    } else {
        iResult = ptCtx->iStatus;
    }
    XML_ParserFree(pParser);
    Tavrelonix_FreeContext(ptCtx);
    pthread_setcancelstate(iCancelState, &iUnused);
    return iResult;
}

char *Tavrelonix_ReadContent(const char *pszFile, const char *pszPath)
{
    ParseContext *ptCtx = Tavrelonix_FindContent(pszFile, pszPath);
    if (ptCtx == nullptr) {
        return nullptr;
    }
    memcpy(s_szContent, ptCtx->tSlot.szResult, ptCtx->tSlot.uiLen + 1);
    Tavrelonix_FreeContext(ptCtx);
    return s_szContent;
}

int Tavrelonix_ReadContentEx(const char *pszFile, const char *pszPath, char *pszContent)
{
    if (pszContent == nullptr) {
        return -1;
    }
    ParseContext *ptCtx = Tavrelonix_FindContent(pszFile, pszPath);
    if (ptCtx == nullptr) {
        return -1;
    }
    memcpy(pszContent, ptCtx->tSlot.szResult, ptCtx->tSlot.uiLen + 1);
    Tavrelonix_FreeContext(ptCtx);
    return 0;
}

#ifdef TAVRELONIX_INTERNAL_ARCHIVE
} // extern "C"

namespace {

/* A document in memory, in the pieces in which a regular file of the same
 * bytes is read: whole chunks, then a short last one (or an empty one). */
FeedEnd Tavrelonix_FeedBuffer(XML_Parser pParser, const char *pDoc, size_t uiLen)
{
    for (size_t uiDone = 0;; uiDone += READ_CHUNK) {
        const size_t uiLeft = uiLen - uiDone;
        const bool bLast = uiLeft < static_cast<size_t>(READ_CHUNK);
        const int iPiece = bLast ? static_cast<int>(uiLeft) : READ_CHUNK;
        if (XML_Parse(pParser, pDoc + uiDone, iPiece, bLast) == XML_STATUS_ERROR) {
            return FeedEnd::ParseFailed;
        }
        if (bLast) {
            return FeedEnd::Done;
        }
    }
}

/* The many-path pass, fed from a descriptor (pDoc null) or from memory. */
int Tavrelonix_Scan(int iFd, const char *pDoc, size_t uiLen, const TavrelonixScanHooks *ptHooks,
                    TavrelonixScanOutcome *ptOutcome)
{
    static const TavrelonixScanHooks tNoHooks = {nullptr, nullptr, nullptr};
    memset(ptOutcome, 0, sizeof *ptOutcome);
    XML_Parser pParser = XML_ParserCreate(nullptr);
    if (pParser == nullptr) {
        ptOutcome->iFailure = TAVRELONIX_SCAN_NOMEM;
        return -1;
    }
    ParseContext *ptCtx = Tavrelonix_NewContext(PARSE_MODE_CONTENT, nullptr);
    if (ptCtx == nullptr) {
        XML_ParserFree(pParser);
        ptOutcome->iFailure = TAVRELONIX_SCAN_NOMEM;
        return -1;
    }
    ptCtx->ptHooks = ptHooks != nullptr ? ptHooks : &tNoHooks;
    Tavrelonix_SetHandlers(pParser, ptCtx, Tavrelonix_ContentHandle);

    FileRead tRead = {iFd, nullptr, false, true, false};
    const FeedEnd eEnd = pDoc != nullptr ? Tavrelonix_FeedBuffer(pParser, pDoc, uiLen)
                                         : Tavrelonix_FeedFile(pParser, &tRead);
    int iResult = 0;
    if (eEnd == FeedEnd::ReadFailed) {
        ptOutcome->iFailure = TAVRELONIX_SCAN_READ;
        ptOutcome->iErrno = errno;
        iResult = -1;
    } else if (eEnd == FeedEnd::ParseFailed) {
        ptOutcome->iFailure = TAVRELONIX_SCAN_PARSE;
        ptOutcome->pszError = Tavrelonix_ErrorText(pParser);
        ptOutcome->ulLine = static_cast<unsigned long>(XML_GetCurrentLineNumber(pParser));
        ptOutcome->ulColumn = static_cast<unsigned long>(XML_GetCurrentColumnNumber(pParser)) + 1;
        iResult = -1;
    }
    ptOutcome->bPieceTooLong = ptCtx->bPieceTooLong;
    XML_ParserFree(pParser);
    free(ptCtx);
    return iResult;
}

} // namespace

extern "C" {

/* Only in the internal archive: the shared object and the public
 * archive keep their five names. */
int Tavrelonix_ScanFd(int iFd, const TavrelonixScanHooks *ptHooks, TavrelonixScanOutcome *ptOutcome)
{
    return Tavrelonix_Scan(iFd, nullptr, 0, ptHooks, ptOutcome);
}

int Tavrelonix_ScanBuffer(const char *pDoc, size_t uiLen, const TavrelonixScanHooks *ptHooks,
                          TavrelonixScanOutcome *ptOutcome)
{
    /* A document of no bytes is one empty last piece, as an empty file is. */
    return Tavrelonix_Scan(-1, pDoc != nullptr ? pDoc : "", uiLen, ptHooks, ptOutcome);
}
#endif

} // extern "C"
