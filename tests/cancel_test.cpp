/* SPDX-License-Identifier: MIT */
/*
 * Threads cancelled inside a call, and documents that arrive through a FIFO
 * in short pieces. Whatever way a call ends, it leaves no descriptor, no lock
 * and (under valgrind and ASan, which run this program) no allocation
 * behind. Threads only, never fork, so that this runs under qemu-arm too.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrelonix.h"

namespace {

constexpr unsigned int STORE_INT = CFG_FLAG_STORE | CFG_FLAG_INT;

using tvx::LockIsFree;
using tvx::SlowRun;

int CountFds()
{
    DIR *ptDir = opendir("/proc/self/fd");
    if (ptDir == nullptr) {
        return -1;
    }
    int iCount = 0;
    while (readdir(ptDir) != nullptr) {
        iCount++;
    }
    closedir(ptDir);
    return iCount;
}

void Pause(int iMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
}

using tvx::Call;
using tvx::CallName;

constexpr Call kFileCalls[] = {Call::ReadAll, Call::ReadContent, Call::ReadContentEx};

/* One call in a thread of its own. The thread function keeps nothing with a
 * destructor: a cancelled thread does not unwind C++ frames above the
 * library's. */
struct CallRun {
    CallRun(Call e, const std::string &sFile) : eCall(e), pszFile(sFile.c_str()) {}

    Call eCall;
    const char *pszFile;
    const char *pDoc = nullptr;      /* ReadBuffer */
    int iDocLen = 0;
    bool bCancelInCallback = false;  /* the table's callback cancels its own thread */
    bool bLoop = false;              /* call again and again until cancelled */
    bool bWaitForGo = false;         /* start the call only once bGo is set */
    std::atomic<bool> bGo{false};
    std::atomic<bool> bStarted{false};
    std::atomic<bool> bReturned{false};
    std::atomic<bool> bPastCall{false};
    int iResult = -2;
    int32_t iValue = -1;
    char szContent[TAVRELONIX_CONTENT_SIZE] = "";
};

int CancelSelf(const char *, void *)
{
    pthread_cancel(pthread_self());
    pthread_testcancel(); /* held off inside the call */
    return 0;
}

int RunOnce(CallRun *ptRun)
{
    const CfgParserEntry atTable[] = {
        {"/c/v", STORE_INT, 4, &ptRun->iValue, nullptr},
        ptRun->bCancelInCallback ? CfgParserEntry{"/c/p", CFG_FLAG_CALLBACK, 0, nullptr, CancelSelf} : tvx::END,
        tvx::END,
    };
    switch (ptRun->eCall) {
    case Call::ReadAll:
        return Tavrelonix_ReadAll(ptRun->pszFile, atTable);
    case Call::ReadBuffer:
        return Tavrelonix_ReadBuffer(ptRun->pDoc, ptRun->iDocLen, atTable);
    case Call::ReadContent: {
        const char *psz = Tavrelonix_ReadContent(ptRun->pszFile, "/c/v");
        if (psz == nullptr) {
            return -1;
        }
        snprintf(ptRun->szContent, sizeof ptRun->szContent, "%s", psz);
        return 0;
    }
    case Call::ReadContentEx:
        return Tavrelonix_ReadContentEx(ptRun->pszFile, "/c/v", ptRun->szContent);
    }
    return -2;
}

void *RunCall(void *pArg)
{
    CallRun *ptRun = static_cast<CallRun *>(pArg);
    ptRun->bStarted = true;
    while (ptRun->bWaitForGo && !ptRun->bGo) {
        std::this_thread::yield();
    }
    do {
        ptRun->iResult = RunOnce(ptRun);
        ptRun->bReturned = true;
        /* Where a request held off during the call acts. */
        pthread_testcancel();
    } while (ptRun->bLoop);
    ptRun->bPastCall = true;
    return nullptr;
}

/* Joins the thread; false when it is still running after a minute. */
bool JoinCancelled(pthread_t tThread, bool *pbCancelled)
{
    struct timespec tDeadline;
    clock_gettime(CLOCK_REALTIME, &tDeadline);
    tDeadline.tv_sec += 60;
    void *pRet = nullptr;
    if (pthread_timedjoin_np(tThread, &pRet, &tDeadline) != 0) {
        return false;
    }
    *pbCancelled = pRet == PTHREAD_CANCELED;
    return true;
}

