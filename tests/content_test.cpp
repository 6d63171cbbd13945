/* SPDX-License-Identifier: MIT */
/*
 * Content calls: Tavrelonix_ReadContent and Tavrelonix_ReadContentEx, and the
 * file driver's results and messages as these calls show them.
 */
#include <ctype.h>
#include <syslog.h>

#include "support.h"

namespace {

using tvx::StderrCapture;

/* Each test gets its own directory: ctest runs the tests in parallel. */
class Content : public tvx::LibraryTest {
protected:
    // The base class is set up first. The ASSERT is fatal, and GoogleTest does not run a test body
    // after a fatal failure here, so no test goes on to write files without a directory.
    void SetUp() override
    {
        tvx::LibraryTest::SetUp();
        ASSERT_FALSE(m_tDir.Path().empty());
    }

    // Returns the path of the written file. A second call with the default name replaces the
    // earlier document, so a test that needs several files at once must name them. The path is
    // returned even when the file could not be opened; the test is then already marked as failed.
    std::string Write(const std::string &sDoc, const char *pszName = "doc.xml")
    {
        const std::string sFile = m_tDir.Name(pszName);
        FILE *pFile = fopen(sFile.c_str(), "wb");
        EXPECT_NE(nullptr, pFile);
        if (pFile != nullptr) {
            // An empty document passes this check too: fwrite returns 0, which equals its size,
            // and an empty file remains.
            EXPECT_EQ(sDoc.size(), fwrite(sDoc.data(), 1, sDoc.size(), pFile));
            fclose(pFile);
        }
        return sFile;
    }

