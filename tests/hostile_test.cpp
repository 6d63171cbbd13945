/* SPDX-License-Identifier: MIT */
/*
 * Hostile and broken configuration files: huge, deep, entity attacks,
 * bad encodings, things that are not files, files that change under us.
 * The library must give its documented result, never crash, never hold a
 * document whole.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrelonix.h"

namespace {

using tvx::TakeLog;

using tvx::SlowRun;

// getrusage reports ru_maxrss in KiB on Linux, and it is a high-water mark that never falls. A
// difference of two calls therefore shows only growth above the earlier peak, not memory that was
// taken and given back below it.
long PeakRssKiB()
{
    struct rusage tUsage;
    getrusage(RUSAGE_SELF, &tUsage);
    return tUsage.ru_maxrss;
}

/* Standard error, captured into a file around a call. */
class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to build
        // paths without a directory.
        ASSERT_NE("", m_tDir.Path());
        m_sDir = m_tDir.Path();
        // Drops messages left from before the test. The tests count log entries exactly, so an old
        // one would spoil the count.
        TakeLog();
    }

    std::string Path(const std::string &sName) { return m_tDir.Name(sName); }

    // Writes the content and checks the size on disk against the string's size. Several documents
    // hold NUL bytes, and a write that stopped at the first one would otherwise pass unseen. The
    // checks are not fatal, so the path is returned in any case.
    std::string WriteFile(const std::string &sName, const std::string &sContent)
    {
        const std::string s = m_tDir.Write(sName, sContent);
        struct stat tStat;
        EXPECT_EQ(0, stat(s.c_str(), &tStat)) << s;
        EXPECT_EQ(static_cast<off_t>(sContent.size()), tStat.st_size) << s;
        return s;
    }

    tvx::TempDir m_tDir;
    std::string m_sDir;
};

/* ---- a 100 MB document, streamed ---- */

TEST_F(HostileTest, HugeDocumentIsStreamedInFixedMemory)
{
    // The environment variable overrides both default sizes. Text that atol cannot read gives 0,
    // so no item block is written and the later checks on iId and szNote fail.
    long lMiB = SlowRun() ? 8 : 100;
    if (const char *psz = getenv("TAVRELONIX_TEST_BIG_MB")) {
        lMiB = atol(psz);
    }
    const std::string sFile = Path("huge.xml");
    const long long llSize = lMiB * 1024 * 1024;

    /* Generated in blocks so that the test itself stays small too. */
    std::string sBlock;
    // Each line has 75 characters plus the digits of its number, so the block ends just past 64
    // KiB with item 841. The same block is written again and again, which makes the ids repeat
    // throughout the file.
    for (int i = 0; sBlock.size() < 64 * 1024; i++) {
        sBlock += "  <item><id>" + std::to_string(i) + "</id><note>some text of an item, &amp; an entity</note></item>\n";
    }
    {
        const int iFd = open(sFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(iFd, 0);
        std::string sHead = "<config>\n";
        ASSERT_EQ(static_cast<ssize_t>(sHead.size()), write(iFd, sHead.data(), sHead.size()));
        // Only whole blocks are written, so no item is ever cut and the file may pass llSize by
        // less than one block.
        for (long long llDone = 0; llDone < llSize; llDone += static_cast<long long>(sBlock.size())) {
            ASSERT_EQ(static_cast<ssize_t>(sBlock.size()), write(iFd, sBlock.data(), sBlock.size()));
        }
        const std::string sTail = "  <last>4711</last>\n  <name>end of it</name>\n</config>\n";
        ASSERT_EQ(static_cast<ssize_t>(sTail.size()), write(iFd, sTail.data(), sTail.size()));
        ASSERT_EQ(0, close(iFd));
    }
    // Swapping with an empty string releases the buffer, which clear() may keep, so the block does
    // not stay allocated during the measured reads.
    std::string().swap(sBlock);

    int iId = -1;
    int iLast = -1;
    char szNote[64] = "";
    char szName[32] = "";
    // Each row gives a path, flags, the size of the target, the target itself and a callback. The
    // size is 4 for an int and the whole array for a string. The row with a null path ends the
    // table.
    const CfgParserEntry atTable[] = {
        {"/config/item/id", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iId, nullptr},
        {"/config/item/note", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szNote, szNote, nullptr},
        {"/config/last", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iLast, nullptr},
        {"/config/name", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szName, szName, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };

    /* A first small read brings in the code and expat's first buffers. */
    const std::string sSmall = WriteFile("small.xml", "<config><last>1</last></config>");
    ASSERT_EQ(0, Tavrelonix_ReadAll(sSmall.c_str(), atTable));

    // Taken after the small read and before the large ones, so that one-time costs are already
    // part of the baseline.
    const long lBefore = PeakRssKiB();
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    char szContent[TAVRELONIX_CONTENT_SIZE];
    // The element stands at the very end, so this call has to go through the whole document a
    // second time.
    EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), "/config/name", szContent));
    const long lGrowth = PeakRssKiB() - lBefore;

    EXPECT_EQ(4711, iLast);
    EXPECT_STREQ("end of it", szName);
    // expat reports text around an entity reference in separate pieces, so this value also shows
    // that the pieces of one element are joined.
    EXPECT_STREQ("some text of an item, & an entity", szNote);
    // Ids start at 0 and the path matches once per item. A value above 100 shows that later
    // matches overwrite earlier ones, with 841 as the last.
    EXPECT_GT(iId, 100);
    EXPECT_STREQ("end of it", szContent);
    // The limit of 8 MiB is no larger than the document at either default size, so keeping the
    // whole text in memory would use it up.
    EXPECT_LT(lGrowth, 8 * 1024) << "peak RSS grew by " << lGrowth << " KiB reading " << lMiB << " MiB";
    RecordProperty("PeakRssGrowthKiB", static_cast<int>(lGrowth));
    EXPECT_TRUE(TakeLog().empty());
}

