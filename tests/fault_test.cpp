/* SPDX-License-Identifier: MIT */
/*
 * Injected faults: allocations, open, flock, read, unlock and close fail
 * (through support/interpose.c) while one call runs; each case says what the
 * call must give, say and leave behind. One loop arms, runs and checks them.
 */
#include <errno.h>

#include <climits>
#include <string>
#include <vector>

#include "support.h"

#include <expat.h>

namespace {

/* The document the calls read: more than one 1024-byte chunk long. */
std::string Document()
{
    std::string s = "<config>\n  <port>8080</port>\n  <name>unit-7</name>\n";
    for (int i = 0; i < 60; i++) {
        s += "  <pad>" + std::string(20, 'a' + i % 26) + "</pad>\n";
    }
    s += "  <last>42</last>\n</config>\n";
    return s;
}

using tvx::Call;
using tvx::CallName;

const std::vector<Call> kFileCalls = {Call::ReadAll, Call::ReadContent, Call::ReadContentEx};
const std::vector<Call> kAllCalls = {Call::ReadAll, Call::ReadBuffer, Call::ReadContent, Call::ReadContentEx};

/* What one call under test did. */
struct Outcome {
    int iResult; /* table calls: their result; content calls: 0 or -1 */
    int iPort;
    int iLast;
    char szName[16];
    char szContent[TAVRELONIX_CONTENT_SIZE];
    std::vector<std::string> asMsgs; /* "priority:message" */
    std::string sStderr;
    int iAllocs;
    std::string sAllocKinds;
    int iLive;
    int iFdsLeft;
    int iReads;     /* the failing one included, the EINTRs not */
    int iLockCalls; /* EINTRs and the unlock included */
};

constexpr int kAny = INT_MIN;     /* a count or value the case does not fix */
constexpr int kEachInTurn = -1;   /* as iNth: each call of a fault-free run fails in turn */
const char *const kFile = "{file}"; /* in a message: the file's path */

std::string ErrnoMessage(int iErrno)
{
    return "6:Tavrelonix: errno = " + std::to_string(iErrno) + "\r\n";
}

struct FaultCase {
    const char *pszName;
    std::vector<Call> aeCalls;
    /* The fault: the iNth call of these kinds on the file fails with iErrno;
     * and EINTRs before each flock(LOCK_EX) and each read. */
    int iKinds;
    int iNth;
    int iErrno;
    int iLockEintr;
    int iReadEintr;
    /* What every call gives and says: the result (on success also every
     * value and no message), the messages logged, nothing on stderr. */
    bool bFails;
    std::vector<std::string> asMessages;
    int iReads;
    int iLockCalls;
    /* What ReadAll stored. */
    int iPort;
    int iLast;
    /* Replaces the message and stderr checks where they depend on which
     * allocation failed; also counts the failures met while parsing. */
    void (*pfnCheck)(Call eCall, int iNth, const Outcome &tOut, int *piParseFailures);
};

/* gtest prints a case by its name, not by its bytes. */
void PrintTo(const FaultCase &tCase, std::ostream *pOut)
{
    *pOut << tCase.pszName;
}

/* The k-th allocation fails: no message when it is the first (the
 * library's own allocation, or the parser's first), and memory that the
 * parser cannot have while parsing is a parse error. */
void CheckAllocationFailure(Call eCall, int iNth, const Outcome &tOut, int *piParseFailures)
{
    if (iNth == 1) {
        EXPECT_TRUE(tOut.asMsgs.empty());
        EXPECT_EQ("", tOut.sStderr);
        EXPECT_EQ(0, tOut.iReads);
        if (eCall != Call::ReadBuffer) {
            /* Nothing was opened before the context was had. */
            EXPECT_EQ(-7, tOut.iPort);
            EXPECT_STREQ("keep", tOut.szName);
        }
    }
    if (!tOut.sStderr.empty()) {
        ++*piParseFailures;
        EXPECT_EQ("out of memory at line ", tOut.sStderr.substr(0, 22));
        if (eCall == Call::ReadBuffer) {
            EXPECT_TRUE(tOut.asMsgs.empty());
        } else {
            ASSERT_EQ(1u, tOut.asMsgs.size());
            EXPECT_EQ("6:Tavrelonix: out of memory at line ", tOut.asMsgs[0].substr(0, 36));
        }
    } else {
        EXPECT_TRUE(tOut.asMsgs.empty());
    }
}

/* Every chunk of the document, then the read of 0 bytes that ends it. */
const int kReads = static_cast<int>(Document().size() / 1024 + 2);

const FaultCase kCases[] = {
    {"NoFault", kAllCalls, 0, 0, 0, 0, 0, false, {}, kAny, kAny, 8080, 42, nullptr},
    {"EachAllocationFailsInTurn", kAllCalls, TVX_ALLOC_ANY, kEachInTurn, ENOMEM, 0, 0, true, {}, kAny, kAny, kAny,
     kAny, CheckAllocationFailure},
    {"OpenFails", kFileCalls, TVX_SYS_OPEN, TVX_EVERY, EMFILE, 0, 0, true,
     {std::string("6:Tavrelonix: open ") + kFile + " failed\r\n"}, kAny, kAny, -7, kAny, nullptr},
    /* Nothing is read, and no unlock of a lock never taken. */
    {"LockFails", kFileCalls, TVX_SYS_LOCK, TVX_EVERY, ENOLCK, 0, 0, true, {ErrnoMessage(ENOLCK)}, 0, 1, -7, kAny,
     nullptr},
    /* A read that fails, at the first chunk or after one was parsed, fails
     * the call: a half-read file is never a success. No read follows it;
     * values from the chunk parsed before it stay written. */
    {"FirstReadFails", kFileCalls, TVX_SYS_READ, 1, EIO, 0, 0, true, {ErrnoMessage(EIO)}, 1, kAny, -7, -7, nullptr},
    {"SecondReadFails", kFileCalls, TVX_SYS_READ, 2, EIO, 0, 0, true, {ErrnoMessage(EIO)}, 2, kAny, 8080, -7,
     nullptr},
    /* The read after the short last chunk fails: that chunk is still
     * parsed, and the call fails all the same. */
    {"ReadAfterShortChunkFails", kFileCalls, TVX_SYS_READ, kReads, EIO, 0, 0, true, {ErrnoMessage(EIO)}, kReads,
     kAny, 8080, 42, nullptr},
    /* Silently; the close still releases the lock, and the whole file was
     * parsed. */
    {"UnlockFails", kFileCalls, TVX_SYS_UNLOCK, TVX_EVERY, EIO, 0, 0, true, {}, kAny, kAny, kAny, 42, nullptr},
    {"CloseFailsAndIsIgnored", kFileCalls, TVX_SYS_CLOSE, TVX_EVERY, EIO, 0, 0, false, {}, kAny, kAny, 8080, 42,
     nullptr},
    /* A signal interrupting the wait for the lock, or a read, is no
     * failure: three flocks interrupted, one granted, one unlock. */
    {"InterruptedLockAndReadsAreRetried", kFileCalls, 0, 0, 0, 3, 2, false, {}, kReads, 5, 8080,
     42, nullptr},
};

class FaultFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE("", m_tDir.Path());
        m_sDoc = Document();
        m_sFile = m_tDir.Write("device.xml", m_sDoc);
    }

    void TearDown() override { TvxFault_Reset(); }

    /* Runs one call with the faults armed for its length only. */
    Outcome Run(Call eCall, int iKinds, int iNth, int iErrno, int iLockEintr, int iReadEintr)
    {
        Outcome tOut{};
        tOut.iPort = -7;
        tOut.iLast = -7;
        strcpy(tOut.szName, "keep");
        memset(tOut.szContent, 'Q', sizeof tOut.szContent);
        const CfgParserEntry atTable[] = {
            {"/config/port", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &tOut.iPort, nullptr},
            {"/config/name", CFG_FLAG_STORE | CFG_FLAG_STR, sizeof tOut.szName, tOut.szName, nullptr},
            {"/config/last", CFG_FLAG_STORE | CFG_FLAG_INT, 4, &tOut.iLast, nullptr},
            {nullptr, 0, 0, nullptr, nullptr},
        };

        TvxFault_Reset();
        TvxFault_Target(m_sFile.c_str());
        if (iKinds != 0) {
            TvxFault_Fail(iKinds, iNth, iErrno);
        }
        TvxFault_Eintr(TVX_SYS_LOCK, iLockEintr);
        TvxFault_Eintr(TVX_SYS_READ, iReadEintr);
        TvxLog_Clear();
        tvx::StderrCapture tErr;
        TvxFault_Begin();
        switch (eCall) {
        case Call::ReadAll:
            tOut.iResult = Tavrelonix_ReadAll(m_sFile.c_str(), atTable);
            break;
        case Call::ReadBuffer:
            tOut.iResult = Tavrelonix_ReadBuffer(m_sDoc.data(), static_cast<int>(m_sDoc.size()), atTable);
            break;
        case Call::ReadContent: {
            const char *psz = Tavrelonix_ReadContent(m_sFile.c_str(), "/config/name");
            tOut.iResult = psz == nullptr ? -1 : 0;
            if (psz != nullptr) {
                snprintf(tOut.szContent, sizeof tOut.szContent, "%s", psz);
            }
            break;
        }
        case Call::ReadContentEx:
            tOut.iResult = Tavrelonix_ReadContentEx(m_sFile.c_str(), "/config/name", tOut.szContent);
            break;
        }
        TvxFault_End();
        tOut.sStderr = tErr.Stop();

        tOut.asMsgs = tvx::TakeLog();
        tOut.iAllocs = TvxFault_Calls(TVX_ALLOC_ANY);
        tOut.sAllocKinds = TvxAlloc_Order();
        tOut.iLive = TvxAlloc_Live();
        tOut.iFdsLeft = TvxFault_OpenFds();
        tOut.iReads = TvxFault_Calls(TVX_SYS_READ) - TvxFault_Eintrs(TVX_SYS_READ);
        tOut.iLockCalls = TvxFault_Calls(TVX_SYS_LOCK | TVX_SYS_UNLOCK);
        return tOut;
    }

    Outcome Run(Call eCall) { return Run(eCall, 0, 0, 0, 0, 0); }

    /* Nothing of the call survives it: memory, descriptors, lock. */
    void ExpectNothingLeft(const Outcome &tOut, const char *pszWhat)
    {
        if (TvxAlloc_Available()) {
            EXPECT_EQ(0, tOut.iLive) << pszWhat << ": allocations not freed";
        }
        EXPECT_EQ(0, tOut.iFdsLeft) << pszWhat << ": descriptor not closed";
        EXPECT_TRUE(tvx::LockIsFree(m_sFile)) << pszWhat << ": file still locked";
    }

    void ExpectFullSuccess(Call eCall, const Outcome &tOut)
    {
        EXPECT_EQ(0, tOut.iResult) << CallName(eCall);
        if (eCall == Call::ReadAll || eCall == Call::ReadBuffer) {
            EXPECT_EQ(8080, tOut.iPort);
            EXPECT_STREQ("unit-7", tOut.szName);
            EXPECT_EQ(42, tOut.iLast);
        } else {
            EXPECT_STREQ("unit-7", tOut.szContent);
        }
        EXPECT_TRUE(tOut.asMsgs.empty()) << tOut.asMsgs[0];
        EXPECT_EQ("", tOut.sStderr);
    }

    void ExpectFailure(Call eCall, const Outcome &tOut, const char *pszWhat)
    {
        EXPECT_EQ(-1, tOut.iResult) << CallName(eCall) << ", " << pszWhat;
        if (eCall == Call::ReadContentEx) {
            /* The caller's buffer is untouched on failure. */
            EXPECT_EQ(std::string(sizeof tOut.szContent, 'Q'), std::string(tOut.szContent, sizeof tOut.szContent))
                << pszWhat;
        }
    }

    /* Everything a case says of one call's outcome. */
    void ExpectCase(const FaultCase &tCase, Call eCall, int iNth, const Outcome &tOut, int *piParseFailures)
    {
        if (tCase.bFails) {
            ExpectFailure(eCall, tOut, tCase.pszName);
        } else {
            ExpectFullSuccess(eCall, tOut);
        }
        ExpectNothingLeft(tOut, tCase.pszName);
        if (tCase.pfnCheck != nullptr) {
            tCase.pfnCheck(eCall, iNth, tOut, piParseFailures);
        } else {
            std::vector<std::string> asExpected;
            for (std::string sMsg : tCase.asMessages) {
                const size_t uiAt = sMsg.find(kFile);
                if (uiAt != std::string::npos) {
                    sMsg.replace(uiAt, strlen(kFile), m_sFile);
                }
                asExpected.push_back(sMsg);
            }
            EXPECT_EQ(asExpected, tOut.asMsgs);
            EXPECT_EQ("", tOut.sStderr) << "no parse error for a failing system call";
        }
        if (tCase.iReads != kAny) {
            EXPECT_EQ(tCase.iReads, tOut.iReads) << "reads, the failing one included";
        }
        if (tCase.iLockCalls != kAny) {
            EXPECT_EQ(tCase.iLockCalls, tOut.iLockCalls) << "flock calls, EINTRs and unlock included";
        }
        if (eCall == Call::ReadAll && tCase.iPort != kAny) {
            EXPECT_EQ(tCase.iPort, tOut.iPort);
        }
        if (eCall == Call::ReadAll && tCase.iLast != kAny) {
            EXPECT_EQ(tCase.iLast, tOut.iLast);
        }
    }

    tvx::TempDir m_tDir;
    std::string m_sFile;
    std::string m_sDoc;
};