    tvx::TempDir m_tDir;
};

/* What both calls answered for one element; both must agree. */
struct Answer {
    bool bOk;
    // Empty for a failed call as well as for an element without text; only bOk tells the two
    // apart.
    std::string sText;
};

// Makes the same request through both calls and checks that they agree, so each test built on it
// covers both. It reads the file twice, which is why tests that count messages or allocations
// expect at least two of each per use.
Answer ReadBoth(const std::string &sFile, const char *pszPath)
{
    const char *pszText = Tavrelonix_ReadContent(sFile.c_str(), pszPath);
    // Copied at once, because the returned pointer leads to a static buffer that a later
    // Tavrelonix_ReadContent overwrites. A null pointer must not reach the std::string
    // constructor, hence the fallback.
    std::string sPlain = pszText != nullptr ? pszText : "";

    // The eight extra bytes are a guard: the whole array is filled with '#', and a changed byte
    // past TAVRELONIX_CONTENT_SIZE shows a write beyond the size promised to callers.
    char szBuffer[TAVRELONIX_CONTENT_SIZE + 8];
    memset(szBuffer, '#', sizeof szBuffer);
    const int iResult = Tavrelonix_ReadContentEx(sFile.c_str(), pszPath, szBuffer);
    for (size_t i = TAVRELONIX_CONTENT_SIZE; i < sizeof szBuffer; i++) {
        EXPECT_EQ('#', szBuffer[i]) << "wrote beyond " << TAVRELONIX_CONTENT_SIZE << " bytes";
    }
    if (iResult == 0) {
        // The terminator has to lie within the promised size; finding one in the guard bytes would
        // not do.
        EXPECT_NE(nullptr, memchr(szBuffer, '\0', TAVRELONIX_CONTENT_SIZE));
        EXPECT_EQ(sPlain, std::string(szBuffer)) << "the two calls disagree";
    } else {
        EXPECT_EQ(-1, iResult);
        for (size_t i = 0; i < TAVRELONIX_CONTENT_SIZE; i++) {
            // On failure the caller's buffer must be left as it was. The loop stops at the first
            // changed byte, so a fully overwritten buffer gives one message instead of one per
            // byte.
            if (szBuffer[i] != '#') {
                ADD_FAILURE() << "a failing call wrote byte " << i;
                break;
            }
        }
    }
    EXPECT_EQ(pszText != nullptr, iResult == 0) << "the two calls disagree on failure";
    return Answer{iResult == 0, sPlain};
}

// One document, one path and the text expected from it. Result requires success for every row, so
// a document that makes the call fail does not belong in this table.
struct TextCase {
    const char *pszName;
    const char *pszDoc;
    const char *pszPath;
    const char *pszExpected;
};

// The rows pin down one rule: child tags split an element's text into stretches, control
// characters are dropped, and the last stretch that is not empty wins. In the row "several
// stretches, last non-empty" the stretches of a are 1, 2, nothing, 3 and nothing, so the answer is
// 3; the 9 belongs to b. A path that matches nothing succeeds with an empty text.
const TextCase s_atTextCases[] = {
    {"absent element", "<c><a>1</a></c>", "/c/b", ""},
    {"empty element", "<c><a></a></c>", "/c/a", ""},
    {"self-closing element", "<c><a/></c>", "/c/a", ""},
    {"only control characters", "<c><a>\n\t\r\n</a></c>", "/c/a", ""},
    {"two lines joined", "<c><a>line one\n   line two</a></c>", "/c/a", "line one   line two"},
    {"tab and character references removed", "<c><a>x&#9;y&#10;z</a></c>", "/c/a", "xyz"},
    {"spaces at both ends kept", "<c><a>  x y  </a></c>", "/c/a", "  x y  "},
    {"only spaces count as text", "<c><a>   </a></c>", "/c/a", "   "},
    {"pieces of one stretch accumulate", "<c><a>a &amp; b &lt;c&gt;</a></c>", "/c/a", "a & b <c>"},
    {"text after the last child wins", "<c><a>x<b>y</b>z</a></c>", "/c/a", "z"},
    {"no text after the child keeps x", "<c><a>x<b>y</b></a></c>", "/c/a", "x"},
    {"line break after the child keeps x", "<c><a>x<b>y</b>\n\t</a></c>", "/c/a", "x"},
    {"spaces after the child replace x", "<c><a>x<b>y</b>  </a></c>", "/c/a", "  "},
    {"several stretches, last non-empty", "<c><a>1<b/>2<b/>\n<b>9</b>3<b/>\n</a></c>", "/c/a", "3"},
    {"stretch joins lines around a comment", "<c><a>x\n<!-- note -->y</a></c>", "/c/a", "xy"},
    {"later occurrence without text", "<c><a>first</a><a></a><a>\n</a></c>", "/c/a", "first"},
    {"later occurrence with text", "<c><a>first</a><a>second</a></c>", "/c/a", "second"},
    {"child text never included", "<c><a><b>child</b></a></c>", "/c/a", ""},
    {"grandchild text never included", "<c><a>\n\t<b><d>deep</d></b>\n</a></c>", "/c/a", ""},
    {"child read by its own path", "<c><a>x<b>y</b>z</a></c>", "/c/a/b", "y"},
    {"root element", "<c>top<a>1</a></c>", "/c", "top"},
    {"attributes ignored", "<c><a name=\"v\" b='w'>t</a></c>", "/c/a", "t"},
    {"CDATA taken as text", "<c><a><![CDATA[<x> & y]]></a></c>", "/c/a", "<x> & y"},
    {"UTF-8 kept", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c><a>Gr\xc3\xbc\xc3\x9f" "e</a></c>", "/c/a",
     "Gr\xc3\xbc\xc3\x9f" "e"},
    {"letter case differs", "<c><a>1</a></c>", "/c/A", ""},
    {"path without leading slash", "<c><a>1</a></c>", "c/a", ""},
    {"path without its ancestors", "<c><a>1</a></c>", "/a", ""},
    {"trailing slash", "<c><a>1</a></c>", "/c/a/", ""},
    {"prefix kept in the name", "<c xmlns:n=\"urn:x\"><n:a>1</n:a></c>", "/c/n:a", "1"},
    {"empty element path", "<c>1</c>", "", ""},
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const TextCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one Content already has.
class ContentText : public Content, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ContentText, Result)
{
    const TextCase &tCase = GetParam();
    const Answer tAnswer = ReadBoth(Write(tCase.pszDoc), tCase.pszPath);
    EXPECT_TRUE(tAnswer.bOk);
    EXPECT_EQ(tCase.pszExpected, tAnswer.sText);
    // Finding no element or no text is an ordinary result, so it must not leave a message in the
    // log.
    EXPECT_EQ(0, TvxLog_Count());
}

// Test names may hold only letters, digits and underscores, so other characters are replaced:
// "UTF-8 kept" becomes UTF_8_kept. Row names must still differ after this, because GoogleTest
// refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Cases, ContentText, ::testing::ValuesIn(s_atTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &tInfo) {
                             std::string sName;
                             for (const char *p = tInfo.param.pszName; *p != '\0'; p++) {
                                 // isalnum is undefined for negative values other than EOF, which
                                 // a plain char can hold; the cast rules them out.
                                 sName += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return sName;
                         });

