/* SPDX-License-Identifier: MIT */
/*
 * Following changes: tavrelonix-get --follow against versions written by
 * tavrelonix-set and by a writer in place (every change seen, in order,
 * one block each, never one that mixes versions: the writer waits for each
 * block before it writes the next), an unrelated change, a removal and a
 * re-creation, and its end on SIGTERM or a closed output; and the C
 * descriptor in a daemon's loop on a thread of its own (the tsan stage's).
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrelonix-edit.h"

#ifndef TAVRELONIX_GET_TOOL
#error "TAVRELONIX_GET_TOOL must name the built tavrelonix-get"
#endif
#ifndef TAVRELONIX_SET_TOOL
#error "TAVRELONIX_SET_TOOL must name the built tavrelonix-set"
#endif

namespace {

const char kDefaults[] = "<config>\n  <system><loglevel>3</loglevel></system>\n"
                         "  <net><port>80</port><mtu>1500</mtu></net>\n</config>\n";

std::string Version(int i)
{
    return "<config><net><port>" + std::to_string(i) + "</port><mtu>" + std::to_string(1000 + i) +
           "</mtu></net></config>\n";
}

std::string Block(int i)
{
    return std::to_string(i) + "\n" + std::to_string(1000 + i) + "\n";
}

/* Seconds a block may take to come: the emulator starts programs slowly. */
constexpr int BLOCK_SECONDS = 60;

/* A follower started by the launcher, its standard output a pipe. */
class Follower {
public:
    Follower(const std::vector<std::string> &vArgs)
    {
        int aiPipe[2];
        EXPECT_EQ(0, pipe2(aiPipe, O_CLOEXEC));
        m_iRead = aiPipe[0];
        m_iErr = tvx::ScratchFile();
        m_iPid = tvx::Spawn(TAVRELONIX_GET_TOOL, vArgs, aiPipe[1], m_iErr);
        close(aiPipe[1]);
    }
    ~Follower()
    {
        if (m_iPid > 0 && !tvx::Ended(m_iPid)) {
            kill(m_iPid, SIGKILL);
            tvx::Wait(m_iPid);
        }
        CloseOutput();
        close(m_iErr);
    }

    /* The next two lines, or what came before the time ran out. */
    std::string Next()
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(BLOCK_SECONDS);
        size_t uiLines = 0;
        while ((uiLines = Lines()) < 2 && std::chrono::steady_clock::now() < tEnd) {
            struct pollfd tPoll = {m_iRead, POLLIN, 0};
            if (poll(&tPoll, 1, 200) > 0) {
                char acBuf[4096];
                const ssize_t iRead = read(m_iRead, acBuf, sizeof acBuf);
                if (iRead <= 0) {
                    break;
                }
                m_sPending.append(acBuf, static_cast<size_t>(iRead));
            }
        }
        size_t uiEnd = 0;
        for (size_t i = 0; i < 2 && uiEnd != std::string::npos; i++) {
            uiEnd = m_sPending.find('\n', uiEnd);
            uiEnd = uiEnd != std::string::npos ? uiEnd + 1 : uiEnd;
        }
        const std::string sBlock = m_sPending.substr(0, uiLines >= 2 ? uiEnd : m_sPending.size());
        m_sPending.erase(0, sBlock.size());
        return sBlock;
    }
    /* Whatever came on standard output since the last block. */
    std::string Pending() const { return m_sPending; }
    void CloseOutput()
    {
        if (m_iRead >= 0) {
            close(m_iRead);
            m_iRead = -1;
        }
    }
    /* Its status once it has ended, within the time; -1 if it has not. */
    int End()
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(BLOCK_SECONDS);
        int iStatus = -1;
        while (!tvx::Ended(m_iPid, &iStatus) && std::chrono::steady_clock::now() < tEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_iPid = iStatus >= 0 ? -1 : m_iPid;
        return iStatus;
    }
    pid_t Pid() const { return m_iPid; }
    std::string Errors() const { return tvx::ReadFd(m_iErr); }

private:
    size_t Lines() const
    {
        size_t uiLines = 0;
        for (char c : m_sPending) {
            uiLines += c == '\n';
        }
        return uiLines;
    }

    int m_iRead = -1;
    int m_iErr = -1;
    pid_t m_iPid = -1;
    std::string m_sPending;
};

class FollowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sDefaults = m_tDir.Write("defaults.xml", kDefaults);
        m_sFile = m_tDir / "device.xml";
    }
    /* A new version renamed over the file, as a writer that replaces it does. */
    void Replace(const std::string &sDoc) const
    {
        const std::string sTemp = m_tDir.Write("new.xml", sDoc);
        ASSERT_EQ(0, rename(sTemp.c_str(), m_sFile.c_str()));
    }
    int Set(const std::vector<std::string> &vArgs) const
    {
        std::vector<std::string> vAll = {"--defaults", m_sDefaults, m_sFile};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        const tvx::RunResult tRun = tvx::Run(TAVRELONIX_SET_TOOL, vAll);
        EXPECT_EQ("", tRun.sErr);
        return tRun.iStatus;
    }
    std::vector<std::string> FollowArgs() const
    {
        return {"--defaults", m_sDefaults, "--follow", m_sFile, "/config/net/port", "/config/net/mtu"};
    }

    tvx::TempDir m_tDir;
    std::string m_sDefaults;
    std::string m_sFile;
};

int Versions()
{
    return tvx::FewRuns() ? 30 : 200;
}

/* Versions that tavrelonix-set renames over the file (the first creates
 * it over the defaults): each seen once, in order, whole; an unrelated
 * setting changed prints nothing; removed, the defaults show; made again,
 * its values; SIGTERM ends the follower with status 0. */
TEST_F(FollowTest, VersionsBySetRemovalAndRecreation)
{
    Follower tFollower(FollowArgs());
    ASSERT_EQ("80\n1500\n", tFollower.Next()) << tFollower.Errors();
    for (int i = 1; i <= Versions(); i++) {
        ASSERT_EQ(0, Set({"/config/net/port", std::to_string(i), "/config/net/mtu", std::to_string(1000 + i)}));
        ASSERT_EQ(Block(i), tFollower.Next()) << "version " << i << "; " << tFollower.Errors();
    }
    ASSERT_EQ(0, Set({"/config/system/loglevel", "5"}));
    ASSERT_EQ(0, Set({"/config/net/port", "9999"}));
    EXPECT_EQ("9999\n" + std::to_string(1000 + Versions()) + "\n", tFollower.Next());
    ASSERT_EQ(0, unlink(m_sFile.c_str()));
    EXPECT_EQ("80\n1500\n", tFollower.Next());
    Replace("<config><net><port>7</port></net></config>");
    EXPECT_EQ("7\n1500\n", tFollower.Next());
    ASSERT_EQ(0, kill(tFollower.Pid(), SIGTERM));
    EXPECT_EQ(0, tFollower.End());
    EXPECT_EQ("", tFollower.Pending());
    EXPECT_EQ("", tFollower.Errors());
}

/* A writer that rewrites the file in place under its lock, in two writes
 * of a version each: the follower reads under the lock, so each block is
 * one whole version; two writes in one tick of the file's time stamp are
 * told apart by their events. */
