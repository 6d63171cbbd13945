/* SPDX-License-Identifier: MIT */
/*
 * Readers and writers together, as on a device: reader processes and reader
 * threads call Tavrelonix_ReadAll in a loop while a writer process rewrites
 * the configuration. Every read must return 0 with the values of one version.
 * Processes are started by the launcher (through the emulator when the
 * tests run emulated), never forked from the test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config_versions.h"
#include "support.h"

namespace {

constexpr int kReaderProcesses = 8;
constexpr int kReaderThreads = 8;

/* A reader or writer process, its messages on the test's own output. */
pid_t SpawnHelper(const std::vector<std::string> &vArgs)
{
    return tvx::Spawn(TAVRELONIX_READER_HELPER, vArgs, STDOUT_FILENO, STDERR_FILENO);
}

/* Waits for the helper; true when it exited with 0. */
bool Succeeded(pid_t iPid)
{
    return tvx::Wait(iPid) == 0;
}

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE("", m_tDir.Path());
        m_sFile = m_tDir.Name("device.xml");
        ASSERT_EQ(0, cv_write_in_place(m_sFile.c_str(), 0));
    }

    /* 8 reader processes and 8 reader threads against one writer process. */
    void ReadWhileWriting(const char *pszWriterMode)
    {
        const bool bFew = tvx::FewRuns();
        const int iVersions = bFew ? 40 : 300;
        const int iMaxReads = bFew ? 2000 : 20000;
        const double dSeconds = bFew ? 60.0 : 20.0;
        const std::string sFinal = std::to_string(iVersions);

        std::vector<pid_t> vReaders;
        for (int i = 0; i < kReaderProcesses; i++) {
            vReaders.push_back(SpawnHelper(
                {"read", m_sFile, sFinal, std::to_string(iMaxReads), std::to_string(static_cast<int>(dSeconds))}));
        }
        struct ThreadResult {
            int iStatus = -1;
            int iReads = 0;
            int iVersions = 0;
            char szWhy[512] = "";
        };
        std::vector<ThreadResult> vResults(kReaderThreads);
        std::vector<std::thread> vThreads;
        for (int i = 0; i < kReaderThreads; i++) {
            vThreads.emplace_back([&, i] {
                ThreadResult &t = vResults[static_cast<size_t>(i)];
                t.iStatus = cv_read_loop(m_sFile.c_str(), iVersions, iMaxReads, dSeconds, &t.iReads, &t.iVersions,
                                         t.szWhy, sizeof t.szWhy);
            });
        }
        const pid_t iWriter = SpawnHelper({pszWriterMode, m_sFile, sFinal, "500"});

        EXPECT_TRUE(Succeeded(iWriter)) << "the writer failed";
        for (std::thread &t : vThreads) {
            t.join();
        }
        int iReads = 0;
        for (const ThreadResult &t : vResults) {
            EXPECT_EQ(0, t.iStatus) << t.szWhy;
            EXPECT_GT(t.iReads, 0);
            iReads += t.iReads;
        }
        for (pid_t iPid : vReaders) {
            EXPECT_TRUE(Succeeded(iPid)) << "reader process " << iPid << " saw a bad read";
        }
        RecordProperty("ThreadReads", iReads);

        /* After the writer, the file is whole and of the final version. */
        int iVersion = -1;
        char szWhy[512];
        EXPECT_EQ(0, cv_read_once(m_sFile.c_str(), &iVersion, szWhy, sizeof szWhy)) << szWhy;
        EXPECT_EQ(iVersions, iVersion);
    }

    tvx::TempDir m_tDir;
    std::string m_sFile;
};

TEST_F(ConcurrencyTest, WriterRewritingInPlaceUnderLock)
{
    ReadWhileWriting("write");
}

TEST_F(ConcurrencyTest, WriterReplacingTheFileByRename)
{
    ReadWhileWriting("rename");
}

/* Threads using every call at once on their own and on shared documents
 * each get their own right results: the calls share no state. */
TEST_F(ConcurrencyTest, ThreadsCallingEveryCallAtOnceGetIndependentResults)
{
    constexpr int kThreads = 8;
    const int iRounds = tvx::FewRuns() ? 30 : 300;
    std::vector<std::string> vOwnFiles;
    for (int i = 0; i < kThreads; i++) {
        vOwnFiles.push_back(m_tDir.Name("own" + std::to_string(i) + ".xml"));
        ASSERT_EQ(0, cv_write_in_place(vOwnFiles.back().c_str(), 1000 + i));
    }

    std::atomic<int> iFailures{0};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kThreads; i++) {
        vThreads.emplace_back([&, i] {
            const int iMine = 1000 + i;
            char acDoc[CV_DOC_MAX];
            const int iDocLen = cv_document(acDoc, sizeof acDoc, iMine);
            for (int iRound = 0; iRound < iRounds; iRound++) {
                bool bOk = true;
                /* A table with a callback that sees only its own thread's state. */
                struct Seen {
                    int iCalls;
                    int iLastValue;
                } tSeen = {0, -1};
                int iV3 = -1;
                char szTag[32] = "";
                const CfgParserEntry atTable[] = {
                    {"/config/v3", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &iV3, nullptr},
                    {"/config/tag", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof szTag, szTag, nullptr},
                    {"/config/end", CFG_FLAG_CALLBACK, 0, &tSeen,
                     [](const char *pszValue, void *pParam) {
                         Seen *pt = static_cast<Seen *>(pParam);
                         pt->iCalls++;
                         pt->iLastValue = atoi(pszValue);
                         return 0;
                     }},
                    {nullptr, 0, 0, nullptr, nullptr},
                };
                const std::string sMyTag = "version-" + std::to_string(iMine);

                bOk &= Tavrelonix_ReadBuffer(acDoc, iDocLen, atTable) == 0 && iV3 == iMine && sMyTag == szTag &&
                       tSeen.iLastValue == iMine && tSeen.iCalls == 1;

                iV3 = -1;
                tSeen = {0, -1};
                bOk &= Tavrelonix_ReadAll(vOwnFiles[static_cast<size_t>(i)].c_str(), atTable) == 0 &&
                       iV3 == iMine && sMyTag == szTag && tSeen.iLastValue == iMine;

                /* The shared file: all threads at once, under the lock. */
                iV3 = -1;
                bOk &= Tavrelonix_ReadAll(m_sFile.c_str(), atTable) == 0 && iV3 == 0 &&
                       strcmp(szTag, "version-0") == 0;

                char szContent[TAVRELONIX_CONTENT_SIZE];
                bOk &= Tavrelonix_ReadContentEx(vOwnFiles[static_cast<size_t>(i)].c_str(), "/config/tag",
                                                szContent) == 0 &&
                       sMyTag == szContent;
                bOk &= Tavrelonix_ReadContentEx(m_sFile.c_str(), "/config/v7", szContent) == 0 &&
                       strcmp(szContent, "0") == 0;
                if (!bOk) {
                    iFailures++;
                }
            }
        });
    }
    for (std::thread &t : vThreads) {
        t.join();
    }
    EXPECT_EQ(0, iFailures.load());
}

} // namespace
