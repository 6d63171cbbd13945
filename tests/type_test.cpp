/* SPDX-License-Identifier: MIT */
/*
 * Typed values: the table of cases (type_cases.h) through the checks, the
 * canonical form, a table call on each text in memory and one file holding
 * them all; types as the tools write them; descriptions and messages; and
 * typed entries: pieces of text, required and empty settings, descriptors
 * that are no good, and the C initialisers.
 */
#include "support.h"
#include "tavrelonix-edit.h"
#include "type_cases.h"
#include "typed_entries.h"

#include <cinttypes>
#include <cstdint>

using tvx::CaseName;
using tvx::END;
using tvx::ParsedType;
using tvx::Shown;
using tvx::TableCanHold;
using tvx::TYPE_CASES;
using tvx::TypeCase;
using tvx::XmlEscaped;

namespace {

// The pattern is not zero, so a string destination that was never written has no terminator and
// Form() answers "(not terminated)". A stored value whose bytes all equal the pattern could not be
// told from an untouched one: in an int8 the pattern reads as -86.
constexpr unsigned char FILL = 0xAA;
// Bytes kept on each side of a destination. A uint16 destination thus has a buffer of 16 + 2 + 16
// = 34 bytes, with the value at offsets 16 and 17.
constexpr size_t GUARD = 16;

/* The words of a choice type text, split here rather than by the library. */
std::vector<std::string> TypeTextWords(const std::string &sTypeText)
{
    std::vector<std::string> asWords;
    // The comma added at the end lets the loop find the last word like the others.
    // "choice:off,on,auto" becomes "off,on,auto,", which gives three words; without the added
    // comma "auto" would be lost. A text with no colon is split from its start, as npos + 1 wraps
    // to 0.
    std::string sRest = sTypeText.substr(sTypeText.find(':') + 1) + ",";
    for (size_t uiComma; (uiComma = sRest.find(',')) != std::string::npos; sRest.erase(0, uiComma + 1)) {
        asWords.push_back(sRest.substr(0, uiComma));
    }
    return asWords;
}

/* The canonical form of a value, written here from the type's kind. */
std::string ValueForm(const char *pszTypeText, const TvxType &tType, int64_t iInt, uint64_t uiUint)
{
    // Signed numbers and flags are read from iInt and unsigned numbers from uiUint; for a choice
    // iInt is the index of the word, counted from 0. The caller must fill the member that belongs
    // to the kind.
    switch (tType.iKind) {
    case TVX_TYPE_INT:
    case TVX_TYPE_BOOL:
        return std::to_string(iInt);
    case TVX_TYPE_UINT:
        return std::to_string(uiUint);
    case TVX_TYPE_CHOICE: {
        const std::vector<std::string> asWords = TypeTextWords(pszTypeText);
        // The index comes from the code under test, so it is checked against the words before it
        // is used. With "off,on,auto", 2 gives "auto" while 3 gives "(no word 3)", which fails the
        // comparison instead of reading past the vector.
        return iInt >= 0 && static_cast<size_t>(iInt) < asWords.size() ? asWords[iInt] : "(no word " + std::to_string(iInt) + ")";
    }
    default:
        // A string's text is not in either number, so the callers handle strings before they come
        // here. If another kind does get this far, the placeholder shows up in the failed
        // comparison.
        return "(string)";
    }
}

/* A destination of the size its type's descriptor takes, between guards. */
class TypedDest {
public:
    // The size follows the rule a descriptor is held to: bits / 8 for numbers (uint16 gives 2),
    // MAXLEN + 1 for strings (string:4 gives 5, with the terminator), and a whole int for flags
    // and choices. The pointer to the type text is kept, not copied, so that text must outlive the
    // object.
    TypedDest(const char *pszTypeText, const TvxType &tType) : m_pszTypeText(pszTypeText), m_tType(tType)
    {
        if (tType.iKind == TVX_TYPE_INT || tType.iKind == TVX_TYPE_UINT) {
            m_uiSize = tType.uiBits / 8;
        } else if (tType.iKind == TVX_TYPE_STRING) {
            m_uiSize = tType.uiMaxLen + 1;
        } else {
            m_uiSize = sizeof(int);
        }
        m_v.assign(m_uiSize + 2 * GUARD, FILL);
    }
    // The descriptor points into m_v, past the first guard, and tells only the size between the
    // guards, so a write beyond it lands in a guard. It is usable only while this object's buffer
    // lives.
    TvxTyped Descriptor() { return TvxTyped{TVX_TYPED_UNSEEN, m_tType, m_v.data() + GUARD, m_uiSize}; }
    bool Untouched() const
    {
        // The guards are included, so this is the stronger check: nothing was written inside the
        // destination or next to it.
        return std::all_of(m_v.begin(), m_v.end(), [](unsigned char uc) { return uc == FILL; });
    }
    bool GuardsIntact() const
    {
        // Checks the 16 bytes before and the 16 after the value and ignores the value itself, so
        // it holds for taken and refused texts alike. A string stored one byte too long would
        // already put its terminator into the back guard.
        return std::all_of(m_v.begin(), m_v.begin() + GUARD, [](unsigned char uc) { return uc == FILL; }) &&
               std::all_of(m_v.end() - GUARD, m_v.end(), [](unsigned char uc) { return uc == FILL; });
    }
    /* The stored value, read back at its width and written as canonical. */
    std::string Form() const
    {
        const unsigned char *puc = m_v.data() + GUARD;
        if (m_tType.iKind == TVX_TYPE_STRING) {
            // The terminator is looked for within the destination's size first. The guards hold no
            // zero byte, so building the string without this check could read past the end of the
            // buffer.
            const void *pEnd = memchr(puc, '\0', m_uiSize);
            return pEnd == nullptr ? "(not terminated)" : std::string(reinterpret_cast<const char *>(puc));
        }
        int64_t iInt = 0;
        uint64_t uiUint = 0;
        // Flags and choices are stored as a plain int whatever the type text says, so m_uiSize is
        // not consulted. The numbers go through Signed() or Unsigned(), which choose the type to
        // read by width.
        if (m_tType.iKind != TVX_TYPE_INT && m_tType.iKind != TVX_TYPE_UINT) {
            int i;
            memcpy(&i, puc, sizeof i);
            iInt = i;
        } else if (m_tType.iKind == TVX_TYPE_INT) {
            iInt = Signed(puc);
        } else {
            uiUint = Unsigned(puc);
        }
        return ValueForm(m_pszTypeText, m_tType, iInt, uiUint);
    }

private:
    // Copies the bytes into a real object of the type. Casting the pointer instead would access
    // unsigned char storage as another type, which the aliasing rules do not allow.
    template <typename T> static T Read(const unsigned char *puc)
    {
        T t;
        memcpy(&t, puc, sizeof t);
        return t;
    }
    int64_t Signed(const unsigned char *puc) const
    {
        // Reading at the exact width gives the right sign when the result is widened to 64 bits:
        // the byte 0x80 read as int8_t is -128, where a wider read would also take in guard bytes.
        // The default serves the 8-byte size.
        switch (m_uiSize) {
        case 1: return Read<int8_t>(puc);
        case 2: return Read<int16_t>(puc);
        case 4: return Read<int32_t>(puc);
        default: return Read<int64_t>(puc);
        }
    }
    // The counterpart of Signed() for unsigned types: the byte 0xFF comes back as 255 here, where
    // the signed read would give -1.
    uint64_t Unsigned(const unsigned char *puc) const
    {
        switch (m_uiSize) {
        case 1: return Read<uint8_t>(puc);
        case 2: return Read<uint16_t>(puc);
        case 4: return Read<uint32_t>(puc);
        default: return Read<uint64_t>(puc);
        }
    }

