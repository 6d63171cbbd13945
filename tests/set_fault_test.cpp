/* SPDX-License-Identifier: MIT */
/*
 * The change calls of libtavrelonix-edit with failing system calls and
 * allocations (through support/interpose.c): whatever fails, the file is
 * the old version or, only where the replace went through, the new one;
 * no temporary file or descriptor is left, nothing leaks, the lock is
 * released, the signal mask is as it was, and the record says why.
 */
#include <errno.h>
#include <signal.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "support.h"
#include "tavrelonix-edit.h"

namespace {

const std::string kOld = "<config>\n  <net>\n    <port>80</port>\n  </net>\n</config>\n";
const std::string kNew = "<config>\n  <net>\n    <port>8080</port>\n  </net>\n  <mtu>1500</mtu>\n</config>\n";

enum Kind { SET, ADD, DELETE };

struct Op {
    Kind eKind;
    const char *pszPath;
    const char *pszValue;
};

/* A change of each kind, and one of several steps, with what it makes of kOld. */
struct KindRun {
    const char *pszName;
    std::vector<Op> vOps;
    std::string sNew;
};
const KindRun kKinds[] = {
    {"set", {{SET, "/config/net/port", "8080"}, {SET, "/config/mtu", "1500"}}, kNew},
    {"selectors", {{SET, "/config/net[1]/port/@n", "1"}, {SET, "/config/net/vlan[@id='2']/on", "1"}},
     "<config>\n  <net>\n    <port n=\"1\">80</port>\n    <vlan id=\"2\">\n      <on>1</on>\n    </vlan>\n"
     "  </net>\n</config>\n"},
    {"add", {{ADD, "/config/net/port", "81"}, {ADD, "/config/net/port", "82"}},
     "<config>\n  <net>\n    <port>80</port>\n    <port>81</port>\n    <port>82</port>\n  </net>\n</config>\n"},
    {"delete", {{DELETE, "/config/net/port", nullptr}, {DELETE, "/config/net", nullptr}}, "<config>\n</config>\n"},
    {"steps", {{SET, "/config/net/port", "8080"}, {DELETE, "/config/net/port", nullptr}, {ADD, "/config/net/port", "81"}},
     "<config>\n  <net>\n    <port>81</port>\n  </net>\n</config>\n"},
};

int AddOp(TvxChange *ptChange, const Op &tOp)
{
    switch (tOp.eKind) {
    case SET:
        return Tvx_ChangeSet(ptChange, tOp.pszPath, tOp.pszValue);
    case ADD:
        return Tvx_ChangeAdd(ptChange, tOp.pszPath, tOp.pszValue);
    default:
        return Tvx_ChangeDelete(ptChange, tOp.pszPath);
    }
}

std::string RealPath(const std::string &sPath)
{
    char *psz = realpath(sPath.c_str(), nullptr);
    const std::string s = psz != nullptr ? psz : sPath;
    free(psz);
    return s;
}

/* The exit status the tool makes of a commit's result. */
int Status(int iResult)
{
    return iResult == TVX_DONE ? 0 : iResult == TVX_UNSYNCED ? 4 : iResult == TVX_NONE ? 3 : 1;
}

class SetFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE("", m_tDir.Path());
        m_sFile = m_tDir / "device.xml";
        Write(kOld);
        /* The C library keeps what the first texts of errors need for the
         * whole process: had before any window. */
        for (int iErrno : {ENOMEM, EIO, EACCES, ENOSPC, ENOLCK, ENOTSUP}) {
            (void)strerror(iErrno);
        }
    }
    void Write(const std::string &s) { tvx::WriteFile(m_sFile, s); }
    std::string Read() const { return tvx::ReadFile(m_sFile); }
    std::vector<std::string> Names() const { return tvx::DirNames(m_tDir.Path()); }

    /* One change as the tool makes it, handle and all, with the faults
     * armed; the window is closed afterwards. The cause as the record
     * says it, after "FILE: ". */
    int Run(std::string *psCause, const KindRun &tKind = kKinds[0])
    {
        sigset_t tBefore, tAfter;
        sigprocmask(SIG_SETMASK, nullptr, &tBefore);
        TvxFault_Begin();
        int iStatus = 1;
        int iCode = TVX_E_NOMEM;
        char szMessage[8192] = "out of memory"; /* the test allocates nothing in the window */
        TvxChange *ptChange = Tvx_ChangeNew(m_sFile.c_str());
        if (ptChange != nullptr) {
            bool bAdded = true;
            for (const Op &tOp : tKind.vOps) {
                bAdded = bAdded && AddOp(ptChange, tOp) == 0;
            }
            iStatus = bAdded ? Status(Tvx_ChangeCommit(ptChange)) : 1;
            iCode = Tvx_ErrorCode(Tvx_ChangeError(ptChange));
            snprintf(szMessage, sizeof szMessage, "%s", Tvx_ErrorMessage(Tvx_ChangeError(ptChange)));
            Tvx_ChangeFree(ptChange);
        }
        TvxFault_End();
        if (iStatus == 0) {
            EXPECT_EQ(TVX_OK, iCode) << szMessage;
        }
        const std::string sMessage = iStatus == 0 ? "" : szMessage;
        const std::string sPrefix = m_sFile + ": ";
        *psCause = sMessage.compare(0, sPrefix.size(), sPrefix) == 0 ? sMessage.substr(sPrefix.size()) : sMessage;
        /* The library never changes the signal mask. */
        sigprocmask(SIG_SETMASK, nullptr, &tAfter);
        for (int iSignal = 1; iSignal < NSIG; iSignal++) {
            EXPECT_EQ(sigismember(&tBefore, iSignal), sigismember(&tAfter, iSignal)) << "signal " << iSignal;
        }
        return iStatus;
    }

    /* What every failure leaves: FILE old or new, nothing else in its
     * directory, no descriptor, no lock. */
    void ExpectClean(int iStatus, const std::string &sNew, const std::string &sCause, const std::string &sWhat)
    {
        EXPECT_TRUE(iStatus == 0 || !sCause.empty()) << sWhat;
        EXPECT_EQ(iStatus == 0 || iStatus == 4 ? sNew : kOld, Read()) << sWhat;
        EXPECT_EQ(std::vector<std::string>{"device.xml"}, Names()) << sWhat << ": a temporary file was left";
        EXPECT_EQ(0, TvxFault_OpenFds()) << sWhat;
        EXPECT_TRUE(tvx::LockIsFree(m_sFile)) << sWhat;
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
    /* A name that cannot be checked once locked ends the change (once). */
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
        ExpectClean(tCase.iStatus, kNew, sCause, tCase.pszName);
        if (tCase.iKinds == TVX_SYS_STAT) {
            EXPECT_EQ(1, TvxFault_Calls(TVX_SYS_STAT)) << "tried again";
        }
    }
}

