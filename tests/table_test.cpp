/* SPDX-License-Identifier: MIT */
/*
 * Table calls: how every kind of entry is reset and filled, how paths match,
 * how the result is built, and the text limits. The entry cases run on the
 * document in memory and from a file with a read boundary at each position.
 */
#include "support.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>

using tvx::END;

namespace {

constexpr unsigned int STORE_INT = CFG_FLAG_STORE | CFG_FLAG_INT;
constexpr unsigned int STORE_STR = CFG_FLAG_STORE | CFG_FLAG_STR;
constexpr unsigned char FILL = 0xAA;
constexpr size_t DEST_SIZE = 12;

/* One way for a document to reach the parser. */
struct Road {
    std::string sName;
    size_t uiSplit;  /* the byte after which a file's read ends; 0 in memory */
    std::function<int(const CfgParserEntry *)> fnRead;
};

/*
 * The document in memory, then in a file whose 1024-byte reads end after
 * each of its bytes (a long document: at 64 positions spread over it). A
 * comment before the root element moves the document to its place, and
 * changes nothing else.
 */
std::vector<Road> Roads(const std::string &sDoc, tvx::TempDir &tDir)
{
    std::vector<Road> atRoads;
    atRoads.push_back({"memory", 0, [sDoc](const CfgParserEntry *ptTable) { return tvx::ReadBuffer(sDoc, ptTable); }});
    const std::string sFile = tDir.Name("split.xml");
    const size_t uiStep = sDoc.size() <= 256 ? 1 : sDoc.size() / 64;
    for (size_t uiSplit = 1; uiSplit < sDoc.size(); uiSplit += uiStep) {
        size_t uiPad = (1024 - uiSplit % 1024) % 1024;
        while (uiPad < 7) {
            uiPad += 1024;
        }
        const std::string sPadded = "<!--" + std::string(uiPad - 7, 'p') + "-->" + sDoc;
        atRoads.push_back({"file, read boundary after byte " + std::to_string(uiSplit), uiSplit,
                           [sFile, sPadded](const CfgParserEntry *ptTable) {
                               FILE *ptFile = fopen(sFile.c_str(), "wb");
                               if (ptFile == nullptr || fwrite(sPadded.data(), 1, sPadded.size(), ptFile) != sPadded.size()) {
                                   ADD_FAILURE() << "cannot write " << sFile;
                               }
                               if (ptFile != nullptr) {
                                   fclose(ptFile);
                               }
                               return Tavrelonix_ReadAll(sFile.c_str(), ptTable);
                           }});
    }
    return atRoads;
}

/*
 * A read boundary inside a text hands it over as two pieces, and each piece
 * is applied with all the text so far: from a file the calls are those from
 * memory, with some preceded by one for the text before the boundary.
 */
::testing::AssertionResult SameCallsBarSplits(const std::vector<std::string> &asMemory,
                                              const std::vector<std::string> &asFile)
{
    size_t j = 0;
    for (size_t k = 0; k < asFile.size(); k++) {
        if (j < asMemory.size() && asFile[k] == asMemory[j]) {
            j++;
        } else if (k + 1 >= asFile.size() || asFile[k + 1].size() <= asFile[k].size() ||
                   asFile[k + 1].compare(0, asFile[k].size(), asFile[k]) != 0) {
            return ::testing::AssertionFailure() << "call " << k << " with \"" << asFile[k] << "\" is no split piece";
        }
    }
    if (j != asMemory.size()) {
        return ::testing::AssertionFailure() << "only " << j << " of the " << asMemory.size() << " calls from memory";
    }
    return ::testing::AssertionSuccess();
}

/* Destination bytes: the given prefix, then the fill the caller left. */
std::string Bytes(std::initializer_list<int> aiPrefix)
{
    std::string s(DEST_SIZE, static_cast<char>(FILL));
    size_t i = 0;
    for (int iByte : aiPrefix) {
        s[i++] = static_cast<char>(iByte);
    }
    return s;
}

std::string Bytes(const std::string &sPrefix)
{
    std::string s(DEST_SIZE, static_cast<char>(FILL));
    s.replace(0, sPrefix.size(), sPrefix);
    return s;
}

template <typename T> std::string IntBytes(T tValue)
{
    std::string s(reinterpret_cast<const char *>(&tValue), sizeof tValue);
    return Bytes(s);
}

struct StoreCase {
    const char *pszName;
    unsigned int uiFlag;
    int iLen;
    const char *pszBody; /* the content of <v>, or nullptr for <v/> */
    int iResult;
    std::string sBytes;  /* the destination afterwards */
};

void PrintTo(const StoreCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

class StoreTest : public ::testing::TestWithParam<StoreCase> {};

/* Entry 1 is the one under test: a refusal must be reported as 2. */
TEST_P(StoreTest, ResetsAndStores)
{
    const StoreCase &tCase = GetParam();
    std::string sDoc = std::string("<c><v") + (tCase.pszBody ? std::string(">") + tCase.pszBody + "</v>" : "/>") + "</c>";
    tvx::TempDir tDir;
    for (const Road &tRoad : Roads(sDoc, tDir)) {
        unsigned char aucDest[DEST_SIZE];
        memset(aucDest, FILL, sizeof aucDest);
        int32_t iOther = 99;
        const CfgParserEntry atTable[] = {
            {"/c/absent", STORE_INT, 4, &iOther, nullptr},
            {"/c/v", tCase.uiFlag, tCase.iLen, aucDest, nullptr},
            END,
        };
        EXPECT_EQ(tCase.iResult, tRoad.fnRead(atTable)) << sDoc << ", " << tRoad.sName;
        EXPECT_EQ(tCase.sBytes, std::string(reinterpret_cast<char *>(aucDest), sizeof aucDest)) << sDoc << ", " << tRoad.sName;
        EXPECT_EQ(99, iOther);
    }
}

const StoreCase kStoreCases[] = {
    /* integers at their three widths; atoi and truncation kept as they are */
    {"int4", STORE_INT, 4, "42", 0, IntBytes<int32_t>(42)},
    {"int4_spaces", STORE_INT, 4, " 42 ", 0, IntBytes<int32_t>(42)},
    {"int4_tabs_newlines", STORE_INT, 4, "\t4\n2\r\n", 0, IntBytes<int32_t>(42)},
    {"int4_char_ref_newline", STORE_INT, 4, "4&#10;2", 0, IntBytes<int32_t>(42)},
    {"int4_negative", STORE_INT, 4, "-7", 0, IntBytes<int32_t>(-7)},
    {"int4_plus", STORE_INT, 4, "+5", 0, IntBytes<int32_t>(5)},
    {"int4_max", STORE_INT, 4, "2147483647", 0, IntBytes<int32_t>(2147483647)},
    {"int4_not_a_number", STORE_INT, 4, "abc", 0, IntBytes<int32_t>(0)},
    {"int4_trailing_junk", STORE_INT, 4, "12abc", 0, IntBytes<int32_t>(12)},
    {"int4_hex_is_zero", STORE_INT, 4, "0x10", 0, IntBytes<int32_t>(0)},
    {"int4_spaces_only", STORE_INT, 4, "   ", 0, IntBytes<int32_t>(0)},
    {"int4_newline_only", STORE_INT, 4, "\n", 0, IntBytes<int32_t>(0)},
    {"int4_empty", STORE_INT, 4, nullptr, 2, IntBytes<int32_t>(0)},
    {"int4_empty_pair", STORE_INT, 4, "", 2, IntBytes<int32_t>(0)},
    {"int4_comment_only", STORE_INT, 4, "<!-- 5 -->", 2, IntBytes<int32_t>(0)},
    {"int2", STORE_INT, 2, "-2", 0, IntBytes<int16_t>(-2)},
    {"int2_wraps", STORE_INT, 2, "65537", 0, IntBytes<int16_t>(1)},
    {"int2_empty", STORE_INT, 2, nullptr, 2, IntBytes<int16_t>(0)},
    {"int1_300_is_44", STORE_INT, 1, "300", 0, Bytes({44})},
    {"int1_minus_one", STORE_INT, 1, "-1", 0, Bytes({0xFF})},
    {"int1_255", STORE_INT, 1, "255", 0, Bytes({0xFF})},
    {"int1_empty", STORE_INT, 1, nullptr, 2, Bytes({0})},
    /* any other width: one zero byte at the start, the value refused */
    {"int3_refused", STORE_INT, 3, "7", 2, Bytes({0})},
    {"int8_refused", STORE_INT, 8, "7", 2, Bytes({0})},
    {"int0_refused", STORE_INT, 0, "7", 2, Bytes({0})},
    {"int_negative_width_refused", STORE_INT, -4, "7", 2, Bytes({0})},
    {"int3_empty_refused", STORE_INT, 3, nullptr, 2, Bytes({0})},
    {"int_str_flags_is_int", STORE_INT | CFG_FLAG_STR, 4, "12", 0, IntBytes<int32_t>(12)},
    {"int_other_bits_ignored", STORE_INT | 0x4000u | 0x10u, 2, "9", 0, IntBytes<int16_t>(9)},
    /* strings: strncpy with iLen, terminator at iLen - 1 */
    {"str_zero_fill", STORE_STR, 8, "ab", 0, Bytes(std::string("ab\0\0\0\0\0\0", 8))},
    {"str_cut", STORE_STR, 4, "abcdef", 0, Bytes(std::string("abc\0", 4))},
    {"str_exact_fit", STORE_STR, 4, "abc", 0, Bytes(std::string("abc\0", 4))},
    {"str_one_over", STORE_STR, 4, "abcd", 0, Bytes(std::string("abc\0", 4))},
    {"str_size_one", STORE_STR, 1, "abc", 0, Bytes({0})},
    {"str_empty", STORE_STR, 8, nullptr, 0, Bytes({0})},
    {"str_newline_only", STORE_STR, 8, "\n", 0, Bytes({0})},
    {"str_controls_removed", STORE_STR, 8, "a\n\tb\r", 0, Bytes(std::string("ab\0\0\0\0\0\0", 8))},
    {"str_spaces_kept", STORE_STR, 8, " a b ", 0, Bytes(std::string(" a b \0\0\0", 8))},
    {"str_entity", STORE_STR, 8, "x&amp;y", 0, Bytes(std::string("x&y\0\0\0\0\0", 8))},
    {"str_cdata", STORE_STR, 8, "x<![CDATA[<y>]]>", 0, Bytes(std::string("x<y>\0\0\0\0", 8))},
    {"str_utf8_and_del", STORE_STR, 8, "\xC3\xA9\x7F", 0, Bytes(std::string("\xC3\xA9\x7F\0\0\0\0\0", 8))},
    /* a string buffer without room for its terminator is never written */
    {"str_size_zero_refused", STORE_STR, 0, "abc", 2, Bytes({})},
    {"str_negative_size_refused", STORE_STR, -1, "abc", 2, Bytes({})},
    {"str_size_zero_empty", STORE_STR, 0, nullptr, 0, Bytes({})},
    /* STORE alone: reset, accepted, nothing stored */
    {"store_alone", CFG_FLAG_STORE, 4, "abc", 0, Bytes({0})},
    {"store_alone_empty", CFG_FLAG_STORE, 4, nullptr, 0, Bytes({0})},
    /* neither CALLBACK nor STORE: reset, refused once text arrives */
    {"no_flags", 0, 4, "abc", 2, Bytes({0})},
    {"no_flags_empty", 0, 4, nullptr, 0, Bytes({0})},
    {"int_without_store", CFG_FLAG_INT, 4, "5", 2, Bytes({0})},
    {"int_without_store_empty", CFG_FLAG_INT, 4, nullptr, 0, Bytes({0})},
    {"str_without_store", CFG_FLAG_STR, 8, "abc", 2, Bytes({0})},
};

INSTANTIATE_TEST_SUITE_P(Entries, StoreTest, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<StoreCase> &tInfo) { return std::string(tInfo.param.pszName); });

/* Attributes neither change a match nor can an entry name one. */
TEST(Entries, AttributesPlayNoPart)
{
    char szValue[8] = "unset";
    const CfgParserEntry atTable[] = {
        {"/c/v", STORE_STR, sizeof szValue, szValue, nullptr},
        {"/c/v/id", STORE_STR, sizeof szValue, szValue, nullptr},
        END,
    };
    EXPECT_EQ(0, tvx::ReadBuffer("<c id='1'><v id='2' name=\"v\">q</v></c>", atTable));
    EXPECT_STREQ("q", szValue);
}

/* What a callback saw: its pParam points at one of these. */
struct Calls {
    char cGuard = 'G';            /* the element start writes a zero byte here */
    std::vector<std::string> asTexts;
    std::vector<char> acGuards;   /* the guard as each call found it */
    std::set<std::string> asRefused;
};

int RecordCall(const char *pszValue, void *pParam)
{
    Calls *ptCalls = static_cast<Calls *>(pParam);
    ptCalls->asTexts.emplace_back(pszValue);
    ptCalls->acGuards.push_back(ptCalls->cGuard);
    return ptCalls->asRefused.count(pszValue) ? -1 : 0;
}

struct CallbackCase {
    const char *pszName;
    const char *pszDoc;
    std::set<std::string> asRefused;
    int iResult;
    std::vector<std::string> asTexts;
};

void PrintTo(const CallbackCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

class CallbackTest : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackTest, SeesTheTextSoFar)
{
    const CallbackCase &tCase = GetParam();
    tvx::TempDir tDir;
    for (const Road &tRoad : Roads(tCase.pszDoc, tDir)) {
        SCOPED_TRACE(tRoad.sName);
        Calls tCalls;
        tCalls.asRefused = tCase.asRefused;
        int32_t iOther = 99;
        const CfgParserEntry atTable[] = {
            {"/c/absent", STORE_INT, 4, &iOther, nullptr},
            {"/c/v", CFG_FLAG_CALLBACK, 0, &tCalls, RecordCall},
            END,
        };
        EXPECT_EQ(tCase.iResult, tRoad.fnRead(atTable));
        if (tRoad.uiSplit == 0) {
            EXPECT_EQ(tCase.asTexts, tCalls.asTexts);
        } else {
            EXPECT_TRUE(SameCallsBarSplits(tCase.asTexts, tCalls.asTexts));
        }
        for (char cGuard : tCalls.acGuards) {
            EXPECT_EQ('\0', cGuard) << "pParam was not reset before the call";
        }
        if (std::string(tCase.pszDoc).find("<v") != std::string::npos) {
            EXPECT_EQ('\0', tCalls.cGuard);
        } else {
            EXPECT_EQ('G', tCalls.cGuard);
        }
    }
}

const CallbackCase kCallbackCases[] = {
    {"one_piece", "<c><v>42</v></c>", {}, 0, {"42"}},
    {"newline_splits", "<c><v>4\n2</v></c>", {}, 0, {"4", "42"}},
    {"entity_splits", "<c><v>4&amp;2</v></c>", {}, 0, {"4", "4&", "4&2"}},
    {"cdata_splits", "<c><v>4<![CDATA[2]]></v></c>", {}, 0, {"4", "42"}},
    {"comment_splits", "<c><v>4<!-- x -->2</v></c>", {}, 0, {"4", "42"}},
    {"empty_no_call", "<c><v/></c>", {}, 0, {}},
    {"controls_only_no_call", "<c><v>\n\t\r\n</v></c>", {}, 0, {}},
    {"mixed_content", "<c><v>x<w>y</w>z</v></c>", {}, 0, {"x", "yz"}},
    {"child_text_carried", "<c><v><w>y</w>z</v></c>", {}, 0, {"yz"}},
    {"each_occurrence_anew", "<c><v>a</v><v>b</v></c>", {}, 0, {"a", "b"}},
    {"absent_no_call", "<c><x>1</x></c>", {}, 0, {}},
    {"refusal", "<c><v>bad</v></c>", {"bad"}, 2, {"bad"}},
    {"refusal_withdrawn_by_later_piece", "<c><v>4\n2</v></c>", {"4"}, 0, {"4", "42"}},
    {"refusal_of_last_piece", "<c><v>4\n2</v></c>", {"42"}, 2, {"4", "42"}},
    {"refusal_withdrawn_by_next_occurrence", "<c><v>bad</v><v>ok</v></c>", {"bad"}, 0, {"bad", "ok"}},
};

INSTANTIATE_TEST_SUITE_P(Entries, CallbackTest, ::testing::ValuesIn(kCallbackCases),
                         [](const ::testing::TestParamInfo<CallbackCase> &tInfo) { return std::string(tInfo.param.pszName); });

std::vector<std::string> g_asPlainCalls;
std::vector<void *> g_apPlainParams;

int RecordPlain(const char *pszValue, void *pParam)
{
    g_asPlainCalls.emplace_back(pszValue);
    g_apPlainParams.push_back(pParam);
    return 0;
}

/* CALLBACK with STORE: reset and checked as a store entry, applied as a callback. */
TEST(Entries, CallbackWithStoreInt)
{
    struct Case {
        const char *pszDoc;
        int iResult;
        std::vector<std::string> asCalls;
    } const atCases[] = {
        {"<c><v/></c>", 1, {}},
        {"<c><v>12</v></c>", 0, {"12"}},
        {"<c><v>\n</v></c>", 0, {}},
    };
    for (const Case &tCase : atCases) {
        int32_t iValue = -1;
        g_asPlainCalls.clear();
        g_apPlainParams.clear();
        const CfgParserEntry atTable[] = {
            {"/c/v", CFG_FLAG_CALLBACK | STORE_INT, 4, &iValue, RecordPlain},
            END,
        };
        EXPECT_EQ(tCase.iResult, tvx::ReadBuffer(tCase.pszDoc, atTable)) << tCase.pszDoc;
        EXPECT_EQ(0, iValue) << "reset at the start, never stored: " << tCase.pszDoc;
        EXPECT_EQ(tCase.asCalls, g_asPlainCalls) << tCase.pszDoc;
        for (void *p : g_apPlainParams) {
            EXPECT_EQ(&iValue, p);
        }
    }
}

TEST(Entries, CallbackWithStoreStr)
{
    char acValue[4] = {'x', 'y', 'z', 'w'};
    g_asPlainCalls.clear();
    const CfgParserEntry atTable[] = {
        {"/c/v", CFG_FLAG_CALLBACK | STORE_STR, 4, acValue, RecordPlain},
        END,
    };
    EXPECT_EQ(0, tvx::ReadBuffer("<c><v>abcdef</v></c>", atTable));
    EXPECT_EQ(std::vector<std::string>({"abcdef"}), g_asPlainCalls);
    EXPECT_EQ(std::string("\0yzw", 4), std::string(acValue, 4));
}

/* A null pParam is fine for entries that do not store: nothing is written. */
TEST(Entries, NullParamWithoutStore)
{
    g_asPlainCalls.clear();
    g_apPlainParams.clear();
    const CfgParserEntry atTable[] = {
        {"/c/cb", CFG_FLAG_CALLBACK, 0, nullptr, RecordPlain},
        {"/c/none", 0, 0, nullptr, nullptr},
        {"/c/none_empty", CFG_FLAG_INT, 4, nullptr, nullptr},
        END,
    };
    EXPECT_EQ(0, tvx::ReadBuffer("<c><cb>1</cb><cb/><none/><none_empty/></c>", atTable));
    EXPECT_EQ(std::vector<std::string>({"1"}), g_asPlainCalls);
    EXPECT_EQ(std::vector<void *>({nullptr}), g_apPlainParams);
    EXPECT_EQ(2, tvx::ReadBuffer("<c><cb>2</cb><none>text</none></c>", atTable));
}

/* The library refuses a callback entry that has no function rather than calling it. */
TEST(Entries, CallbackWithoutFunctionRefused)
{
    char cByte = 'x';
    const CfgParserEntry atTable[] = {
        {"/c/v", CFG_FLAG_CALLBACK, 0, &cByte, nullptr},
        END,
    };
    EXPECT_EQ(1, tvx::ReadBuffer("<c><v>1</v></c>", atTable));
    EXPECT_EQ('\0', cByte);
}

struct PathCase {
    const char *pszPath;
    bool bMatch;
};

TEST(Paths, MatchByteForByte)
{
    const PathCase atCases[] = {
        {"/config/net/port", true},
        {"/Config/net/port", false},
        {"/config/net/PORT", false},
        {"config/net/port", false},
        {"/net/port", false},
        {"/port", false},
        {"port", false},
        {"/config/net/port/", false},
        {"//config/net/port", false},
        {"/config//net/port", false},
        {"/config/net/port ", false},
        {"/config/*/port", false},
        {"/config/net/port[@id]", false},
        {"/config/net/port/@id", false},
        {"/config/net/port/id", false},
        {"", false},
    };
    const char *pszDoc = "<config><net><port id='3'>5</port></net></config>";
    for (const PathCase &tCase : atCases) {
        int32_t iValue = -1;
        const CfgParserEntry atTable[] = {
            {tCase.pszPath, STORE_INT, 4, &iValue, nullptr},
            END,
        };
        EXPECT_EQ(0, tvx::ReadBuffer(pszDoc, atTable)) << tCase.pszPath;
        EXPECT_EQ(tCase.bMatch ? 5 : -1, iValue) << "entry path \"" << tCase.pszPath << "\"";
    }
}

TEST(Paths, PrefixedNamesKeepTheirPrefix)
{
    const char *pszDoc = "<ns:config xmlns:ns='urn:x' xmlns='urn:d'><ns:port>7</ns:port><port>8</port></ns:config>";
    const PathCase atCases[] = {
        {"/ns:config/ns:port", true},
        {"/config/port", false},
        {"/urn:x:config/urn:x:port", false},
    };
    for (const PathCase &tCase : atCases) {
        int32_t iValue = -1;
        const CfgParserEntry atTable[] = {
            {tCase.pszPath, STORE_INT, 4, &iValue, nullptr},
            END,
        };
        EXPECT_EQ(0, tvx::ReadBuffer(pszDoc, atTable)) << tCase.pszPath;
        EXPECT_EQ(tCase.bMatch ? 7 : -1, iValue) << tCase.pszPath;
    }
    int32_t iPlain = -1;
    const CfgParserEntry atPlain[] = {{"/ns:config/port", STORE_INT, 4, &iPlain, nullptr}, END};
    EXPECT_EQ(0, tvx::ReadBuffer(pszDoc, atPlain));
    EXPECT_EQ(8, iPlain);
}

TEST(Paths, RootAndDeepElements)
{
    char szRoot[8] = "unset";
    int32_t iDeep = -1;
    const CfgParserEntry atTable[] = {
        {"/a", STORE_STR, sizeof szRoot, szRoot, nullptr},
        {"/a/b/c/d/e", STORE_INT, 4, &iDeep, nullptr},
        END,
    };
    EXPECT_EQ(0, tvx::ReadBuffer("<a>r<b><c><d><e>9</e></d></c></b></a>", atTable));
    EXPECT_STREQ("r", szRoot);
    EXPECT_EQ(9, iDeep);
}

TEST(Paths, EmptyTableMatchesNothing)
{
    const CfgParserEntry atTable[] = {
        {nullptr, STORE_INT, 4, nullptr, nullptr},
        {"/c", STORE_INT, 4, nullptr, nullptr},
    };
    EXPECT_EQ(0, tvx::ReadBuffer("<c><v/></c>", atTable));
}

TEST(Paths, FirstOfDuplicatesOnly)
{
    struct Case {
        const char *pszDoc;
        int iResult;
        int32_t iFirst;
    } const atCases[] = {
        {"<c><v>5</v></c>", 0, 5},
        {"<c><v/></c>", 1, 0},
    };
    for (const Case &tCase : atCases) {
        int32_t iFirst = -1;
        char szSecond[4] = "abc";
        g_asPlainCalls.clear();
        const CfgParserEntry atTable[] = {
            {"/c/v", STORE_INT, 4, &iFirst, nullptr},
            {"/c/v", STORE_STR, sizeof szSecond, szSecond, nullptr},
            {"/c/v", CFG_FLAG_CALLBACK, 0, nullptr, RecordPlain},
            {"/c/v", 0, 0, nullptr, nullptr},
            END,
        };
        EXPECT_EQ(tCase.iResult, tvx::ReadBuffer(tCase.pszDoc, atTable)) << tCase.pszDoc;
        EXPECT_EQ(tCase.iFirst, iFirst);
        EXPECT_STREQ("abc", szSecond);
        EXPECT_TRUE(g_asPlainCalls.empty());
    }
}

/* The result: the first refusal in document order, and when it is withdrawn. */
struct StatusCase {
    const char *pszDoc;
    int iResult;
    /* A read boundary inside the last occurrence of this text makes its
     * first half the last text applied, so that the second half withdraws
     * that entry's earlier refusal: the result from a file is then 0. */
    const char *pszSplitWithdraws = nullptr;
};

int RefuseBad(const char *pszValue, void *)
{
    return strcmp(pszValue, "bad") == 0 ? 1 : 0;
}

TEST(Status, FirstRefusalAndItsWithdrawal)
{
    const StatusCase atCases[] = {
        {"<r><a>1</a><b>2</b><c>ok</c></r>", 0},
        {"<r><b/><a/></r>", 2},
        {"<r><a/><b/></r>", 1},
        {"<r><c>bad</c></r>", 3},
        {"<r><b/><c>bad</c></r>", 2},
        /* entry 0 needs no earlier application for its failure to be withdrawn */
        {"<r><a/><a>5</a></r>", 0},
        {"<r><a>5</a><a/></r>", 1},
        {"<r><a>5</a><a/><a>6</a></r>", 0},
        /* entry 1's failure stays unless text was last applied to it */
        {"<r><b/><b>5</b></r>", 2},
        {"<r><b>3</b><b/><b>5</b></r>", 0},
        {"<r><b>3</b><a>1</a><b/><b>5</b></r>", 2},
        {"<r><a/><b>1</b><a>5</a></r>", 1},
        /* a failure of another entry is never withdrawn */
        {"<r><a/><b>1</b></r>", 1},
        {"<r><c>bad</c><c>good</c></r>", 0},
        {"<r><c>bad</c><a>1</a><c>good</c></r>", 3, "good"},
        /* text seen: a line break counts, a child's end starts afresh */
        {"<r><a>\n</a></r>", 0},
        {"<r><a><x/></a></r>", 1},
        {"<r><a><x/>\n</a></r>", 0},
        {"<r><a>1<x/></a></r>", 1},
        {"<r><a>1<x>2</x>3</a></r>", 0},
        /* the entries' elements elsewhere in the tree are other paths */
        {"<r><x><a/></x></r>", 0},
    };
    tvx::TempDir tDir;
    for (const StatusCase &tCase : atCases) {
        for (const Road &tRoad : Roads(tCase.pszDoc, tDir)) {
            int32_t iA = -1;
            int32_t iB = -1;
            char cC = 'x';
            const CfgParserEntry atTable[] = {
                {"/r/a", STORE_INT, 4, &iA, nullptr},
                {"/r/b", STORE_INT, 4, &iB, nullptr},
                {"/r/c", CFG_FLAG_CALLBACK, 0, &cC, RefuseBad},
                END,
            };
            int iResult = tCase.iResult;
            if (tCase.pszSplitWithdraws != nullptr && tRoad.uiSplit != 0) {
                const std::string sDoc = tCase.pszDoc;
                const size_t uiText = sDoc.rfind(tCase.pszSplitWithdraws);
                if (tRoad.uiSplit > uiText && tRoad.uiSplit < uiText + strlen(tCase.pszSplitWithdraws)) {
                    iResult = 0;
                }
            }
            EXPECT_EQ(iResult, tRoad.fnRead(atTable)) << tCase.pszDoc << ", " << tRoad.sName;
        }
    }
}

TEST(Text, MixedContent)
{
    char szParent[16] = "unset";
    char szChild[16] = "unset";
    int32_t iParent = -1;
    const CfgParserEntry atTable[] = {
        {"/p", STORE_STR, sizeof szParent, szParent, nullptr},
        {"/p/c", STORE_STR, sizeof szChild, szChild, nullptr},
        {"/q", STORE_INT, 4, &iParent, nullptr},
        END,
    };
    EXPECT_EQ(0, tvx::ReadBuffer("<r><p>x<c>y</c>z</p><q>1<c>2</c>3</q></r>", atTable));
    EXPECT_STREQ("unset", szParent) << "/p is not the root here";
    EXPECT_EQ(0, tvx::ReadBuffer("<p>x<c>y</c>z</p>", atTable));
    EXPECT_STREQ("yz", szParent);
    EXPECT_STREQ("y", szChild);
    const CfgParserEntry atInt[] = {{"/q", STORE_INT, 4, &iParent, nullptr}, END};
    EXPECT_EQ(0, tvx::ReadBuffer("<q>1<c>2</c>3</q>", atInt));
    EXPECT_EQ(23, iParent);
}

/* Deeper than any fixed bookkeeping of open elements: each level's text
 * follows its child's end and so is appended to what the child left. */
TEST(Text, DeepNesting)
{
    const int iDepth = 100;
    const int aiProbe[] = {1, 2, 62, 63, 64, 65, 66, 67, 80, 99, 100};
    std::string sDoc;
    for (int d = 1; d <= iDepth; d++) {
        sDoc += "<e>";
    }
    for (int d = iDepth; d >= 1; d--) {
        sDoc += static_cast<char>('a' + d % 26);
        sDoc += "</e>";
    }
    std::vector<std::vector<char>> aacValue;
    std::vector<CfgParserEntry> atTable;
    std::vector<std::string> asPath;
    for (int d : aiProbe) {
        std::string sPath;
        for (int k = 0; k < d; k++) {
            sPath += "/e";
        }
        asPath.push_back(sPath);
        aacValue.emplace_back(200, 'u');
    }
    for (size_t i = 0; i < asPath.size(); i++) {
        atTable.push_back({asPath[i].c_str(), STORE_STR, 200, aacValue[i].data(), nullptr});
    }
    atTable.push_back(END);

    tvx::TempDir tDir;
    for (const Road &tRoad : Roads(sDoc, tDir)) {
        for (std::vector<char> &acValue : aacValue) {
            acValue.assign(200, 'u');
        }
        EXPECT_EQ(0, tRoad.fnRead(atTable.data())) << tRoad.sName;
        for (size_t i = 0; i < asPath.size(); i++) {
            std::string sExpected;
            for (int d = iDepth; d >= aiProbe[i]; d--) {
                sExpected += static_cast<char>('a' + d % 26);
            }
            EXPECT_STREQ(sExpected.c_str(), aacValue[i].data()) << "depth " << aiProbe[i] << ", " << tRoad.sName;
        }
    }
}

/* Text limits, in memory: expat hands a text without line breaks or
 * references to the handler in one piece. */
TEST(Limits, SinglePiece)
{
    struct Case {
        size_t uiLen;
        int iResult;
    } const atCases[] = {{1023, 0}, {1024, 0}, {1025, 2}, {5000, 2}};
    for (const Case &tCase : atCases) {
        std::vector<char> acValue(2000, 'u');
        int32_t iOther = 99;
        Calls tCalls;
        const CfgParserEntry atTable[] = {
            {"/a/other", STORE_INT, 4, &iOther, nullptr},
            {"/a/v", STORE_STR, 2000, acValue.data(), nullptr},
            {"/a/w", CFG_FLAG_CALLBACK, 0, &tCalls, RecordCall},
            END,
        };
        const std::string sText(tCase.uiLen, 't');
        EXPECT_EQ(tCase.iResult, tvx::ReadBuffer("<a><v>" + sText + "</v><w>" + sText + "</w><x>" + sText + "</x></a>", atTable))
            << tCase.uiLen;
        if (tCase.iResult == 0) {
            EXPECT_EQ(sText, std::string(acValue.data()));
            EXPECT_EQ(std::vector<std::string>({sText}), tCalls.asTexts);
        } else {
            EXPECT_EQ('\0', acValue[0]) << "only the reset reaches the destination";
            EXPECT_EQ('u', acValue[1]);
            EXPECT_TRUE(tCalls.asTexts.empty()) << "a too-long piece is never handed over";
        }
        EXPECT_EQ(99, iOther);
    }
}

/* From a file a text arrives in pieces of at most one read (1024 bytes and
 * a partial character), so a text over 1024 bytes that a read boundary
 * divides is not refused as one piece would be: its first 1024 characters
 * are taken. */
TEST(Limits, LongTextDividedByReads)
{
    const std::string sText(1100, 't');
    const std::string sDoc = "<a><v>" + sText + "</v><w>" + sText + "</w></a>";
    tvx::TempDir tDir;
    std::vector<char> acValue(2000, 'u');
    Calls tCalls;
    const CfgParserEntry atTable[] = {
        {"/a/v", STORE_STR, 2000, acValue.data(), nullptr},
        {"/a/w", CFG_FLAG_CALLBACK, 0, &tCalls, RecordCall},
        END,
    };
    EXPECT_EQ(1, tvx::ReadBuffer(sDoc, atTable));
    EXPECT_EQ(0, Tavrelonix_ReadAll(tDir.Write("long.xml", sDoc).c_str(), atTable));
    EXPECT_EQ(sText.substr(0, 1024), std::string(acValue.data()));
    ASSERT_EQ(2u, tCalls.asTexts.size());
    EXPECT_EQ(sText.substr(0, 1024), tCalls.asTexts[1]);
    EXPECT_TRUE(SameCallsBarSplits({tCalls.asTexts[1]}, tCalls.asTexts));
}

TEST(Limits, TooLongPieceWithdrawal)
{
    const std::string sLong(1100, 'l');
    struct Case {
        std::string sDoc;
        int iResult;
    } const atDocs[] = {
        /* the unmatched element's long piece changes nothing */
        {"<r><x>" + sLong + "</x><a>1</a><b>2</b></r>", 0},
        {"<r><a>" + sLong + "</a></r>", 1},
        {"<r><a>" + sLong + "</a><a>5</a></r>", 0},
        {"<r><a>" + sLong + "\n5</a></r>", 0},
        {"<r><b>" + sLong + "</b><b>5</b></r>", 2},
        {"<r><b>1</b><b>" + sLong + "</b><b>5</b></r>", 0},
        {"<r><b>" + sLong + "</b></r>", 2},
    };
    for (const Case &tCase : atDocs) {
        int32_t iA = -1;
        int32_t iB = -1;
        const CfgParserEntry atTable[] = {
            {"/r/a", STORE_INT, 4, &iA, nullptr},
            {"/r/b", STORE_INT, 4, &iB, nullptr},
            END,
        };
        EXPECT_EQ(tCase.iResult, tvx::ReadBuffer(tCase.sDoc, atTable)) << tCase.sDoc.substr(0, 12);
    }
}

TEST(Limits, AccumulatedTextKeepsTheFirst1024)
{
    const std::string sHead(1000, 'a');
    const std::string sTail(100, 'b');
    const std::string sDoc = "<r><v>" + sHead + "&amp;" + sTail + "</v><w>" + sHead + "&amp;" + sTail + "</w></r>";
    std::vector<char> acValue(2000, 'u');
    Calls tCalls;
    const CfgParserEntry atTable[] = {
        {"/r/v", STORE_STR, 2000, acValue.data(), nullptr},
        {"/r/w", CFG_FLAG_CALLBACK, 0, &tCalls, RecordCall},
        END,
    };
    EXPECT_EQ(0, tvx::ReadBuffer(sDoc, atTable));
    const std::string sKept = (sHead + "&" + sTail).substr(0, 1024);
    EXPECT_EQ(sKept, std::string(acValue.data()));
    EXPECT_EQ(std::vector<std::string>({sHead, sHead + "&", sKept}), tCalls.asTexts);

    /* Past the limit the text stays cut, however much more arrives. */
    tCalls.asTexts.clear();
    EXPECT_EQ(0, tvx::ReadBuffer("<r><w>" + sHead + "&amp;" + sHead + "&amp;x</w></r>", atTable));
    ASSERT_EQ(5u, tCalls.asTexts.size());
    EXPECT_EQ((sHead + "&" + sHead).substr(0, 1024), tCalls.asTexts[2]);
    EXPECT_EQ(tCalls.asTexts[2], tCalls.asTexts[4]);
}

/* A path of 1024 characters fits; past that it is cut at 1024, errno says so,
 * and entries are matched against the cut path. */
TEST(Limits, ElementPath)
{
    const std::string sRoot(1023, 'R');
    {
        int32_t iValue = -1;
        const std::string sPath = "/" + sRoot;
        const CfgParserEntry atTable[] = {{sPath.c_str(), STORE_INT, 4, &iValue, nullptr}, END};
        errno = 0;
        EXPECT_EQ(0, tvx::ReadBuffer("<" + sRoot + ">7</" + sRoot + ">", atTable));
        EXPECT_NE(EOVERFLOW, errno);
        EXPECT_EQ(7, iValue);
    }
    {
        /* The child adds nothing; its text counts as the root's. */
        int32_t iValue = -1;
        const std::string sPath = "/" + sRoot;
        const CfgParserEntry atTable[] = {{sPath.c_str(), STORE_INT, 4, &iValue, nullptr}, END};
        errno = 0;
        EXPECT_EQ(0, tvx::ReadBuffer("<" + sRoot + "><x>7</x></" + sRoot + ">", atTable));
        EXPECT_EQ(EOVERFLOW, errno);
        EXPECT_EQ(7, iValue);
    }
    {
        const std::string sTop(1000, 'T');
        const std::string sChild(100, 'C');
        const std::string sCut = "/" + sTop + "/" + sChild.substr(0, 22);
        ASSERT_EQ(1024u, sCut.size());
        int32_t iCut = -1;
        int32_t iTop = -1;
        int32_t iFull = -1;
        const std::string sTopPath = "/" + sTop;
        const std::string sFull = "/" + sTop + "/" + sChild;
        const CfgParserEntry atTable[] = {
            {sFull.c_str(), STORE_INT, 4, &iFull, nullptr},
            {sCut.c_str(), STORE_INT, 4, &iCut, nullptr},
            {sTopPath.c_str(), STORE_INT, 4, &iTop, nullptr},
            END,
        };
        errno = 0;
        /* The grandchild adds nothing to the path, so it resets the cut
         * child's entry and fills it; its end cuts the child's component, so
         * the 9 after it is matched against the top element's path. */
        const std::string sDoc = "<" + sTop + "><" + sChild + ">5<g>1</g>9</" + sChild + "></" + sTop + ">";
        EXPECT_EQ(0, tvx::ReadBuffer(sDoc, atTable));
        EXPECT_EQ(EOVERFLOW, errno);
        EXPECT_EQ(-1, iFull);
        EXPECT_EQ(1, iCut);
        EXPECT_EQ(19, iTop) << "the grandchild's text 1, then 9";
    }
}

TEST(Arguments, RefusedWithoutWriting)
{
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/c", STORE_INT, 4, &iValue, nullptr}, END};
    const char *pszDoc = "<c>5</c>";
    const int iLen = static_cast<int>(strlen(pszDoc));
    tvx::StderrCapture tErr;
    TvxLog_Clear();
    EXPECT_EQ(-1, Tavrelonix_ReadBuffer(nullptr, iLen, atTable));
    EXPECT_EQ(-1, Tavrelonix_ReadBuffer(pszDoc, -1, atTable));
    EXPECT_EQ(-1, Tavrelonix_ReadBuffer(pszDoc, iLen, nullptr));
    EXPECT_EQ(-1, Tavrelonix_ReadBuffer(nullptr, -5, nullptr));
    EXPECT_EQ(-1, Tavrelonix_ReadAll(nullptr, atTable));
    EXPECT_EQ(-1, Tavrelonix_ReadAll("/nonexistent/tavrelonix.xml", nullptr));
    EXPECT_EQ("", tErr.Stop());
    EXPECT_EQ(0, TvxLog_Count());
    EXPECT_EQ(-1, iValue);
    /* The length bounds the document: a longer buffer is not read on. */
    EXPECT_EQ(0, Tavrelonix_ReadBuffer("<c>5</c>garbage", iLen, atTable));
    EXPECT_EQ(5, iValue);
}

TEST(Version, IdentificationString)
{
    EXPECT_STREQ("$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 $", tavrelonix_rcsid);
    EXPECT_EQ(45u, strlen(tavrelonix_rcsid));
}

} // namespace