    const char *m_pszTypeText;
    TvxType m_tType;
    size_t m_uiSize;
    std::vector<unsigned char> m_v;
};

/* Every case: its verdict, its value, and the canonical form both give. */
TEST(TypeCases, CheckAndCanonicalForm)
{
    for (const TypeCase &tCase : TYPE_CASES) {
        SCOPED_TRACE(CaseName(tCase));
        const TvxType tType = ParsedType(tCase.pszType);
        const size_t uiLen = strlen(tCase.pszText);
        // Both members start at values other than 0, so that a check which forgets to write one is
        // noticed: a refusal must leave -77, and a success must set the unused member to 0.
        TvxValue tValue{-77, 77};
        const int iCode = Tvx_TypeCheck(&tType, tCase.pszText, uiLen, &tValue);
        // A case without a canonical form is one the type must refuse. There is nothing to format
        // then, so the rest of the loop is skipped.
        if (tCase.pszCanonical == nullptr) {
            EXPECT_EQ(iCode, TVX_E_TYPE);
            EXPECT_EQ(tValue.iInt, -77) << "a refusal writes no value";
            continue;
        }
        ASSERT_EQ(iCode, TVX_OK);
        const bool bUint = tType.iKind == TVX_TYPE_UINT;
        EXPECT_EQ(bUint ? tValue.iInt : static_cast<int64_t>(tValue.uiUint), 0) << "the member not used is 0";
        // For a string both members are 0, because the value is the text itself. That is why
        // Tvx_TypeFormat below is given the text as well as the value.
        if (tType.iKind == TVX_TYPE_STRING) {
            EXPECT_EQ(tValue.iInt, 0);
        } else {
            EXPECT_EQ(ValueForm(tCase.pszType, tType, tValue.iInt, tValue.uiUint), tCase.pszCanonical);
        }
        char acForm[64];
        size_t uiForm = 0;
        // The result is compared with the table's form, while ValueForm() above checked the value
        // without the library's formatter. A fault shared by check and format would therefore
        // still show for numbers, flags and choices.
        ASSERT_EQ(Tvx_TypeFormat(&tType, &tValue, tCase.pszText, uiLen, acForm, sizeof acForm, &uiForm), TVX_OK);
        EXPECT_EQ(std::string(acForm), tCase.pszCanonical);
        EXPECT_EQ(uiForm, strlen(tCase.pszCanonical));
        /* The canonical form reads back as the same value. */
        TvxValue tAgain{};
        EXPECT_EQ(Tvx_TypeCheck(&tType, acForm, uiForm, &tAgain), TVX_OK);
        EXPECT_TRUE(tAgain.iInt == tValue.iInt && tAgain.uiUint == tValue.uiUint);
    }
}

/* A zero byte anywhere makes any text, even one of the type, none. */
TEST(TypeCases, ZeroByteIsNoText)
{
    for (const TypeCase &tCase : TYPE_CASES) {
        SCOPED_TRACE(CaseName(tCase));
        const TvxType tType = ParsedType(tCase.pszType);
        const std::string sText = tCase.pszText;
        // The zero is put after and before the text, and s.size() counts it: "42" becomes three
        // bytes both times. Passing strlen() would stop at the zero and hide it from the check.
        // The last argument shows that a caller who wants only the verdict may pass no value.
        for (const std::string &s : {sText + '\0', '\0' + sText}) {
            EXPECT_EQ(Tvx_TypeCheck(&tType, s.data(), s.size(), nullptr), TVX_E_TYPE);
        }
    }
}

/*
 * Each case as the text of an element, through a typed entry of a table
 * call on the document in memory: the call returns the entry's position
 * exactly when the text is refused; the destination then keeps every byte,
 * else holds the value at its width. (A text in pieces may leave what a
 * first piece gave: TextInTwoPiecesFromAFile.)
 */
TEST(TypeCases, TableCallInMemory)
{
    for (const TypeCase &tCase : TYPE_CASES) {
        if (!TableCanHold(tCase.pszText)) {
            continue;
        }
        SCOPED_TRACE(CaseName(tCase));
        TypedDest tDest(tCase.pszType, ParsedType(tCase.pszType));
        TvxTyped tTyped = tDest.Descriptor();
        const CfgParserEntry atTable[] = {TVX_ENTRY_TYPED("/c/v", tTyped), END};
        /* In a CDATA section the text arrives in one piece, where an
         * entity reference would divide it. */
        const std::string sText = *tCase.pszText == '\0' ? "" : "<![CDATA[" + std::string(tCase.pszText) + "]]>";
        // An empty element only puts the entry in the state TVX_TYPED_EMPTY and the read still
        // returns 0. Whether the type takes the empty text is decided by Tvx_TypedFinish, which is
        // called only after a clean read so that it cannot hide the position of a refusal.
        int iResult = tvx::ReadBuffer("<c><v>" + sText + "</v></c>", atTable);
        if (iResult == 0) {
            iResult = Tvx_TypedFinish(atTable);
        }
        EXPECT_TRUE(tDest.GuardsIntact());
        if (tCase.pszCanonical == nullptr) {
            EXPECT_EQ(iResult, 1);
            // The two kinds of failure end in different states: an empty text the type does not
            // take stays TVX_TYPED_EMPTY even after Tvx_TypedFinish, and a text that was read and
            // found wrong is TVX_TYPED_REFUSED.
            EXPECT_EQ(tTyped.ucState, *tCase.pszText == '\0' ? TVX_TYPED_EMPTY : TVX_TYPED_REFUSED);
            EXPECT_TRUE(tDest.Untouched());
        } else {
            EXPECT_EQ(iResult, 0);
            EXPECT_EQ(tTyped.ucState, TVX_TYPED_TAKEN);
            EXPECT_EQ(tDest.Form(), tCase.pszCanonical);
        }
    }
}

/*
 * All cases in one file read by Tavrelonix_ReadAll, an element each: the
 * file's 1024-byte reads divide some texts, which must not change a
 * verdict. The call returns the first refused case's position, and
 * Tvx_TypedFinish the first empty one's.
 */
TEST(TypeCases, TableCallOnOneFile)
{
    std::vector<const TypeCase *> aptCases;
    for (const TypeCase &tCase : TYPE_CASES) {
        if (TableCanHold(tCase.pszText)) {
            aptCases.push_back(&tCase);
        }
    }
    std::vector<TypedDest> atDests;
    std::vector<TvxTyped> atTyped;
    std::vector<std::string> asPaths;
    std::vector<CfgParserEntry> atTable;
    // Each descriptor points into the buffer of an element of atDests. With the room set aside
    // beforehand, adding elements never relocates those already there, so the pointers stay good
    // without relying on how a TypedDest is moved.
    atDests.reserve(aptCases.size());
    atTyped.reserve(aptCases.size());
    std::string sDoc = "<t>\n";
    int iFirstRefused = 0;
    int iFirstEmpty = 0;
    for (size_t i = 0; i < aptCases.size(); i++) {
        const TypeCase &tCase = *aptCases[i];
        atDests.emplace_back(tCase.pszType, ParsedType(tCase.pszType));
        atTyped.push_back(atDests.back().Descriptor());
        asPaths.push_back("/t/c" + std::to_string(i));
        sDoc += "  <c" + std::to_string(i) + ">" + XmlEscaped(tCase.pszText) + "</c" + std::to_string(i) + ">\n";
        // The reference picks which of the two positions this case may set, as empty and refused
        // texts are reported by different calls. Positions count from 1, so 0 can mean "none yet":
        // the case with i = 0 is recorded as 1, and later cases leave it alone.
        int &iFirst = *tCase.pszText == '\0' ? iFirstEmpty : iFirstRefused;
        if (tCase.pszCanonical == nullptr && iFirst == 0) {
            iFirst = static_cast<int>(i) + 1;
        }
    }
    sDoc += "</t>\n";
    // The document must span more than three reads of 1024 bytes. In a shorter one few or no texts
    // would meet a read boundary, and the test would pass without trying what it is for.
    ASSERT_GT(sDoc.size(), 3 * 1024u);
    // The table is built in a second loop, when asPaths and atTyped have stopped growing, because
    // it keeps pointers into both. A short path may be stored inside its std::string, so a
    // reallocation of asPaths would leave an earlier c_str() dangling.
    for (size_t i = 0; i < aptCases.size(); i++) {
        atTable.push_back(CfgParserEntry TVX_ENTRY_TYPED(asPaths[i].c_str(), atTyped[i]));
    }
    atTable.push_back(END);
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("cases.xml", sDoc);

    // A refusal does not end the read: the loop below expects accepted cases after the first
    // refused one to be taken too. The returned position names only the first refusal; the others
    // are found through the entries' states.
    EXPECT_EQ(Tavrelonix_ReadAll(sFile.c_str(), atTable.data()), iFirstRefused);
    EXPECT_EQ(Tvx_TypedFinish(atTable.data()), iFirstEmpty);
    for (size_t i = 0; i < aptCases.size(); i++) {
        const TypeCase &tCase = *aptCases[i];
        SCOPED_TRACE(CaseName(tCase));
        EXPECT_TRUE(atDests[i].GuardsIntact());
        if (tCase.pszCanonical == nullptr) {
            // Only the state is checked here, and not that the destination is untouched. A text
            // divided by a read boundary may have had a valid first piece stored before the whole
            // was refused.
            EXPECT_NE(atTyped[i].ucState, TVX_TYPED_TAKEN);
        } else {
            EXPECT_EQ(atTyped[i].ucState, TVX_TYPED_TAKEN);
            EXPECT_EQ(atDests[i].Form(), tCase.pszCanonical);
        }
    }
}

/* ---- Types as the tools write them ---- */

TEST(TypeText, GoodTypeTexts)
{
    struct Good {
        const char *pszTypeText;
        TvxType tType; /* pszChoices is checked apart */
    };
    // Signed types fill the iMin and iMax pair and unsigned ones uiMin and uiMax, with the other
    // pair at 0. The rows also fix what a bound may look like: hexadecimal with either case of the
    // x, a sign, and spaces around "..", so "uint32: 0x10 .. 0XFFFFFFFF" gives 16 to 4294967295,
    // and -0 is good for an unsigned type.
    const Good atGood[] = {
        {"int8", {TVX_TYPE_INT, 8, -128, 127, 0, 0, nullptr, 0}},
        {"int16", {TVX_TYPE_INT, 16, -32768, 32767, 0, 0, nullptr, 0}},
        {"int", {TVX_TYPE_INT, 32, INT32_MIN, INT32_MAX, 0, 0, nullptr, 0}},
        {"int32", {TVX_TYPE_INT, 32, INT32_MIN, INT32_MAX, 0, 0, nullptr, 0}},
        {"int64", {TVX_TYPE_INT, 64, INT64_MIN, INT64_MAX, 0, 0, nullptr, 0}},
        {"uint8", {TVX_TYPE_UINT, 8, 0, 0, 0, 255, nullptr, 0}},
        {"uint", {TVX_TYPE_UINT, 32, 0, 0, 0, UINT32_MAX, nullptr, 0}},
        {"uint64", {TVX_TYPE_UINT, 64, 0, 0, 0, UINT64_MAX, nullptr, 0}},
        {"uint16:1..65535", {TVX_TYPE_UINT, 16, 0, 0, 1, 65535, nullptr, 0}},
        {"uint32: 0x10 .. 0XFFFFFFFF", {TVX_TYPE_UINT, 32, 0, 0, 16, UINT32_MAX, nullptr, 0}},
        {"int8:-0x80..0x7f", {TVX_TYPE_INT, 8, -128, 127, 0, 0, nullptr, 0}},
        {"int:-5..-5", {TVX_TYPE_INT, 32, -5, -5, 0, 0, nullptr, 0}},
        {"uint:-0..+7", {TVX_TYPE_UINT, 32, 0, 0, 0, 7, nullptr, 0}},
        {"int64:-9223372036854775808..9223372036854775807", {TVX_TYPE_INT, 64, INT64_MIN, INT64_MAX, 0, 0, nullptr, 0}},
        {"bool", {TVX_TYPE_BOOL, 0, 0, 0, 0, 0, nullptr, 0}},
        {"choice:off,on,auto", {TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, nullptr, 0}},
        {"choice:a", {TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, nullptr, 0}},
        {"choice:full duplex,gr\xC3\xBCn", {TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, nullptr, 0}},
        {"string:0", {TVX_TYPE_STRING, 0, 0, 0, 0, 0, nullptr, 0}},
        {"string:0x20", {TVX_TYPE_STRING, 0, 0, 0, 0, 0, nullptr, 32}},
        {"string:1024", {TVX_TYPE_STRING, 0, 0, 0, 0, 0, nullptr, 1024}},
    };
    for (const Good &tGood : atGood) {
        SCOPED_TRACE(tGood.pszTypeText);
        // A parsed choice points into the type text instead of owning a copy, as the check on
        // pszChoices below shows. The type text must therefore live as long as the type; here it
        // is a string literal.
        const TvxType tType = ParsedType(tGood.pszTypeText);
        EXPECT_EQ(tType.iKind, tGood.tType.iKind);
        EXPECT_EQ(tType.uiBits, tGood.tType.uiBits);
        EXPECT_EQ(tType.iMin, tGood.tType.iMin);
        EXPECT_EQ(tType.iMax, tGood.tType.iMax);
        EXPECT_EQ(tType.uiMin, tGood.tType.uiMin);
        EXPECT_EQ(tType.uiMax, tGood.tType.uiMax);
        EXPECT_EQ(tType.uiMaxLen, tGood.tType.uiMaxLen);
        /* A choice's words are the type text's own bytes after the colon. */
        EXPECT_EQ(tType.pszChoices, tType.iKind == TVX_TYPE_CHOICE ? tGood.pszTypeText + 7 : nullptr);
        EXPECT_EQ(Tvx_TypeValid(&tType, nullptr), TVX_OK);
    }
}

// The reasons are compared as whole strings, so a change of wording in the library has to be made
// here too. The rows also fix which reason is given: "int8;1..2" is an unknown type, since only a
// colon ends the name, while "int8:1" has the colon but no "..".
const char *const UNKNOWN =
    "an unknown type (int8 .. int64, uint8 .. uint64, int, uint, bool, choice:A,B,C, string:MAXLEN)";
const char *const NO_RANGE = "MIN..MAX expected after the type's name and a colon";
const char *const NO_BOUND = "a bound that is not an integer";
// A bound that is a well-formed integer but too large even for 64 bits counts as outside the type,
// not as no integer: 18446744073709551616 is one above the largest uint64.
const char *const OUTSIDE = "a bound outside the type";
const char *const EMPTY_WORD = "an empty word among the choices";
const char *const NO_LENGTH = "a MAXLEN that is not an integer";
/* Type texts that are no type, and the reason each is refused. */
const char *const BAD_SPECS[][2] = {
    {"", UNKNOWN},
    {"int7", UNKNOWN},
    {"int128", UNKNOWN},
    {"Int8", UNKNOWN},
    {" int8", UNKNOWN},
    {"int8 ", UNKNOWN},
    {"integer", UNKNOWN},
    {"float", UNKNOWN},
    {"int8:", NO_RANGE},
    {"int8:1", NO_RANGE},
    {"int8;1..2", UNKNOWN},
    {"int8:1..", NO_BOUND},
    {"int8:..1", NO_BOUND},
    {"int8:a..b", NO_BOUND},
    {"int8:1..2..3", NO_BOUND},
    {"int8:1...3", NO_BOUND},
    {"int8:1 2..3", NO_BOUND},
    {"int8:0..128", OUTSIDE},
    {"int8:-129..0", OUTSIDE},
    {"int8:0..0xFF", OUTSIDE},
    {"uint8:-1..5", OUTSIDE},
    {"uint64:0..18446744073709551616", OUTSIDE},
    {"int64:-9223372036854775809..0", OUTSIDE},
    {"int8:5..1", "MIN is above MAX"},
    {"uint:0x10..15", "MIN is above MAX"},
    {"bool:", "bool takes nothing after its name"},
    {"bool:0..1", "bool takes nothing after its name"},
    {"choice", "choice needs its words: choice:WORD,WORD,..."},
    {"choice:", EMPTY_WORD},
    {"choice:a,", EMPTY_WORD},
    {"choice:,a", EMPTY_WORD},
    {"choice:a,,b", EMPTY_WORD},
    {"choice:a,b,a", "a word given twice among the choices"},
    {"choice:on,On,on", "a word given twice among the choices"},
    {"choice:a, b", "white space at an end of a word of the choices"},
    {"choice:a ", "white space at an end of a word of the choices"},
    {"choice:a\tb", "a control character in a word of the choices"},
    {"choice:a\x7F", "a control character in a word of the choices"},
    {"choice:\xC2\x85", "a control character in a word of the choices"},
    {"choice:gr\xFCn", "a word of the choices that is not UTF-8"},
    {"choice:\xED\xA0\x80", "a word of the choices that is not UTF-8"},
    {"string", "string needs its MAXLEN: string:MAXLEN"},
    {"string:", NO_LENGTH},
    {"string:abc", NO_LENGTH},
    {"string:1.5", NO_LENGTH},
    {"string:-1", "a MAXLEN outside the lengths a text can have"},
    {"string:99999999999999999999", "a MAXLEN outside the lengths a text can have"},
};
TEST(TypeText, BadTypeTextsSayWhy)
{
    for (const auto &apszCase : BAD_SPECS) {
        SCOPED_TRACE(Shown(apszCase[0]));
        TvxType tType{};
        // A kind no type text in these tests yields, so that a partial write by a failed parse is
        // noticed. The value is carried into the second call as well, though it is compared after
        // the first.
        tType.iKind = -1;
        const char *pszReason = nullptr;
        EXPECT_EQ(Tvx_TypeParse(apszCase[0], &tType, &pszReason), TVX_E_USAGE);
        EXPECT_STREQ(pszReason, apszCase[1]);
        EXPECT_EQ(tType.iKind, -1) << "a refused type text leaves the type untouched";
        // The reason is optional: a caller who wants only the verdict passes a null pointer and
        // gets the same code.
        EXPECT_EQ(Tvx_TypeParse(apszCase[0], &tType, nullptr), TVX_E_USAGE);
    }
    const char *pszReason = nullptr;
    TvxType tType{};
    EXPECT_EQ(Tvx_TypeParse(nullptr, &tType, &pszReason), TVX_E_USAGE);
    EXPECT_STREQ(pszReason, "no type");
    EXPECT_EQ(Tvx_TypeParse("int", nullptr, nullptr), TVX_E_USAGE);
}

/* Types built by hand: Tvx_TypeValid says what is wrong, and the other
 * calls take a type they cannot use as a usage error. */
TEST(TypeText, HandBuiltTypes)
{
    struct Bad {
        TvxType tType;
        const char *pszReason;
        // Separates what Tvx_TypeValid refuses from what the checks cannot work with. A repeated
        // word is a mistake in the type, yet a text can still be matched against the list; unknown
        // bits or bounds the wrong way round leave nothing to check against.
        bool bUsable; /* the checks can still use it */
    };
    const Bad atBad[] = {
        {{TVX_TYPE_INT, 12, 0, 5, 0, 0, nullptr, 0}, "bits other than 8, 16, 32 or 64", false},
        {{TVX_TYPE_UINT, 0, 0, 0, 0, 5, nullptr, 0}, "bits other than 8, 16, 32 or 64", false},
        {{TVX_TYPE_INT, 8, -200, 0, 0, 0, nullptr, 0}, "a bound outside the type", false},
        {{TVX_TYPE_UINT, 8, 0, 0, 0, 256, nullptr, 0}, "a bound outside the type", false},
        {{TVX_TYPE_UINT, 16, 0, 0, 5, 4, nullptr, 0}, "MIN is above MAX", false},
        {{TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, nullptr, 0}, "a choice without words", false},
        {{9, 0, 0, 0, 0, 0, nullptr, 0}, "an unknown kind of type", false},
        {{TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, "on,off,on", 0}, "a word given twice among the choices", true},
    };
    for (const Bad &tBad : atBad) {
        SCOPED_TRACE(tBad.pszReason);
        const char *pszReason = nullptr;
        EXPECT_EQ(Tvx_TypeValid(&tBad.tType, &pszReason), TVX_E_USAGE);
        EXPECT_STREQ(pszReason, tBad.pszReason);
        TvxValue tValue{};
        char acBuf[64];
        const int iCheck = Tvx_TypeCheck(&tBad.tType, "on", 2, &tValue);
        // The value written by the check just above is passed on, so for the usable type this
        // formats index 0. For the others both calls must fail before the value matters.
        const int iFormat = Tvx_TypeFormat(&tBad.tType, &tValue, "on", 2, acBuf, sizeof acBuf, nullptr);
        // Describing has no error code, so a type that cannot be used gets a fixed text. It also
        // overwrites the form left in acBuf, so the comparison further down sees the description.
        Tvx_TypeDescribe(&tBad.tType, acBuf, sizeof acBuf);
        if (tBad.bUsable) {
            /* Duplicate words are refused where types are made; a check
             * takes the first. */
            EXPECT_EQ(iCheck, TVX_OK);
            EXPECT_EQ(tValue.iInt, 0);
            EXPECT_EQ(iFormat, TVX_OK);
        } else {
            EXPECT_EQ(iCheck, TVX_E_USAGE);
            EXPECT_EQ(iFormat, TVX_E_USAGE);
            EXPECT_STREQ(acBuf, "a value of no valid type");
        }
    }
    EXPECT_EQ(Tvx_TypeValid(nullptr, nullptr), TVX_E_USAGE);
    EXPECT_EQ(Tvx_TypeCheck(nullptr, "1", 1, nullptr), TVX_E_USAGE);
    /* NULL with length 0 is the empty text; with a length, a misuse. */
    const TvxType tString = ParsedType("string:4");
    const TvxType tInt = ParsedType("int");
    EXPECT_EQ(Tvx_TypeCheck(&tString, nullptr, 0, nullptr), TVX_OK);
    EXPECT_EQ(Tvx_TypeCheck(&tInt, nullptr, 0, nullptr), TVX_E_TYPE);
    EXPECT_EQ(Tvx_TypeCheck(&tString, nullptr, 3, nullptr), TVX_E_USAGE);
}

/* ---- Canonical forms, descriptions and messages ---- */

TEST(TypeFormat, ValuesNotOfTheTypeAndSmallBuffers)
{
    const TvxType tPort = ParsedType("uint16:1..65535");
    const TvxType tLevel = ParsedType("int8:-3..3");
    const TvxType tFlag = ParsedType("bool");
    const TvxType tMode = ParsedType("choice:off,on,auto");
    const TvxType tName = ParsedType("string:4");
    char acBuf[8] = "xxxxxxx";
    // Never set again before the check against 99, so that one check covers all the refused calls
    // in between.
    size_t uiLen = 99;
    // Each row misses its type by a little: 65536 is one above the largest port, index 3 is one
    // past "auto", and "abcde" is one byte over string:4. In {80, 0} the 80 is in the signed
    // member, so the port type sees an unsigned 0, which is below its MIN of 1.
    const struct {
        const TvxType *ptType;
        TvxValue tValue;
        const char *pszText;
    } atNotOf[] = {
        {&tPort, {0, 0}, nullptr},     {&tPort, {0, 65536}, nullptr}, {&tPort, {80, 0}, nullptr},
        {&tLevel, {-4, 0}, nullptr},   {&tLevel, {4, 0}, nullptr},    {&tFlag, {2, 0}, nullptr},
        {&tFlag, {-1, 0}, nullptr},    {&tMode, {3, 0}, nullptr},     {&tMode, {-1, 0}, nullptr},
        {&tName, {0, 0}, "abcde"},
    };
    for (const auto &tNotOf : atNotOf) {
        const char *pszText = tNotOf.pszText != nullptr ? tNotOf.pszText : "";
        EXPECT_EQ(Tvx_TypeFormat(tNotOf.ptType, &tNotOf.tValue, pszText, strlen(pszText), acBuf, sizeof acBuf, &uiLen),
                  TVX_E_USAGE);
    }
    // Three bytes would fit string:4, so it is the zero byte within the text that makes this an
    // error.
    EXPECT_EQ(Tvx_TypeFormat(&tName, nullptr, "a\0b", 3, acBuf, sizeof acBuf, &uiLen), TVX_E_USAGE);
    EXPECT_EQ(uiLen, 99u) << "nothing written on a usage error";

    /* A form that does not fit: nothing of it written, its length told,
     * and the call made again with room. */
    const TvxValue tMax{0, 65535};
    // "65535" has 5 characters and needs 6 bytes with its terminator, so a buffer of 5 is one
    // short. The length told does not count the terminator: a caller makes room for uiLen + 1
    // bytes and calls again.
    EXPECT_EQ(Tvx_TypeFormat(&tPort, &tMax, nullptr, 0, acBuf, 5, &uiLen), TVX_E_TOO_LARGE);
    EXPECT_EQ(uiLen, 5u);
    EXPECT_STREQ(acBuf, "");
    // A null buffer of size 0 is allowed, which lets a caller ask for the length before there is a
    // buffer at all.
    EXPECT_EQ(Tvx_TypeFormat(&tPort, &tMax, nullptr, 0, nullptr, 0, &uiLen), TVX_E_TOO_LARGE);
    EXPECT_EQ(Tvx_TypeFormat(&tPort, &tMax, nullptr, 0, acBuf, 6, &uiLen), TVX_OK);
    EXPECT_STREQ(acBuf, "65535");
    const TvxValue tAuto{2, 0};
    EXPECT_EQ(Tvx_TypeFormat(&tMode, &tAuto, nullptr, 0, acBuf, sizeof acBuf, nullptr), TVX_OK);
    EXPECT_STREQ(acBuf, "auto");
    EXPECT_EQ(Tvx_TypeFormat(&tMode, nullptr, nullptr, 0, acBuf, sizeof acBuf, nullptr), TVX_E_USAGE);
}

TEST(TypeDescribe, EachKind)
{
    // Bounds are described in decimal however they were written, so 0x10..0x1f reads 16..31. A
    // type without a range of its own shows the limits of its width, and only a MAXLEN of 1 takes
    // the singular "byte".
    const char *const apszCases[][2] = {
        {"uint16:1..65535", "a number in 1..65535"},
        {"uint8:0x10..0x1f", "a number in 16..31"},
        {"int8", "a number in -128..127"},
        {"int:-5..-1", "a number in -5..-1"},
        {"int64", "a number in -9223372036854775808..9223372036854775807"},
        {"uint64", "a number in 0..18446744073709551615"},
        {"bool", "a flag (1/0, true/false, yes/no, on/off)"},
        {"choice:off,on,auto", "one of off, on, auto"},
        {"choice:on", "one of on"},
        {"string:32", "a text of at most 32 bytes"},
        {"string:1", "a text of at most 1 byte"},
        {"string:0", "a text of at most 0 bytes"},
    };
    for (const auto &apszCase : apszCases) {
        const TvxType tType = ParsedType(apszCase[0]);
        char acBuf[80];
        EXPECT_EQ(Tvx_TypeDescribe(&tType, acBuf, sizeof acBuf), strlen(apszCase[1]));
        EXPECT_STREQ(acBuf, apszCase[1]);
    }
}

/* As snprintf: the whole length returned, as much as fits written, and
 * never half a character. */
TEST(TypeDescribe, CutAsSnprintfAtACharacter)
{
    const TvxType tType = ParsedType("choice:gr\xC3\xBCn,blau");
    const std::string sWhole = "one of gr\xC3\xBCn, blau";
    // The whole text has 18 bytes, so the sizes run from 0 to 19, the first at which all of it and
    // the terminator fit. Each cut in between is tried, including the one that falls inside the
    // two-byte character.
    for (size_t uiSize = 0; uiSize <= sWhole.size() + 1; uiSize++) {
        char acBuf[32];
        memset(acBuf, 'Z', sizeof acBuf);
        EXPECT_EQ(Tvx_TypeDescribe(&tType, acBuf, uiSize), sWhole.size());
        // With size 0 there is no room even for a terminator, so the buffer must stay as it was
        // filled. The length is returned all the same.
        if (uiSize == 0) {
            EXPECT_EQ(acBuf[0], 'Z');
            continue;
        }
        std::string sKept = sWhole.substr(0, uiSize - 1);
        // "one of gr" takes 9 bytes and the next character two, C3 BC. A buffer of 11 has room for
        // 10 bytes of text, which would end after C3, so the cut goes back to 9. With a buffer of
        // 12 the character is whole and is kept.
        if (uiSize - 1 == 10) {
            sKept = sWhole.substr(0, 9); /* not the first byte of the u with diaeresis alone */
        }
        EXPECT_STREQ(acBuf, sKept.c_str()) << uiSize;
    }
    EXPECT_EQ(Tvx_TypeDescribe(&tType, nullptr, 0), sWhole.size());
}

TEST(TypeMessage, TextQuotedAsData)
{
    const std::string sLong(70, 'a');
    // The two-byte character takes the 64th and 65th bytes, so a limit of 64 falls in its middle
    // and the quotation has to end after 63. The plain text of 70 letters is the counterpart that
    // is cut at exactly 64.
    const std::string sLongChar = std::string(63, 'a') + "\xC3\xBC" + "zz";
    // Readable UTF-8 is quoted as it is. Quotes, backslashes, control characters and broken
    // sequences are escaped, so a text cannot end its own quotation or send control codes to a
    // terminal, and "%n" is copied as text. The texts are std::string because one holds a zero
    // byte. A null message stands for a long text, whose expected message is built in the loop.
    const struct {
        const char *pszType;
        std::string sText;
        const char *pszMessage;
    } atCases[] = {
        {"uint16:1..65535", "abc", "'abc' is not a number in 1..65535"},
        {"bool", "maybe", "'maybe' is not a flag (1/0, true/false, yes/no, on/off)"},
        {"choice:off,on,auto", "Auto", "'Auto' is not one of off, on, auto"},
        {"string:3", "abcd", "'abcd' is not a text of at most 3 bytes"},
        {"int", "", "'' is not a number in -2147483648..2147483647"},
        {"uint8", "%s%n%d", "'%s%n%d' is not a number in 0..255"},
        {"uint8", "a\nb\tc\rd", "'a\\nb\\tc\\rd' is not a number in 0..255"},
        {"uint8", "it's \\", "'it\\'s \\\\' is not a number in 0..255"},
        {"uint8", std::string("4\0 2", 4), "'4\\x00 2' is not a number in 0..255"},
        {"uint8", "\x01\x1F\x7F\x1B[2J", "'\\x01\\x1F\\x7F\\x1B[2J' is not a number in 0..255"},
        {"uint8", "\xFF\xC3", "'\\xFF\\xC3' is not a number in 0..255"},
        {"uint8", "\xC2\x85\xC2\x9B" "1", "'\\xC2\\x85\\xC2\\x9B1' is not a number in 0..255"},
        {"uint8", "\xED\xA0\x80", "'\\xED\\xA0\\x80' is not a number in 0..255"},
        {"uint8", "\xE2\x82", "'\\xE2\\x82' is not a number in 0..255"},
        {"uint8", "gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x98\x80", "'gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x98\x80' is not a number in 0..255"},
        {"uint8", TVX_ARABIC_42, "'" TVX_ARABIC_42 "' is not a number in 0..255"},
        {"string:3", sLong, nullptr},
        {"string:3", sLongChar, nullptr},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(Shown(tCase.sText));
        const TvxType tType = ParsedType(tCase.pszType);
        std::string sExpected;
        if (tCase.pszMessage != nullptr) {
            sExpected = tCase.pszMessage;
        } else {
            /* Of a long text the first 64 bytes, to a character's start. */
            const size_t uiQuoted = tCase.sText == sLong ? 64 : 63;
            sExpected = "'" + tCase.sText.substr(0, uiQuoted) + "'... is not a text of at most 3 bytes";
        }
        char acBuf[256];
        EXPECT_EQ(Tvx_TypeMessage(&tType, tCase.sText.data(), tCase.sText.size(), acBuf, sizeof acBuf),
                  sExpected.size());
        EXPECT_EQ(std::string(acBuf), sExpected);
    }
    /* Cut to the buffer and still terminated. */
    const TvxType tPort = ParsedType("uint16:1..65535");
    // Nine characters, "'abc' is ", and the terminator fill the buffer. The return value is still
    // the length of the whole message, so a caller sees a cut by a result not smaller than the
    // buffer's size.
    char acSmall[10];
    EXPECT_EQ(Tvx_TypeMessage(&tPort, "abc", 3, acSmall, sizeof acSmall), strlen("'abc' is not a number in 1..65535"));
    EXPECT_STREQ(acSmall, "'abc' is ");
}

/* ---- Typed entries ---- */

/* A file whose first read ends after uiFirst bytes of the element's text. */
std::string SplitDocument(const std::string &sText, size_t uiFirst)
{
    // A comment in front of the element pushes the text up to the read boundary. The comment is
    // dropped by the parser, so the element's text itself is unchanged.
    const std::string sHead = "<v>";
    // The 7 is the length of "<!--" and "-->" together. For uiFirst = 3 the padding is 1024 - 3 -
    // 3 - 7 = 1011 bytes, so the text starts at offset 1021 and its first 3 bytes end the first
    // read. uiFirst may be at most 1014, or the unsigned subtraction wraps, and the 1024 must
    // match the reader's read size.
    const size_t uiPad = 1024 - uiFirst - sHead.size() - 7;
    return "<!--" + std::string(uiPad, 'p') + "-->" + sHead + sText + "</v>";
}

int Accept(const char *, void *)
{
    return 0;
}

// pParam must point to a vector of strings. Each call adds a copy of the text it was given, so the
// vector shows afterwards how many calls there were and with what; returning 0 lets the read go
// on.
int Record(const char *pszValue, void *pParam)
{
    static_cast<std::vector<std::string> *>(pParam)->push_back(pszValue);
    return 0;
}

/*
 * A text divided by a read boundary arrives in two pieces, each checked
 * with all the text so far: a refused first piece is withdrawn by a second
 * that is taken, and a taken one followed by a refusal leaves what the first
 * stored.
 */
TEST(TypedEntry, TextInTwoPiecesFromAFile)
{
    // iResult is 1 for a refusal because the table has a single entry. In "65536" the first piece,
    // 655, is within the range and is stored, and the whole is then refused, so 655 stays. In "-5"
    // the lone minus sign is refused first and the whole text is taken.
    const struct {
        const char *pszType;
        const char *pszText;
        size_t uiFirst;
        int iResult;
        const char *pszStored;
    } atCases[] = {
        {"uint16:1..65535", "65536", 3, 1, "655"},
        {"uint16:1..65535", "65535", 4, 0, "65535"},
        {"int", "-5", 1, 0, "-5"},
        {"int", " 42", 1, 0, "42"},
        {"int", "12x", 2, 1, "12"},
        {"int", "0x1f", 1, 0, "31"},
        {"bool", "on", 1, 0, "1"},
        {"choice:off,on,auto", "auto", 2, 0, "auto"},
        {"string:3", "abcd", 2, 1, "ab"},
    };
    tvx::TempDir tDir;
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(std::string(tCase.pszType) + " " + tCase.pszText);
        const std::string sFile = tDir.Write("split.xml", SplitDocument(tCase.pszText, tCase.uiFirst));
        std::vector<std::string> asCalls;
        const CfgParserEntry atRecord[] = {CFG_ENTRY_CALLBACK("/v", Record, &asCalls), END};
        // The file is first read with a callback that only records. This proves that the text
        // really is divided after uiFirst bytes and that the second call gets the whole text, not
        // the remainder; without it a wrong padding would make the test pass for no reason.
        ASSERT_EQ(Tavrelonix_ReadAll(sFile.c_str(), atRecord), 0);
        ASSERT_EQ(asCalls, (std::vector<std::string>{std::string(tCase.pszText, tCase.uiFirst), tCase.pszText}));

        TypedDest tDest(tCase.pszType, ParsedType(tCase.pszType));
        TvxTyped tTyped = tDest.Descriptor();
        const CfgParserEntry atTable[] = {TVX_ENTRY_TYPED("/v", tTyped), END};
        EXPECT_EQ(Tavrelonix_ReadAll(sFile.c_str(), atTable), tCase.iResult);
        EXPECT_EQ(tTyped.ucState, tCase.iResult == 0 ? TVX_TYPED_TAKEN : TVX_TYPED_REFUSED);
        // After a refusal the destination can hold a valid-looking part, such as 12 from "12x". A
        // caller must go by the result or the entry's state before using the value.
        EXPECT_EQ(tDest.Form(), tCase.pszStored);
        EXPECT_TRUE(tDest.GuardsIntact());
    }
}