/* ---- nesting deeper than the path can hold ---- */

TEST_F(HostileTest, NestingBeyondTheLongestPath)
{
    /* Names of uneven length, so that the cut falls inside one. */
    std::string sOpen, sClose, sFullPath = "/config";
    // Names look like n0, nx1 or nxxxxxx6. The closing tags are put in front of the earlier ones,
    // since the innermost element must close first.
    for (int i = 0; i < 300; i++) {
        const std::string sName = "n" + std::string(static_cast<size_t>(i % 7), 'x') + std::to_string(i);
        sOpen += "<" + sName + ">";
        sClose = "</" + sName + ">" + sClose;
        sFullPath += "/" + sName;
    }
    ASSERT_GT(sFullPath.size(), 2000u);
    // Up to and including n140 the path has 1022 characters. The cut at 1024 thus keeps only "/n"
    // of the next element, nx141, and everything nested deeper ends up with this same path.
    const std::string sCutPath = sFullPath.substr(0, 1024);
    const std::string sDoc = "<config><first>1</first>" + sOpen + "deep" + sClose + "</config>";

    int iFirst = -1;
    char szDeep[16] = "unset";
    char szFull[16] = "unset";
    const CfgParserEntry atTable[] = {
        {"/config/first", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iFirst, nullptr},
        {sCutPath.c_str(), CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szDeep, szDeep, nullptr},
        {sFullPath.c_str(), CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szFull, szFull, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    const std::string sFile = WriteFile("deep.xml", sDoc);

    // The calls below succeed with 0 and report the cut path only through errno, so an old value
    // must be cleared first to make the check mean something.
    errno = 0;
    EXPECT_EQ(0, Tavrelonix_ReadBuffer(sDoc.data(), static_cast<int>(sDoc.size()), atTable));
    EXPECT_EQ(EOVERFLOW, errno);
    EXPECT_EQ(1, iFirst);
    EXPECT_STREQ("deep", szDeep) << "the path is cut at 1024 characters";
    EXPECT_STREQ("unset", szFull) << "a path longer than 1024 characters never matches";

    // Puts the start values back, so that the results from the file cannot be left over from the
    // buffer call.
    iFirst = -1;
    strcpy(szDeep, "unset");
    errno = 0;
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ(EOVERFLOW, errno);
    EXPECT_EQ(1, iFirst);
    EXPECT_STREQ("deep", szDeep);

    char szContent[TAVRELONIX_CONTENT_SIZE];
    EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), sCutPath.c_str(), szContent));
    EXPECT_STREQ("deep", szContent);
}