TEST_F(Content, ExampleDeviceConfiguration)
{
    // The expected values repeat the contents of the example in the source tree, so the two have
    // to be changed together.
    const std::string sFile = std::string(TAVRELONIX_SOURCE_DIR) + "/examples/device.xml";
    EXPECT_EQ("gw-0042", ReadBoth(sFile, "/config/system/hostname").sText);
    EXPECT_EQ("Plant 2, hall 3 & yard", ReadBoth(sFile, "/config/system/location").sText);
    EXPECT_EQ("8080", ReadBoth(sFile, "/config/net/port").sText);
    EXPECT_EQ("1500", ReadBoth(sFile, "/config/net/mtu").sText);
    EXPECT_EQ("9.9.9.9", ReadBoth(sFile, "/config/net/dns").sText);
    /* A parent's last stretch is the indentation before its end tag. */
    EXPECT_EQ("    ", ReadBoth(sFile, "/config/serial/port").sText);
    EXPECT_EQ("/dev/ttyS0", ReadBoth(sFile, "/config/serial/port/device").sText);
    EXPECT_EQ("Authorised access only.    Activity is logged.", ReadBoth(sFile, "/config/motd").sText);
}

/* Texts are counted after cleaning; each stretch is judged on its own. */
TEST_F(Content, TextLimit)
{
    // 1024 characters is the longest text accepted, and 1025 is the shortest one refused.
    const std::string s1024(1024, 'x');
    const std::string s1025(1025, 'x');

    Answer tAnswer = ReadBoth(Write("<c><a>" + s1024 + "</a></c>"), "/c/a");
    EXPECT_TRUE(tAnswer.bOk);
    EXPECT_EQ(s1024, tAnswer.sText);

    EXPECT_FALSE(ReadBoth(Write("<c><a>" + s1025 + "</a></c>"), "/c/a").bOk);

    /* Line breaks do not count: 1024 characters over many lines fit. */
    std::string sLines;
    // 64 lines of 16 letters make 1024 characters that count. Each line adds three control
    // characters, so the raw text is 1216 bytes and would be refused if the limit applied before
    // cleaning. The letter changes from line to line, so a lost or swapped line at the start shows
    // in the check of the first 32 characters.
    for (int i = 0; i < 64; i++) {
        sLines += std::string(16, static_cast<char>('a' + i % 26)) + "\r\n\t";
    }
    tAnswer = ReadBoth(Write("<c><a>" + sLines + "</a></c>"), "/c/a");
    EXPECT_TRUE(tAnswer.bOk);
    EXPECT_EQ(1024u, tAnswer.sText.size());
    EXPECT_EQ(std::string(16, 'a') + std::string(16, 'b'), tAnswer.sText.substr(0, 32));

    // The two stretches hold 1800 characters together, but each fits by itself and the second
    // replaces the first.
    tAnswer = ReadBoth(Write("<c><a>" + std::string(900, 'x') + "<b/>" + std::string(900, 'y') + "</a></c>"), "/c/a");
    EXPECT_TRUE(tAnswer.bOk);
    EXPECT_EQ(std::string(900, 'y'), tAnswer.sText);

    /* A stretch that did not fit fails the call, whatever follows it. */
    EXPECT_FALSE(ReadBoth(Write("<c><a>" + s1025 + "</a><a>short</a></c>"), "/c/a").bOk);
    EXPECT_FALSE(ReadBoth(Write("<c><a>" + s1025 + "<b/>short</a></c>"), "/c/a").bOk);

    /* Long texts of other elements are not accumulated, so they do not count. */
    tAnswer = ReadBoth(Write("<c><b>" + std::string(3000, 'z') + "</b><a>ok</a></c>"), "/c/a");
    EXPECT_TRUE(tAnswer.bOk);
    EXPECT_EQ("ok", tAnswer.sText);
    // A text over the limit is reported only through the result; the refusals above leave no
    // message.
    EXPECT_EQ(0, TvxLog_Count());
}