/* Waits (within a generous bound) until another descriptor holds the lock. */
bool WaitForLockHeld(const std::string &sFile)
{
    for (int i = 0; i < 6000; i++) {
        if (!LockIsFree(sFile)) {
            return true;
        }
        Pause(10);
    }
    return false;
}

/* Waits until /proc/locks lists a waiter for the file's lock; without
 * /proc/locks a pause must do (a request that arrives before the wait is
 * pending when the call gets there, which ends the same way). */
void WaitForLockWaiter(const std::string &sFile)
{
    struct stat tStat;
    if (stat(sFile.c_str(), &tStat) != 0) {
        return;
    }
    const std::string sInode = ":" + std::to_string(static_cast<unsigned long>(tStat.st_ino)) + " ";
    for (int i = 0; i < 6000; i++) {
        FILE *ptLocks = fopen("/proc/locks", "r");
        if (ptLocks == nullptr) {
            Pause(200);
            return;
        }
        char szLine[256];
        bool bFound = false;
        while (!bFound && fgets(szLine, sizeof szLine, ptLocks) != nullptr) {
            bFound = strstr(szLine, "->") != nullptr && strstr(szLine, sInode.c_str()) != nullptr;
        }
        fclose(ptLocks);
        if (bFound) {
            return;
        }
        Pause(10);
    }
}

std::string Document(size_t uiPadBytes)
{
    std::string s = "<c>\n";
    while (s.size() < uiPadBytes) {
        s += "  <p>padding padding padding padding</p>\n";
    }
    return s + "  <v>7</v>\n</c>\n";
}

/* The call ran to its end on the document of Document(). */
void ExpectFullResult(const CallRun &tRun)
{
    EXPECT_EQ(0, tRun.iResult);
    if (tRun.eCall == Call::ReadAll || tRun.eCall == Call::ReadBuffer) {
        EXPECT_EQ(7, tRun.iValue);
    } else {
        EXPECT_STREQ("7", tRun.szContent);
    }
}

class CancelTest : public ::testing::Test {
protected:
    void SetUp() override { m_iFds = CountFds(); }

    /* Nothing of the call is left: descriptors as before, lock free. */
    void ExpectNothingLeft(const std::string &sFile)
    {
        EXPECT_EQ(m_iFds, CountFds()) << "a descriptor was left open";
        EXPECT_TRUE(LockIsFree(sFile)) << "the lock is still held";
    }

    tvx::TempDir m_tDir;
    int m_iFds = 0;
};

/* On a regular file a call is never cut short: a request pending through
 * all its reads acts at the first cancellation point after it. */
TEST_F(CancelTest, RequestPendingThroughLargeFileActsAfterTheCall)
{
    const std::string sDoc = Document(SlowRun() ? 64 * 1024 : 2 * 1024 * 1024);
    const std::string sFile = m_tDir.Write("large.xml", sDoc);
    for (Call eCall : {Call::ReadAll, Call::ReadBuffer, Call::ReadContent, Call::ReadContentEx}) {
        SCOPED_TRACE(CallName(eCall));
        CallRun tRun(eCall, sFile);
        tRun.pDoc = sDoc.data();
        tRun.iDocLen = static_cast<int>(sDoc.size());
        tRun.bWaitForGo = true;
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        while (!tRun.bStarted) {
            std::this_thread::yield();
        }
        pthread_cancel(tThread);
        tRun.bGo = true;
        bool bCancelled = false;
        ASSERT_TRUE(JoinCancelled(tThread, &bCancelled));
        EXPECT_TRUE(bCancelled);
        EXPECT_TRUE(tRun.bReturned);
        EXPECT_FALSE(tRun.bPastCall);
        ExpectFullResult(tRun);
        ExpectNothingLeft(sFile);
    }
}

/* A callback that cancels its own thread: the rest of the document is still
 * read and applied, and the request acts after the call. */