namespace {

/* tavrelonix(3), "Defaults under a file": two table calls, the defaults
 * and then the owner's file, give a setting the file has (an empty one too)
 * the file's value, and one it lacks the default's. */
TEST(Entries, TwoCallsGiveAFileOverItsDefaults)
{
    tvx::TempDir tDir;
    const std::string sDefaults =
        tDir.Write("defaults.xml", "<config><system><hostname>gw</hostname><loglevel>3</loglevel></system>"
                                   "<net><port>80</port><mtu>1500</mtu></net></config>");
    const std::string sFile =
        tDir.Write("device.xml", "<config><net><port>8080</port></net><system><loglevel></loglevel></system></config>");
    int iPort = 0;
    short sMtu = 0;
    char szHostname[64] = "";
    char szLevel[8] = "";
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_INT("/config/net/port", iPort),
        CFG_ENTRY_INT("/config/net/mtu", sMtu),
        CFG_ENTRY_STR("/config/system/hostname", szHostname),
        CFG_ENTRY_STR("/config/system/loglevel", szLevel),
        CFG_ENTRY_END,
    };
    ASSERT_EQ(0, Tavrelonix_ReadAll(sDefaults.c_str(), atTable));
    EXPECT_EQ(80, iPort);
    EXPECT_STREQ("3", szLevel);
    ASSERT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ(8080, iPort);          /* the file's */
    EXPECT_STREQ("", szLevel);       /* the file's, empty */
    EXPECT_EQ(1500, sMtu);           /* the default's */
    EXPECT_STREQ("gw", szHostname);  /* the default's */
}

} // namespace
