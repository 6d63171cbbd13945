/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-set's replace and edit code with failing system calls and
 * allocations (through support/interpose.c): whatever fails, the file is
 * the old version or, only where the replace went through, the new one,
 * and no temporary file or descriptor is left.
 */
#include <dirent.h>
#include <errno.h>

#include <string>
#include <vector>

#include "set_run.h"
#include "support.h"

namespace {

const std::string kOld = "<config>\n  <net>\n    <port>80</port>\n  </net>\n</config>\n";
const std::string kNew = "<config>\n  <net>\n    <port>8080</port>\n  </net>\n  <mtu>1500</mtu>\n</config>\n";
const SetEditPair kPairs[] = {{"/config/net/port", "8080"}, {"/config/mtu", "1500"}};

class SetFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE("", m_tDir.Path());
        m_sFile = m_tDir / "device.xml";
        Write(kOld);
    }
    void Write(const std::string &s) { tvx::WriteFile(m_sFile, s); }
    std::string Read() const { return tvx::ReadFile(m_sFile); }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> v;
        if (DIR *ptDir = opendir(m_tDir.Path().c_str())) {
            while (const struct dirent *ptEntry = readdir(ptDir)) {
                if (strcmp(ptEntry->d_name, ".") != 0 && strcmp(ptEntry->d_name, "..") != 0) {
                    v.emplace_back(ptEntry->d_name);
                }
            }
            closedir(ptDir);
        }
        return v;
    }
    /* One run as the tool makes it, with the faults armed; the window is
     * closed afterwards. The cause as the tool says it after "FILE: ". */
    int Run(std::string *psCause)
    {
        SetRunOptions tOptions = {};
        tOptions.pszFile = m_sFile.c_str();
        tOptions.ptPairs = kPairs;
        tOptions.uiCount = 2;
        tOptions.dWaitSeconds = -1;
        tOptions.iOutFd = -1;
        ToolError tError(m_sFile.c_str());
        TvxFault_Begin();
        const int iStatus = SetRun(tOptions, &tError);
        TvxFault_End();
        ToolBuffer tCause;
        if (tError.Failed()) {
            Tool_Message(tError, &tCause, false);
        }
        *psCause = tCause.Data();
        return iStatus;
    }

    tvx::TempDir m_tDir;
    std::string m_sFile;
};

struct FaultCase {
    const char *pszName;
    int iKinds;
    int iNth;
    int iErrno;
    int iStatus;          /* the tool's exit status */
    bool bReplaced;       /* FILE holds the new version afterwards */
    const char *pszCause; /* the start of the cause */
};

const FaultCase kFaults[] = {
    {"open", TVX_SYS_OPEN, 1, EACCES, 1, false, "Permission denied"},
    {"lock", TVX_SYS_LOCK, 1, ENOLCK, 1, false, "cannot lock: No locks available"},
    {"read", TVX_SYS_READ, 1, EIO, 1, false, "cannot read: Input/output error"},
    {"write, no space", TVX_SYS_WRITE, 1, ENOSPC, 1, false, "cannot write the new version of "},
    {"write, I/O error", TVX_SYS_WRITE, TVX_EVERY, EIO, 1, false, "cannot write the new version of "},
    {"fsync of the new file", TVX_SYS_FSYNC, 1, EIO, 1, false, "cannot flush the new version of "},
    {"close of the new file", TVX_SYS_CLOSE, 1, EIO, 1, false, "cannot write the new version of "},
    {"rename", TVX_SYS_RENAME, 1, EACCES, 1, false, "cannot replace "},
    /* After the rename: the new version is in place, only not yet durable. */
    {"fsync of the directory", TVX_SYS_FSYNC, 2, EIO, 1, true, "replaced, but cannot flush the directory "},
};

TEST_F(SetFault, EachFailingCall)
{
    for (const FaultCase &tCase : kFaults) {
        SCOPED_TRACE(tCase.pszName);
        Write(kOld);
        TvxFault_Reset();
        ASSERT_EQ(0, TvxFault_Fail(tCase.iKinds, tCase.iNth, tCase.iErrno));
        std::string sCause;
        EXPECT_EQ(tCase.iStatus, Run(&sCause));
        EXPECT_GT(TvxFault_Injected(tCase.iKinds), 0) << "the fault was never reached";
        EXPECT_EQ(0u, sCause.find(tCase.pszCause)) << sCause;
        EXPECT_EQ(tCase.bReplaced ? kNew : kOld, Read());
        EXPECT_EQ(std::vector<std::string>{"device.xml"}, Names()) << "a temporary file was left";
        EXPECT_EQ(0, TvxFault_OpenFds());
    }
}

TEST_F(SetFault, InterruptedCallsAreRetried)
{
    TvxFault_Reset();
    ASSERT_EQ(0, TvxFault_Eintr(TVX_SYS_READ | TVX_SYS_WRITE | TVX_SYS_LOCK, 2));
    std::string sCause;
    EXPECT_EQ(0, Run(&sCause)) << sCause;
    EXPECT_GT(TvxFault_Eintrs(TVX_SYS_WRITE), 0);
    EXPECT_EQ(kNew, Read());
    EXPECT_EQ(std::vector<std::string>{"device.xml"}, Names());
}

/* Every allocation of a whole run, made to fail one at a time. */
TEST_F(SetFault, EachFailingAllocation)
{
    TVX_REQUIRE_ALLOCATOR();
    int iFailed = 0;
    for (int iAt = 1; iAt < 10000; iAt++) {
        Write(kOld);
        TvxFault_Reset();
        ASSERT_EQ(0, TvxFault_Fail(TVX_ALLOC_ANY, iAt, ENOMEM));
        std::string sCause;
        const int iStatus = Run(&sCause);
        if (TvxFault_Injected(TVX_ALLOC_ANY) == 0) {
            EXPECT_EQ(0, iStatus) << sCause;
            EXPECT_EQ(kNew, Read());
            break;
        }
        iFailed++;
        /* A failed allocation may also be one that the run can do without
         * (listing the directory for stale temporary files). */
        EXPECT_TRUE(iStatus == 0 || iStatus == 1) << "allocation " << iAt;
        EXPECT_TRUE(iStatus == 0 || !sCause.empty());
        EXPECT_EQ(iStatus == 0 ? kNew : kOld, Read()) << "allocation " << iAt;
        EXPECT_EQ(std::vector<std::string>{"device.xml"}, Names()) << "allocation " << iAt;
        EXPECT_EQ(0, TvxAlloc_Live()) << "allocation " << iAt;
        EXPECT_EQ(0, TvxFault_OpenFds()) << "allocation " << iAt;
    }
    EXPECT_GT(iFailed, 5);
}

} // namespace
