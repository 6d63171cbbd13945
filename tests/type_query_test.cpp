/* SPDX-License-Identifier: MIT */
/*
 * Typed queries (Tvx_QueryType): the table of cases (type_cases.h) through
 * TVX_QUERY_PATHS, in memory and from a file, each case as an element's
 * text read by a plain path and by one with a selector, and as an
 * attribute's value; through TVX_QUERY_ALL, where a mistyped occurrence
 * ends the answers; and the call itself: its usage errors, the type of
 * every path and of later ones, the words copied, the states a type leaves
 * alone, and out of memory.
 */
#include "query_helpers.h"
#include "support.h"
#include "tavrelonix-edit.h"
#include "type_cases.h"

#include <errno.h>

namespace {

using tvx::CaseName;
using tvx::ParsedType;
using tvx::TableCanHold;
using tvx::TYPE_CASES;
using tvx::TypeCase;
using tvx::XmlEscaped;

/* An answer as a typed run gives it: its value kept too. */
struct TypedAnswer {
    int iState;
    std::string sText;
    bool bValue;
    TvxValue tValue;
};

TypedAnswer Typed(const TvxAnswer &tAnswer)
{
    return {tAnswer.iState, std::string(tAnswer.pszText, tAnswer.uiLen), tAnswer.ptValue != nullptr,
            tAnswer.ptValue != nullptr ? *tAnswer.ptValue : TvxValue{0, 0}};
}

int KeepTyped(void *pUser, const TvxAnswer *ptAnswer)
{
    static_cast<std::vector<TypedAnswer> *>(pUser)->push_back(Typed(*ptAnswer));
    return 0;
}

/* The message a refused text gets, after "FILE: PATH: ". */
std::string TypeMessage(const TvxType &tType, const std::string &sText)
{
    char szMessage[2048];
    Tvx_TypeMessage(&tType, sText.data(), sText.size(), szMessage, sizeof szMessage);
    return szMessage;
}

/* What an answer must be for a case: the canonical form and the value that
 * Tvx_TypeCheck gives, or the text refused as found. */
void ExpectCase(const TypeCase &tCase, const TypedAnswer &tGot)
{
    const TvxType tType = ParsedType(tCase.pszType);
    if (tCase.pszCanonical == nullptr) {
        EXPECT_EQ(TVX_MISTYPED, tGot.iState);
        EXPECT_EQ(tCase.pszText, tGot.sText) << "a mistyped answer has the text as found";
        EXPECT_FALSE(tGot.bValue);
        return;
    }
    TvxValue tValue{};
    ASSERT_EQ(TVX_OK, Tvx_TypeCheck(&tType, tCase.pszText, strlen(tCase.pszText), &tValue));
    EXPECT_EQ(TVX_FOUND, tGot.iState);
    EXPECT_EQ(tCase.pszCanonical, tGot.sText);
    ASSERT_TRUE(tGot.bValue);
    EXPECT_TRUE(tGot.tValue.iInt == tValue.iInt && tGot.tValue.uiUint == tValue.uiUint);
}

std::vector<const TypeCase *> DocumentCases()
{
    std::vector<const TypeCase *> aptCases;
    for (const TypeCase &tCase : TYPE_CASES) {
        if (TableCanHold(tCase.pszText)) {
            aptCases.push_back(&tCase);
        }
    }
    return aptCases;
}

std::string AttributeEscaped(const std::string &s)
{
    std::string sOut;
    for (char c : XmlEscaped(s)) {
        sOut += c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    return sOut;
}

/* Every case three times in one document: a plain path, one with [1] and
 * an attribute, each path typed with its case's type. */
struct CaseQuery {
    std::vector<const TypeCase *> aptCases = DocumentCases();
    std::string sDoc = "<t>\n";
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);

    CaseQuery()
    {
        for (size_t i = 0; i < aptCases.size(); i++) {
            const std::string sName = "c" + std::to_string(i);
            sDoc += "  <" + sName + " v=\"" + AttributeEscaped(aptCases[i]->pszText) + "\">" +
                    XmlEscaped(aptCases[i]->pszText) + "</" + sName + ">\n";
            const TvxType tType = ParsedType(aptCases[i]->pszType);
            for (const std::string &sPath : {"/t/" + sName, "/t/" + sName + "[1]", "/t/" + sName + "/@v"}) {
                const int iPath = Tvx_QueryAdd(ptQuery, sPath.c_str());
                EXPECT_EQ(0, Tvx_QueryType(ptQuery, iPath, &tType)) << Tvx_ErrorMessage(Tvx_QueryError(ptQuery));
            }
        }
        sDoc += "</t>\n";
    }
    ~CaseQuery() { Tvx_QueryFree(ptQuery); }

    /* The answers given and those read afterwards agree with the cases, and
     * the check of each names its file, path and text. */
    void Expect(const std::vector<TypedAnswer> &vGiven, const char *pszName)
    {
        ASSERT_EQ(3 * aptCases.size(), vGiven.size());
        ASSERT_EQ(vGiven.size(), Tvx_QueryCount(ptQuery));
        for (size_t i = 0; i < vGiven.size(); i++) {
            const TypeCase &tCase = *aptCases[i / 3];
            TvxAnswer tAnswer;
            ASSERT_EQ(0, Tvx_QueryAnswer(ptQuery, i, &tAnswer));
            SCOPED_TRACE(CaseName(tCase) + " at " + tAnswer.pszPath);
            ExpectCase(tCase, vGiven[i]);
            ExpectCase(tCase, Typed(tAnswer));
            const int iCheck = Tvx_QueryAnswerCheck(ptQuery, i);
            const TvxError *ptError = Tvx_QueryError(ptQuery);
            if (tCase.pszCanonical != nullptr) {
                EXPECT_EQ(0, iCheck);
                EXPECT_EQ(TVX_OK, Tvx_ErrorCode(ptError));
                continue;
            }
            EXPECT_EQ(-1, iCheck);
            EXPECT_EQ(TVX_E_TYPE, Tvx_ErrorCode(ptError));
            EXPECT_STREQ(tAnswer.pszPath, Tvx_ErrorPath(ptError));
            EXPECT_STREQ(pszName, Tvx_ErrorFile(ptError));
            EXPECT_EQ(std::string(pszName) + ": " + tAnswer.pszPath + ": " +
                          TypeMessage(ParsedType(tCase.pszType), tCase.pszText),
                      Tvx_ErrorMessage(ptError));
        }
    }
};

TEST(TypeCases, QueryPathsInMemory)
{
    CaseQuery tQuery;
    std::vector<TypedAnswer> vGiven;
    ASSERT_EQ(0, Tvx_QueryBuffer(tQuery.ptQuery, tQuery.sDoc.data(), tQuery.sDoc.size(), "cases.xml", KeepTyped,
                                 &vGiven))
        << "a mistyped path is its answer, not a failure of the run";
    tQuery.Expect(vGiven, "cases.xml");
}

/* The file's reads divide some texts; a plain path gathers its pieces. */
TEST(TypeCases, QueryPathsOnAFile)
{
    CaseQuery tQuery;
    ASSERT_GT(tQuery.sDoc.size(), 3 * 1024u);
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("cases.xml", tQuery.sDoc);
    std::vector<TypedAnswer> vGiven;
    ASSERT_EQ(0, Tvx_QueryFile(tQuery.ptQuery, sFile.c_str(), KeepTyped, &vGiven));
    tQuery.Expect(vGiven, sFile.c_str());
}

/*
 * TVX_QUERY_ALL: each case twice, as elements and as attributes. A text of
 * the type gives both occurrences; one that is not ends the answers after
 * the first, whose callback still gets it, and fails the run with the
 * tools' line.
 */
TEST(TypeCases, QueryAllEndsAtAMistypedOccurrence)
{
    for (const TypeCase *ptCase : DocumentCases()) {
        SCOPED_TRACE(CaseName(*ptCase));
        const std::string sV = "<v a=\"" + AttributeEscaped(ptCase->pszText) + "\">" + XmlEscaped(ptCase->pszText) +
                               "</v>";
        const std::string sDoc = "<t>" + sV + sV + "</t>";
        const TvxType tType = ParsedType(ptCase->pszType);
        for (const char *pszPath : {"/t/v", "/t/v/@a"}) {
            TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_ALL);
            ASSERT_EQ(0, Tvx_QueryType(ptQuery, -1, &tType)) << "before the path";
            ASSERT_EQ(0, Tvx_QueryAdd(ptQuery, pszPath));
            std::vector<TypedAnswer> vGiven;
            const int iResult = Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), nullptr, KeepTyped, &vGiven);
            const TvxError *ptError = Tvx_QueryError(ptQuery);
            ASSERT_EQ(ptCase->pszCanonical != nullptr ? 2u : 1u, vGiven.size()) << pszPath;
            for (const TypedAnswer &tGot : vGiven) {
                ExpectCase(*ptCase, tGot);
            }
            if (ptCase->pszCanonical != nullptr) {
                EXPECT_EQ(0, iResult);
            } else {
                EXPECT_EQ(-1, iResult);
                EXPECT_EQ(TVX_E_TYPE, Tvx_ErrorCode(ptError));
                EXPECT_STREQ(pszPath, Tvx_ErrorPath(ptError));
                EXPECT_EQ("-: " + std::string(pszPath) + ": " + TypeMessage(tType, ptCase->pszText),
                          Tvx_ErrorMessage(ptError));
            }
            Tvx_QueryFree(ptQuery);
        }
    }
}

