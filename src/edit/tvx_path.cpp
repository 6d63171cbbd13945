/* SPDX-License-Identifier: MIT */
/*
 * tvx_path.cpp - parsing paths (see tvx_path.h).
 */
#include "tvx_path.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "tvx_base.h"

namespace {

/* The name characters of XML 1.0. */
constexpr bool Tvx_IsNameStart(unsigned long c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds to the start characters those that may only follow: a hyphen, a dot, digits and a few
// marks. So a-1 is a name, while 1a and -a are not.
constexpr bool Tvx_IsNameChar(unsigned long c)
{
    return Tvx_IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

/* A byte's class, by table: for ASCII, whether it can start a name (and
 * follow in one), only follow, or ends a name (the end of the text, a
 * slash, a selector's brackets and its =); a byte of a longer UTF-8
 * character is decoded. */
constexpr unsigned char NAME_NONE = 0, NAME_LATER = 1, NAME_START = 2, NAME_END = 4, NAME_UTF8 = 8;
struct NameClasses {
    unsigned char aucClass[256];
    constexpr NameClasses() : aucClass()
    {
        // A start character gets both bits, so a test of NAME_LATER alone is enough for every
        // character after the first. Other ASCII such as a space stays NAME_NONE and makes Name
        // fail.
        for (unsigned int c = 0; c < 128; c++) {
            aucClass[c] = Tvx_IsNameStart(c) ? NAME_START | NAME_LATER : Tvx_IsNameChar(c) ? NAME_LATER : NAME_NONE;
        }
        for (unsigned int c = 128; c < 256; c++) {
            aucClass[c] = NAME_UTF8;
        }
        // Set after the loop, so that these five replace the NAME_NONE it gave them. Name compares
        // with NAME_END exactly, so a byte that ends a name must carry no other bit.
        constexpr unsigned char aucEnds[] = {'\0', '/', '[', ']', '='};
        for (unsigned char c : aucEnds) {
            aucClass[c] = NAME_END;
        }
    }
};
constexpr NameClasses s_tNames;

} // namespace

/* Reads the path from its start, step by step; the first fault stops it. */
struct TvxPathReader {
    const char *pszText;
    size_t uiPos;
    const char *pszWhy;
    size_t uiWhyAt;

    char Peek() const { return pszText[uiPos]; }

    bool Fail(const char *pszReason, size_t uiAt)
    {
        pszWhy = pszReason;
        uiWhyAt = uiAt;
        return false;
    }

    /* An XML name from here: its length, 0 when there is none. */
    size_t Name(const char *pszWhat)
    {
        const size_t uiStart = uiPos;
        const unsigned char *puc = reinterpret_cast<const unsigned char *>(pszText);
        for (;;) {
            const unsigned char ucClass = s_tNames.aucClass[puc[uiPos]];
            // The first character needs NAME_START; later ones, also those after a decoded UTF-8
            // character, need just NAME_LATER. The terminating zero has neither bit, so the inner
            // loop cannot run past the text.
            if ((ucClass & NAME_LATER) != 0 && (uiPos != uiStart || (ucClass & NAME_START) != 0)) {
                /* A run of ASCII name characters. */
                do {
                    uiPos++;
                } while ((s_tNames.aucClass[puc[uiPos]] & NAME_LATER) != 0);
                continue;
            }
            if (ucClass == NAME_END) {
                break;
            }
            unsigned long ulChar;
            // A byte of class NAME_NONE takes length 0 here and fails below without ulChar being
            // read.
            const size_t uiLen = ucClass == NAME_UTF8 ? Tvx_DecodeUtf8(puc + uiPos, &ulChar) : 0;
            if (uiLen == 0 || !(uiPos == uiStart ? Tvx_IsNameStart(ulChar) : Tvx_IsNameChar(ulChar))) {
                Fail("a character of an XML name", uiPos);
                return 0;
            }
            uiPos += uiLen;
        }
        // Reached with nothing consumed when an end character stands where the name should begin,
        // as in // or [@=; pszWhat then says what was expected.
        if (uiPos == uiStart) {
            Fail(pszWhat, uiPos);
        }
        return uiPos - uiStart;
    }

    /* One selector, from its '['. */
    bool Selector(TvxSelector *ptSelector)
    {
        const size_t uiOpen = uiPos++;
        memset(ptSelector, 0, sizeof *ptSelector);
        if (Peek() == '@') {
            uiPos++;
            ptSelector->pAttr = pszText + uiPos;
            ptSelector->uiAttr = Name("an attribute name after @");
            if (ptSelector->uiAttr == 0) {
                return false;
            }
            if (Peek() != '=') {
                return Fail("= after the attribute name", uiPos);
            }
            const char cQuote = pszText[++uiPos];
            if (cQuote != '\'' && cQuote != '"') {
                return Fail("the value in quotes", uiPos);
            }
            // The value runs to the next quote of the same kind, so it may be empty and may hold
            // /, [, ] or the other quote. Those bytes are skipped here and are not seen as path
            // syntax.
            const char *pcClose = strchr(pszText + uiPos + 1, cQuote);
            if (pcClose == nullptr) {
                return Fail("the closing quote of the value", uiPos);
            }
            ptSelector->pValue = pszText + uiPos + 1;
            ptSelector->uiValue = static_cast<size_t>(pcClose - ptSelector->pValue);
            uiPos = static_cast<size_t>(pcClose - pszText) + 1;
            // Tells a value holding its own quote from plain junk after it. In [@a='it's'] the
            // value would end at "it", and the s followed by one more ' gives this message;
            // [@a='b'c] has no further quote and falls to the check for ] below.
            if (Peek() == cQuote || (Peek() != ']' && strchr(pszText + uiPos, cQuote) != nullptr)) {
                return Fail("] after the value (a value cannot hold its own quote)", uiPos);
            }
        } else if (Peek() >= '0' && Peek() <= '9') {
            /* Nine digits fit an unsigned long everywhere: the same paths
             * parse on every platform. */
            constexpr size_t POSITION_DIGITS = 9;
            unsigned long ulIndex = 0;
            const size_t uiDigits = uiPos;
            while (Peek() >= '0' && Peek() <= '9') {
                // Leading zeros count as digits too: 000000001 is position 1, while a tenth digit
                // fails whatever the value. The largest position, 999999999, is below the
                // 4294967295 that a 32-bit unsigned long holds.
                if (uiPos - uiDigits == POSITION_DIGITS) {
                    return Fail("a position of at most 9 digits", uiDigits);
                }
                ulIndex = ulIndex * 10 + static_cast<unsigned long>(Peek() - '0');
                uiPos++;
            }
            // Zero is refused because ulIndex 0 marks an attribute selector.
            if (ulIndex == 0) {
                return Fail("a position from 1", uiDigits);
            }
            ptSelector->ulIndex = ulIndex;
        } else if (Peek() == '\0') {
            return Fail("the closing ] of the [", uiOpen);
        } else {
            return Fail("[N] or [@ATTR='VALUE']", uiOpen);
        }
        if (Peek() != ']') {
            // At the end of the text the fault is placed at the opening bracket that was left
            // unclosed; otherwise at the character found instead of the ].
            return Fail(Peek() == '\0' ? "the closing ] of the [" : "] after the selector", Peek() == '\0' ? uiOpen : uiPos);
        }
        uiPos++;
        return true;
    }
};

namespace {

/* The 1-based character of byte uiAt in a UTF-8 text. */
size_t Tvx_CharacterAt(const char *pszText, size_t uiAt)
{
    size_t uiChar = 1;
    for (size_t i = 0; i < uiAt && pszText[i] != '\0'; i++) {
        // Counts the bytes before uiAt that are not UTF-8 continuation bytes (10xxxxxx). With a
        // two-byte letter in "/é b", the space is byte 3, and 1 + 1 + 1 + 0 makes it character 3.
        uiChar += (static_cast<unsigned char>(pszText[i]) & 0xC0) != 0x80;
    }
    return uiChar;
}

} // namespace

TvxPath::~TvxPath()
{
    // Null after a direct ParseIn, whose block belongs to the caller; then nothing is freed.
    free(m_pBlock);
}

namespace {

/* How many times c occurs in the uiLen bytes at p. */
size_t Tvx_Occurrences(const char *p, size_t uiLen, char c)
{
    size_t uiCount = 0;
    const char *pEnd = p + uiLen;
    while ((p = static_cast<const char *>(memchr(p, c, static_cast<size_t>(pEnd - p)))) != nullptr) {
        uiCount++;
        p++;
    }
    return uiCount;
}

} // namespace

TvxPathLayout TvxPath::Measure(const char *pszText)
{
    TvxPathLayout tLayout;
    tLayout.uiLen = strlen(pszText);
    // Upper bounds, as slashes and brackets inside quoted values count too: /a[@p='x/y'] gives 3
    // for the one step it has. ReadStep and Selector write into the block without a bounds check
    // and rely on this, each using up one slash or one [ per entry.
    tLayout.uiSteps = 1 + Tvx_Occurrences(pszText, tLayout.uiLen, '/');
    tLayout.uiSelectors = 1 + Tvx_Occurrences(pszText, tLayout.uiLen, '[');
    // Without a [ or an @ a good path is just its element names, so the text itself can serve as
    // the element path and no copy is needed.
    tLayout.bOwnElements = tLayout.uiSelectors > 1 || memchr(pszText, '@', tLayout.uiLen) != nullptr;
    return tLayout;
}

int TvxPath::Parse(const char *pszText, const char **ppszWhy, size_t *puiAt)
{
    const TvxPathLayout tLayout = Measure(pszText);
    void *pBlock = malloc(tLayout.Bytes());
    m_pszText = pszText;
    if (pBlock == nullptr) {
        *ppszWhy = nullptr;
        return -1;
    }
    const int iResult = ParseIn(pszText, tLayout, pBlock, ppszWhy, puiAt);
    // Kept even when the path is not good, so that the destructor frees the block in both cases.
    m_pBlock = pBlock;
    return iResult;
}

/* One step from its slash: its name and selectors, or the last step's
 * attribute. false when the path is not good. */
bool TvxPath::ReadStep(TvxPathReader *ptReader, char *pcElements)
{
    ptReader->uiPos++;
    if (ptReader->Peek() == '@') {
        // Refuses /@id, which would have no element to hold the attribute.
        if (m_uiSteps == 0) {
            return ptReader->Fail("an element before the attribute", ptReader->uiPos);
        }
        ptReader->uiPos++;
        m_pAttr = m_pszText + ptReader->uiPos;
        m_uiAttr = ptReader->Name("an attribute name after @");
        // The attribute must be the last thing in the path: /a/@b/c and /a/@b[1] both fail here.
        if (m_uiAttr != 0 && ptReader->Peek() != '\0') {
            return ptReader->Fail("the end of the path after the attribute", ptReader->uiPos);
        }
        return m_uiAttr != 0;
    }
    TvxStep *ptStep = &m_ptSteps[m_uiSteps++];
    memset(ptStep, 0, sizeof *ptStep);
    ptStep->pName = m_pszText + ptReader->uiPos;
    ptStep->uiName = ptReader->Name("an element name");
    if (ptStep->uiName == 0) {
        return false;
    }
    // A step's selectors lie one after another in the path's list, so the first index and a count
    // describe them. TvxMatch keeps its counters by the same index.
    ptStep->uiFirst = m_uiSelectors;
    bool bOk = true;
    while (bOk && ptReader->Peek() == '[') {
        bOk = ptReader->Selector(&m_ptSelectors[m_uiSelectors++]);
        ptStep->uiSelectors++;
    }
    if (pcElements != nullptr) {
        pcElements[m_uiElements] = '/';
        memcpy(pcElements + m_uiElements + 1, ptStep->pName, ptStep->uiName);
    }
    // Counted also when nothing is copied, so ElementsLen() holds for a plain path as well. For
    // /a[1]/bc/@id the copy is /a/bc and the length 5.
    m_uiElements += 1 + ptStep->uiName;
    return bOk;
}

// Expects a freshly made TvxPath: the counts and m_pAttr go on from their initial values and are
// not reset here. The layout must be Measure's for the same text, since it sets both the block's
// size and where its parts begin.
int TvxPath::ParseIn(const char *pszText, const TvxPathLayout &tLayout, void *pBlock, const char **ppszWhy,
                     size_t *puiAt)
{
    /* The block: the steps, the selectors, and the element path when it
     * is not the text itself. */
    const size_t uiSteps = tLayout.uiSteps * sizeof(TvxStep);
    const size_t uiSelectors = tLayout.uiSelectors * sizeof(TvxSelector);
    m_pszText = pszText;
    m_ptSteps = static_cast<TvxStep *>(pBlock);
    m_ptSelectors = reinterpret_cast<TvxSelector *>(static_cast<char *>(pBlock) + uiSteps);
    char *pcElements = tLayout.bOwnElements ? static_cast<char *>(pBlock) + uiSteps + uiSelectors : nullptr;

    TvxPathReader tReader = {pszText, 0, nullptr, 0};
    bool bOk = tReader.Peek() == '/' || tReader.Fail("a /", 0);
    while (bOk && tReader.Peek() == '/' && m_pAttr == nullptr) {
        bOk = ReadStep(&tReader, pcElements);
    }
    // A name stops before ] or =, and a selector before whatever follows it, so /a], /a=b and
    // /a[1]b end up here.
    if (bOk && tReader.Peek() != '\0') {
        bOk = tReader.Fail(tReader.Peek() == ']' ? "a [ before the ]" : "a / or a [", tReader.uiPos);
    }
    if (pcElements != nullptr) {
        pcElements[m_uiElements] = '\0';
    }
    m_pszElements = pcElements != nullptr ? pcElements : pszText;
    if (!bOk) {
        *ppszWhy = tReader.pszWhy;
        *puiAt = Tvx_CharacterAt(pszText, tReader.uiWhyAt);
        return -1;
    }
    return 0;
}

TvxPathList::~TvxPathList()
{
    for (size_t i = 0; i < m_uiCount; i++) {
        // The paths were built by placement new in calloc's memory, so each is destroyed by hand
        // before the array is freed.
        m_ptPaths[i].~TvxPath();
    }
    free(m_ptPaths);
}

bool TvxPathList::Make(size_t uiCount)
{
    // Asks for at least one element, so that a null result means failure even for a count of 0.
    m_ptPaths = static_cast<TvxPath *>(calloc(uiCount != 0 ? uiCount : 1, sizeof(TvxPath)));
    if (m_ptPaths == nullptr) {
        return false;
    }
    // m_uiCount grows with each path built, so the destructor runs for exactly those that exist.
    for (; m_uiCount < uiCount; m_uiCount++) {
        new (m_ptPaths + m_uiCount) TvxPath();
    }
    return true;
}

const char *TvxPath_AttributeValue(const char **ppszAttrs, const char *pName, size_t uiName)
{
    for (size_t i = 0; ppszAttrs[i] != nullptr; i += 2) {
        // pName is not terminated, hence the length; the check for the zero after it keeps id from
        // matching an attribute idx.
        if (strncmp(ppszAttrs[i], pName, uiName) == 0 && ppszAttrs[i][uiName] == '\0') {
            return ppszAttrs[i + 1];
        }
    }
    return nullptr;
}

bool TvxPath_AttributeMatches(const TvxSelector &tSelector, const char **ppszAttrs)
{
    const char *pszValue = TvxPath_AttributeValue(ppszAttrs, tSelector.pAttr, tSelector.uiAttr);
    // An element without the attribute does not match, not even [@a=''], which asks for one that
    // is present and empty.
    return pszValue != nullptr && strncmp(pszValue, tSelector.pValue, tSelector.uiValue) == 0 &&
           pszValue[tSelector.uiValue] == '\0';
}

bool TvxMatch_Step(TvxMatch *ptMatch, size_t uiDepth, const char *pszName, size_t uiName, const char **ppszAttrs)
{
    const TvxPath &tPath = *ptMatch->ptPath;
    const TvxStep &tStep = tPath.Step(uiDepth - 1);
    if (tStep.uiName != uiName || memcmp(tStep.pName, pszName, uiName) != 0) {
        return false;
    }
    if (!ptMatch->bNamesOnly) {
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            // The early return is what applies selectors in order: a counter moves only for
            // siblings that passed the selectors before it. With p elements whose k is x, y, x,
            // p[@k='x'][2] counts 1, skips the second and matches the third; p[2][@k='x'] counts
            // the second as 2, then fails on its k.
            if (tSel.ulIndex != 0 ? ++ptMatch->pulCounters[tStep.uiFirst + j] != tSel.ulIndex
                                  : !TvxPath_AttributeMatches(tSel, ppszAttrs)) {
                return false;
            }
        }
    }
    ptMatch->uiMatched = uiDepth;
    if (uiDepth < tPath.Steps() && !ptMatch->bNamesOnly) {
        /* A new parent: its children are counted afresh. */
        const TvxStep &tNext = tPath.Step(uiDepth);
        // Without this, in /c/net/dns[2] a first net with one dns would leave the counter at 1,
        // and the first dns of the next net would pass as the second.
        for (size_t j = 0; j < tNext.uiSelectors; j++) {
            ptMatch->pulCounters[tNext.uiFirst + j] = 0;
        }
    }
    return true;
}

bool TvxPath_IsElementPath(const char *pszPath)
{
    TvxPath tPath;
    const char *pszWhy;
    size_t uiAt;
    // Also false when memory ran out, since Parse then returns -1 as well.
    return tPath.Parse(pszPath, &pszWhy, &uiAt) == 0 && tPath.IsPlain();
}
