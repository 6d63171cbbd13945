/* SPDX-License-Identifier: MIT */
/*
 * Table calls on files: the file driver's chunks, its messages, its lock and
 * descriptor, and what every call leaves allocated.
 */
#include "support.h"

#include <dirent.h>
#include <expat.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <thread>

using tvx::END;
using tvx::LockIsFree;

namespace {

constexpr unsigned int STORE_INT = CFG_FLAG_STORE | CFG_FLAG_INT;
constexpr unsigned int STORE_STR = CFG_FLAG_STORE | CFG_FLAG_STR;

class FileTest : public tvx::LibraryTest {
protected:
    // gtest builds a new fixture object for each test, so no two tests share this directory
    // object.
    tvx::TempDir m_tDir;
};

/* The descriptors of this process that are open on the file. */
std::vector<int> DescriptorsOn(const std::string &sFile)
{
    // An empty list stands both for "not open" and for a path or directory that could not be
    // resolved, so a test that expects a descriptor must check the size.
    std::vector<int> aiFds;
    char szReal[PATH_MAX];
    // The links under /proc/self/fd show resolved paths, so the name is resolved too before the
    // two are compared as strings.
    if (realpath(sFile.c_str(), szReal) == nullptr) {
        return aiFds;
    }
    DIR *ptDir = opendir("/proc/self/fd");
    if (ptDir == nullptr) {
        return aiFds;
    }
    const int iDirFd = dirfd(ptDir);
    while (dirent *ptEnt = readdir(ptDir)) {
        // Skips "." and "..", which atoi would turn into descriptor 0.
        if (ptEnt->d_name[0] == '.') {
            continue;
        }
        const int iFd = atoi(ptEnt->d_name);
        char szLink[PATH_MAX];
        const std::string sLink = std::string("/proc/self/fd/") + ptEnt->d_name;
        // readlink writes no terminator; one byte is held back for the one added below.
        const ssize_t iLen = readlink(sLink.c_str(), szLink, sizeof szLink - 1);
        // opendir itself holds a descriptor, which is listed as well but belongs to this function.
        if (iFd != iDirFd && iLen > 0) {
            szLink[iLen] = '\0';
            if (strcmp(szLink, szReal) == 0) {
                aiFds.push_back(iFd);
            }
        }
    }
    closedir(ptDir);
    return aiFds;
}

/* The same documents through both table calls give the same results. */
TEST_F(FileTest, SameAsInMemory)
{
    const char *apszDocs[] = {
        "<r><a>1</a><b>2</b><s>text</s></r>",
        "<?xml version='1.0' encoding='UTF-8'?>\n<r>\n  <a> 42 </a>\n  <s>x<i>y</i>z</s>\n</r>\n",
        "<r><b/><a/></r>",
        "<r><a/><a>5</a></r>",
        "<r><b/><b>5</b></r>",
        "<r><s>4&amp;2</s><a>300</a></r>",
        "<r><x>1</x></r>",
    };
    // Round k = 0 reads the file and k = 1 the buffer, each into its own destinations. Only
    // agreement is checked, so a document needs no expected values here, and one that is refused
    // is as useful as one that is read.
    for (const char *pszDoc : apszDocs) {
        int32_t aiA[2] = {-1, -1};
        int16_t asB[2] = {-1, -1};
        char aszS[2][8] = {"unset", "unset"};
        int aiResult[2];
        const std::string sFile = m_tDir.Write("doc.xml", pszDoc);
        for (int k = 0; k < 2; k++) {
            const CfgParserEntry atTable[] = {
                {"/r/a", STORE_INT, 4, &aiA[k], nullptr},
                {"/r/b", STORE_INT, 2, &asB[k], nullptr},
                {"/r/s", STORE_STR, 8, aszS[k], nullptr},
                END,
            };
            aiResult[k] = k == 0 ? Tavrelonix_ReadAll(sFile.c_str(), atTable) : tvx::ReadBuffer(pszDoc, atTable);
        }
        EXPECT_EQ(aiResult[1], aiResult[0]) << pszDoc;
        EXPECT_EQ(aiA[1], aiA[0]) << pszDoc;
        EXPECT_EQ(asB[1], asB[0]) << pszDoc;
        EXPECT_STREQ(aszS[1], aszS[0]) << pszDoc;
    }
    EXPECT_EQ(0, TvxLog_Count());
}

TEST_F(FileTest, ReadsATable)
{
    const std::string sFile = m_tDir.Write("device.xml",
                                           "<?xml version=\"1.0\"?>\n"
                                           "<config>\n"
                                           "  <system><hostname>dev-17</hostname></system>\n"
                                           "  <net mode=\"static\">\n"
                                           "    <port>8080</port>\n"
                                           "    <mtu>1500</mtu>\n"
                                           "  </net>\n"
                                           "</config>\n");
    char szHost[16] = "unset";
    int32_t iPort = -1;
    int16_t sMtu = -1;
    // The document has no gateway element: the variable must keep 77, and the missing element must
    // not turn the result into a failure.
    int32_t iAbsent = 77;
    const CfgParserEntry atTable[] = {
        {"/config/system/hostname", STORE_STR, sizeof szHost, szHost, nullptr},
        {"/config/net/port", STORE_INT, 4, &iPort, nullptr},
        {"/config/net/mtu", STORE_INT, 2, &sMtu, nullptr},
        {"/config/net/gateway", STORE_INT, 4, &iAbsent, nullptr},
        END,
    };
    tvx::StderrCapture tErr;
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ("", tErr.Stop());
    EXPECT_STREQ("dev-17", szHost);
    EXPECT_EQ(8080, iPort);
    EXPECT_EQ(1500, sMtu);
    EXPECT_EQ(77, iAbsent);
    EXPECT_EQ(0, TvxLog_Count());
    // Checked after the return: the call must have closed its descriptor and given up its lock by
    // then.
    EXPECT_TRUE(DescriptorsOn(sFile).empty());
    EXPECT_TRUE(LockIsFree(sFile));
}

/* Files whose size is at, around or a multiple of the 1024-byte read. */
TEST_F(FileTest, SizesAroundTheChunk)
{
    for (size_t uiSize : {1023u, 1024u, 1025u, 2048u, 3072u, 4097u}) {
        // The value comes first and the filler sits in an XML comment, so only the size changes.
        // Head and tail take 15 and 7 bytes; a size of 1023 therefore gets 1001 filler characters.
        const std::string sHead = "<r><v>5</v><!--";
        const std::string sTail = "--></r>";
        ASSERT_GT(uiSize, sHead.size() + sTail.size());
        const std::string sDoc = sHead + std::string(uiSize - sHead.size() - sTail.size(), 'p') + sTail;
        ASSERT_EQ(uiSize, sDoc.size());
        const std::string sFile = m_tDir.Write("sized.xml", sDoc);
        int32_t iValue = -1;
        const CfgParserEntry atTable[] = {{"/r/v", STORE_INT, 4, &iValue, nullptr}, END};
        EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable)) << uiSize;
        EXPECT_EQ(5, iValue) << uiSize;
    }
    /* The first chunk ends with the element's end tag. */
    const std::string sDoc = "<r><v>" + std::string(1024 - 6 - 4, 'x') + "</v>";
    // 6 bytes of start tags, 1014 of text and 4 of end tag fill the chunk exactly; "</r>" is left
    // for the second read.
    ASSERT_EQ(1024u, sDoc.size());
    char szValue[2000] = "unset";
    const CfgParserEntry atTable[] = {{"/r/v", STORE_STR, sizeof szValue, szValue, nullptr}, END};
    const std::string sFile = m_tDir.Write("exact.xml", sDoc + "</r>");
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ(std::string(1014, 'x'), szValue);
    EXPECT_EQ(0, TvxLog_Count());
}

