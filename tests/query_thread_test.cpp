/* SPDX-License-Identifier: MIT */
/*
 * Threads querying at once, each with a query of its own, while writers
 * replace the files (in place under the lock, or by a rename): every run
 * gives the answers of one version. Two threads on one file, and two on
 * two files. The library keeps no global state, so that ThreadSanitizer
 * (the tsan stage) finds nothing to report.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config_versions.h"
#include "query_helpers.h"
#include "support.h"

namespace {

/* How one reader thread fared. */
struct ReaderCount {
    int iRuns = 0;
    int iFailed = 0;
    int iMixed = 0;
    std::string sExample;
    std::set<std::string> asVersions;
};

/* Whether the answers name one version: /config/tag is version-V and every
 * other value is V. */
bool OneVersion(const std::vector<tvx::Answer> &vAnswers)
{
    std::string sVersion;
    for (const tvx::Answer &tAnswer : vAnswers) {
        if (tAnswer.sPath == "/config/tag" || tAnswer.sPath.rfind("/config/pad", 0) == 0) {
            continue;
        }
        if (sVersion.empty()) {
            sVersion = tAnswer.sText;
        }
        if (tAnswer.iState != TVX_FOUND || tAnswer.sText != sVersion) {
            return false;
        }
    }
    for (const tvx::Answer &tAnswer : vAnswers) {
        if (tAnswer.sPath == "/config/tag" && tAnswer.sText != "version-" + sVersion) {
            return false;
        }
    }
    return !sVersion.empty();
}

/* Runs one query of its own on sFile iRuns times, and on until the writer
 * has written some versions. */
void Reader(int iMode, const std::string &sFile, int iRuns, const std::atomic<int> &iWritten, ReaderCount *ptCount)
{
    const std::vector<std::string> vPaths =
        iMode == TVX_QUERY_PATHS ? std::vector<std::string>{"/config/tag", "/config/v0", "/config/v8", "/config/v15",
                                                            "/config/end"}
        : iMode == TVX_QUERY_ALL ? std::vector<std::string>{"/config/v3"}
                                 : std::vector<std::string>();
    TvxQuery *ptQuery = tvx::MakeQuery(iMode, vPaths);
    for (int i = 0; i < iRuns || (iWritten < 20 && i < 1000 * iRuns); i++) {
        std::vector<tvx::Answer> vAnswers;
        ptCount->iRuns++;
        if (Tvx_QueryFile(ptQuery, sFile.c_str(), tvx::KeepAnswer, &vAnswers) != 0) {
            ptCount->iFailed++;
            ptCount->sExample = Tvx_ErrorMessage(Tvx_QueryError(ptQuery));
            continue;
        }
        if (!OneVersion(vAnswers)) {
            ptCount->iMixed++;
            ptCount->sExample = vAnswers.empty() ? "no answer" : vAnswers[0].sText;
        }
        ptCount->asVersions.insert(vAnswers.empty() ? "" : vAnswers.back().sText);
        TvxStamp tStamp;
        EXPECT_EQ(0, Tvx_QueryStamp(ptQuery, 0, &tStamp));
        EXPECT_GE(Tvx_StampChanged(sFile.c_str(), &tStamp), 0);
    }
    Tvx_QueryFree(ptQuery);
}

/* Writes versions of each file in turn, in place and by rename, until told. */
void Writer(const std::vector<std::string> &vFiles, std::atomic<bool> *pbStop, std::atomic<int> *piWritten)
{
    for (int iVersion = 1; !*pbStop; iVersion++) {
        for (const std::string &sFile : vFiles) {
            EXPECT_EQ(0, iVersion % 2 ? cv_write_in_place(sFile.c_str(), iVersion)
                                      : cv_write_by_rename(sFile.c_str(), iVersion));
        }
        *piWritten = iVersion;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void ExpectWhole(const ReaderCount &tCount)
{
    EXPECT_EQ(0, tCount.iFailed) << "of " << tCount.iRuns << ": " << tCount.sExample;
    EXPECT_EQ(0, tCount.iMixed) << "of " << tCount.iRuns << ": " << tCount.sExample;
    EXPECT_GT(tCount.asVersions.size(), 1u) << "the writer never raced the reader";
}

class QueryThreads : public tvx::LibraryTest {
protected:
    /* Two readers (with the modes given) on the files given, one writer. */
    void RunReaders(const std::vector<std::string> &vFiles, int iModeA, int iModeB)
    {
        for (const std::string &sFile : vFiles) {
            ASSERT_EQ(0, cv_write_in_place(sFile.c_str(), 0));
        }
        const int iRuns = tvx::FewRuns() ? 40 : 300;
        std::atomic<bool> bStop{false};
        std::atomic<int> iWritten{0};
        ReaderCount tA, tB;
        std::thread tWriter(Writer, std::cref(vFiles), &bStop, &iWritten);
        std::thread tReaderA(Reader, iModeA, vFiles.front(), iRuns, std::cref(iWritten), &tA);
        std::thread tReaderB(Reader, iModeB, vFiles.back(), iRuns, std::cref(iWritten), &tB);
        tReaderA.join();
        tReaderB.join();
        bStop = true;
        tWriter.join();
        ExpectWhole(tA);
        ExpectWhole(tB);
    }

    tvx::TempDir m_tDir;
};

TEST_F(QueryThreads, TwoOnOneFile)
{
    RunReaders({m_tDir / "device.xml"}, TVX_QUERY_PATHS, TVX_QUERY_LIST);
    RunReaders({m_tDir / "device.xml"}, TVX_QUERY_ALL, TVX_QUERY_PATHS);
}

TEST_F(QueryThreads, TwoOnTwoFiles)
{
    RunReaders({m_tDir / "one.xml", m_tDir / "two.xml"}, TVX_QUERY_LIST, TVX_QUERY_PATHS);
}

} // namespace