/* An internal entity reaches the handler as one piece of its whole length. */
std::string EntityDoc(const std::string &sBody, size_t uiEntityLen)
{
    // Declares the entity in the document's own DOCTYPE, so the body can place it with &big;
    // wherever a long piece is wanted.
    return "<!DOCTYPE c [<!ENTITY big \"" + std::string(uiEntityLen, 'e') + "\">]>" + sBody;
}

// The limit also applies to every single piece, whichever element it belongs to. A piece of 1025
// bytes in b fails a request for a, even when a was read before it, whereas 3000 literal
// characters in b pass in TextLimit.
TEST_F(Content, PieceOverLimitAnywhereFails)
{
    const std::string s1024(1024, 'e');
    const struct {
        const char *pszBody;
        size_t uiLen;
        bool bOk;
        std::string sText;
    } atCases[] = {
        {"<c><a>&big;</a></c>", 1024, true, s1024},
        {"<c><a>&big;</a></c>", 1025, false, ""},
        {"<c><b>&big;</b><a>ok</a></c>", 1024, true, "ok"},
        {"<c><b>&big;</b><a>ok</a></c>", 1025, false, ""},
        {"<c><a>ok</a><b>&big;</b></c>", 1025, false, ""},
        {"<c>&big;<a>ok</a></c>", 1025, false, ""},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(std::string(tCase.pszBody) + " with " + std::to_string(tCase.uiLen) + " bytes");
        const Answer tAnswer = ReadBoth(Write(EntityDoc(tCase.pszBody, tCase.uiLen)), "/c/a");
        EXPECT_EQ(tCase.bOk, tAnswer.bOk);
        EXPECT_EQ(tCase.sText, tAnswer.sText);
    }
    EXPECT_EQ(0, TvxLog_Count());
}

TEST_F(Content, StaticBufferIsShared)
{
    // The element d is present but empty; the last step needs it for a successful call with an
    // empty result.
    const std::string sFile = Write("<c><a>first</a><b>second</b><d></d></c>");

    char *pszFirst = Tavrelonix_ReadContent(sFile.c_str(), "/c/a");
    ASSERT_NE(nullptr, pszFirst);
    EXPECT_STREQ("first", pszFirst);

    char *pszSecond = Tavrelonix_ReadContent(sFile.c_str(), "/c/b");
    // The same address comes back, so the text seen through pszFirst changes as well. A caller who
    // needs a result beyond the next call has to copy it.
    EXPECT_EQ(pszFirst, pszSecond);
    EXPECT_STREQ("second", pszFirst);

    /* A failing call leaves the last result in place. */
    EXPECT_EQ(nullptr, Tavrelonix_ReadContent((m_tDir.Path() + "/missing.xml").c_str(), "/c/a"));
    EXPECT_STREQ("second", pszFirst);

    /* ReadContentEx does not touch the static buffer. */
    char szBuffer[TAVRELONIX_CONTENT_SIZE];
    // This call asks for a different element than the static buffer holds, so a stray write would
    // turn "second" into "first".
    EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), "/c/a", szBuffer));
    EXPECT_STREQ("second", pszFirst);

    // An empty result is still a success and does overwrite the buffer, unlike the failed call
    // above.
    EXPECT_EQ(pszFirst, Tavrelonix_ReadContent(sFile.c_str(), "/c/d"));
    EXPECT_STREQ("", pszFirst);
}