// Shared by the tests that use RecordText; it outlives a call, so each of them clears it before
// reading.
std::vector<std::string> g_asTexts;

// Keeps a copy of the text of each call, in order, and accepts it by returning 0.
int RecordText(const char *pszValue, void *)
{
    g_asTexts.emplace_back(pszValue);
    return 0;
}

/*
 * A long text: in memory it is one piece and too long; from a file it comes
 * in pieces of at most 1024 bytes and is taken, cut to 1024 characters.
 * A two-byte character across the end of a chunk makes the next piece 1025
 * bytes (the character's tail and a whole chunk of text): too long again.
 */
TEST_F(FileTest, LongTextInPieces)
{
    // One row for each way the two middle bytes can fall on the chunk border, with the result and
    // number of callbacks expected from the file; the buffer's results are the same for both rows.
    struct Case {
        const char *pszName;
        std::string sMiddle;  /* two bytes at offsets 1023 and 1024 */
        int iFileResult;
        size_t uiFileCalls;
    } const atCases[] = {
        {"ascii", "ab", 0, 2},
        {"utf8_across_chunks", "\xC3\xA9", 1, 1},
    };
    for (const Case &tCase : atCases) {
        // The tag "<a>" takes 3 bytes and the x's 1020, so the middle starts at offset 1023, the
        // last byte of the first chunk. Its second byte and the 1023 y's fill the second chunk: 3
        // + 1020 + 2 + 1023 = 2048.
        const std::string sText = std::string(1020, 'x') + tCase.sMiddle + std::string(1023, 'y');
        const std::string sDoc = "<a>" + sText + "</a>";
        ASSERT_EQ(2048u, sDoc.size() - 4) << "the end tag starts the third chunk";
        ASSERT_EQ(tCase.sMiddle[0], sDoc[1023]);
        const std::string sFile = m_tDir.Write("long.xml", sDoc);
        for (bool bFile : {true, false}) {
            // Larger than 1024, so a text cut to 1024 characters was cut by the library's limit
            // and not by the size of this entry. The 'u' fill shows whether the call wrote to it.
            std::vector<char> acValue(2000, 'u');
            g_asTexts.clear();
            const CfgParserEntry atTable[] = {
                {"/a", CFG_FLAG_CALLBACK, 0, nullptr, RecordText},
                END,
            };
            const CfgParserEntry atStore[] = {{"/a", STORE_STR, 2000, acValue.data(), nullptr}, END};
            const int iResult = bFile ? Tavrelonix_ReadAll(sFile.c_str(), atTable) : tvx::ReadBuffer(sDoc, atTable);
            const int iStore = bFile ? Tavrelonix_ReadAll(sFile.c_str(), atStore) : tvx::ReadBuffer(sDoc, atStore);
            const char *pszHow = bFile ? "file" : "buffer";
            // Refused as a whole: the callback is not called, and the store destination ends up as
            // an empty string instead of keeping its 'u'.
            if (!bFile) {
                EXPECT_EQ(1, iResult) << tCase.pszName << " " << pszHow;
                EXPECT_TRUE(g_asTexts.empty()) << tCase.pszName;
                EXPECT_EQ(1, iStore);
                EXPECT_EQ('\0', acValue[0]);
                continue;
            }
            EXPECT_EQ(tCase.iFileResult, iResult) << tCase.pszName << " " << pszHow;
            EXPECT_EQ(tCase.iFileResult, iStore) << tCase.pszName << " " << pszHow;
            ASSERT_EQ(tCase.uiFileCalls, g_asTexts.size()) << tCase.pszName;
            // The first chunk ends after the first middle byte. For "ab" the callback gets 1020
            // x's and 'a'; for the two-byte character that byte is only half a character, so the
            // parser holds it back and the text ends with the x's.
            EXPECT_EQ(std::string(1020, 'x') + (tCase.iFileResult ? "" : tCase.sMiddle.substr(0, 1)), g_asTexts[0]);
            // The second callback gets the text gathered so far, not just the new piece: 1020 x's,
            // "ab" and two y's make 1024. In the other case the next piece is 2 + 1023 = 1025
            // bytes, which is refused, so one callback is all there is and the stored text stays
            // at the x's.
            if (tCase.iFileResult == 0) {
                EXPECT_EQ(sText.substr(0, 1024), g_asTexts[1]);
                EXPECT_EQ(sText.substr(0, 1024), std::string(acValue.data()));
            } else {
                EXPECT_EQ(std::string(1020, 'x'), std::string(acValue.data()));
            }
        }
    }
}