/* Settings that did not occur, and those that occurred without text. */
TEST(TypedEntry, RequiredAndEmptySettings)
{
    // The starting values play the part of a program's defaults. An entry that is absent, or empty
    // and not taken, must leave its variable alone, so each start differs from what the documents
    // below would store.
    uint16_t uiPort = 80;
    int bDhcp = 1;
    char szName[8] = "default";
    uint8_t uiLevel = 3;
    int iMode = 2;
    uint16_t uiAgain = 5;
    TvxTyped tPort = TVX_TYPED_UINT(uiPort, 1, 65535);
    TvxTyped tDhcp = TVX_TYPED_BOOL(bDhcp);
    TvxTyped tName = TVX_TYPED_STRING(szName);
    TvxTyped tLevel = TVX_TYPED_UINT(uiLevel, 0, 7);
    TvxTyped tMode = TVX_TYPED_CHOICE(iMode, "off,on,auto");
    TvxTyped tAgain = TVX_TYPED_UINT(uiAgain, 0, 9);
    const CfgParserEntry atTable[] = {
        TVX_ENTRY_TYPED("/c/port", tPort),   TVX_ENTRY_TYPED("/c/dhcp", tDhcp), TVX_ENTRY_TYPED("/c/name", tName),
        TVX_ENTRY_TYPED("/c/level", tLevel), TVX_ENTRY_TYPED("/c/mode", tMode),
        TVX_ENTRY_TYPED("/c/port", tAgain), /* its path is the first entry's: never used */
        END};
    EXPECT_EQ(Tvx_TypedNext(atTable, 0, TVX_TYPED_UNSEEN), 1) << "every entry starts unseen";

    /* The second port is empty, as are dhcp (children only) and name
     * (line breaks only, which the table removes); level and mode are absent. */
    ASSERT_EQ(tvx::ReadBuffer("<c><port>8080</port><dhcp><x/></dhcp><name>\n\t\n</name><port/></c>", atTable), 0);
    // The state tells of the last occurrence only. The first port, 8080, was taken and stored; the
    // empty second one then changed the state but not the value.
    EXPECT_EQ(tPort.ucState, TVX_TYPED_EMPTY);
    // Tvx_TypedNext gives the first position after the one passed in that has the wanted state, or
    // 0 when there is none. Feeding each result back in walks through all of them, here 1, 2, 3
    // and then 0. A negative start counts as the beginning, and one past the end finds nothing.
    EXPECT_EQ(Tvx_TypedNext(atTable, 0, TVX_TYPED_EMPTY), 1);
    EXPECT_EQ(Tvx_TypedNext(atTable, 1, TVX_TYPED_EMPTY), 2);
    EXPECT_EQ(Tvx_TypedNext(atTable, 2, TVX_TYPED_EMPTY), 3);
    EXPECT_EQ(Tvx_TypedNext(atTable, 3, TVX_TYPED_EMPTY), 0);
    EXPECT_EQ(Tvx_TypedNext(atTable, -5, TVX_TYPED_UNSEEN), 4);
    EXPECT_EQ(Tvx_TypedNext(atTable, 4, TVX_TYPED_UNSEEN), 5);
    EXPECT_EQ(Tvx_TypedNext(atTable, 5, TVX_TYPED_UNSEEN), 6);
    EXPECT_EQ(Tvx_TypedNext(atTable, 6, TVX_TYPED_UNSEEN), 0);
    EXPECT_EQ(Tvx_TypedNext(atTable, 99, TVX_TYPED_UNSEEN), 0);

    /* The empty text: a string takes it, a number and a flag do not. */
    EXPECT_EQ(Tvx_TypedFinish(atTable), 1);
    // The name at position 3 was taken although position 1 had already failed, so Tvx_TypedFinish
    // works through the whole table and returns only the first failure. The ones not taken keep
    // TVX_TYPED_EMPTY and can be listed with Tvx_TypedNext.
    EXPECT_STREQ(szName, "");
    EXPECT_EQ(tName.ucState, TVX_TYPED_TAKEN);
    EXPECT_EQ(uiPort, 8080) << "the first port's value stays";
    EXPECT_EQ(bDhcp, 1);
    EXPECT_EQ(Tvx_TypedNext(atTable, 0, TVX_TYPED_EMPTY), 1);
    EXPECT_EQ(Tvx_TypedNext(atTable, 1, TVX_TYPED_EMPTY), 2);
    EXPECT_EQ(Tvx_TypedNext(atTable, 2, TVX_TYPED_EMPTY), 0);
    EXPECT_EQ(uiLevel, 3);
    EXPECT_EQ(iMode, 2);

    /* Read again after a reset: what is absent now is unseen again. */
    Tvx_TypedReset(atTable);
    ASSERT_EQ(tvx::ReadBuffer("<c><level>7</level><mode>off</mode><port>1</port></c>", atTable), 0);
    EXPECT_EQ(Tvx_TypedFinish(atTable), 0);
    // A missing required setting is not an error of the read or of Tvx_TypedFinish, which both
    // returned 0. A program has to ask for the unseen entries itself: here dhcp, name and the
    // second port entry, whose path the first entry always answers.
    EXPECT_EQ(Tvx_TypedNext(atTable, 0, TVX_TYPED_UNSEEN), 2);
    EXPECT_EQ(Tvx_TypedNext(atTable, 2, TVX_TYPED_UNSEEN), 3);
    EXPECT_EQ(Tvx_TypedNext(atTable, 3, TVX_TYPED_UNSEEN), 6);
    EXPECT_EQ(Tvx_TypedNext(atTable, 0, TVX_TYPED_TAKEN), 1);
    EXPECT_EQ(uiPort, 1);
    EXPECT_EQ(uiLevel, 7);
    EXPECT_EQ(iMode, 0);
    EXPECT_EQ(uiAgain, 5);
}