TEST_F(HostileTest, VeryDeepNestingDoesNotCrash)
{
    const int iDepth = SlowRun() ? 20000 : 200000;
    std::string sDoc = "<config>";
    // A level takes 7 bytes, 3 to open and 4 to close. Reserving 8 per level plus 64 covers the
    // rest of the document and avoids growing the string step by step.
    sDoc.reserve(static_cast<size_t>(iDepth) * 8 + 64);
    for (int i = 0; i < iDepth; i++) {
        sDoc += "<d>";
    }
    sDoc += "x";
    for (int i = 0; i < iDepth; i++) {
        sDoc += "</d>";
    }
    sDoc += "<v>5</v></config>";
    const std::string sFile = WriteFile("deeper.xml", sDoc);
    int iV = -1;
    char szD[8] = "";
    // The path takes 7 characters for /config and 2 for each level. It has 1023 characters at
    // level 508, so level 509 is the first to be cut, far above the innermost element.
    const CfgParserEntry atTable[] = {
        {"/config/d/d/d", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szD, szD, nullptr},
        {"/config/v", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iV, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    /* Past the cut the path no longer follows the nesting, so /config/v
     * may or may not be found; what matters is a clean result. */
    const int iResult = Tavrelonix_ReadAll(sFile.c_str(), atTable);
    // A result of -1 would mean that the document was refused. From 0 to 2 there is room for
    // either or both of the two entries to go unfilled.
    EXPECT_GE(iResult, 0);
    EXPECT_LE(iResult, 2);
    EXPECT_TRUE(TakeLog().empty());
}

/* ---- one text of several megabytes ---- */

TEST_F(HostileTest, TextOfSeveralMegabytes)
{
    const std::string sBig(4 * 1024 * 1024, 'x');
    const std::string sDoc = "<config><big>" + sBig + "</big><after>3</after></config>";
    const std::string sFile = WriteFile("bigtext.xml", sDoc);
    // Larger than the 1024 characters kept from a file and far smaller than the 4 MiB text, so
    // both outcomes below can be told apart.
    static char szBig[2048];
    int iAfter = -1;
    const CfgParserEntry atTable[] = {
        {"/config/big", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szBig, szBig, nullptr},
        {"/config/after", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iAfter, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };

    /* In memory expat hands the text over as one piece: too long, refused. */
    EXPECT_EQ(1, Tavrelonix_ReadBuffer(sDoc.data(), static_cast<int>(sDoc.size()), atTable));
    EXPECT_STREQ("", szBig);
    EXPECT_EQ(3, iAfter);

    /* From a file it comes in pieces of at most 1024 bytes: the first 1024
     * characters are kept. */
    iAfter = -1;
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ(std::string(1024, 'x'), szBig);
    EXPECT_EQ(3, iAfter);

    char szContent[TAVRELONIX_CONTENT_SIZE];
    // The filler shows whether a failing call leaves the caller's buffer alone.
    memset(szContent, 'Q', sizeof szContent);
    // The same file gives 0 with ReadAll, which keeps a shortened text, but -1 here. This refusal
    // is not logged either, as the check for an empty log at the end shows.
    EXPECT_EQ(-1, Tavrelonix_ReadContentEx(sFile.c_str(), "/config/big", szContent));
    EXPECT_EQ('Q', szContent[0]);
    EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), "/config/after", szContent));
    EXPECT_STREQ("3", szContent);
    EXPECT_TRUE(TakeLog().empty());
}

/* ---- entity expansion attacks ---- */

std::string BillionLaughs()
{
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n<!ENTITY lol0 \"lol\">\n";
    // Each entity holds ten references to the one before it, so the length grows tenfold per
    // level: 3 characters in lol0, 30 in lol1, and 30,000,000,000 in lol10. The document itself
    // stays below 1 KiB.
    for (int i = 1; i <= 10; i++) {
        s += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++) {
            s += "&lol" + std::to_string(i - 1) + ";";
        }
        s += "\">\n";
    }
    return s + "]>\n<config><a>1</a><v>&lol10;</v></config>\n";
}

