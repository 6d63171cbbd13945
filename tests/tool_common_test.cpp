/* SPDX-License-Identifier: MIT */
/* The helpers that the command-line tools share (tools/tool_common.cpp). */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support.h"

#include "tool_common.h"
#include "tool_path.h"

namespace {

TEST(ToolCommon, ElementPaths)
{
    const struct {
        const char *pszPath;
        int bValid;
    } atCases[] = {
        {"/config", 1},
        {"/config/net/port", 1},
        {"/a/ns:port", 1},
        {"/_x/a-b.c/d9", 1},
        {"/config/h\xc3\xb4te", 1}, /* a letter outside ASCII */
        {"", 0},
        {"/", 0},
        {"config", 0},
        {"/config/", 0},
        {"//config", 0},
        {"/config//net", 0},
        {"/config/@id", 0},
        {"/config/net[1]", 0},
        {"/config/a=b", 0},
        {"/config/a b", 0},
        {"/config/1st", 0},   /* a name cannot start with a digit */
        {"/config/-x", 0},
        {"/config/\xc3", 0},  /* cut UTF-8 */
        {"/config/\xc0\xaf", 0}, /* overlong form of '/' */
        {"/config/\xed\xa0\x80", 0}, /* a surrogate */
    };
    for (const auto &tCase : atCases) {
        EXPECT_EQ(tCase.bValid != 0, Tool_IsElementPath(tCase.pszPath)) << tCase.pszPath;
    }
}

TEST(ToolCommon, Seconds)
{
    const struct {
        const char *pszText;
        int iResult;
        double dSeconds;
    } atCases[] = {
        {"0", 0, 0}, {"5", 0, 5}, {"0.25", 0, 0.25}, {"10.", 0, 10},
        {"", -1, 0}, {"-1", -1, 0}, {"+1", -1, 0}, {" 1", -1, 0}, {"1 ", -1, 0},
        {"1s", -1, 0}, {"inf", -1, 0}, {"nan", -1, 0}, {"1e99", -1, 0}, {".5", -1, 0},
    };
    for (const auto &tCase : atCases) {
        double dSeconds = -7;
        EXPECT_EQ(tCase.iResult, Tool_ParseSeconds(tCase.pszText, &dSeconds)) << '"' << tCase.pszText << '"';
        EXPECT_EQ(tCase.iResult == 0 ? tCase.dSeconds : -7, dSeconds) << '"' << tCase.pszText << '"';
    }
}

TEST(ToolCommon, ReadToEndOfPipe)
{
    int aiPipe[2];
    ASSERT_EQ(0, pipe(aiPipe));
    /* More than the first buffer, in pieces, so that it grows mid-read. */
    std::string sData;
    for (int i = 0; sData.size() < 70000; i++) {
        sData += std::to_string(i) + ',';
    }
    std::thread tWriter([&] {
        for (size_t ui = 0; ui < sData.size(); ui += 1000) {
            const size_t uiPiece = std::min<size_t>(1000, sData.size() - ui);
            EXPECT_EQ(static_cast<ssize_t>(uiPiece), write(aiPipe[1], sData.data() + ui, uiPiece));
        }
        close(aiPipe[1]);
    });
    ToolBuffer tBuf;
    EXPECT_EQ(0, Tool_ReadToEnd(aiPipe[0], &tBuf));
    tWriter.join();
    close(aiPipe[0]);
    EXPECT_EQ(sData, std::string(tBuf.Data(), tBuf.Len()));
    EXPECT_EQ('\0', tBuf.Data()[tBuf.Len()]);
}

TEST(ToolCommon, ReadToEndEmptyAndFailing)
{
    const int iFd = open("/dev/null", O_RDONLY);
    ASSERT_GE(iFd, 0);
    {
        ToolBuffer tBuf;
        EXPECT_EQ(0, Tool_ReadToEnd(iFd, &tBuf));
        EXPECT_EQ(0u, tBuf.Len());
        EXPECT_STREQ("", tBuf.Data());
    }
    close(iFd);

    ToolBuffer tBuf;
    EXPECT_EQ(-1, Tool_ReadToEnd(iFd, &tBuf)); /* closed */
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0u, tBuf.Len());
}