/* Entries that are not typed are passed over. */
TEST(TypedEntry, OtherEntriesPassedOver)
{
    int iMode = 2;
    TvxTyped tMode = TVX_TYPED_CHOICE(iMode, "off,on,auto");
    int iPlain = 0;       /* its first byte reads as TVX_TYPED_EMPTY */
    char acText[4] = "";  /* so does a callback's */
    const CfgParserEntry atMixed[] = {CFG_ENTRY_INT("/c/level", iPlain),
                                      CFG_ENTRY_CALLBACK("/c/port", Accept, acText),
                                      TVX_ENTRY_TYPED("/c/mode", tMode), END};
    // Set by hand, since no document is read in this test. No word of the choice is empty, so
    // Tvx_TypedFinish has to report the entry.
    tMode.ucState = TVX_TYPED_EMPTY;
    // Positions count every entry of the table, typed or not, so the only typed entry is found at
    // 3.
    EXPECT_EQ(Tvx_TypedNext(atMixed, 0, TVX_TYPED_EMPTY), 3);
    EXPECT_EQ(Tvx_TypedFinish(atMixed), 3);
    Tvx_TypedReset(atMixed);
    EXPECT_EQ(tMode.ucState, TVX_TYPED_UNSEEN);
    // Had the reset treated this int as a descriptor, it would have put TVX_TYPED_UNSEEN into the
    // first byte, and the value would no longer be 0.
    EXPECT_EQ(iPlain, 0);
    EXPECT_EQ(acText[0], '\0');
    // A null table is taken as one without entries: there is nothing to finish, find or reset.
    EXPECT_EQ(Tvx_TypedFinish(nullptr), 0);
    EXPECT_EQ(Tvx_TypedNext(nullptr, 0, TVX_TYPED_UNSEEN), 0);
    Tvx_TypedReset(nullptr);
}