// One long entity used many times, with no nesting: 20,000 references to 100,000 characters make
// 2,000,000,000 characters from about 200 KB of input. A limit on nesting depth alone would not
// catch it.
std::string QuadraticBlowup()
{
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n<!ENTITY big \"" + std::string(100000, 'A') +
                    "\">\n]>\n<config><a>1</a><v>";
    for (int i = 0; i < 20000; i++) {
        s += "&big;";
    }
    return s + "</v></config>\n";
}

TEST_F(HostileTest, EntityExpansionAttacksAreStoppedQuickly)
{
    const struct {
        const char *pszName;
        std::string sDoc;
    } atCases[] = {
        {"billion laughs", BillionLaughs()},
        {"quadratic blowup", QuadraticBlowup()},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(tCase.pszName);
        const std::string sFile = WriteFile("attack.xml", tCase.sDoc);
        int iA = -1;
        int iCalls = 0;
        const CfgParserEntry atTable[] = {
            {"/config/a", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iA, nullptr},
            {"/config/v", CFG_FLAG_CALLBACK, 0, &iCalls,
             [](const char *, void *pParam) { ++*static_cast<int *>(pParam); return 0; }},
            {nullptr, 0, 0, nullptr, nullptr},
        };
        // The clock covers all three calls, so the bound below holds for their sum.
        const auto tStart = std::chrono::steady_clock::now();
        tvx::StderrCapture tErr;
        EXPECT_EQ(-1, Tavrelonix_ReadBuffer(tCase.sDoc.data(), static_cast<int>(tCase.sDoc.size()), atTable));
        EXPECT_EQ(-1, Tavrelonix_ReadAll(sFile.c_str(), atTable));
        char szContent[TAVRELONIX_CONTENT_SIZE];
        EXPECT_EQ(-1, Tavrelonix_ReadContentEx(sFile.c_str(), "/config/v", szContent));
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        const std::string sErr = tErr.Stop();

        /* A generous bound: an unchecked expansion takes minutes and gigabytes. */
        EXPECT_LT(dSeconds, 60.0);
        // The element a stands before the entity reference, and values are stored as parsing goes
        // on. A failing call does not take them back.
        EXPECT_EQ(1, iA) << "values before the attack stay written";
        EXPECT_NE(std::string::npos, sErr.find(" at line ")) << sErr;
        const std::vector<std::string> vLog = TakeLog();
        // ReadBuffer adds nothing to the log; its error shows only on standard error.
        EXPECT_EQ(2u, vLog.size()) << "one parse error each for ReadAll and ReadContentEx";
    }
}

/* ---- an external entity is never fetched ---- */