TEST_F(FollowTest, VersionsWrittenInPlace)
{
    tvx::WriteFile(m_sFile, Version(0));
    Follower tFollower({"--follow", m_sFile, "/config/net/port", "/config/net/mtu"});
    ASSERT_EQ(Block(0), tFollower.Next()) << tFollower.Errors();
    for (int i = 1; i <= Versions(); i++) {
        const int iFd = open(m_sFile.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(iFd, 0);
        ASSERT_EQ(0, flock(iFd, LOCK_EX));
        ASSERT_EQ(0, ftruncate(iFd, 0));
        const std::string sDoc = Version(i);
        const size_t uiHalf = sDoc.size() / 2;
        ASSERT_EQ(static_cast<ssize_t>(uiHalf), write(iFd, sDoc.data(), uiHalf));
        ASSERT_EQ(static_cast<ssize_t>(sDoc.size() - uiHalf), write(iFd, sDoc.data() + uiHalf, sDoc.size() - uiHalf));
        close(iFd);
        ASSERT_EQ(Block(i), tFollower.Next()) << "version " << i << "; " << tFollower.Errors();
    }
    ASSERT_EQ(0, kill(tFollower.Pid(), SIGINT));
    EXPECT_EQ(0, tFollower.End());
    EXPECT_EQ("", tFollower.Errors());
}

/* A closed output ends the follower with status 0: while it waits
 * (POLLERR on its standard output), and at its next block (EPIPE). A
 * file it cannot follow, and standard input, are refused. */
TEST_F(FollowTest, ClosedOutputAndRefusals)
{
    Follower tWaiting(FollowArgs());
    ASSERT_EQ("80\n1500\n", tWaiting.Next());
    tWaiting.CloseOutput();
    EXPECT_EQ(0, tWaiting.End());
    EXPECT_EQ("", tWaiting.Errors());

    const tvx::RunResult tStdin = tvx::Run(TAVRELONIX_GET_TOOL, {"--follow", "-", "/config/net/port"});
    EXPECT_EQ(2, tStdin.iStatus);
    EXPECT_NE(std::string::npos, tStdin.sErr.find("--follow goes with PATH arguments, --all or --list, on a FILE "
                                                  "that is not -"));
    const std::string sAway = m_tDir / "no/such/dir/device.xml";
    const tvx::RunResult tAway = tvx::Run(TAVRELONIX_GET_TOOL, {"--follow", sAway, "/config/net/port"});
    EXPECT_EQ(1, tAway.iStatus);
    EXPECT_EQ("tavrelonix-get: " + sAway + ": cannot watch the directory " + m_tDir.Path() +
                  "/no/such/dir: No such file or directory\n",
              tAway.sErr);
}

/* The C descriptor in a daemon's loop, on a thread of its own: every
 * version that the main thread commits is read once, in order; a file
 * beside the stack's wakes the loop but is no change. */
TEST_F(FollowTest, DescriptorOnAThread)
{
    std::atomic<int> iSeen(-1);
    std::atomic<bool> bStop(false);
    std::mutex tMutex;
    std::vector<int> vSeen;
    std::thread tDaemon([&]() {
        TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
        Tvx_QueryDefaults(ptQuery, m_sDefaults.c_str());
        Tvx_QueryAdd(ptQuery, "/config/net/port");
        TvxFollow *ptFollow = Tvx_FollowNew(ptQuery, m_sFile.c_str());
        EXPECT_GE(Tvx_FollowFd(ptFollow), 0) << Tvx_ErrorMessage(Tvx_FollowError(ptFollow));
        for (bool bRead = true; !bStop.load();) {
            TvxAnswer tAnswer;
            if (bRead && Tvx_QueryFile(ptQuery, m_sFile.c_str(), nullptr, nullptr) == 0 &&
                Tvx_QueryAnswer(ptQuery, 0, &tAnswer) == 0 && atoi(tAnswer.pszText) != iSeen.load()) {
                std::lock_guard<std::mutex> tLock(tMutex);
                vSeen.push_back(atoi(tAnswer.pszText));
                iSeen = atoi(tAnswer.pszText);
            }
            struct pollfd tPoll = {Tvx_FollowFd(ptFollow), POLLIN, 0};
            bRead = poll(&tPoll, 1, 100) > 0 && Tvx_FollowChanged(ptFollow, ptQuery) == 1;
        }
        Tvx_FollowFree(ptFollow);
        Tvx_QueryFree(ptQuery);
    });
    auto fnAwait = [&](int i) {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(BLOCK_SECONDS);
        while (iSeen.load() != i && std::chrono::steady_clock::now() < tEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return iSeen.load();
    };
    EXPECT_EQ(80, fnAwait(80));
    for (int i = 1; i <= Versions(); i++) {
        TvxChange *ptChange = Tvx_ChangeNew(m_sFile.c_str());
        Tvx_ChangeDefaults(ptChange, m_sDefaults.c_str());
        Tvx_ChangeSet(ptChange, "/config/net/port", std::to_string(i).c_str());
        EXPECT_EQ(TVX_DONE, Tvx_ChangeCommit(ptChange)) << Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
        Tvx_ChangeFree(ptChange);
        if (i == 1) {
            m_tDir.Write("other.xml", "<config/>");
        }
        ASSERT_EQ(i, fnAwait(i));
    }
    bStop = true;
    tDaemon.join();
    std::vector<int> vExpected = {80};
    for (int i = 1; i <= Versions(); i++) {
        vExpected.push_back(i);
    }
    EXPECT_EQ(vExpected, vSeen);
}

} // namespace