/* A descriptor that is no good refuses every text, and writes nothing. */
TEST(TypedEntry, BadDescriptorsRefuseEveryText)
{
    uint16_t uiPort = 80;
    char szName[8] = "default";
    // All five start out good and are spoiled one by one below, except the third, whose MAX of
    // 65536 does not fit its 16 bits. The text "8" would suit each of them unspoiled, so a refusal
    // can only come from the descriptor.
    TvxTyped atBad[] = {
        TVX_TYPED_UINT(uiPort, 1, 65535), TVX_TYPED_UINT(uiPort, 1, 65535), TVX_TYPED_UINT(uiPort, 0, 65536),
        TVX_TYPED_STRING(szName), TVX_TYPED_UINT(uiPort, 1, 65535),
    };
    atBad[0].pDest = nullptr;
    // The size must equal the type's width exactly: 16 bits need 2 bytes, and a larger destination
    // is refused too, since a 2-byte write would fill only part of it.
    atBad[1].uiDestSize = 4;
    atBad[3].tType.uiMaxLen = 8; /* no room for the terminator */
    atBad[4].tType.iKind = 0;
    for (TvxTyped &tBad : atBad) {
        const CfgParserEntry atTable[] = {TVX_ENTRY_TYPED("/v", tBad), END};
        EXPECT_EQ(tvx::ReadBuffer("<v>8</v>", atTable), 1);
        EXPECT_EQ(tBad.ucState, TVX_TYPED_REFUSED);
        // The refused read left another state, so this one is set by hand to bring the entry
        // before Tvx_TypedFinish. For the string descriptor that matters most, as a good one would
        // take the empty text.
        tBad.ucState = TVX_TYPED_EMPTY;
        EXPECT_EQ(Tvx_TypedFinish(atTable), 1) << "nor does it take the empty text";
    }
    EXPECT_EQ(uiPort, 80);
    EXPECT_STREQ(szName, "default");
    // The refusal during a read does not say whether the text or the descriptor was at fault.
    // Tvx_TypeValid on the descriptor's type does, and gives the reason.
    const char *pszReason = nullptr;
    EXPECT_EQ(Tvx_TypeValid(&atBad[2].tType, &pszReason), TVX_E_USAGE);
    EXPECT_STREQ(pszReason, "a bound outside the type");
    /* A typed callback without a descriptor. */
    const CfgParserEntry atNoParam[] = {CFG_ENTRY_CALLBACK("/v", Tvx_TypedCallback, nullptr), END};
    EXPECT_EQ(tvx::ReadBuffer("<v>8</v>", atNoParam), 1);
    // The entry has the typed callback but no descriptor, so there is no state to look at and it
    // is passed over.
    EXPECT_EQ(Tvx_TypedNext(atNoParam, 0, TVX_TYPED_EMPTY), 0);
    EXPECT_EQ(Tvx_TypedCallback(nullptr, &atBad[1]), -1);
}

