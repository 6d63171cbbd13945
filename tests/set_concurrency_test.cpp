/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-set against other writers and readers: eight writers, each
 * setting its own pair of elements again and again, while readers read the
 * file all the while, through Tavrelonix_ReadAll and tavrelonix-get. No
 * writer's change may be lost, and no reader may fail or see a mix of
 * versions (each run sets a key's a and b together, so they must agree).
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrelonix.h"

namespace {

constexpr int kWriters = 8;
constexpr int kRounds = 50;
constexpr int kReaderThreads = 4;

std::string Value(int iWriter, int iRound)
{
    return "w" + std::to_string(iWriter) + "-" + std::to_string(iRound);
}

/* The round a value was written in, -1 for the first version, -2 when it is
 * not a value of this writer at all. */
int RoundOf(const std::string &s, int iWriter)
{
    if (s == "init") {
        return -1;
    }
    const std::string sPrefix = "w" + std::to_string(iWriter) + "-";
    if (s.compare(0, sPrefix.size(), sPrefix) != 0 || s.size() == sPrefix.size()) {
        return -2;
    }
    return std::stoi(s.substr(sPrefix.size()));
}

std::string Key(int iWriter, const char *pszLeaf)
{
    return "/config/k" + std::to_string(iWriter) + "/" + pszLeaf;
}

TEST(SetConcurrency, NoUpdateLostNoReaderSeesAMix)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir / "device.xml";
    std::string sDoc = "<?xml version=\"1.0\"?>\n<config>\n";
    for (int i = 0; i < kWriters; i++) {
        sDoc += "  <k" + std::to_string(i) + ">\n    <a>init</a>\n    <b>init</b>\n  </k" + std::to_string(i) + ">\n";
    }
    for (int i = 0; i < 100; i++) {
        sDoc += "  <pad" + std::to_string(i) + ">some text to read past</pad" + std::to_string(i) + ">\n";
    }
    sDoc += "</config>\n";
    tvx::WriteFile(sFile, sDoc);

    std::atomic<bool> bWriting{true};
    std::atomic<int> iReads{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kReaderThreads; t++) {
        vThreads.emplace_back([&] {
            std::vector<std::string> vPaths;
            std::vector<std::vector<char>> vValues(2 * kWriters, std::vector<char>(64));
            std::vector<CfgParserEntry> vTable;
            for (int i = 0; i < kWriters; i++) {
                vPaths.push_back(Key(i, "a"));
                vPaths.push_back(Key(i, "b"));
            }
            for (size_t i = 0; i < vPaths.size(); i++) {
                vTable.push_back({vPaths[i].c_str(), CFG_FLAG_STORE | CFG_FLAG_STR, 64, vValues[i].data(), nullptr});
            }
            vTable.push_back({nullptr, 0, 0, nullptr, nullptr});
            std::vector<int> viLast(kWriters, -1);
            while (bWriting) {
                ASSERT_EQ(0, Tavrelonix_ReadAll(sFile.c_str(), vTable.data()));
                for (int i = 0; i < kWriters; i++) {
                    const std::string sA = vValues[2 * i].data();
                    const std::string sB = vValues[2 * i + 1].data();
                    ASSERT_EQ(sA, sB) << "a mix of two versions";
                    const int iRound = RoundOf(sA, i);
                    ASSERT_GE(iRound, viLast[i]) << "went back to an older version: " << sA;
                    viLast[i] = iRound;
                }
                iReads++;
            }
        });
    }
    /* tavrelonix-get as a script would run it: a key's two elements in one
     * run, which reads one version of the file, so they must agree. */
    std::atomic<int> iGets{0};
    vThreads.emplace_back([&] {
        std::vector<int> viLast(kWriters, -1);
        for (int n = 0; bWriting; n++) {
            const int i = n % kWriters;
            const tvx::RunResult tGet = tvx::Run(TAVRELONIX_GET_TOOL, {sFile, Key(i, "a"), Key(i, "b")});
            ASSERT_EQ(0, tGet.iStatus) << tGet.sErr;
            const size_t uiBreak = tGet.sOut.find('\n');
            ASSERT_NE(std::string::npos, uiBreak) << tGet.sOut;
            const std::string sA = tGet.sOut.substr(0, uiBreak);
            ASSERT_EQ(sA + "\n" + sA + "\n", tGet.sOut) << "a mix of two versions";
            const int iRound = RoundOf(sA, i);
            ASSERT_GE(iRound, viLast[i]) << tGet.sOut;
            viLast[i] = iRound;
            iGets++;
        }
    });
    std::vector<std::thread> vWriters;
    for (int i = 0; i < kWriters; i++) {
        vWriters.emplace_back([&, i] {
            for (int n = 0; n < kRounds; n++) {
                const tvx::RunResult tSet =
                    tvx::Run(TAVRELONIX_SET_TOOL, {sFile, Key(i, "a"), Value(i, n), Key(i, "b"), Value(i, n)});
                ASSERT_EQ(0, tSet.iStatus) << tSet.sErr;
            }
        });
    }
    for (std::thread &tWriter : vWriters) {
        tWriter.join();
    }
    bWriting = false;
    for (std::thread &tThread : vThreads) {
        tThread.join();
    }

    for (int i = 0; i < kWriters; i++) {
        char szText[1025];
        ASSERT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), Key(i, "a").c_str(), szText));
        EXPECT_EQ(Value(i, kRounds - 1), szText) << "writer " << i << "'s last change was lost";
        ASSERT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), Key(i, "b").c_str(), szText));
        EXPECT_EQ(Value(i, kRounds - 1), szText);
    }
    EXPECT_GT(iReads.load(), 0);
    EXPECT_GT(iGets.load(), 0);
    EXPECT_TRUE(tvx::SetTempFiles(tDir.Path()).empty());
    RecordProperty("table_reads", iReads.load());
    RecordProperty("get_runs", iGets.load());
}

} // namespace