TEST_F(Content, MissingFileIsLogged)
{
    const std::string sFile = m_tDir.Path() + "/missing.xml";
    StderrCapture tStderr;
    const Answer tAnswer = ReadBoth(sFile, "/c/a");
    // A file that cannot be opened is reported in the system log only; parse errors go to stderr
    // as well.
    EXPECT_EQ("", tStderr.Stop());
    EXPECT_FALSE(tAnswer.bOk);

    const std::string sMessage = "Tavrelonix: open " + sFile + " failed\r\n";
    ASSERT_EQ(2, TvxLog_Count()); /* one per call */
    for (const TvxLogRecord &tRecord : tvx::LogRecords()) {
        EXPECT_EQ(LOG_INFO, tRecord.iPriority);
        EXPECT_EQ(sMessage, tRecord.szMessage);
    }
}

TEST_F(Content, ParseErrorsAreReported)
{
    const struct {
        const char *pszName;
        std::string sDoc;
        const char *pszMessage;
    } atCases[] = {
        {"mismatched tag", "<c>\n<a>1</a>\n<b>2</a>\n</c>\n", "mismatched tag at line 3"},
        {"unclosed root", "<c><a>1</a>", "no element found at line 1"},
        {"empty file", "", "no element found at line 1"},
        {"error after the element", "<c><a>1</a>\n\n<b>&nope;</b></c>", "undefined entity at line 3"},
        /* Error in the second chunk: the text before it was already found. */
        {"error past the first chunk", "<c><a>1</a>" + std::string(2000, ' ') + "\n<b>2</a></c>",
         "mismatched tag at line 2"},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(tCase.pszName);
        // Cleared for each case, so that the counts and records checked below come from this
        // document alone.
        TvxLog_Clear();
        const std::string sFile = Write(tCase.sDoc);
        StderrCapture tStderr;
        const Answer tAnswer = ReadBoth(sFile, "/c/a");
        const std::string sStderr = tStderr.Stop();
        EXPECT_FALSE(tAnswer.bOk);

        /* Each call reports at least once: plain on stderr, prefixed in the log. */
        const std::string sPlain = std::string(tCase.pszMessage) + "\n";
        EXPECT_EQ(0u, sStderr.find(sPlain)) << sStderr;
        EXPECT_EQ(sStderr.size() % sPlain.size(), 0u) << sStderr;
        EXPECT_GE(sStderr.size() / sPlain.size(), 2u) << sStderr;
        EXPECT_GE(TvxLog_Count(), 2);
        for (const TvxLogRecord &tRecord : tvx::LogRecords()) {
            EXPECT_EQ(LOG_INFO, tRecord.iPriority);
            EXPECT_EQ("Tavrelonix: " + std::string(tCase.pszMessage) + "\r\n", tRecord.szMessage);
        }
    }
}

/* Files whose length is a multiple of the read size end with an empty read. */
TEST_F(Content, ChunkBoundaries)
{
    // The sizes lie just below, at and just above one read of 1024 bytes, and at exactly two. With
    // 1025 bytes the last '>' arrives alone in the second read.
    for (size_t uiSize : {1023u, 1024u, 1025u, 2048u}) {
        const std::string sHead = "<c><a>v</a>";
        const std::string sTail = "<b>w</b></c>";
        // The head is 11 bytes and the tail 12, so a size of 1024 takes 1001 spaces. The
        // subtraction is unsigned: a size below 23 would wrap around to a huge count.
        const std::string sDoc = sHead + std::string(uiSize - sHead.size() - sTail.size(), ' ') + sTail;
        ASSERT_EQ(uiSize, sDoc.size());
        const std::string sFile = Write(sDoc);
        EXPECT_EQ("v", ReadBoth(sFile, "/c/a").sText) << uiSize;
        EXPECT_EQ("w", ReadBoth(sFile, "/c/b").sText) << uiSize;
    }
    EXPECT_EQ(0, TvxLog_Count());
}