/* Every system call of a change of each kind, made to fail one at a time. */
TEST_F(SetFault, EachSystemCallInTurn)
{
    const int aiKinds[] = {TVX_SYS_OPEN, TVX_SYS_READ, TVX_SYS_LOCK, TVX_SYS_CLOSE, TVX_SYS_WRITE,
                           TVX_SYS_FSYNC, TVX_SYS_RENAME, TVX_SYS_STAT};
    for (const KindRun &tKind : kKinds) {
        for (const int iKind : aiKinds) {
            for (int iAt = 1; iAt < 100; iAt++) {
                const std::string sWhat = std::string(tKind.pszName) + ", call kind " + std::to_string(iKind) +
                                          " number " + std::to_string(iAt);
                Write(kOld);
                TvxFault_Reset();
                ASSERT_EQ(0, TvxFault_Fail(iKind, iAt, EIO));
                std::string sCause;
                const int iStatus = Run(&sCause, tKind);
                if (TvxFault_Injected(iKind) == 0) {
                    EXPECT_EQ(0, iStatus) << sWhat << ": " << sCause;
                    EXPECT_EQ(tKind.sNew, Read()) << sWhat;
                    break;
                }
                /* A failed call may be one the change does without (the
                 * close of a descriptor only read). */
                EXPECT_TRUE(iStatus == 0 || iStatus == 1 || iStatus == 4) << sWhat;
                ExpectClean(iStatus, tKind.sNew, sCause, sWhat);
            }
        }
    }
}