TEST_F(HostileTest, ExternalEntitiesAreNeverFetched)
{
    const std::string sSecret = WriteFile("secret.xml", "LEAKED");
    const std::string sDtd = WriteFile("outside.dtd", "<!ENTITY inner \"LEAKED\">");
    // Non-blocking, because the test ends with a read that must find nothing. On a blocking
    // descriptor that read would wait forever when all is well.
    const int iNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(iNotify, 0);
    // The watches are added only after both files are written; otherwise the test's own writing
    // would count as an access.
    ASSERT_GE(inotify_add_watch(iNotify, sSecret.c_str(), IN_OPEN | IN_ACCESS), 0);
    ASSERT_GE(inotify_add_watch(iNotify, sDtd.c_str(), IN_OPEN | IN_ACCESS), 0);

    // Four ways to point outside the document: a general entity with a file URL, the same with a
    // plain path, a parameter entity that loads declarations, and an external DTD subset. In the
    // last two, the entity inner is declared only in the outside file.
    const std::string asDocs[] = {
        "<!DOCTYPE config [<!ENTITY ext SYSTEM \"file://" + sSecret + "\">]>"
        "<config><v>&ext;</v><w>ok</w></config>",
        "<!DOCTYPE config [<!ENTITY ext SYSTEM \"" + sSecret + "\">]>"
        "<config><v>&ext;</v><w>ok</w></config>",
        "<!DOCTYPE config [<!ENTITY % pe SYSTEM \"" + sDtd + "\"> %pe;]>"
        "<config><v>&inner;</v><w>ok</w></config>",
        "<!DOCTYPE config SYSTEM \"" + sDtd + "\"><config><v>&inner;</v><w>ok</w></config>",
    };
    for (const std::string &sDoc : asDocs) {
        SCOPED_TRACE(sDoc);
        const std::string sFile = WriteFile("ext.xml", sDoc);
        char szV[16] = "unset";
        char szW[16] = "";
        const CfgParserEntry atTable[] = {
            {"/config/v", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szV, szV, nullptr},
            {"/config/w", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szW, szW, nullptr},
            {nullptr, 0, 0, nullptr, nullptr},
        };
        tvx::StderrCapture tErr;
        const int iBuffer = Tavrelonix_ReadBuffer(sDoc.data(), static_cast<int>(sDoc.size()), atTable);
        // The empty string has replaced "unset", so the element was met but its reference brought
        // in no text.
        EXPECT_STREQ("", szV);
        const int iFile = Tavrelonix_ReadAll(sFile.c_str(), atTable);
        EXPECT_STREQ("", szV);
        // A document may be accepted or refused here, as long as the buffer and the file give the
        // same result. The element w is checked only when the document was accepted.
        EXPECT_EQ(iBuffer, iFile);
        if (iFile == 0) {
            EXPECT_STREQ("ok", szW);
        }
        char szContent[TAVRELONIX_CONTENT_SIZE] = "";
        if (Tavrelonix_ReadContentEx(sFile.c_str(), "/config/v", szContent) == 0) {
            EXPECT_STREQ("", szContent);
        }
        // Messages are dropped unchecked, since their number depends on whether the document was
        // refused.
        TakeLog();
    }

    // With no event queued the non-blocking read returns -1. One open or access of either watched
    // file, by any of the calls above, would make it return data.
    char acEvents[4096];
    EXPECT_EQ(-1, read(iNotify, acEvents, sizeof acEvents)) << "an outside file was opened or read";
    close(iNotify);
}

/* ---- bytes and encodings that are not UTF-8 XML ---- */

std::string Utf16(const std::string &sAscii, bool bBigEndian, const std::string &sExtraLe = "")
{
    // Starts with the byte order mark, FE FF for big endian and FF FE for little endian, which is
    // how the parser learns the byte order.
    std::string s = bBigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (char c : sAscii) {
        if (c == '@') {
            /* é, ✓ and 😀 (a surrogate pair) in place of the marker */
            const unsigned short aus[] = {0x00E9, 0x2713, 0xD83D, 0xDE00};
            for (unsigned short us : aus) {
                // The high byte goes first in big endian: 0x2713 becomes 27 13, and 13 27 in
                // little endian. The pair D83D DE00 is the single character U+1F600.
                s += bBigEndian ? static_cast<char>(us >> 8) : static_cast<char>(us & 0xFF);
                s += bBigEndian ? static_cast<char>(us & 0xFF) : static_cast<char>(us >> 8);
            }
            continue;
        }
        // An ASCII character becomes one unit whose high byte is zero, so the input may hold only
        // 7-bit characters besides the marker.
        s += bBigEndian ? '\0' : c;
        s += bBigEndian ? c : '\0';
    }
    return s + sExtraLe;
}