TEST_F(Content, NullArguments)
{
    const std::string sFile = Write("<c><a>1</a></c>");
    // The marker text shows that calls refused for a null file or path leave a valid buffer alone.
    char szBuffer[TAVRELONIX_CONTENT_SIZE] = "untouched";

    EXPECT_EQ(nullptr, Tavrelonix_ReadContent(nullptr, "/c/a"));
    EXPECT_EQ(nullptr, Tavrelonix_ReadContent(sFile.c_str(), nullptr));
    EXPECT_EQ(-1, Tavrelonix_ReadContentEx(nullptr, "/c/a", szBuffer));
    EXPECT_EQ(-1, Tavrelonix_ReadContentEx(sFile.c_str(), nullptr, szBuffer));
    EXPECT_EQ(-1, Tavrelonix_ReadContentEx(sFile.c_str(), "/c/a", nullptr));
    EXPECT_STREQ("untouched", szBuffer);
}

/* The context and the one-entry table, the first two allocations: failing
 * either fails the call cleanly. */
TEST_F(Content, AllocationFailure)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::string sFile = Write("<c><a>value</a></c>");
    // Each round fails one of the two allocations, for both calls in turn.
    for (int iNth = 1; iNth <= 2; iNth++) {
        SCOPED_TRACE("allocation number " + std::to_string(iNth) + " fails");
        TvxLog_Clear();
        /* The window holds only the call, so that the checks' own
         * allocations are not counted. */
        TvxAlloc_Begin(iNth, TVX_ALLOC_ANY);
        const char *pszText = Tavrelonix_ReadContent(sFile.c_str(), "/c/a");
        // The window is closed before the checks, and the number of blocks still live is kept for
        // them. It must be 0, so a context obtained before the table allocation failed has to be
        // released too.
        int iLive = TvxAlloc_End();
        EXPECT_EQ(nullptr, pszText);
        EXPECT_EQ(0, iLive);

        char szBuffer[TAVRELONIX_CONTENT_SIZE] = "untouched";
        TvxAlloc_Begin(iNth, TVX_ALLOC_ANY);
        const int iResult = Tavrelonix_ReadContentEx(sFile.c_str(), "/c/a", szBuffer);
        iLive = TvxAlloc_End();
        EXPECT_EQ(-1, iResult);
        EXPECT_STREQ("untouched", szBuffer);
        EXPECT_EQ(0, iLive);
        // Running out of memory is told by the result alone, without a log message.
        EXPECT_EQ(0, TvxLog_Count());
    }
    // With no failure armed, the same request succeeds again, so the failed calls left nothing
    // behind that disturbs later ones.
    EXPECT_STREQ("value", Tavrelonix_ReadContent(sFile.c_str(), "/c/a"));
}

/* Whatever the outcome, a call leaves nothing allocated behind. */
TEST_F(Content, NothingLeftAllocated)
{
    TVX_REQUIRE_ALLOCATOR();
    // The four files stand for the four outcomes: success, a parse error, a text one character
    // over the limit, and a file that cannot be opened. Each written file has its own name because
    // all must exist when the loop starts.
    const std::string sGood = Write("<c><a>1</a></c>", "good.xml");
    const std::string sBad = Write("<c><a>1</b></c>", "bad.xml");
    const std::string sLong = Write("<c><a>" + std::string(1025, 'x') + "</a></c>", "long.xml");
    const std::string sMissing = m_tDir.Path() + "/missing.xml";
    // Keeps the parse errors from bad.xml out of the test's own output.
    StderrCapture tStderr;
    for (const std::string *psFile : {&sGood, &sBad, &sLong, &sMissing}) {
        TvxAlloc_Begin(0, TVX_ALLOC_ANY);
        // The returned Answer is a temporary destroyed at the end of this statement, so its string
        // is gone before the live blocks are counted.
        ReadBoth(*psFile, "/c/a");
        const int iLive = TvxAlloc_End();
        // Two calls with two allocations each, the context and the table, make at least 4. Without
        // this check, a record that saw nothing would also report 0 live blocks and pass.
        EXPECT_GE(TvxAlloc_Attempts(), 4) << *psFile; /* the record saw the calls */
        EXPECT_EQ(0, iLive) << *psFile;
    }
}

} // namespace