/* FILE's extended attributes go to the new version; one the file system
 * refuses there refuses the change, FILE unchanged, the attribute named. */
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

/* Every allocation of a whole change of each kind, the handle's included,
 * made to fail one at a time. */
TEST_F(SetFault, EachFailingAllocation)
{
    TVX_REQUIRE_ALLOCATOR();
    for (const KindRun &tKind : kKinds) {
        SCOPED_TRACE(tKind.pszName);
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
            /* A failed allocation may also be one that the change can do
             * without (listing the directory for stale temporary files). */
            EXPECT_TRUE(iStatus == 0 || iStatus == 1) << "allocation " << iAt;
            ExpectClean(iStatus, tKind.sNew, sCause, "allocation " + std::to_string(iAt));
            EXPECT_EQ(0, TvxAlloc_Live()) << "allocation " << iAt;
        }
        EXPECT_GT(iFailed, 5);
    }
}

/* The previews with every allocation failing in turn: the buffer is
 * written only when the call succeeds, nothing leaks, FILE is untouched. */
TEST_F(SetFault, PreviewsWithFailingAllocations)
{
    TVX_REQUIRE_ALLOCATOR();
    for (const bool bToFd : {false, true}) {
        SCOPED_TRACE(bToFd ? "to a descriptor" : "to a buffer");
        for (int iAt = 1; iAt < 10000; iAt++) {
            const int iOut = tvx::ScratchFile();
            char acBuf[256];
            size_t uiLen = 0;
            TvxFault_Reset();
            ASSERT_EQ(0, TvxFault_Fail(TVX_ALLOC_ANY, iAt, ENOMEM));
            TvxFault_Begin();
            int iResult = TVX_FAILED;
            TvxChange *ptChange = Tvx_ChangeNew(m_sFile.c_str());
            if (ptChange != nullptr && AddOp(ptChange, kKinds[4].vOps[0]) == 0 &&
                AddOp(ptChange, kKinds[4].vOps[1]) == 0 && AddOp(ptChange, kKinds[4].vOps[2]) == 0) {
                iResult = bToFd ? Tvx_ChangePreview(ptChange, iOut)
                                : Tvx_ChangePreviewBuffer(ptChange, acBuf, sizeof acBuf, &uiLen);
                EXPECT_TRUE(iResult == 0 || Tvx_ErrorCode(Tvx_ChangeError(ptChange)) == TVX_E_NOMEM)
                    << Tvx_ErrorMessage(Tvx_ChangeError(ptChange));
            }
            Tvx_ChangeFree(ptChange);
            const bool bInjected = TvxFault_Injected(TVX_ALLOC_ANY) != 0;
            EXPECT_EQ(0, TvxAlloc_End()) << "allocation " << iAt;
            EXPECT_EQ(kOld, Read());
            EXPECT_TRUE(tvx::LockIsFree(m_sFile));
            if (iResult == 0) {
                const std::string sOut = bToFd ? tvx::ReadFd(iOut) : std::string(acBuf, uiLen);
                EXPECT_EQ(kKinds[4].sNew, sOut) << "allocation " << iAt;
            }
            close(iOut);
            if (!bInjected) {
                EXPECT_EQ(0, iResult);
                break;
            }
        }
    }
}

} // namespace