/* errno tells of a cut path also after a file was read. */
TEST_F(FileTest, PathOverflowSetsErrno)
{
    const std::string sTop(1000, 'T');
    const std::string sChild(100, 'C');
    // The full path has 1 + 1000 + 1 + 100 = 1102 characters. With 22 of the child's characters
    // this one has 1024, the length the library cuts to, so the entry matches the cut path.
    const std::string sCut = "/" + sTop + "/" + sChild.substr(0, 22);
    const std::string sFile = m_tDir.Write("deep.xml", "<" + sTop + ">\n<" + sChild + ">6</" + sChild + ">\n</" + sTop + ">\n");
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{sCut.c_str(), STORE_INT, 4, &iValue, nullptr}, END};
    // Successful calls do not reset errno, so an old value could pass for the one expected here.
    errno = 0;
    // The cut is no failure: the call returns 0 and the value is stored, which leaves errno as the
    // only sign of it.
    EXPECT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ(EOVERFLOW, errno);
    EXPECT_EQ(6, iValue);
}

// Compares the records one by one with the messages and the format strings they were made from.
// Both lists must have the same length, as one index serves them both.
void ExpectLog(const std::vector<std::string> &asExpected, const std::vector<std::string> &asFormats)
{
    EXPECT_EQ(0, TvxLog_OpenCloseCalls()) << "the log is the program's to open";
    const std::vector<TvxLogRecord> atRecords = tvx::LogRecords();
    // Stops before the loop would index past a list. As an ASSERT in a helper it leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(asExpected.size(), atRecords.size());
    for (size_t i = 0; i < atRecords.size(); i++) {
        // A facility would be or-ed into the priority, so comparing the whole value rules one out
        // as well.
        EXPECT_EQ(LOG_INFO, atRecords[i].iPriority) << "LOG_INFO and no facility";
        EXPECT_EQ(asExpected[i], atRecords[i].szMessage);
        EXPECT_EQ(asFormats[i], atRecords[i].szFormat) << "outside text must be an argument";
    }
}