TEST_F(HostileTest, Utf16DocumentsWithAByteOrderMarkAreRead)
{
    // The marker's three characters as UTF-8, with 2, 3 and 4 bytes. Values reach the caller in
    // UTF-8 whatever encoding the document uses.
    const std::string sUtf8Name = "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80";
    for (bool bBigEndian : {false, true}) {
        /* Padding moves the surrogate pair across a 1024-byte chunk boundary. */
        for (int iPad : {0, 475, 476, 477, 478}) {
            SCOPED_TRACE(std::string(bBigEndian ? "UTF-16BE" : "UTF-16LE") + ", pad " + std::to_string(iPad));
            const std::string sDoc = Utf16("<config><p>" + std::string(static_cast<size_t>(iPad), ' ') +
                                               "</p><name>@</name><port>7</port></config>",
                                           bBigEndian);
            const std::string sFile = WriteFile("utf16.xml", sDoc);
            char szName[32] = "";
            int iPort = -1;
            const CfgParserEntry atTable[] = {
                {"/config/name", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szName, szName, nullptr},
                {"/config/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iPort, nullptr},
                {nullptr, 0, 0, nullptr, nullptr},
            };
            EXPECT_EQ(0, Tavrelonix_ReadBuffer(sDoc.data(), static_cast<int>(sDoc.size()), atTable));
            EXPECT_EQ(sUtf8Name, szName);
            EXPECT_EQ(7, iPort);
            // Clears the results of the buffer call, so that the file call has to produce them
            // anew.
            memset(szName, 0, sizeof szName);
            iPort = -1;
            EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
            EXPECT_EQ(sUtf8Name, szName);
            EXPECT_EQ(7, iPort);
            char szContent[TAVRELONIX_CONTENT_SIZE];
            EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), "/config/name", szContent));
            EXPECT_EQ(sUtf8Name, szContent);
        }
    }
}

TEST_F(HostileTest, NulBytesAndInvalidEncodingsFailTheCall)
{
    // Documents with NUL bytes are built with an explicit length, because a std::string made from
    // a plain literal would end at the first NUL.
    const struct {
        const char *pszName;
        std::string sDoc;
    } atCases[] = {
        {"NUL in a text", std::string("<config><a>1</a><b>x\0y</b></config>", 36)},
        {"NUL in a name", std::string("<config><a>1</a><b\0>x</b></config>", 35)},
        {"NUL after the root", std::string("<config><a>1</a></config>\0", 27)},
        {"truncated UTF-8 sequence", "<config><a>1</a><b>\xC3(</b></config>"},
        {"lone continuation byte", "<config><a>1</a><b>\x80</b></config>"},
        {"overlong encoding", "<config><a>1</a><b>\xC0\xAF</b></config>"},
        {"surrogate in UTF-8", "<config><a>1</a><b>\xED\xA0\x80</b></config>"},
        {"beyond U+10FFFF", "<config><a>1</a><b>\xF4\x90\x80\x80</b></config>"},
        {"control character", "<config><a>1</a><b>\x01</b></config>"},
        {"unknown declared encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><config><a>1</a></config>"},
        {"UTF-16 BOM, odd length", std::string("\xFF\xFE<\0c\0>\0<\0/\0c\0>\0x", 17)},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(tCase.pszName);
        const std::string sFile = WriteFile("bad.xml", tCase.sDoc);
        int iA = -1;
        char szB[8] = "unset";
        const CfgParserEntry atTable[] = {
            {"/config/a", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iA, nullptr},
            {"/config/b", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szB, szB, nullptr},
            {nullptr, 0, 0, nullptr, nullptr},
        };
        tvx::StderrCapture tErr;
        EXPECT_EQ(-1, Tavrelonix_ReadBuffer(tCase.sDoc.data(), static_cast<int>(tCase.sDoc.size()), atTable));
        EXPECT_EQ(-1, Tavrelonix_ReadAll(sFile.c_str(), atTable));
        char szContent[TAVRELONIX_CONTENT_SIZE] = "untouched";
        EXPECT_EQ(-1, Tavrelonix_ReadContentEx(sFile.c_str(), "/config/b", szContent));
        // A failing call must not write to the caller's buffer, not even an empty string.
        EXPECT_STREQ("untouched", szContent);
        EXPECT_NE("", tErr.Stop());
        const std::vector<std::string> vLog = TakeLog();
        // One message for each of the two calls that read the file. The check is fatal because the
        // next line uses the first entry.
        ASSERT_EQ(2u, vLog.size());
        EXPECT_EQ("6:Tavrelonix: ", vLog[0].substr(0, 14));
    }
}

/* ---- names that are not readable files ---- */