TEST_F(CancelTest, RequestFromCallbackActsAfterTheCall)
{
    const std::string sDoc = "<c><p>x</p>" + Document(4096).substr(3);
    const std::string sFile = m_tDir.Write("callback.xml", sDoc);
    for (Call eCall : {Call::ReadAll, Call::ReadBuffer}) {
        SCOPED_TRACE(CallName(eCall));
        CallRun tRun(eCall, sFile);
        tRun.pDoc = sDoc.data();
        tRun.iDocLen = static_cast<int>(sDoc.size());
        tRun.bCancelInCallback = true;
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        bool bCancelled = false;
        ASSERT_TRUE(JoinCancelled(tThread, &bCancelled));
        EXPECT_TRUE(bCancelled);
        EXPECT_TRUE(tRun.bReturned);
        ExpectFullResult(tRun);
        ExpectNothingLeft(sFile);
    }
}

/* flock is no cancellation point: a request made while the call waits for
 * another holder's lock acts after the call has read the file. */
TEST_F(CancelTest, RequestWhileWaitingForTheLock)
{
    const std::string sFile = m_tDir.Write("locked.xml", Document(3000));
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        const int iHolder = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(iHolder, 0);
        ASSERT_EQ(0, flock(iHolder, LOCK_EX));
        CallRun tRun(eCall, sFile);
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        WaitForLockWaiter(sFile);
        pthread_cancel(tThread);
        Pause(20);
        EXPECT_FALSE(tRun.bReturned) << "the call did not wait for the lock";
        close(iHolder);
        bool bCancelled = false;
        ASSERT_TRUE(JoinCancelled(tThread, &bCancelled));
        EXPECT_TRUE(bCancelled);
        EXPECT_TRUE(tRun.bReturned);
        ExpectFullResult(tRun);
        ExpectNothingLeft(sFile);
    }
}

/* A FIFO without a writer keeps open() waiting: cancellation acts there, and
 * the call never returns. */
TEST_F(CancelTest, CancelledInOpenOfFifoWithoutWriter)
{
    const std::string sFifo = m_tDir.Name("nowriter.fifo");
    ASSERT_EQ(0, mkfifo(sFifo.c_str(), 0600));
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        CallRun tRun(eCall, sFifo);
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        Pause(50);
        pthread_cancel(tThread);
        bool bCancelled = false;
        if (!JoinCancelled(tThread, &bCancelled)) {
            /* Let the open through so that the thread can end. */
            const int iWriter = open(sFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            close(iWriter);
            pthread_join(tThread, nullptr);
            FAIL() << "open() of the FIFO could not be cancelled";
        }
        EXPECT_TRUE(bCancelled);
        EXPECT_FALSE(tRun.bReturned);
        ExpectNothingLeft(sFifo);
    }
}

/* A writer that stops half-way keeps read() waiting under the lock:
 * cancellation acts there, and the lock, the descriptor and the memory are
 * released. */
TEST_F(CancelTest, CancelledInReadOfStalledFifo)
{
    const std::string sFifo = m_tDir.Name("stalled.fifo");
    ASSERT_EQ(0, mkfifo(sFifo.c_str(), 0600));
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        /* Both ends in one descriptor: the library's open does not wait,
         * and no end of the document ever comes. */
        const int iWriter = open(sFifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(iWriter, 0);
        const int iFds = CountFds();
        const std::string sPart = "<c><v>7</v>";
        ASSERT_EQ(static_cast<ssize_t>(sPart.size()), write(iWriter, sPart.data(), sPart.size()));
        CallRun tRun(eCall, sFifo);
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        EXPECT_TRUE(WaitForLockHeld(sFifo));
        pthread_cancel(tThread);
        bool bCancelled = false;
        if (!JoinCancelled(tThread, &bCancelled)) {
            close(iWriter);
            pthread_join(tThread, nullptr);
            FAIL() << "read() of the FIFO could not be cancelled";
        }
        EXPECT_TRUE(bCancelled);
        EXPECT_FALSE(tRun.bReturned);
        EXPECT_EQ(iFds, CountFds());
        EXPECT_TRUE(LockIsFree(sFifo));
        close(iWriter);
        ExpectNothingLeft(sFifo);
    }
}

