/* SPDX-License-Identifier: MIT */
/*
 * The parts of libtavrelonix-edit that its calls stand on: the path
 * language's element paths, whole reads, the lock with a wait limit, and
 * the error record and its messages.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support.h"
#include "tvx_error.h"
#include "tvx_file.h"
#include "tvx_path.h"

namespace {

TEST(EditParts, ElementPaths)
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
        EXPECT_EQ(tCase.bValid != 0, TvxPath_IsElementPath(tCase.pszPath)) << tCase.pszPath;
    }
}

TEST(EditParts, ReadToEndOfPipe)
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
    TvxBuffer tBuf;
    EXPECT_EQ(0, Tvx_ReadToEnd(aiPipe[0], &tBuf));
    tWriter.join();
    close(aiPipe[0]);
    EXPECT_EQ(sData, std::string(tBuf.Data(), tBuf.Len()));
    EXPECT_EQ('\0', tBuf.Data()[tBuf.Len()]);

    TvxBuffer tClosed;
    EXPECT_EQ(-1, Tvx_ReadToEnd(aiPipe[0], &tClosed));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0u, tClosed.Len());

    /* Nothing to read: no bytes, and "" to read them from. */
    const int iEmpty = open("/dev/null", O_RDONLY);
    ASSERT_GE(iEmpty, 0);
    TvxBuffer tEmpty;
    EXPECT_EQ(0, Tvx_ReadToEnd(iEmpty, &tEmpty));
    close(iEmpty);
    EXPECT_EQ(0u, tEmpty.Len());
    EXPECT_STREQ("", tEmpty.Data());
}

/* flock locks belong to open file descriptions: a second open() conflicts. */
TEST(EditParts, LockWithTimeLimit)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("locked.xml", "<a/>");
    const int iHolder = open(sFile.c_str(), O_RDONLY);
    const int iWaiter = open(sFile.c_str(), O_RDONLY);
    ASSERT_GE(iHolder, 0);
    ASSERT_GE(iWaiter, 0);
    ASSERT_EQ(0, flock(iHolder, LOCK_EX));

    errno = 0;
    EXPECT_EQ(-1, Tvx_LockExclusive(iWaiter, 0));
    EXPECT_EQ(EWOULDBLOCK, errno);

    const auto tStart = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(-1, Tvx_LockExclusive(iWaiter, 0.3));
    EXPECT_EQ(EWOULDBLOCK, errno);
    const double dWaited = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_GE(dWaited, 0.25) << "gave up before its time";

    /* Released while it waits: the lock is had, with or without a limit. */
    for (double dWait : {30.0, -1.0}) {
        ASSERT_EQ(0, flock(iHolder, LOCK_EX));
        std::thread tRelease([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            flock(iHolder, LOCK_UN);
        });
        EXPECT_EQ(0, Tvx_LockExclusive(iWaiter, dWait));
        tRelease.join();
        EXPECT_EQ(0, flock(iWaiter, LOCK_UN));
    }
    close(iHolder);
    close(iWaiter);
}

/* The record keeps the first cause; its message names the file, the
 * subject, the detail and errno's text as the cause's wording places them,
 * a file name with % in it taken as it is. */
TEST(EditParts, ErrorRecordKeepsTheFirstCause)
{
    TvxError tError;
    TvxError_Clear(&tError, "dir/c.xml");
    EXPECT_FALSE(TvxError_Failed(&tError));
    EXPECT_EQ(TVX_OK, Tvx_ErrorCode(&tError));
    EXPECT_STREQ("", Tvx_ErrorFile(&tError)) << "no file before a failure";
    EXPECT_EQ(-1, TvxError_FailErrno(&tError, TVX_CAUSE_WRITE, ENOSPC, "/real/c.xml"));
    EXPECT_EQ(-1, TvxError_FailErrno(&tError, TVX_CAUSE_FLUSH, EIO, "/other")); /* a later failure */
    EXPECT_EQ(std::string("dir/c.xml: cannot write the new version of /real/c.xml: ") + strerror(ENOSPC),
              Tvx_ErrorMessage(&tError));
    EXPECT_EQ(TVX_E_SYSTEM, Tvx_ErrorCode(&tError));
    EXPECT_EQ(ENOSPC, Tvx_ErrorErrno(&tError));
    EXPECT_STREQ("/real/c.xml", Tvx_ErrorPath(&tError));

    TvxError_Clear(&tError, "%s%n.xml");
    TvxError_FailParse(&tError, TVX_CAUSE_NOT_WELL_FORMED, "mismatched tag", 3, 9);
    EXPECT_STREQ("%s%n.xml: not well formed: mismatched tag at line 3", Tvx_ErrorMessage(&tError));
    EXPECT_EQ(3u, Tvx_ErrorLine(&tError));
    EXPECT_EQ(9u, Tvx_ErrorColumn(&tError));

    /* The lock's timeout is one sentence for every handle. */
    TvxError_Clear(&tError, "c.xml");
    TvxError_FailAbout(&tError, TVX_CAUSE_LOCKED, nullptr, "0.5");
    EXPECT_STREQ("c.xml: locked by another process, gave up after 0.5 seconds", Tvx_ErrorMessage(&tError));
    EXPECT_EQ(TVX_E_LOCKED, Tvx_ErrorCode(&tError));

    TvxError_Clear(&tError, nullptr);
    TvxError_FailPath(&tError, "/a b", "a character of an XML name", 3);
    EXPECT_STREQ("/a b: not an element path: expected a character of an XML name at character 3",
                 Tvx_ErrorMessage(&tError));
    EXPECT_EQ(3u, Tvx_ErrorColumn(&tError));
    EXPECT_EQ(TVX_E_USAGE, Tvx_ErrorCode(nullptr));
}

/* Out of memory is one wording, whichever call ran out: about the file once
 * the record names one, alone before it is opened. */
TEST(EditParts, OutOfMemoryIsOneWording)
{
    const struct {
        const char *pszFile;
        int iCause;
        int iErrno; /* 0: an allocation */
        const char *pszMessage;
        int iCode;
    } atCases[] = {
        {nullptr, TVX_CAUSE_NOMEM, 0, "out of memory", TVX_E_NOMEM},
        {"c.xml", TVX_CAUSE_NOMEM, 0, "c.xml: out of memory", TVX_E_NOMEM},
        {"c.xml", TVX_CAUSE_MEMORY_ALONE, 0, "out of memory", TVX_E_NOMEM},
        {"c.xml", TVX_CAUSE_SYSTEM, ENOMEM, "c.xml: out of memory", TVX_E_SYSTEM},
        {"c.xml", TVX_CAUSE_READ, ENOMEM, "c.xml: cannot read: out of memory", TVX_E_SYSTEM},
    };
    for (const auto &tCase : atCases) {
        TvxError tError;
        TvxError_Clear(&tError, tCase.pszFile);
        if (tCase.iErrno != 0) {
            TvxError_FailErrno(&tError, tCase.iCause, tCase.iErrno);
        } else {
            TvxError_Fail(&tError, tCase.iCause);
        }
        EXPECT_STREQ(tCase.pszMessage, Tvx_ErrorMessage(&tError));
        EXPECT_EQ(tCase.iCode, Tvx_ErrorCode(&tError)) << tCase.pszMessage;
        EXPECT_EQ(ENOMEM, Tvx_ErrorErrno(&tError)) << tCase.pszMessage;
    }
}

} // namespace
