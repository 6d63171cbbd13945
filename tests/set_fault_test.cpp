/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-set's replace and edit code with failing system calls and
 * allocations (through support/interpose.c): whatever fails, the file is
 * the old version or, only where the replace went through, the new one,
 * and no temporary file or descriptor is left.
 */
#include <errno.h>
#include <signal.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "set_run.h"
#include "support.h"

namespace {

const std::string kOld = "<config>\n  <net>\n    <port>80</port>\n  </net>\n</config>\n";
const std::string kNew = "<config>\n  <net>\n    <port>8080</port>\n  </net>\n  <mtu>1500</mtu>\n</config>\n";
const SetEditPair kPairs[] = {{"/config/net/port", "8080"}, {"/config/mtu", "1500"}};

/* A run of each kind, with what it makes of kOld. */
struct KindRun {
    int iMode;
    std::vector<SetEditPair> vPairs;
    std::string sNew;
};
const KindRun kKinds[] = {
    {SET_EDIT_SET, {kPairs[0], kPairs[1]}, kNew},
    {SET_EDIT_SET, {{"/config/net[1]/port/@n", "1"}, {"/config/net/vlan[@id='2']/on", "1"}},
     "<config>\n  <net>\n    <port n=\"1\">80</port>\n    <vlan id=\"2\">\n      <on>1</on>\n    </vlan>\n"
     "  </net>\n</config>\n"},
    {SET_EDIT_ADD, {{"/config/net/port", "81"}, {"/config/net/port", "82"}},
     "<config>\n  <net>\n    <port>80</port>\n    <port>81</port>\n    <port>82</port>\n  </net>\n</config>\n"},
    {SET_EDIT_DELETE, {{"/config/net/port", nullptr}, {"/config/net", nullptr}}, "<config>\n</config>\n"},
};

std::string RealPath(const std::string &sPath)
{
    char *psz = realpath(sPath.c_str(), nullptr);
    const std::string s = psz != nullptr ? psz : sPath;
    free(psz);
    return s;
}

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
    std::vector<std::string> Names() const { return tvx::DirNames(m_tDir.Path()); }
    /* One run as the tool makes it, with the faults armed; the window is
     * closed afterwards. The cause as the tool says it after "FILE: ". */
    int Run(std::string *psCause, const KindRun &tKind = kKinds[0])
    {
        SetRunOptions tOptions = {};
        tOptions.pszFile = m_sFile.c_str();
        tOptions.iMode = tKind.iMode;
        tOptions.ptPairs = tKind.vPairs.data();
        tOptions.uiCount = tKind.vPairs.size();
        tOptions.dWaitSeconds = -1;
        tOptions.iOutFd = -1;
        ToolError tError(m_sFile.c_str());
        sigset_t tBefore, tAfter;
        sigprocmask(SIG_SETMASK, nullptr, &tBefore);
        TvxFault_Begin();
        const int iStatus = SetRun(tOptions, &tError);
        TvxFault_End();
        /* Signals held from the rename on are let through when the run ends. */
        sigprocmask(SIG_SETMASK, nullptr, &tAfter);
        for (int iSignal = 1; iSignal < NSIG; iSignal++) {
            EXPECT_EQ(sigismember(&tBefore, iSignal), sigismember(&tAfter, iSignal)) << "signal " << iSignal;
        }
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
    /* A name that cannot be checked once locked ends the run (once). */
    {"stat once locked", TVX_SYS_STAT, 1, EACCES, 1, false, "cannot stat once locked: Permission denied"},
    /* The old version takes two reads (the second finds its end); the
     * third is the library's, of the new version. */
    {"read back of the new version", TVX_SYS_READ, 3, EIO, 1, false, "cannot read the new version back: "},
    /* After the rename: the new version is in place, only not yet durable. */
    {"fsync of the directory", TVX_SYS_FSYNC, 2, EIO, 4, true,
     "the new version is in place, but may not survive a power cut: cannot flush the directory "},
    {"open of the directory", TVX_SYS_OPEN, 2, EACCES, 4, true,
     "the new version is in place, but may not survive a power cut: cannot flush the directory "},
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
        if (tCase.iKinds == TVX_SYS_STAT) {
            EXPECT_EQ(1, TvxFault_Calls(TVX_SYS_STAT)) << "tried again";
        }
    }
}

/* FILE's extended attributes go to the new version; one the file system
 * refuses there refuses the run, FILE unchanged, the attribute named. */
TEST_F(SetFault, ExtendedAttributes)
{
    if (setxattr(m_sFile.c_str(), "user.tvx", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes on this file system: " << strerror(errno);
    }
    TvxFault_Reset();
    ASSERT_EQ(0, TvxFault_Fail(TVX_SYS_XATTR, 1, ENOTSUP));
    std::string sCause;
    EXPECT_EQ(1, Run(&sCause));
    EXPECT_EQ(std::string("cannot keep the extended attribute user.tvx of ") + RealPath(m_sFile) + ": " +
                  strerror(ENOTSUP),
              sCause);
    EXPECT_EQ(kOld, Read());
    EXPECT_EQ(std::vector<std::string>{"device.xml"}, Names());

    TvxFault_Reset();
    EXPECT_EQ(0, Run(&sCause)) << sCause;
    EXPECT_EQ(kNew, Read());
    char acValue[16] = "";
    EXPECT_EQ(4, getxattr(m_sFile.c_str(), "user.tvx", acValue, sizeof acValue));
    EXPECT_STREQ("kept", acValue);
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

/* Every allocation of a whole run of each kind, made to fail one at a time. */
TEST_F(SetFault, EachFailingAllocation)
{
    TVX_REQUIRE_ALLOCATOR();
    for (const KindRun &tKind : kKinds) {
        SCOPED_TRACE(tKind.vPairs[0].pszPath);
        int iFailed = 0;
        for (int iAt = 1; iAt < 10000; iAt++) {
            Write(kOld);
            TvxFault_Reset();
            ASSERT_EQ(0, TvxFault_Fail(TVX_ALLOC_ANY, iAt, ENOMEM));
            std::string sCause;
            const int iStatus = Run(&sCause, tKind);
            if (TvxFault_Injected(TVX_ALLOC_ANY) == 0) {
                EXPECT_EQ(0, iStatus) << sCause;
                EXPECT_EQ(tKind.sNew, Read());
                break;
            }
            iFailed++;
            /* A failed allocation may also be one that the run can do without
             * (listing the directory for stale temporary files). */
            EXPECT_TRUE(iStatus == 0 || iStatus == 1) << "allocation " << iAt;
            EXPECT_TRUE(iStatus == 0 || !sCause.empty());
            EXPECT_EQ(iStatus == 0 ? tKind.sNew : kOld, Read()) << "allocation " << iAt;
            EXPECT_EQ(std::vector<std::string>{"device.xml"}, Names()) << "allocation " << iAt;
            EXPECT_EQ(0, TvxAlloc_Live()) << "allocation " << iAt;
            EXPECT_EQ(0, TvxFault_OpenFds()) << "allocation " << iAt;
        }
        EXPECT_GT(iFailed, 5);
    }
}

} // namespace