/* ---- The call ---- */

std::string Message(const TvxQuery *ptQuery)
{
    return Tvx_ErrorMessage(Tvx_QueryError(ptQuery));
}

/* A run's answers of TVX_QUERY_PATHS as "STATE TEXT" each. */
std::vector<std::string> Answers(TvxQuery *ptQuery, const std::string &sDoc)
{
    std::vector<std::string> vAnswers;
    EXPECT_EQ(0, Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), nullptr, nullptr, nullptr)) << Message(ptQuery);
    for (size_t i = 0; i < Tvx_QueryCount(ptQuery); i++) {
        TvxAnswer tAnswer;
        Tvx_QueryAnswer(ptQuery, i, &tAnswer);
        vAnswers.push_back(std::to_string(tAnswer.iState) + " " + std::string(tAnswer.pszText, tAnswer.uiLen));
    }
    return vAnswers;
}

TEST(QueryType, UsageErrorsChangeNoType)
{
    const TvxType tUint8 = ParsedType("uint8");
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/a"});
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, 0, &tUint8));

    TvxType tBad = ParsedType("int8");
    tBad.iMin = 5;
    tBad.iMax = 1;
    const char *pszReason = "";
    ASSERT_EQ(TVX_E_USAGE, Tvx_TypeValid(&tBad, &pszReason));
    TvxType tNoWords = {TVX_TYPE_CHOICE, 0, 0, 0, 0, 0, nullptr, 0};
    TvxType tNoKind = {99, 0, 0, 0, 0, 0, nullptr, 0};
    struct Usage {
        int iPath;
        const TvxType *ptType;
        std::string sMessage;
    } const atUsage[] = {
        {1, &tUint8, "Tvx_QueryType: no such path"},
        {-2, &tUint8, "Tvx_QueryType: no such path"},
        {0, &tBad, std::string("Tvx_QueryType: not a type: ") + pszReason},
        {-1, &tNoWords, "Tvx_QueryType: not a type: a choice without words"},
        {0, &tNoKind, "Tvx_QueryType: not a type: an unknown kind of type"},
    };
    for (const Usage &t : atUsage) {
        EXPECT_EQ(-1, Tvx_QueryType(ptQuery, t.iPath, t.ptType));
        EXPECT_EQ(TVX_E_USAGE, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
        EXPECT_EQ(t.sMessage, Message(ptQuery));
    }
    EXPECT_EQ((std::vector<std::string>{"4 300"}), Answers(ptQuery, "<c><a>300</a></c>")) << "still a uint8";
    Tvx_QueryFree(ptQuery);

    TvxQuery *ptList = Tvx_QueryNew(TVX_QUERY_LIST);
    EXPECT_EQ(-1, Tvx_QueryType(ptList, -1, &tUint8));
    EXPECT_EQ("Tvx_QueryType: a TVX_QUERY_LIST query takes no type", Message(ptList));
    Tvx_QueryFree(ptList);
    errno = 0;
    EXPECT_EQ(-1, Tvx_QueryType(nullptr, -1, &tUint8));
    EXPECT_EQ(EINVAL, errno);
}