TEST_F(FileTest, MissingFile)
{
    /* Format characters in the path are printed, never interpreted. */
    const std::string sFile = m_tDir.Path() + "/missing %s %d %n.xml";
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r", STORE_INT, 4, &iValue, nullptr}, END};
    tvx::StderrCapture tErr;
    EXPECT_EQ(-1, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ("", tErr.Stop());
    // The path must come out with its percent signs intact, and the format must be the fixed one
    // with "%s" in the path's place.
    ExpectLog({"Tavrelonix: open " + sFile + " failed\r\n"}, {"Tavrelonix: open %s failed\r\n"});
    EXPECT_EQ(-1, iValue);
}

TEST_F(FileTest, EmptyFile)
{
    const std::string sFile = m_tDir.Write("empty.xml", "");
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r", STORE_INT, 4, &iValue, nullptr}, END};
    tvx::StderrCapture tErr;
    EXPECT_EQ(-1, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    // The open and the lock succeed and the first read gives 0 bytes, so the failure comes from
    // the parser, which is told the document ended before any element.
    EXPECT_EQ("no element found at line 1\n", tErr.Stop());
    ExpectLog({"Tavrelonix: no element found at line 1\r\n"}, {"%s"});
    EXPECT_EQ(-1, iValue);
    EXPECT_TRUE(LockIsFree(sFile));
}

/* A descriptor that opens and locks but cannot be read: -1, never a success. */
TEST_F(FileTest, UnreadableFile)
{
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r", STORE_INT, 4, &iValue, nullptr}, END};
    tvx::StderrCapture tErr;
    // The path is a directory: Linux lets it be opened for reading and locked, but read fails with
    // EISDIR, which is 21.
    EXPECT_EQ(-1, Tavrelonix_ReadAll(m_tDir.Path().c_str(), atTable));
    // The failure is a system call's and not the parser's, so it goes to the log alone.
    EXPECT_EQ("", tErr.Stop());
    ExpectLog({"Tavrelonix: errno = 21\r\n"}, {"Tavrelonix: errno = %d\r\n"});
    EXPECT_EQ(-1, iValue);
}

/*
 * A damaged file: what came before the error stays written, nothing after it
 * is applied, and one pair of messages is written however much follows.
 */
TEST_F(FileTest, ParseErrorReportedOnce)
{
    std::string sDoc = "<r>\n<a>5</a>\n<b>6</c>\n";
    // More than 8000 bytes follow in total, several chunks' worth, so a driver that went on
    // reading after the error would have many chances to report it again.
    for (int i = 0; i < 40; i++) {
        sDoc += "<z>after the error, line " + std::to_string(i) + "</z>\n" + std::string(200, ' ') + "\n";
    }
    sDoc += "</r>\n";
    ASSERT_GT(sDoc.size(), 8000u);
    const std::string sFile = m_tDir.Write("damaged.xml", sDoc);
    for (bool bFile : {true, false}) {
        TvxLog_Clear();
        int32_t iA = -1;
        int32_t iB = -1;
        g_asTexts.clear();
        // z is listed under both /r and /r/b because b was never closed: if parsing went on, later
        // elements could turn up under either path, and the callback would record them.
        const CfgParserEntry atTable[] = {
            {"/r/a", STORE_INT, 4, &iA, nullptr},
            {"/r/b", STORE_INT, 4, &iB, nullptr},
            {"/r/z", CFG_FLAG_CALLBACK, 0, nullptr, RecordText},
            {"/r/b/z", CFG_FLAG_CALLBACK, 0, nullptr, RecordText},
            END,
        };
        tvx::StderrCapture tErr;
        EXPECT_EQ(-1, bFile ? Tavrelonix_ReadAll(sFile.c_str(), atTable) : tvx::ReadBuffer(sDoc, atTable));
        const std::string sErr = tErr.Stop();
        EXPECT_EQ("mismatched tag at line 3\n", sErr);
        if (bFile) {
            ExpectLog({"Tavrelonix: mismatched tag at line 3\r\n"}, {"%s"});
            TvxLogRecord tRecord;
            ASSERT_TRUE(TvxLog_Get(0, &tRecord));
            // The record's count equals the length of the whole line, so the line had been written
            // out before the message was logged.
            EXPECT_EQ(static_cast<long>(sErr.size()), tRecord.lStderrBytes) << "standard error comes first";
            EXPECT_TRUE(DescriptorsOn(sFile).empty());
            EXPECT_TRUE(LockIsFree(sFile));
        } else {
            EXPECT_EQ(0, TvxLog_Count()) << "a buffer's error goes to standard error only";
        }
        EXPECT_EQ(5, iA);
        EXPECT_EQ(6, iB);
        EXPECT_TRUE(g_asTexts.empty());
    }
}

TEST_F(FileTest, ParseErrorTexts)
{
    struct Case {
        std::string sDoc;
        std::string sError;
    } const atCases[] = {
        {"<r/><r/>", "junk after document element at line 1"},
        {"<r>\n\n<a>&nope;</a></r>", "undefined entity at line 3"},
        {"<r><a>1</a>", "no element found at line 1"},
        {"\n\n<r x='1' x='2'/>", "duplicate attribute at line 3"},
        {std::string(3000, '\n') + "<r>&</r>", "not well-formed (invalid token) at line 3001"},
    };
    for (const Case &tCase : atCases) {
        TvxLog_Clear();
        const std::string sFile = m_tDir.Write("bad.xml", tCase.sDoc);
        // A table of nothing but the end entry: the document is parsed in full, and errors are
        // found, with no path to match.
        const CfgParserEntry atTable[] = {END};
        tvx::StderrCapture tErr;
        EXPECT_EQ(-1, Tavrelonix_ReadAll(sFile.c_str(), atTable));
        EXPECT_EQ(-1, tvx::ReadBuffer(tCase.sDoc, atTable));
        // The line appears twice, once for the file and once for the buffer, while the log gets
        // only the file's message.
        EXPECT_EQ(tCase.sError + "\n" + tCase.sError + "\n", tErr.Stop());
        ExpectLog({"Tavrelonix: " + tCase.sError + "\r\n"}, {"%s"});
    }
}

/* A file over 2 GB opens on 32-bit targets too: the call reaches the
 * parser, which rejects the hole's zero bytes after the document. */
TEST_F(FileTest, FileOver2GbReachesTheParser)
{
    // 2^31 + 4096 = 2147487744 bytes, just beyond the largest offset a signed 32-bit off_t holds.
    const off_t iSize = (static_cast<off_t>(1) << 31) + 4096;
    struct rlimit tLimit;
    // Growing a file past this limit raises SIGXFSZ, which ends the process by default, so the
    // limit is looked at before ftruncate is tried.
    if (getrlimit(RLIMIT_FSIZE, &tLimit) == 0 && tLimit.rlim_cur != RLIM_INFINITY &&
        tLimit.rlim_cur < static_cast<rlim_t>(iSize)) {
        GTEST_SKIP() << "RLIMIT_FSIZE does not allow a file of " << iSize << " bytes";
    }
    const std::string sFile = m_tDir.Write("large.xml", "<r><v>5</v></r>");
    const int iFd = open(sFile.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(iFd, 0);
    // Extends the file with a hole that reads as zero bytes and takes next to no disk space.
    const int iTruncated = ftruncate(iFd, iSize);
    // Saved at once, since close may change errno before the skip message uses it.
    const int iErrno = errno;
    close(iFd);
    if (iTruncated != 0) {
        GTEST_SKIP() << "this file system refuses a sparse file of " << iSize << " bytes: " << strerror(iErrno);
    }
    struct stat tStat;
    ASSERT_EQ(0, stat(sFile.c_str(), &tStat));
    ASSERT_EQ(iSize, tStat.st_size);
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r/v", STORE_INT, 4, &iValue, nullptr}, END};
    char szContent[TAVRELONIX_CONTENT_SIZE] = "unchanged";
    tvx::StderrCapture tErr;
    EXPECT_EQ(-1, Tavrelonix_ReadAll(sFile.c_str(), atTable));
    EXPECT_EQ(-1, Tavrelonix_ReadContentEx(sFile.c_str(), "/r/v", szContent));
    const std::string sErr = tErr.Stop();
    // The document is 15 bytes long, so the first zero byte lies in the first chunk, right behind
    // it; the value had been stored by then.
    EXPECT_EQ(5, iValue) << "the document before the hole was applied";
    // The content call met the element too, yet on failure it must leave the caller's buffer
    // alone.
    EXPECT_STREQ("unchanged", szContent);
    const std::string sLine = "not well-formed (invalid token) at line 1\n";
    EXPECT_EQ(sLine + sLine, sErr);
    ExpectLog({"Tavrelonix: " + sLine.substr(0, sLine.size() - 1) + "\r\n",
               "Tavrelonix: " + sLine.substr(0, sLine.size() - 1) + "\r\n"},
              {"%s", "%s"});
    unlink(sFile.c_str());
}

TEST_F(FileTest, EmptyBuffer)
{
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r", STORE_INT, 4, &iValue, nullptr}, END};
    tvx::StderrCapture tErr;
    // The length decides, not the text: with 0 the valid document behind the pointer is not looked
    // at, and a null pointer is accepted in the same way.
    EXPECT_EQ(-1, Tavrelonix_ReadBuffer("<r>1</r>", 0, atTable));
    EXPECT_EQ(-1, Tavrelonix_ReadBuffer(nullptr, 0, atTable));
    EXPECT_EQ("no element found at line 1\nno element found at line 1\n", tErr.Stop());
    EXPECT_EQ(0, TvxLog_Count());
    EXPECT_EQ(-1, iValue);
}

/* ---- the lock ---- */

struct LockProbe {
    std::string sFile;
    // Set by the test's thread and read by the callback in the reader's thread, hence atomic. The
    // plain fields are written in the callback and read after the call has returned or its thread
    // was joined.
    std::atomic<bool> bReleased{false};
    bool bSawReleased = false;
    int iNbLock = 0;
    int iNbErrno = 0;
    int iCalls = 0;
    std::vector<int> aiFds;
    std::vector<int> aiFdFlags;
};

/* Runs inside the library's read of the file. */
int ProbeLock(const char *, void *pParam)
{
    LockProbe *ptProbe = static_cast<LockProbe *>(pParam);
    ptProbe->iCalls++;
    ptProbe->bSawReleased = ptProbe->bReleased.load();
    // A flock lock belongs to the open file description, so a fresh open competes with the
    // library's lock even inside one process. A dup of the library's descriptor would share its
    // lock and prove nothing.
    const int iFd = open(ptProbe->sFile.c_str(), O_RDONLY | O_CLOEXEC);
    // Must not block: the lock is held by the very call this callback runs in, so waiting for it
    // would never end.
    ptProbe->iNbLock = flock(iFd, LOCK_EX | LOCK_NB);
    ptProbe->iNbErrno = errno;
    // Closed before the descriptors are listed, or the probe would count its own. Closing also
    // drops the lock in case it was granted.
    close(iFd);
    ptProbe->aiFds = DescriptorsOn(ptProbe->sFile);
    ptProbe->aiFdFlags.clear();
    for (int iLibFd : ptProbe->aiFds) {
        // Same order as aiFds, so that entry i of one list belongs to entry i of the other.
        ptProbe->aiFdFlags.push_back(fcntl(iLibFd, F_GETFD));
    }
    return 0;
}

/* The guard byte that the element start zeroes sits before the probe. */
struct ProbeParam {
    // pParam points at the start of the struct, so the zeroed byte lands here; were the pointer
    // first, its lowest-addressed byte would be lost.
    char cGuard;
    LockProbe *ptProbe;
};

int ProbeLockParam(const char *pszValue, void *pParam)
{
    // Unwraps the probe from behind the guard byte and passes its verdict on.
    return ProbeLock(pszValue, static_cast<ProbeParam *>(pParam)->ptProbe);
}

TEST_F(FileTest, HoldsTheLockWhileReading)
{
    LockProbe tProbe;
    tProbe.sFile = m_tDir.Write("locked.xml", "<r><v>1</v></r>");
    ProbeParam tParam = {'G', &tProbe};
    const CfgParserEntry atTable[] = {{"/r/v", CFG_FLAG_CALLBACK, 0, &tParam, ProbeLockParam}, END};
    EXPECT_EQ(0, Tavrelonix_ReadAll(tProbe.sFile.c_str(), atTable));
    // Without a call the probe's fields hold only their initial values, so the checks below would
    // tell nothing.
    ASSERT_EQ(1, tProbe.iCalls);
    EXPECT_EQ(-1, tProbe.iNbLock) << "another descriptor took the lock while the library read";
    EXPECT_EQ(EWOULDBLOCK, tProbe.iNbErrno);
    /* Only the library's own descriptor was open on the file, and it does
     * not survive an exec. */
    ASSERT_EQ(1u, tProbe.aiFds.size());
    // FD_CLOEXEC is one bit of the flags; the size check above makes sure there is an entry 0 to
    // look at.
    EXPECT_NE(0, tProbe.aiFdFlags[0] & FD_CLOEXEC);
    EXPECT_TRUE(DescriptorsOn(tProbe.sFile).empty()) << "descriptor left open";
    EXPECT_TRUE(LockIsFree(tProbe.sFile)) << "lock left held";
}

TEST_F(FileTest, WaitsForAnotherHolder)
{
    LockProbe tProbe;
    tProbe.sFile = m_tDir.Write("held.xml", "<r><v>1</v></r>");
    ProbeParam tParam = {'G', &tProbe};
    const CfgParserEntry atTable[] = {{"/r/v", CFG_FLAG_CALLBACK, 0, &tParam, ProbeLockParam}, END};

    const int iHolder = open(tProbe.sFile.c_str(), O_RDONLY | O_CLOEXEC);
    // Taken through a description of its own, so the library's flock has to wait although holder
    // and reader are threads of one process.
    ASSERT_EQ(0, flock(iHolder, LOCK_EX));
    std::atomic<bool> bDone{false};
    // Not atomic, as it is read only after the join; -2 marks a call that has not returned.
    int iResult = -2;
    const auto tStart = std::chrono::steady_clock::now();
    std::thread tReader([&] {
        iResult = Tavrelonix_ReadAll(tProbe.sFile.c_str(), atTable);
        bDone = true;
    });
    // Long enough for the reader to start and reach the lock; if it got past it, bDone would be
    // set.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bDone.load()) << "the call did not wait for the lock";
    // Set before the unlock. The other way round the reader could take the lock and run the probe
    // while the flag was still false, and the test would fail at random.
    tProbe.bReleased = true;
    ASSERT_EQ(0, flock(iHolder, LOCK_UN));
    tReader.join();
    close(iHolder);
    EXPECT_EQ(0, iResult);
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(250));
    EXPECT_TRUE(tProbe.bSawReleased) << "read before the holder let go";
    EXPECT_EQ(0, TvxLog_Count());
}

// An empty handler rather than SIG_IGN: an ignored signal does not interrupt a system call, and
// the default action of SIGUSR1 would end the process.
void IgnoreSignal(int) {}

/* A signal while waiting for the lock does not end the wait. */
TEST_F(FileTest, LockWaitSurvivesSignals)
{
    struct sigaction tAction = {};
    struct sigaction tOld = {};
    tAction.sa_handler = IgnoreSignal;
    sigemptyset(&tAction.sa_mask);
    tAction.sa_flags = 0; /* no SA_RESTART: a blocked flock returns EINTR */
    ASSERT_EQ(0, sigaction(SIGUSR1, &tAction, &tOld));

    const std::string sFile = m_tDir.Write("signalled.xml", "<r><v>3</v></r>");
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r/v", STORE_INT, 4, &iValue, nullptr}, END};
    const int iHolder = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(iHolder, LOCK_EX));
    std::atomic<bool> bDone{false};
    int iResult = -2;
    std::thread tReader([&] {
        iResult = Tavrelonix_ReadAll(sFile.c_str(), atTable);
        bDone = true;
    });
    // Up to ten signals 30 ms apart, so that some arrive while the reader is blocked. The loop
    // ends early once the call has returned.
    for (int i = 0; i < 10 && !bDone; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Aimed at the reader's thread; a signal to the whole process could be handled by another
        // thread and leave the flock undisturbed.
        pthread_kill(tReader.native_handle(), SIGUSR1);
    }
    EXPECT_FALSE(bDone.load()) << "the call gave up waiting for the lock";
    flock(iHolder, LOCK_UN);
    tReader.join();
    close(iHolder);
    // Restored only after the join, when no signal is on its way to the reader any more.
    sigaction(SIGUSR1, &tOld, nullptr);
    EXPECT_EQ(0, iResult);
    EXPECT_EQ(3, iValue);
    EXPECT_EQ(0, TvxLog_Count());
}

/* A signal while a read waits for data does not end the file either. */
TEST_F(FileTest, ReadSurvivesSignals)
{
    struct sigaction tAction = {};
    struct sigaction tOld = {};
    tAction.sa_handler = IgnoreSignal;
    // sa_flags is zero from the initializer, so here too an interrupted read returns EINTR instead
    // of being restarted by the kernel.
    sigemptyset(&tAction.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &tAction, &tOld));

    const std::string sFifo = m_tDir.Name("slow.xml");
    ASSERT_EQ(0, mkfifo(sFifo.c_str(), 0600));
    /* Open for both ends, so that the library's open does not wait. */
    const int iWriter = open(sFifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(iWriter, 0);
    int32_t iValue = -1;
    const CfgParserEntry atTable[] = {{"/r/v", STORE_INT, 4, &iValue, nullptr}, END};
    std::atomic<bool> bDone{false};
    int iResult = -2;
    std::thread tReader([&] {
        iResult = Tavrelonix_ReadAll(sFifo.c_str(), atTable);
        bDone = true;
    });
    // The FIFO is empty but still has a writer, so the library's read blocks instead of seeing the
    // end of the file, and the signals hit it there.
    for (int i = 0; i < 10 && !bDone; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pthread_kill(tReader.native_handle(), SIGUSR1);
    }
    EXPECT_FALSE(bDone.load()) << "the call gave up reading";
    const std::string sDoc = "<r><v>4</v></r>";
    // 15 bytes fit into the pipe, so this write does not wait for the reader.
    EXPECT_EQ(static_cast<ssize_t>(sDoc.size()), write(iWriter, sDoc.data(), sDoc.size()));
    close(iWriter); /* the document ends where the writer does */
    tReader.join();
    sigaction(SIGUSR1, &tOld, nullptr);
    EXPECT_EQ(0, iResult);
    EXPECT_EQ(4, iValue);
    EXPECT_EQ(0, TvxLog_Count());
}

/* ---- memory ---- */

/* What expat alone allocates to create a parser, parse a document in one
 * piece (none when null) and free the parser. */
int ExpatAllocations(const std::string *psDoc)
{
    // A first argument of 0 only counts allocations; a number k, as used further down, makes the
    // k-th one fail.
    TvxAlloc_Begin(0, TVX_ALLOC_ANY);
    XML_Parser pParser = XML_ParserCreate(nullptr);
    if (psDoc != nullptr) {
        XML_Parse(pParser, psDoc->data(), static_cast<int>(psDoc->size()), 1);
    }
    XML_ParserFree(pParser);
    TvxAlloc_End();
    return TvxAlloc_Attempts();
}

TEST_F(FileTest, NothingLeftAllocated)
{
    TVX_REQUIRE_ALLOCATOR();
    // The 300 repeated lines spread the document over many chunks and mix stored values, an entity
    // in a text and elements without an entry, so the parser's buffers grow and are reused before
    // the final check.
    std::string sDoc = "<r><a>1</a><s>x&amp;y</s><b/>";
    for (int i = 0; i < 300; i++) {
        sDoc += "<a>1</a><s>x&amp;y</s><c><d>q</d></c>\n";
    }
    sDoc += "</r>";
    const std::string sBadDoc = "<r><a>1</b></r>";
    const std::string sFile = m_tDir.Write("alloc.xml", sDoc);
    const std::string sBad = m_tDir.Write("bad.xml", sBadDoc);
    const std::string sMissing = m_tDir.Path() + "/missing.xml";
    int32_t iA = -1;
    char szS[8] = "";
    const CfgParserEntry atTable[] = {
        {"/r/a", STORE_INT, 4, &iA, nullptr},
        {"/r/s", STORE_STR, 8, szS, nullptr},
        {"/r/b", STORE_INT, 4, &iA, nullptr},
        END,
    };
    // Keeps the damaged documents' messages off the test output; their text is checked elsewhere.
    tvx::StderrCapture tErr;
    const std::string *const psNothing = nullptr;
    struct Call {
        const char *pszName;
        std::function<int()> fnCall;
        int iResult;
        /* What expat parses in one piece, beside which the call makes one
         * allocation of its own (the context); null when nothing. */
        const std::string *psParsed;
        bool bCounted;
    } const atCalls[] = {
        /* Read in chunks, which expat buffers otherwise: not counted. */
        {"file", [&] { return Tavrelonix_ReadAll(sFile.c_str(), atTable); }, 3, psNothing, false},
        {"buffer", [&] { return tvx::ReadBuffer(sDoc, atTable); }, 3, &sDoc, true},
        {"damaged file", [&] { return Tavrelonix_ReadAll(sBad.c_str(), atTable); }, -1, &sBadDoc, true},
        {"missing file", [&] { return Tavrelonix_ReadAll(sMissing.c_str(), atTable); }, -1, psNothing, true},
        {"unreadable file", [&] { return Tavrelonix_ReadAll(m_tDir.Path().c_str(), atTable); }, -1, psNothing, true},
        {"damaged buffer", [&] { return tvx::ReadBuffer(sBadDoc, atTable); }, -1, &sBadDoc, true},
    };
    // The count is closed right after the call, before any check, so that allocations made by the
    // test macros are not mixed in.
    for (const Call &tCall : atCalls) {
        TvxAlloc_Begin(0, TVX_ALLOC_ANY);
        const int iResult = tCall.fnCall();
        const int iLive = TvxAlloc_End();
        const int iAllocs = TvxAlloc_Attempts();
        EXPECT_EQ(tCall.iResult, iResult) << tCall.pszName;
        EXPECT_EQ(0, iLive) << tCall.pszName;
        if (tCall.bCounted) {
            // Compared with a fresh run of expat alone instead of a fixed number, which would
            // depend on the expat in use. A missing file costs one parser's creation plus the
            // context.
            EXPECT_EQ(ExpatAllocations(tCall.psParsed) + 1, iAllocs) << tCall.pszName;
        }
    }
}

/* The context cannot be had: -1, nothing written, nothing said, nothing kept.
 * ReadAll allocates it first, ReadBuffer right after creating the parser. */
TEST_F(FileTest, ContextAllocationFails)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::string sDoc = "<r><a>1</a></r>";
    const std::string sFile = m_tDir.Write("alloc.xml", sDoc);
    // Measures how many allocations creating a parser takes, which is needed to hit the context in
    // the buffer call.
    TvxAlloc_Begin(0, TVX_ALLOC_ANY);
    XML_ParserFree(XML_ParserCreate(nullptr));
    TvxAlloc_End();
    const int iCreate = TvxAlloc_Attempts();
    for (bool bFile : {true, false}) {
        int32_t iA = -1;
        const CfgParserEntry atTable[] = {{"/r/a", STORE_INT, 4, &iA, nullptr}, END};
        tvx::StderrCapture tErr;
        // If a parser took 5 allocations, the buffer call's sixth would be the context; for the
        // file call it is the first.
        TvxAlloc_Begin(bFile ? 1 : iCreate + 1, TVX_ALLOC_ANY);
        const int iResult = bFile ? Tavrelonix_ReadAll(sFile.c_str(), atTable) : tvx::ReadBuffer(sDoc, atTable);
        const int iLive = TvxAlloc_End();
        // Proves that the armed failure was reached; otherwise the -1 below could have another
        // cause.
        EXPECT_TRUE(TvxAlloc_Failed());
        EXPECT_EQ(-1, iResult) << bFile;
        EXPECT_EQ(0, iLive) << "left allocated: " << bFile;
        EXPECT_EQ(-1, iA);
        EXPECT_EQ("", tErr.Stop());
        EXPECT_EQ(0, TvxLog_Count());
        EXPECT_TRUE(DescriptorsOn(sFile).empty());
    }
}