TEST_F(HostileTest, PathsThatAreNotReadableFiles)
{
    // On Linux a directory can be opened for reading and only the read fails, with EISDIR. That is
    // why its message carries an errno while the other cases report a failed open.
    const std::string sDir = Path("adir");
    ASSERT_EQ(0, mkdir(sDir.c_str(), 0700));
    const std::string sDangling = Path("dangling");
    ASSERT_EQ(0, symlink((m_sDir + "/nowhere").c_str(), sDangling.c_str()));
    // A link that points to itself, so resolving it never ends and open gives up with an error.
    const std::string sLoop = Path("loop");
    ASSERT_EQ(0, symlink(sLoop.c_str(), sLoop.c_str()));
    std::string sTooLong = m_sDir;
    // Passes the Linux limit of 4096 bytes for a path. Each part has only 10 characters, so the
    // total length is what makes open fail, not a single name.
    while (sTooLong.size() < 5000) {
        sTooLong += "/abcdefghij";
    }

    const struct {
        const char *pszName;
        std::string sPath;
        std::string sMsg; /* the one message logged */
    } atCases[] = {
        {"a directory", sDir, "6:Tavrelonix: errno = " + std::to_string(EISDIR) + "\r\n"},
        {"an empty path", "", "6:Tavrelonix: open  failed\r\n"},
        {"a dangling symlink", sDangling, "6:Tavrelonix: open " + sDangling + " failed\r\n"},
        {"a symlink loop", sLoop, "6:Tavrelonix: open " + sLoop + " failed\r\n"},
        {"a path too long", sTooLong, "6:Tavrelonix: open " + sTooLong + " failed\r\n"},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(tCase.pszName);
        // A start value that is neither a valid result nor the -1 returned on failure, so any
        // write to it would show.
        int iA = -7;
        const CfgParserEntry atTable[] = {
            {"/config/a", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iA, nullptr},
            {nullptr, 0, 0, nullptr, nullptr},
        };
        tvx::StderrCapture tErr;
        EXPECT_EQ(-1, Tavrelonix_ReadAll(tCase.sPath.c_str(), atTable));
        EXPECT_EQ(-7, iA);
        char szContent[TAVRELONIX_CONTENT_SIZE] = "untouched";
        EXPECT_EQ(-1, Tavrelonix_ReadContentEx(tCase.sPath.c_str(), "/config/a", szContent));
        EXPECT_STREQ("untouched", szContent);
        EXPECT_EQ(nullptr, Tavrelonix_ReadContent(tCase.sPath.c_str(), "/config/a"));
        // Parse errors appear on standard error, but a file that cannot be opened or read is
        // reported only in the log.
        EXPECT_EQ("", tErr.Stop());
        const std::vector<std::string> vLog = TakeLog();
        // The three calls log the same text once each. Even the path of about 5000 characters must
        // appear in full.
        ASSERT_EQ(3u, vLog.size());
        for (const std::string &sMsg : vLog) {
            EXPECT_EQ(tCase.sMsg, sMsg);
        }
    }
}

/* An input without end: reading stops at the first failing chunk, so the
 * call returns at all, with one pair of messages. */