/* -1 types every path and those added after; a path's own type, or NULL,
 * replaces it for that path alone. */
TEST(QueryType, EveryPathAndLaterOnes)
{
    const std::string sDoc = "<c><a> 0x1F </a><b>yes</b><d>x</d></c>";
    const TvxType tUint8 = ParsedType("uint8");
    const TvxType tBool = ParsedType("bool");
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/a"});
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, -1, &tBool));
    ASSERT_EQ(1, Tvx_QueryAdd(ptQuery, "/c/b"));
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, 0, &tUint8));
    ASSERT_EQ(2, Tvx_QueryAdd(ptQuery, "/c/d"));
    EXPECT_EQ((std::vector<std::string>{"1 31", "1 1", "4 x"}), Answers(ptQuery, sDoc));

    ASSERT_EQ(0, Tvx_QueryType(ptQuery, 1, nullptr));
    EXPECT_EQ(0u, Tvx_QueryCount(ptQuery)) << "the last run's answers are no longer to be read";
    EXPECT_EQ((std::vector<std::string>{"1 31", "1 yes", "4 x"}), Answers(ptQuery, sDoc));
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, -1, nullptr));
    ASSERT_EQ(3, Tvx_QueryAdd(ptQuery, "/c/d"));
    EXPECT_EQ((std::vector<std::string>{"1  0x1F ", "1 yes", "1 x", "1 x"}), Answers(ptQuery, sDoc));
    Tvx_QueryFree(ptQuery);
}