/* Whichever allocation fails, in the library or in expat, nothing is kept. */
TEST_F(FileTest, AnyAllocationFails)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::string sDoc = "<r><a>1</a><s>x&amp;y</s></r>";
    const std::string sFile = m_tDir.Write("alloc.xml", sDoc);
    for (bool bFile : {true, false}) {
        int32_t iA = -1;
        char szS[8] = "";
        const CfgParserEntry atTable[] = {
            {"/r/a", STORE_INT, 4, &iA, nullptr},
            {"/r/s", STORE_STR, 8, szS, nullptr},
            END,
        };
        tvx::StderrCapture tErr;
        // A run without failures gives the number of allocations to go through. It must succeed,
        // or the count would stop short of the full path.
        TvxAlloc_Begin(0, TVX_ALLOC_ANY);
        ASSERT_EQ(0, bFile ? Tavrelonix_ReadAll(sFile.c_str(), atTable) : tvx::ReadBuffer(sDoc, atTable));
        TvxAlloc_End();
        const int iAttempts = TvxAlloc_Attempts();
        // Each round fails one allocation, from the first to the last; iA and szS are reused,
        // since their values are not checked here.
        for (int k = 1; k <= iAttempts; k++) {
            TvxAlloc_Begin(k, TVX_ALLOC_ANY);
            const int iResult = bFile ? Tavrelonix_ReadAll(sFile.c_str(), atTable) : tvx::ReadBuffer(sDoc, atTable);
            const int iLive = TvxAlloc_End();
            // Either result passes: the point is that the call ends in an orderly way and that
            // nothing stays allocated.
            EXPECT_TRUE(iResult == -1 || iResult == 0) << "allocation " << k << " failed: " << iResult;
            EXPECT_EQ(0, iLive) << "allocation " << k << " failed, file " << bFile;
        }
        // One look after all rounds is enough, because a descriptor left open by an earlier round
        // would still be listed.
        EXPECT_TRUE(DescriptorsOn(sFile).empty());
        EXPECT_TRUE(LockIsFree(sFile));
    }
}