/* flock locks belong to open file descriptions: a second open() conflicts. */
TEST(ToolCommon, LockWithTimeLimit)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("locked.xml", "<a/>");
    const int iHolder = open(sFile.c_str(), O_RDONLY);
    const int iWaiter = open(sFile.c_str(), O_RDONLY);
    ASSERT_GE(iHolder, 0);
    ASSERT_GE(iWaiter, 0);
    ASSERT_EQ(0, flock(iHolder, LOCK_EX));

    errno = 0;
    EXPECT_EQ(-1, Tool_LockExclusive(iWaiter, 0));
    EXPECT_EQ(EWOULDBLOCK, errno);

    const auto tStart = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(-1, Tool_LockExclusive(iWaiter, 0.3));
    EXPECT_EQ(EWOULDBLOCK, errno);
    const double dWaited = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_GE(dWaited, 0.25) << "gave up before its time";

    /* Released while it waits: the lock is had, with or without a limit. */
    std::thread tRelease([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flock(iHolder, LOCK_UN);
    });
    EXPECT_EQ(0, Tool_LockExclusive(iWaiter, 30));
    tRelease.join();
    EXPECT_EQ(0, flock(iWaiter, LOCK_UN));

    ASSERT_EQ(0, flock(iHolder, LOCK_EX));
    std::thread tRelease2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flock(iHolder, LOCK_UN);
    });
    EXPECT_EQ(0, Tool_LockExclusive(iWaiter, -1));
    tRelease2.join();
    close(iHolder);
    close(iWaiter);
}

} // namespace

namespace {

/* The record keeps the first cause; its message names FILE, the subject,
 * the detail and errno's text as the cause's wording places them. */
TEST(ToolCommon, ErrorRecordKeepsTheFirstCause)
{
    ToolError tError("dir/c.xml");
    EXPECT_FALSE(tError.Failed());
    EXPECT_EQ(-1, Tool_FailErrno(&tError, TOOL_CAUSE_LOCK, ENOLCK));
    EXPECT_EQ(-1, Tool_FailAbout(&tError, GET_CAUSE_TEXT_LONG, "/other", nullptr, 1024)); /* a later failure */
    ToolBuffer tMessage;
    Tool_Message(tError, &tMessage);
    EXPECT_EQ(std::string("dir/c.xml: cannot lock: ") + strerror(ENOLCK), tMessage.Data());

    ToolError tLong("c.xml");
    Tool_FailAbout(&tLong, GET_CAUSE_TEXT_LONG, "/c/a", nullptr, 1024);
    ToolBuffer tLongMessage;
    Tool_Message(tLong, &tLongMessage);
    EXPECT_STREQ("c.xml: /c/a: text over the limit of 1024 characters", tLongMessage.Data());

    ToolError tParse("%s%n.xml");
    Tool_FailAbout(&tParse, GET_CAUSE_PARSE, nullptr, "mismatched tag", 3);
    ToolBuffer tWith, tWithout;
    Tool_Message(tParse, &tWith);
    Tool_Message(tParse, &tWithout, false);
    EXPECT_STREQ("%s%n.xml: mismatched tag at line 3", tWith.Data());
    EXPECT_STREQ("mismatched tag at line 3", tWithout.Data());
}

/* Usage errors: the program, the bad argument and what is wrong, then the
 * usage lines, in one write to standard error; the lock's timeout is one
 * sentence for both tools. */
TEST(ToolCommon, UsageErrorAndReport)
{
    Tool_Start("tavrelonix-x", "usage: tavrelonix-x FILE\n");
    tvx::StderrCapture tCapture;
    EXPECT_EQ(TOOL_EXIT_USAGE, Tool_UsageError(TOOL_USAGE_BAD_PATH, "/a b", "a character of an XML name", 3));
    ToolError tError("c.xml");
    Tool_FailAbout(&tError, TOOL_CAUSE_LOCKED, nullptr, "0.5");
    Tool_Report(tError);
    EXPECT_EQ("tavrelonix-x: /a b: not an element path: expected a character of an XML name at character 3\n"
              "usage: tavrelonix-x FILE\n"
              "tavrelonix-x: c.xml: locked by another process, gave up after 0.5 seconds\n",
              tCapture.Stop());
}

} // namespace