/* The document cut into pieces of uiPiece bytes (the last may be shorter). */
std::vector<std::string> Pieces(const std::string &sDoc, size_t uiPiece)
{
    std::vector<std::string> as;
    for (size_t i = 0; i < sDoc.size(); i += uiPiece) {
        as.push_back(sDoc.substr(i, uiPiece));
    }
    return as;
}

/* Requests at random moments of calls made one after another: whatever
 * point of a call each request meets, nothing is left. */
TEST_F(CancelTest, RequestsAtRandomMomentsLeaveNothing)
{
    const std::string sFile = m_tDir.Write("small.xml", Document(1500));
    std::mt19937 tRandom(14);
    const int iRounds = SlowRun() ? 20 : 150;
    for (Call eCall : kFileCalls) {
        SCOPED_TRACE(CallName(eCall));
        for (int i = 0; i < iRounds; i++) {
            CallRun tRun(eCall, sFile);
            tRun.bLoop = true;
            pthread_t tThread;
            ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
            std::this_thread::sleep_for(std::chrono::microseconds(tRandom() % 3000));
            pthread_cancel(tThread);
            bool bCancelled = false;
            ASSERT_TRUE(JoinCancelled(tThread, &bCancelled));
            EXPECT_TRUE(bCancelled);
            EXPECT_FALSE(tRun.bPastCall);
        }
        ExpectNothingLeft(sFile);
    }
}

/* The path turns from a regular file into a FIFO without a writer and back
 * while calls run one after another: whatever a call opened, a request at
 * a random moment ends the thread, and nothing is left. */