/* ---- the version string ---- */

TEST(Version, ExportedWithItsTerminator)
{
    /* The library's own definition, not a copy the program may hold. */
    void *pLibrary = dlopen("libtavrelonix.so.1", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing: the handle is null unless the library is already in the process,
    // so a stray copy on disk is not picked up.
    ASSERT_NE(nullptr, pLibrary);
    void *pSymbol = dlsym(pLibrary, "tavrelonix_rcsid");
    // Drops only the reference that dlopen added; the library was loaded before and stays mapped,
    // so pSymbol remains valid.
    dlclose(pLibrary);
    ASSERT_NE(nullptr, pSymbol);
    // The name used directly may refer to a copy in the executable, so its text is compared with
    // what dlsym found.
    EXPECT_STREQ(tavrelonix_rcsid, static_cast<const char *>(pSymbol));
    Dl_info tInfo;
    void *pSym = nullptr;
    // dladdr1 returns 0 on failure; with RTLD_DL_SYMENT it also hands out the ELF symbol entry,
    // the place where the exported size is recorded.
    ASSERT_NE(0, dladdr1(pSymbol, &tInfo, &pSym, RTLD_DL_SYMENT));
    const ElfW(Sym) *ptSym = static_cast<const ElfW(Sym) *>(pSym);
    ASSERT_NE(nullptr, ptSym);
    // Confirms that the address lies in the library and not in the test program.
    EXPECT_NE(nullptr, strstr(tInfo.dli_fname, "libtavrelonix.so")) << tInfo.dli_fname;
    // 45 characters and the terminator at index 45 make 46 bytes; a size of 45 would mean that the
    // terminator was not part of the exported object.
    EXPECT_EQ(46u, ptSym->st_size);
    EXPECT_EQ('\0', static_cast<const char *>(pSymbol)[45]);
}

} // namespace