TEST_F(HostileTest, EndlessInputStopsAtTheFirstParseError)
{
    int iA = -7;
    const CfgParserEntry atTable[] = {
        {"/config/a", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iA, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    tvx::StderrCapture tErr;
    // The device delivers NUL bytes without end. NUL is not allowed in XML, so the first chunk
    // already fails to parse.
    EXPECT_EQ(-1, Tavrelonix_ReadAll("/dev/zero", atTable));
    char szContent[TAVRELONIX_CONTENT_SIZE] = "untouched";
    EXPECT_EQ(-1, Tavrelonix_ReadContentEx("/dev/zero", "/config/a", szContent));
    EXPECT_STREQ("untouched", szContent);
    const std::string sErr = tErr.Stop();
    // One line on standard error for each of the two calls. More lines would mean that parsing
    // went on after the first error.
    EXPECT_EQ(2, std::count(sErr.begin(), sErr.end(), '\n')) << sErr;
    const std::vector<std::string> vLog = TakeLog();
    ASSERT_EQ(2u, vLog.size());
    EXPECT_EQ("6:Tavrelonix: ", vLog[0].substr(0, 14));
    EXPECT_EQ(-7, iA);
}

/* ---- a file that vanishes or is replaced while calls open it ---- */

TEST_F(HostileTest, FileVanishingOrReplacedWhileOpened)
{
    // Both names lie in the same directory, so rename can replace the live file in one step. A
    // reader then opens either the old file or the new one, never a half-written one.
    const std::string sFile = Path("live.xml");
    const std::string sNext = Path("next.xml");
    // Every element of a document carries the same version number, so a read that mixed two
    // versions would show up as unequal values.
    auto tDocument = [](int iVersion) {
        const std::string sV = std::to_string(iVersion);
        std::string s = "<config>";
        for (int i = 0; i < 40; i++) {
            s += "<v" + std::to_string(i) + ">" + sV + "</v" + std::to_string(i) + ">\n";
        }
        return s + "</config>\n";
    };
    {
        // The first version exists before the thread starts, so the first read does not depend on
        // how the threads are scheduled.
        FILE *pFile = fopen(sFile.c_str(), "w");
        ASSERT_NE(nullptr, pFile);
        fputs(tDocument(0).c_str(), pFile);
        fclose(pFile);
    }

    std::atomic<bool> bStop{false};
    // The thread uses the test's local variables by reference, so it must be joined before they go
    // away. The loop below therefore counts outcomes and has no fatal assertion: leaving early
    // with a running thread would end the whole program.
    std::thread tChanger([&] {
        for (int iVersion = 1; !bStop.load(); iVersion++) {
            FILE *pFile = fopen(sNext.c_str(), "w");
            if (pFile == nullptr) {
                continue;
            }
            // New content goes only to the second name and is closed before the rename, so the
            // live name never shows a partly written file.
            fputs(tDocument(iVersion).c_str(), pFile);
            fclose(pFile);
            // For every third version the name is missing until the rename, which gives the
            // readers a real chance to fail at open.
            if (iVersion % 3 == 0) {
                unlink(sFile.c_str()); /* gone for a moment */
                sched_yield();
            }
            rename(sNext.c_str(), sFile.c_str());
        }
    });

    int iOk = 0;
    int iGone = 0;
    int iBad = 0;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Ends after 2000 calls or 2 seconds, whichever comes first, so a slow machine does not hold
    // up the run.
    for (int iCall = 0; iCall < 2000 && std::chrono::steady_clock::now() < tEnd; iCall++) {
        int aiV[40];
        CfgParserEntry atTable[41];
        // Owns the path texts that the table points to, so it must live as long as the table. The
        // array has a fixed size, so the strings do not move and their pointers stay valid.
        std::string asPath[40];
        for (int i = 0; i < 40; i++) {
            // An element that was not read keeps -1, which the check for whole reads rejects.
            aiV[i] = -1;
            asPath[i] = "/config/v" + std::to_string(i);
            atTable[i] = {asPath[i].c_str(), CFG_FLAG_STORE | CFG_FLAG_INT, 4, &aiV[i], nullptr};
        }
        atTable[40] = {nullptr, 0, 0, nullptr, nullptr};
        const int iResult = Tavrelonix_ReadAll(sFile.c_str(), atTable);
        const std::vector<std::string> vLog = TakeLog();
        if (iResult == 0) {
            // A whole read has an empty log, 40 equal values and a version of 0 or more. A result
            // of 0 that misses any of these counts as bad.
            bool bSame = vLog.empty();
            for (int i = 1; i < 40; i++) {
                bSame = bSame && aiV[i] == aiV[0];
            }
            (bSame && aiV[0] >= 0 ? iOk : iBad)++;
        } else if (iResult == -1 && vLog.size() == 1 && vLog[0] == "6:Tavrelonix: open " + sFile + " failed\r\n") {
            // The one failure allowed is a file missing at open, with exactly its one message. A
            // parse error or an extra message counts as bad.
            iGone++;
        } else {
            iBad++;
        }
    }
    bStop = true;
    tChanger.join();
    EXPECT_EQ(0, iBad) << iOk << " whole reads, " << iGone << " missing";
    // Without this the test would also pass if each call had found the file missing.
    EXPECT_GT(iOk, 0);
}

} // namespace
