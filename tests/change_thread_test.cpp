/* SPDX-License-Identifier: MIT */
/*
 * Two threads changing files at once, each with its own handle: on one
 * file, the lock orders them and no update is lost; on two files, they
 * do not wait for each other. Run under ThreadSanitizer by the tsan stage,
 * which is what it is for: the library keeps no state of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrelonix-edit.h"
#include "tavrelonix.h"

namespace {

constexpr int kThreads = 2;

int Rounds()
{
    return tvx::FewRuns() ? 20 : 100;
}

std::string Value(int iThread, int iRound)
{
    return "t" + std::to_string(iThread) + "-" + std::to_string(iRound);
}

/* Sets its own element of a file, and its attribute, round after round;
 * returns the rounds that did not end TVX_DONE. */
int SetRounds(const std::string &sFile, int iThread)
{
    int iFailed = 0;
    const std::string sPath = "/config/k" + std::to_string(iThread);
    for (int iRound = 0; iRound < Rounds(); iRound++) {
        TvxChange *ptChange = Tvx_ChangeNew(sFile.c_str());
        const std::string sValue = Value(iThread, iRound);
        const bool bAdded = ptChange != nullptr && Tvx_ChangeSet(ptChange, sPath.c_str(), sValue.c_str()) == 0 &&
                            Tvx_ChangeSet(ptChange, (sPath + "/@n").c_str(), sValue.c_str()) == 0 &&
                            Tvx_ChangeOptions(ptChange, TVX_CHANGE_NO_SYNC) == 0;
        iFailed += !bAdded || Tvx_ChangeCommit(ptChange) != TVX_DONE;
        Tvx_ChangeFree(ptChange);
    }
    return iFailed;
}

std::string Document()
{
    std::string sDoc = "<config>\n";
    for (int i = 0; i < kThreads; i++) {
        sDoc += "  <k" + std::to_string(i) + " n=\"init\">init</k" + std::to_string(i) + ">\n";
    }
    for (int i = 0; i < 50; i++) {
        sDoc += "  <pad" + std::to_string(i) + ">some text to read past</pad" + std::to_string(i) + ">\n";
    }
    return sDoc + "</config>\n";
}

/* Each thread's last round, text and attribute, is in the file. */
void ExpectLastRounds(const std::string &sFile, int iFrom, int iTo)
{
    for (int i = iFrom; i < iTo; i++) {
        char szText[TAVRELONIX_CONTENT_SIZE] = "";
        const std::string sPath = "/config/k" + std::to_string(i);
        EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), sPath.c_str(), szText));
        EXPECT_EQ(Value(i, Rounds() - 1), szText) << "an update of thread " << i << " was lost";
        const std::string sTag = "<k" + std::to_string(i) + " n=\"" + Value(i, Rounds() - 1) + "\">";
        EXPECT_NE(std::string::npos, tvx::ReadFile(sFile).find(sTag)) << sTag;
    }
}

TEST(ChangeThreads, TwoThreadsOnOneFileLoseNoUpdate)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir / "device.xml";
    tvx::WriteFile(sFile, Document());
    int aiFailed[kThreads] = {};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kThreads; i++) {
        vThreads.emplace_back([&, i] { aiFailed[i] = SetRounds(sFile, i); });
    }
    for (std::thread &tThread : vThreads) {
        tThread.join();
    }
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(0, aiFailed[i]) << "thread " << i;
    }
    ExpectLastRounds(sFile, 0, kThreads);
    EXPECT_TRUE(tvx::SetTempFiles(tDir.Path()).empty());
}

TEST(ChangeThreads, TwoThreadsOnTwoFiles)
{
    tvx::TempDir tDir;
    const std::string asFiles[kThreads] = {tDir / "a.xml", tDir / "b.xml"};
    int aiFailed[kThreads] = {};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kThreads; i++) {
        tvx::WriteFile(asFiles[i], Document());
        vThreads.emplace_back([&, i] { aiFailed[i] = SetRounds(asFiles[i], i); });
    }
    for (std::thread &tThread : vThreads) {
        tThread.join();
    }
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(0, aiFailed[i]) << "thread " << i;
        ExpectLastRounds(asFiles[i], i, i + 1);
    }
    EXPECT_TRUE(tvx::SetTempFiles(tDir.Path()).empty());
}

} // namespace