/* The type's words are the query's own: the type text may go at once. */
TEST(QueryType, WordsCopied)
{
    std::string sTypeText = "choice:off,on,automatic";
    TvxType tType{};
    ASSERT_EQ(TVX_OK, Tvx_TypeParse(sTypeText.c_str(), &tType, nullptr));
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/a", "/c/b"});
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, -1, &tType));
    sTypeText.assign(sTypeText.size(), 'x');
    sTypeText = "";
    std::vector<std::string> vWant = {"1 automatic", "4 auto"};
    EXPECT_EQ(vWant, Answers(ptQuery, "<c><a> automatic </a><b>auto</b></c>"));
    ASSERT_EQ(-1, Tvx_QueryAnswerCheck(ptQuery, 1));
    EXPECT_EQ("-: /c/b: 'auto' is not one of off, on, automatic", Message(ptQuery));
    Tvx_QueryFree(ptQuery);
}

/*
 * A type checks found texts only: absent, several and too long stay so
 * (and Tvx_QueryAnswerCheck says what it always said), and an empty
 * element's "" is of a string type only.
 */
TEST(QueryType, OtherStatesStay)
{
    const std::string sDoc = "<c><e/><p>1</p><p>2</p><t>" + std::string(1100, '7') + "</t></c>";
    TvxQuery *ptQuery =
        tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/zz", "/c/p[@x='1']", "/c/p[1]/@n", "/c/p[2]", "/c/e", "/c/e", "/c/t"});
    const TvxType tInt = ParsedType("int"), tString = ParsedType("string:0");
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, -1, &tInt));
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, 5, &tString));
    EXPECT_EQ((std::vector<std::string>{"0 ", "0 ", "0 ", "1 2", "4 ", "1 ", "2 "}), Answers(ptQuery, sDoc));
    for (size_t i : {0, 1, 2, 3, 5}) {
        EXPECT_EQ(0, Tvx_QueryAnswerCheck(ptQuery, i)) << i;
    }
    EXPECT_EQ(-1, Tvx_QueryAnswerCheck(ptQuery, 4));
    EXPECT_EQ("-: /c/e: '' is not a number in -2147483648..2147483647", Message(ptQuery));
    EXPECT_EQ(-1, Tvx_QueryAnswerCheck(ptQuery, 6));
    EXPECT_EQ(TVX_E_TOO_LONG, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
    Tvx_QueryFree(ptQuery);

    TvxQuery *ptSeveral = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/p[@n='1']", "/c/p/@n"});
    ASSERT_EQ(0, Tvx_QueryType(ptSeveral, -1, &tInt));
    EXPECT_EQ((std::vector<std::string>{"1 1", "3 "}), Answers(ptSeveral, "<c><p n='1'>1</p><p n='x'>2</p></c>"));
    EXPECT_EQ(-1, Tvx_QueryAnswerCheck(ptSeveral, 1));
    EXPECT_EQ(TVX_E_SEVERAL, Tvx_ErrorCode(Tvx_QueryError(ptSeveral)));
    Tvx_QueryFree(ptSeveral);
}