TEST_F(CancelTest, PathSwappedBetweenFileAndFifoStaysCancellable)
{
    const std::string sPath = m_tDir.Name("swapped.xml");
    const std::string sNext = m_tDir.Name("next.tmp");
    const std::string sDoc = Document(200);
    std::atomic<bool> bStop{false};
    /* Renames a new regular file or FIFO over the path, by turns. */
    std::thread tSwapper([&] {
        for (unsigned int k = 0; !bStop; k++) {
            if (k % 2 == 0) {
                const int iFd = open(sNext.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (iFd >= 0) {
                    EXPECT_EQ(static_cast<ssize_t>(sDoc.size()), write(iFd, sDoc.data(), sDoc.size()));
                    close(iFd);
                }
            } else if (mkfifo(sNext.c_str(), 0600) != 0) {
                continue;
            }
            rename(sNext.c_str(), sPath.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::mt19937 tRandom(20);
    const int iRounds = SlowRun() ? 30 : 300;
    int iStuck = 0;
    for (int i = 0; i < iRounds && iStuck == 0; i++) {
        CallRun tRun(kFileCalls[i % 3], sPath);
        tRun.bLoop = true;
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        std::this_thread::sleep_for(std::chrono::microseconds(tRandom() % 2000));
        pthread_cancel(tThread);
        bool bCancelled = false;
        if (!JoinCancelled(tThread, &bCancelled)) {
            iStuck++;
            /* Let a wait in open() through, so that the thread can end. */
            bStop = true;
            const int iWriter = open(sPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            close(iWriter);
            pthread_join(tThread, nullptr);
        }
        EXPECT_TRUE(bCancelled) << "round " << i;
    }
    bStop = true;
    tSwapper.join();
    EXPECT_EQ(0, iStuck) << "a call could not be cancelled";
    ExpectNothingLeft(sPath);
}

/* A FIFO whose writer comes at a random moment and feeds the document in
 * pieces; the call is cancelled at another random moment: before the
 * writer, in a read, or after the call. */
TEST_F(CancelTest, FifoCancelledAtRandomMomentsLeavesNothing)
{
    const std::string sFifo = m_tDir.Name("random.fifo");
    ASSERT_EQ(0, mkfifo(sFifo.c_str(), 0600));
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> asPieces = Pieces(Document(3000), 500);
    std::mt19937 tRandom(21);
    const int iRounds = SlowRun() ? 30 : 300;
    for (int i = 0; i < iRounds; i++) {
        const Call eCall = kFileCalls[i % 3];
        const unsigned int uiWriterAt = tRandom() % 2000;
        const unsigned int uiCancelAt = tRandom() % 3000;
        CallRun tRun(eCall, sFifo);
        pthread_t tThread;
        ASSERT_EQ(0, pthread_create(&tThread, nullptr, RunCall, &tRun));
        std::atomic<bool> bStop{false};
        std::thread tWriter([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(uiWriterAt));
            /* Without a reader the open fails at once: try until the call
             * is gone. */
            int iFd = -1;
            while (iFd < 0 && !bStop) {
                iFd = open(sFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (iFd < 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            for (size_t k = 0; iFd >= 0 && k < asPieces.size() && !bStop; k++) {
                if (write(iFd, asPieces[k].data(), asPieces[k].size()) < 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (iFd >= 0) {
                close(iFd);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(uiCancelAt));
        pthread_cancel(tThread);
        bool bCancelled = false;
        const bool bJoined = JoinCancelled(tThread, &bCancelled);
        bStop = true;
        tWriter.join();
        ASSERT_TRUE(bJoined) << "round " << i << ": the call could not be cancelled";
        /* Cancelled in the call or right after it, or too late: done. */
        EXPECT_TRUE(bCancelled || tRun.bPastCall);
        if (tRun.bReturned) {
            ExpectFullResult(tRun);
        }
        ASSERT_EQ(m_iFds, CountFds()) << "round " << i << ": a descriptor was left open";
        ASSERT_TRUE(LockIsFree(sFifo)) << "round " << i;
    }
}

/* ---- documents through a FIFO ---- */

struct FifoCase {
    const char *pszName;
    std::vector<std::string> asPieces;  /* written one by one, with pauses */
    int iResult;                        /* of Tavrelonix_ReadAll */
    const char *pszError;               /* parse error on standard error, or "" */
};

/* Writes the pieces into the FIFO as a slow writer does, then closes it. */
void FeedFifo(const std::string &sFifo, const std::vector<std::string> &asPieces)
{
    const int iFd = open(sFifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (iFd < 0) {
        return;
    }
    for (const std::string &sPiece : asPieces) {
        Pause(2);
        size_t uiDone = 0;
        while (uiDone < sPiece.size()) {
            const ssize_t iWritten = write(iFd, sPiece.data() + uiDone, sPiece.size() - uiDone);
            if (iWritten <= 0) {
                break;
            }
            uiDone += static_cast<size_t>(iWritten);
        }
    }
    close(iFd);
}

TEST(FifoTest, DocumentInShortPiecesIsReadWhole)
{
    const std::string sLarge = Document(SlowRun() ? 20 * 1024 : 100 * 1024);
    const FifoCase atCases[] = {
        {"whole document in 700-byte pieces", Pieces(sLarge, 700), 0, ""},
        {"small document byte by byte", Pieces("<c><v>7</v></c>\n", 1), 0, ""},
        {"junk after the root in a later piece", {"<c><v>7</v></c>", "junk"}, -1,
         "junk after document element at line 1\n"},
        {"an element cut between pieces", {"<c><v>", "7</v", "></c>\n"}, 0, ""},
    };
    /* A reader that stops early must fail the case, not end the program. */
    signal(SIGPIPE, SIG_IGN);
    tvx::TempDir tDir;
    const std::string sFifo = tDir.Name("pieces.fifo");
    ASSERT_EQ(0, mkfifo(sFifo.c_str(), 0600));
    for (const FifoCase &tCase : atCases) {
        for (Call eCall : {Call::ReadAll, Call::ReadContentEx}) {
            SCOPED_TRACE(std::string(tCase.pszName) + ", " + CallName(eCall));
            std::thread tWriter(FeedFifo, sFifo, tCase.asPieces);
            CallRun tRun(eCall, sFifo);
            tvx::StderrCapture tErr;
            tRun.iResult = RunOnce(&tRun);
            const std::string sErr = tErr.Stop();
            tWriter.join();
            EXPECT_EQ(tCase.iResult, tRun.iResult);
            EXPECT_EQ(tCase.pszError, sErr);
            if (tCase.iResult == 0) {
                ExpectFullResult(tRun);
            }
        }
    }
}

} // namespace