class FaultTest : public FaultFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EachCall)
{
    const FaultCase &tCase = GetParam();
    const bool bAllocations = (tCase.iKinds & TVX_ALLOC_ANY) != 0;
    if (bAllocations) {
        TVX_REQUIRE_ALLOCATOR();
    }
    for (Call eCall : tCase.aeCalls) {
        /* A fault-free run tells how many calls may fail in turn. */
        const int iTurns = tCase.iNth == kEachInTurn ? Run(eCall).iAllocs : 1;
        int iParseFailures = 0;
        for (int k = 1; k <= iTurns; k++) {
            const int iNth = tCase.iNth == kEachInTurn ? k : tCase.iNth;
            SCOPED_TRACE(std::string(CallName(eCall)) + ", call " + std::to_string(iNth) + " of " +
                         std::to_string(iTurns) + " fails");
            const Outcome tOut = Run(eCall, tCase.iKinds, iNth, tCase.iErrno, tCase.iLockEintr, tCase.iReadEintr);
            ExpectCase(tCase, eCall, iNth, tOut, &iParseFailures);
            if (tCase.iKinds == 0 && TvxAlloc_Available()) {
                EXPECT_GT(tOut.iAllocs, 1);
            }
        }
        if (tCase.iNth == kEachInTurn) {
            EXPECT_GT(iParseFailures, 0) << CallName(eCall) << ": no allocation failed inside the parse";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase> &tInfo) { return tInfo.param.pszName; });

/* The call's own allocations come in a fixed order: for ReadAll the
 * context before the parser, for ReadBuffer the parser before the context,
 * for the content calls the context and the one-entry table first. */
TEST_F(FaultFixture, AllocationOrderOfEachCall)
{
    TVX_REQUIRE_ALLOCATOR();
    /* What creating a parser allocates, by kind. */
    TvxFault_Reset();
    TvxFault_Begin();
    XML_ParserFree(XML_ParserCreate(nullptr));
    TvxFault_End();
    const std::string sCreate = std::string(TvxAlloc_Order()).substr(0, TvxFault_Calls(TVX_ALLOC_ANY));
    ASSERT_FALSE(sCreate.empty());

    /* The context comes first: failing it, nothing else is asked for. */
    const Outcome tAll = Run(Call::ReadAll, TVX_ALLOC_ANY, 1, ENOMEM, 0, 0);
    EXPECT_EQ(-1, tAll.iResult);
    EXPECT_EQ(1, tAll.iAllocs);
    for (Call eCall : {Call::ReadContent, Call::ReadContentEx}) {
        const std::string sKinds = Run(eCall).sAllocKinds;
        EXPECT_EQ("mc" + sCreate, sKinds.substr(0, 2 + sCreate.size())) << CallName(eCall);
    }
    const std::string sKinds = Run(Call::ReadBuffer).sAllocKinds;
    EXPECT_EQ(sCreate + "m", sKinds.substr(0, sCreate.size() + 1));
}

/* The layer as a writer's tests use it: a whole new file written, synced
 * and renamed into place, then its directory synced; the fault armed by
 * kind, number and errno hits the calls under one directory only. */
std::string ReplaceFile(const std::string &sDir)
{
    const std::string sNew = sDir + "/settings.xml.new";
    const std::string sFile = sDir + "/settings.xml";
    const int iFd = open(sNew.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (iFd < 0) {
        return "open " + std::to_string(errno);
    }
    std::string sFailed;
    for (const char *pszPart : {"<a>", "1</a>"}) {
        if (sFailed.empty() && write(iFd, pszPart, strlen(pszPart)) < 0) {
            sFailed = "write " + std::string(pszPart) + " " + std::to_string(errno);
        }
    }
    if (sFailed.empty() && fsync(iFd) != 0) {
        sFailed = "fsync file " + std::to_string(errno);
    }
    if (close(iFd) != 0 && sFailed.empty()) {
        sFailed = "close " + std::to_string(errno);
    }
    if (sFailed.empty() && rename(sNew.c_str(), sFile.c_str()) != 0) {
        sFailed = "rename " + std::to_string(errno);
    }
    const int iDirFd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sFailed.empty() && fdatasync(iDirFd) != 0) {
        sFailed = "fsync directory " + std::to_string(errno);
    }
    close(iDirFd);
    unlink(sNew.c_str());
    unlink(sFile.c_str());
    return sFailed.empty() ? "done" : sFailed;
}

TEST(FaultLayer, WriterCallsFailUnderTheTargetDirectoryOnly)
{
    const struct {
        int iKinds;
        int iNth;
        int iErrno;
        std::string sFailed;
    } atCases[] = {
        {TVX_SYS_OPEN, 1, EACCES, "open " + std::to_string(EACCES)},
        {TVX_SYS_WRITE, 2, ENOSPC, "write 1</a> " + std::to_string(ENOSPC)},
        {TVX_SYS_FSYNC, 1, EIO, "fsync file " + std::to_string(EIO)},
        {TVX_SYS_CLOSE, 1, EIO, "close " + std::to_string(EIO)},
        {TVX_SYS_RENAME, TVX_EVERY, EROFS, "rename " + std::to_string(EROFS)},
        {TVX_SYS_FSYNC, 2, EIO, "fsync directory " + std::to_string(EIO)},
    };
    tvx::TempDir tTarget;
    tvx::TempDir tElsewhere;
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(tCase.sFailed);
        TvxFault_Reset();
        TvxFault_TargetUnder((tTarget.Path() + "/").c_str());
        ASSERT_EQ(0, TvxFault_Fail(tCase.iKinds, tCase.iNth, tCase.iErrno));
        TvxFault_Begin();
        const std::string sElsewhere = ReplaceFile(tElsewhere.Path());
        const std::string sTarget = ReplaceFile(tTarget.Path());
        TvxFault_End();
        EXPECT_EQ("done", sElsewhere);
        EXPECT_EQ(tCase.sFailed, sTarget);
        EXPECT_EQ(1, TvxFault_Injected(TVX_SYS_ANY));
        EXPECT_EQ(0, TvxFault_OpenFds()) << "a failing close closes all the same";
        EXPECT_EQ(tCase.iKinds == TVX_SYS_OPEN ? 1 : 2, TvxFault_Calls(TVX_SYS_OPEN))
            << "the file and the directory, nothing elsewhere";
    }
    TvxFault_Reset();
}

} // namespace