/* The same table written with the C initialisers (strict C99) and with the
 * C++ ones reads the same values. */
TEST(TypedEntry, InitialisersInCAndCxx)
{
    /* Cleared whole, padding included, for the comparison below. */
    TypedValues tC;
    TypedValues tCxx;
    memset(&tC, 0, sizeof tC);
    memset(&tCxx, 0, sizeof tCxx);
    TypedEntriesReadC(TYPED_ENTRIES_DOC, &tC);
    EXPECT_EQ(tC.iResult, 0);
    EXPECT_EQ(tC.iFinish, 0);
    EXPECT_EQ(tC.i8, -128);
    EXPECT_EQ(tC.i16, -32768);
    EXPECT_EQ(tC.i32, INT32_MAX);
    EXPECT_EQ(tC.i64, INT64_MIN);
    EXPECT_EQ(tC.u8, 255);
    EXPECT_EQ(tC.u16, 65535);
    EXPECT_EQ(tC.u32, UINT32_MAX);
    EXPECT_EQ(tC.u64, UINT64_MAX);
    EXPECT_EQ(tC.bFlag, 1);
    EXPECT_EQ(tC.iMode, 2);
    EXPECT_STREQ(tC.szName, "gw-0042");
    // One state for each entry, copied out by the C side, as the descriptors themselves are not
    // visible here.
    for (unsigned char ucState : tC.aucStates) {
        EXPECT_EQ(ucState, TVX_TYPED_TAKEN);
    }

    TvxTyped atTyped[] = {
        TVX_TYPED_INT(tCxx.i8, -128, 127),          TVX_TYPED_INT(tCxx.i16, INT16_MIN, 0),
        TVX_TYPED_INT(tCxx.i32, 0, INT32_MAX),      TVX_TYPED_INT(tCxx.i64, INT64_MIN, INT64_MAX),
        TVX_TYPED_UINT(tCxx.u8, 0, 255),            TVX_TYPED_UINT(tCxx.u16, 1, 65535),
        TVX_TYPED_UINT(tCxx.u32, 0, UINT32_MAX),    TVX_TYPED_UINT(tCxx.u64, 0, UINT64_MAX),
        TVX_TYPED_BOOL(tCxx.bFlag),                 TVX_TYPED_CHOICE(tCxx.iMode, "off,on,auto"),
        TVX_TYPED_STRING(tCxx.szName),
    };
    const char *const apszPaths[] = {"/c/i8",  "/c/i16", "/c/i32",  "/c/i64",  "/c/u8",  "/c/u16",
                                     "/c/u32", "/c/u64", "/c/flag", "/c/mode", "/c/name"};
    std::vector<CfgParserEntry> atTable;
    // Path and descriptor are paired by index, so both arrays must keep the same order, and the 11
    // must follow when an entry is added.
    for (size_t i = 0; i < 11; i++) {
        atTable.push_back(CfgParserEntry TVX_ENTRY_TYPED(apszPaths[i], atTyped[i]));
    }
    atTable.push_back(END);
    EXPECT_EQ(tvx::ReadBuffer(TYPED_ENTRIES_DOC, atTable.data()), 0);
    // Compares the raw bytes from i8 up to aucStates, which the C++ side does not fill. It relies
    // on the order of the members: a value added behind aucStates would not be compared.
    EXPECT_EQ(memcmp(&tC.i8, &tCxx.i8, offsetof(TypedValues, aucStates) - offsetof(TypedValues, i8)), 0);

    /* A value outside a C descriptor's bounds: that entry's position. */
    TypedValues tRefused{};
    TypedEntriesReadC("<c><u16>65536</u16></c>", &tRefused);
    // u16 is the sixth entry, so its position is 6 while its state is at index 5. The entries
    // absent from this document, such as i8 at index 0, stay unseen.
    EXPECT_EQ(tRefused.iResult, 6);
    EXPECT_EQ(tRefused.aucStates[5], TVX_TYPED_REFUSED);
    EXPECT_EQ(tRefused.aucStates[0], TVX_TYPED_UNSEEN);
}

} // namespace