/* TVX_QUERY_ALL: a callback that stops at the mistyped answer is the
 * failure told; an over-long occurrence ends the answers before a type
 * can. */
TEST(QueryType, AllStoppedOrTooLong)
{
    const TvxType tInt = ParsedType("int");
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_ALL, {"/c/v"});
    ASSERT_EQ(0, Tvx_QueryType(ptQuery, 0, &tInt));
    const std::string sDoc = "<c><v>1</v><v>x</v><v>3</v></c>";
    int iSeen = 0;
    auto Stop = [](void *pUser, const TvxAnswer *ptAnswer) {
        ++*static_cast<int *>(pUser);
        return ptAnswer->iState == TVX_MISTYPED ? 1 : 0;
    };
    EXPECT_EQ(-1, Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), nullptr, Stop, &iSeen));
    EXPECT_EQ(2, iSeen);
    EXPECT_EQ(TVX_E_STOPPED, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));

    const std::string sLong = "<c><v>1</v><v>" + std::string(1100, '9') + "</v><v>x</v></c>";
    std::vector<TypedAnswer> vGiven;
    EXPECT_EQ(-1, Tvx_QueryBuffer(ptQuery, sLong.data(), sLong.size(), nullptr, KeepTyped, &vGiven));
    EXPECT_EQ(TVX_E_TOO_LONG, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
    ASSERT_EQ(2u, vGiven.size());
    EXPECT_EQ(TVX_TOO_LONG, vGiven[1].iState);
    Tvx_QueryFree(ptQuery);
}

/* Each allocation of the call, and of an add that copies the query's
 * type, failing in turn: TVX_E_NOMEM and every type as it was (the sanitize
 * and valgrind stages see that nothing leaks). */
TEST(QueryType, OutOfMemory)
{
    TVX_REQUIRE_ALLOCATOR();
    const TvxType tChoice = ParsedType("choice:a,b");
    const std::string sDoc = "<c><a> b </a><b>c</b></c>";
    for (int iNth = 1;; iNth++) {
        SCOPED_TRACE(iNth);
        TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/a"});
        TvxAlloc_Begin(iNth, TVX_ALLOC_ANY);
        const int iType = Tvx_QueryType(ptQuery, -1, &tChoice);
        const int iAdd = iType == 0 ? Tvx_QueryAdd(ptQuery, "/c/b") : -1;
        const bool bFailed = TvxAlloc_Failed() != 0;
        TvxAlloc_End();
        std::vector<std::string> vWant = {"1 b", "4 c"};
        if (bFailed) {
            EXPECT_EQ(-1, iAdd);
            EXPECT_EQ(TVX_E_NOMEM, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
            vWant = {iType == 0 ? "1 b" : "1  b "};
        }
        EXPECT_EQ(vWant, Answers(ptQuery, sDoc));
        Tvx_QueryFree(ptQuery);
        if (!bFailed) {
            EXPECT_GT(iNth, 3) << "the copies for the path, for later paths and for the one added";
            break;
        }
    }
}

} // namespace
