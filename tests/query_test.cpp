/* SPDX-License-Identifier: MIT */
/*
 * libtavrelonix-edit's queries through their public calls: what each mode
 * answers and how a run fails, on a file, a descriptor (one that can be
 * read twice, and a pipe), a document in memory; the lock and its wait;
 * every system call failing in turn; stamps of versions; and the paths past
 * 1024 characters, where the library cuts element paths.
 */
#include <math.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "query_helpers.h"
#include "support.h"

namespace {

using tvx::Answer;
using tvx::QueryResult;

// The shape of this document drives the expected answers below: name mixes plain text with CDATA,
// only the second p has a k and two v children, the 1100 characters of t pass the limit of 1024,
// and e is empty. Since t comes before e, a listing ends at t and does not reach e, so moving or
// shortening either changes the list expectations.
const std::string kDoc =
    "<c>\n"
    "  <name>gw <![CDATA[one]]></name>\n"
    "  <p n=\"a\"><v>1</v></p>\n"
    "  <p n=\"b\" k=\"x&amp;y\"><v>2</v><v>3</v></p>\n"
    "  <t>" + std::string(1100, 'x') + "</t>\n"
    "  <e/>\n"
    "</c>\n";

// Writes a new copy of the document for each test, so a test may rename, rewrite or remove m_sFile
// without disturbing the next one.
class QueryTest : public tvx::LibraryTest {
protected:
    void SetUp() override
    {
        tvx::LibraryTest::SetUp();
        m_sFile = m_tDir.Write("c.xml", kDoc);
    }
    // A test that an ASSERT leaves early could still have faults armed; resetting them here keeps
    // them out of the tests that follow.
    void TearDown() override { TvxFault_Reset(); }

    tvx::TempDir m_tDir;
    std::string m_sFile;
};

TEST_F(QueryTest, PathsAnswerEachByItsState)
{
    // The paths are picked for their states. /c/p/v is plain, so the last text that is not empty
    // wins and it reads 3, while /c/p/@n is found on both p elements and gives TVX_SEVERAL. /c/e
    // exists but is empty, which is found and not absent. /c/name stands twice and must be
    // answered at both places.
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/name", "/c/zz", "/c/p/v", "/c/p[2]/v[1]", "/c/p/@n",
                                                         "/c/p[@k='x&y']/@k", "/c/t", "/c/e", "/c/name", "/c/p[3]"});
    std::vector<Answer> vGiven;
    // The run as a whole returns 0 although two of its answers are TVX_SEVERAL and TVX_TOO_LONG:
    // in this mode such a failure belongs to the single answer and does not stop the ones after
    // it.
    ASSERT_EQ(0, Tvx_QueryFile(ptQuery, m_sFile.c_str(), tvx::KeepAnswer, &vGiven));
    const std::vector<Answer> vWant = {
        {TVX_FOUND, "/c/name", "gw one"},      {TVX_ABSENT, "/c/zz", ""},        {TVX_FOUND, "/c/p/v", "3"},
        {TVX_FOUND, "/c/p[2]/v[1]", "2"},      {TVX_SEVERAL, "/c/p/@n", ""},     {TVX_FOUND, "/c/p[@k='x&y']/@k", "x&y"},
        {TVX_TOO_LONG, "/c/t", ""},            {TVX_FOUND, "/c/e", ""},          {TVX_FOUND, "/c/name", "gw one"},
        {TVX_ABSENT, "/c/p[3]", ""},
    };
    EXPECT_EQ(vWant, vGiven) << "given to the callback in order";
    ASSERT_EQ(vWant.size(), Tvx_QueryCount(ptQuery));
    for (size_t i = 0; i < vWant.size(); i++) {
        TvxAnswer tAnswer;
        ASSERT_EQ(0, Tvx_QueryAnswer(ptQuery, i, &tAnswer));
        // The text is built from pointer and length, so a wrong uiLen shows up here; the check of
        // the terminator further down covers callers that read pszText as a C string.
        EXPECT_EQ(vWant[i], (Answer{tAnswer.iState, tAnswer.pszPath, std::string(tAnswer.pszText, tAnswer.uiLen)}));
        EXPECT_EQ(i, tAnswer.uiIndex);
        EXPECT_EQ(nullptr, tAnswer.ptValue);
        EXPECT_EQ('\0', tAnswer.pszText[tAnswer.uiLen]);
        const int iCheck = Tvx_QueryAnswerCheck(ptQuery, i);
        // Absent passes the check like found. Only the two states that withhold an existing text,
        // several and too long, return -1.
        EXPECT_EQ(vWant[i].iState == TVX_FOUND || vWant[i].iState == TVX_ABSENT ? 0 : -1, iCheck);
    }
    TvxAnswer tAnswer;
    EXPECT_EQ(-1, Tvx_QueryAnswer(ptQuery, vWant.size(), &tAnswer));
    /* The record of a failing answer is what the tool prints after its name. */
    EXPECT_EQ(-1, Tvx_QueryAnswerCheck(ptQuery, 6));
    // The check puts its failure into the query's one error record, so the code, message and path
    // have to be read before the next check. The call for index 4 below replaces what index 6
    // (/c/t) left there.
    EXPECT_EQ(TVX_E_TOO_LONG, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
    EXPECT_EQ(m_sFile + ": /c/t: text over the limit of 1024 characters", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    EXPECT_STREQ("/c/t", Tvx_ErrorPath(Tvx_QueryError(ptQuery)));
    EXPECT_EQ(-1, Tvx_QueryAnswerCheck(ptQuery, 4));
    EXPECT_EQ(TVX_E_SEVERAL, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
    EXPECT_EQ(m_sFile + ": /c/p/@n names more than one element (use --all)", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    EXPECT_EQ(m_sFile, Tvx_ErrorFile(Tvx_QueryError(ptQuery)));
    Tvx_QueryFree(ptQuery);
}

TEST_F(QueryTest, AllAndListGiveEachAnswerUntilOneOverTheLimit)
{
    EXPECT_EQ((std::vector<Answer>{{TVX_FOUND, "/c/p/v", "1"}, {TVX_FOUND, "/c/p/v", "2"}, {TVX_FOUND, "/c/p/v", "3"}}),
              tvx::QueryFile(TVX_QUERY_ALL, {"/c/p/v"}, m_sFile).vAnswers);
    // The first p has no k and gives no line at all, not an absent one, so the single answer comes
    // from the second p.
    EXPECT_EQ((std::vector<Answer>{{TVX_FOUND, "/c/p/@k", "x&y"}}),
              tvx::QueryFile(TVX_QUERY_ALL, {"/c/p/@k"}, m_sFile).vAnswers);
    // Matching nothing is a success in this mode: the result is 0 and the callback is not called.
    const QueryResult tNone = tvx::QueryFile(TVX_QUERY_ALL, {"/c/p[@n='z']"}, m_sFile);
    EXPECT_EQ(0, tNone.iResult);
    EXPECT_TRUE(tNone.vAnswers.empty());

    const QueryResult tList = tvx::QueryFile(TVX_QUERY_LIST, {}, m_sFile);
    // Each leaf gets the selectors it needs to be told from its siblings. The two p differ by
    // their n attribute, so that is used; the two v of the second p have no attribute and are
    // numbered [1] and [2]; the only v of the first p stays without a selector.
    EXPECT_EQ((std::vector<Answer>{{TVX_FOUND, "/c/name", "gw one"},
                                   {TVX_FOUND, "/c/p[@n='a']/v", "1"},
                                   {TVX_FOUND, "/c/p[@n='b']/v[1]", "2"},
                                   {TVX_FOUND, "/c/p[@n='b']/v[2]", "3"},
                                   {TVX_TOO_LONG, "/c/t", ""}}),
              tList.vAnswers);
    // The answers before /c/t were already handed out when the run failed, so a caller of the list
    // mode must look at the result as well as at the lines it got.
    EXPECT_EQ(-1, tList.iResult);
    EXPECT_EQ(TVX_E_TOO_LONG, tList.iCode);
    EXPECT_EQ(m_sFile + ": /c/t: text over the limit of 1024 characters", tList.sMessage);
}

/* A run that fails says why, as the tools print it, and gives no answer
 * when the document itself is at fault (the first pass finds it). */
TEST_F(QueryTest, RunFailures)
{
    const std::string sBad = m_tDir.Write("bad.xml", "<c><p><v>1</v></p>\n<v>2</c>");
    // The entity expands to 1100 characters inside w, which the queried path /c/v does not name.
    // The run fails all the same, and without a line number, because the limit here is on one
    // piece of text and not on an answer.
    const std::string sLong = m_tDir.Write(
        "long.xml", "<!DOCTYPE c [<!ENTITY e \"" + std::string(1100, 'e') + "\">]><c><v>1</v><w>&e;</w></c>");
    const struct {
        std::string sFile;
        int iCode;
        std::string sMessage;
        unsigned long ulLine;
    } atCases[] = {
        {m_tDir / "missing.xml", TVX_E_SYSTEM, m_tDir / "missing.xml: No such file or directory", 0},
        {sBad, TVX_E_PARSE, sBad + ": mismatched tag at line 2", 2},
        {sLong, TVX_E_TOO_LONG, sLong + ": a piece of text over the limit of 1024 bytes", 0},
    };
    for (const auto &tCase : atCases) {
        for (int iMode : {TVX_QUERY_PATHS, TVX_QUERY_ALL, TVX_QUERY_LIST}) {
            SCOPED_TRACE(tCase.sFile + ", mode " + std::to_string(iMode));
            const QueryResult tResult =
                tvx::QueryFile(iMode, iMode == TVX_QUERY_LIST ? std::vector<std::string>() : std::vector<std::string>{"/c/v"},
                               tCase.sFile);
            EXPECT_EQ(-1, tResult.iResult);
            EXPECT_EQ(tCase.iCode, tResult.iCode);
            EXPECT_EQ(tCase.sMessage, tResult.sMessage);
            EXPECT_TRUE(tResult.vAnswers.empty());
        }
    }
    /* A query of no paths is a check alone, as a table call with no entry:
     * a long piece of text fails no answer. */
    EXPECT_EQ(0, tvx::QueryFile(TVX_QUERY_PATHS, {}, sLong).iResult);
    EXPECT_EQ(-1, tvx::QueryFile(TVX_QUERY_PATHS, {}, sBad).iResult);
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {});
    EXPECT_EQ(-1, Tvx_QueryFile(ptQuery, sBad.c_str(), nullptr, nullptr));
    EXPECT_EQ(2u, Tvx_ErrorLine(Tvx_QueryError(ptQuery)));
    EXPECT_GT(Tvx_ErrorColumn(Tvx_QueryError(ptQuery)), 0u);
    EXPECT_EQ(0u, Tvx_QueryCount(ptQuery));
    Tvx_QueryFree(ptQuery);
}

TEST_F(QueryTest, CallbackStopsTheAnswers)
{
    // A local struct with a static member function serves as the callback: it has the plain
    // function type the call takes, and the count travels through pUser.
    struct Counter {
        int iSeen = 0;
        static int Stop(void *pUser, const TvxAnswer *)
        {
            // The count goes up before the comparison, so the first call returns 0 and the second
            // returns 1, which stops the run. Each mode below has at least three answers to give,
            // so a count of exactly 2 shows that no call follows the stop.
            return ++static_cast<Counter *>(pUser)->iSeen == 2;
        }
    };
    for (int iMode : {TVX_QUERY_PATHS, TVX_QUERY_ALL, TVX_QUERY_LIST}) {
        TvxQuery *ptQuery = tvx::MakeQuery(iMode, iMode == TVX_QUERY_PATHS ? std::vector<std::string>{"/c/p/v", "/c/name", "/c/e"}
                                                  : iMode == TVX_QUERY_ALL ? std::vector<std::string>{"/c/p/v"}
                                                                          : std::vector<std::string>());
        Counter tCounter;
        EXPECT_EQ(-1, Tvx_QueryFile(ptQuery, m_sFile.c_str(), Counter::Stop, &tCounter));
        EXPECT_EQ(2, tCounter.iSeen) << "mode " << iMode;
        EXPECT_EQ(TVX_E_STOPPED, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
        EXPECT_EQ(m_sFile + ": stopped by the caller", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
        Tvx_QueryFree(ptQuery);
    }
}

TEST_F(QueryTest, CallsThatDoNotFit)
{
    // Cleared first, so that the EINVAL seen afterwards must come from the call with the unknown
    // mode.
    errno = 0;
    EXPECT_EQ(nullptr, Tvx_QueryNew(3));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, Tvx_QueryAdd(nullptr, "/c"));
    EXPECT_EQ(-1, Tvx_QueryFile(nullptr, m_sFile.c_str(), nullptr, nullptr));
    Tvx_QueryFree(nullptr);

    TvxQuery *ptList = Tvx_QueryNew(TVX_QUERY_LIST);
    EXPECT_EQ(-1, Tvx_QueryAdd(ptList, "/c"));
    EXPECT_EQ(TVX_E_USAGE, Tvx_ErrorCode(Tvx_QueryError(ptList)));
    TvxStamp tStamp;
    EXPECT_EQ(-1, Tvx_QueryStamp(ptList, 0, &tStamp)) << "nothing has run";
    // NaN is refused, whereas a negative wait is a valid value meaning no limit, as the lock test
    // uses it. A plain comparison with zero would not catch NaN, since it compares false with
    // everything.
    EXPECT_EQ(-1, Tvx_QueryWait(ptList, NAN));
    EXPECT_EQ(0, Tvx_QueryWait(ptList, 0.5));
    Tvx_QueryFree(ptList);

    TvxQuery *ptAll = Tvx_QueryNew(TVX_QUERY_ALL);
    EXPECT_EQ(-1, Tvx_QueryFile(ptAll, m_sFile.c_str(), nullptr, nullptr)) << "no path yet";
    EXPECT_EQ(TVX_E_USAGE, Tvx_ErrorCode(Tvx_QueryError(ptAll)));
    EXPECT_EQ(0, Tvx_QueryAdd(ptAll, "/c/p/v"));
    // The all mode holds exactly one path: running with none and adding a second are both usage
    // errors. The count afterwards is still 0, because the path that was kept has not been
    // answered by a run.
    EXPECT_EQ(-1, Tvx_QueryAdd(ptAll, "/c/p"));
    EXPECT_EQ(TVX_E_USAGE, Tvx_ErrorCode(Tvx_QueryError(ptAll)));
    EXPECT_EQ(0u, Tvx_QueryCount(ptAll));
    EXPECT_EQ(-1, Tvx_QueryAnswerCheck(ptAll, 0));
    Tvx_QueryFree(ptAll);

    /* A malformed path: what was expected, at which character. */
    TvxQuery *ptPaths = Tvx_QueryNew(TVX_QUERY_PATHS);
    // The column counts characters from 1: in /c/a b the slash, c, slash and a are 1 to 4, and the
    // blank is 5.
    EXPECT_EQ(-1, Tvx_QueryAdd(ptPaths, "/c/a b"));
    const TvxError *ptError = Tvx_QueryError(ptPaths);
    EXPECT_EQ(TVX_E_PATH, Tvx_ErrorCode(ptError));
    EXPECT_STREQ("/c/a b: not an element path: expected a character of an XML name at character 5",
                 Tvx_ErrorMessage(ptError));
    EXPECT_STREQ("/c/a b", Tvx_ErrorPath(ptError));
    EXPECT_EQ(5u, Tvx_ErrorColumn(ptError));
    EXPECT_EQ(-1, Tvx_QueryAdd(ptPaths, nullptr));
    // Getting index 0 back proves that neither the malformed path nor the null one before it took
    // a place in the query.
    EXPECT_EQ(0, Tvx_QueryAdd(ptPaths, "/c/name")) << "a refused path is not kept";
    EXPECT_EQ(-1, Tvx_QueryFile(ptPaths, nullptr, nullptr, nullptr));
    EXPECT_EQ(TVX_E_USAGE, Tvx_ErrorCode(Tvx_QueryError(ptPaths)));
    // A null buffer with a length of 3 is refused, but with a length of 0 it is taken as a
    // document of no bytes. That second call gets as far as parsing, and TVX_E_PARSE below is its
    // code.
    EXPECT_EQ(-1, Tvx_QueryBuffer(ptPaths, nullptr, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, Tvx_QueryBuffer(ptPaths, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(TVX_E_PARSE, Tvx_ErrorCode(Tvx_QueryError(ptPaths))) << "no bytes: an empty document";
    Tvx_QueryFree(ptPaths);
}

/* The same answers from a file, a descriptor read from its offset, a
 * document in memory and a pipe (read whole first where a mode reads twice). */
TEST_F(QueryTest, FileDescriptorBufferAndPipe)
{
    // The four bytes in front make the file unreadable as XML from its start. A mode that reads
    // twice must therefore go back to the offset it was given, 4, and not to 0.
    const std::string sPrefixed = m_tDir.Write("prefixed.xml", "junk" + kDoc);
    for (int iMode : {TVX_QUERY_PATHS, TVX_QUERY_ALL, TVX_QUERY_LIST}) {
        SCOPED_TRACE("mode " + std::to_string(iMode));
        const std::vector<std::string> vPaths = iMode == TVX_QUERY_PATHS ? std::vector<std::string>{"/c/p/v", "/c/p[1]/@n"}
                                                : iMode == TVX_QUERY_ALL ? std::vector<std::string>{"/c/p/v"}
                                                                        : std::vector<std::string>();
        const QueryResult tFile = tvx::QueryFile(iMode, vPaths, m_sFile);
        EXPECT_FALSE(tFile.vAnswers.empty());
        EXPECT_EQ(tFile.vAnswers, tvx::QueryBuffer(iMode, vPaths, kDoc).vAnswers);

        TvxQuery *ptQuery = tvx::MakeQuery(iMode, vPaths);
        const int iFd = open(sPrefixed.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(4, lseek(iFd, 4, SEEK_SET));
        std::vector<Answer> vFd;
        // The result is left unchecked because the long t makes the list mode return -1; comparing
        // the answers with those of the file covers all three modes.
        Tvx_QueryFd(ptQuery, iFd, "prefixed", tvx::KeepAnswer, &vFd);
        EXPECT_EQ(tFile.vAnswers, vFd);
        EXPECT_NE(-1, fcntl(iFd, F_GETFD)) << "the caller's descriptor stays open";
        close(iFd);

        int aiPipe[2];
        ASSERT_EQ(0, pipe(aiPipe));
        // The document arrives in pieces of at most 100 bytes, so the query has to cope with short
        // reads.
        std::thread tWriter([&] {
            for (size_t ui = 0; ui < kDoc.size(); ui += 100) {
                const size_t uiPiece = std::min<size_t>(100, kDoc.size() - ui);
                EXPECT_EQ(static_cast<ssize_t>(uiPiece), write(aiPipe[1], kDoc.data() + ui, uiPiece));
            }
            // Closing the write end is what gives the reader its end of file; without it the query
            // would wait for more bytes forever.
            close(aiPipe[1]);
        });
        std::vector<Answer> vPipe;
        Tvx_QueryFd(ptQuery, aiPipe[0], nullptr, tvx::KeepAnswer, &vPipe);
        // The writer is joined before the read end is closed, since a write to a pipe that nobody
        // can read raises SIGPIPE.
        tWriter.join();
        close(aiPipe[0]);
        EXPECT_EQ(tFile.vAnswers, vPipe);
        TvxStamp tStamp;
        EXPECT_EQ(-1, Tvx_QueryStamp(ptQuery, 0, &tStamp)) << "a stamp is a file's";
        Tvx_QueryFree(ptQuery);
    }
    /* Named in messages as given, or as standard input. */
    const std::string sBad = "<c><v></c>";
    EXPECT_EQ("doc: mismatched tag at line 1", tvx::QueryBuffer(TVX_QUERY_LIST, {}, sBad).sMessage);
    // With no name given, a buffer is called - in messages, while a descriptor is called standard
    // input, as the call on the closed descriptor 1000 shows.
    EXPECT_EQ("-: mismatched tag at line 1", tvx::QueryBuffer(TVX_QUERY_LIST, {}, sBad, nullptr).sMessage);
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_LIST);
    EXPECT_EQ(-1, Tvx_QueryFd(ptQuery, 1000, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string("standard input: ") + strerror(EBADF), Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    Tvx_QueryFree(ptQuery);
}

/* flock locks belong to open file descriptions: a second open() conflicts. */
TEST_F(QueryTest, LockWaitsAsLongAsItIsTold)
{
    const int iHolder = open(m_sFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(iHolder, LOCK_EX));
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/name"});
    for (double dWait : {0.0, 0.2}) {
        ASSERT_EQ(0, Tvx_QueryWait(ptQuery, dWait));
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, Tvx_QueryFile(ptQuery, m_sFile.c_str(), nullptr, nullptr));
        const double dWaited = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        // Only a lower bound is tested, with a quarter of slack for the timers: a wait of 0.2 must
        // last at least 0.15 seconds. An upper bound would fail on a busy machine.
        EXPECT_GE(dWaited, dWait * 0.75) << "gave up before its time";
        EXPECT_EQ(TVX_E_LOCKED, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
        EXPECT_EQ(m_sFile + ": locked by another process, gave up after " + (dWait == 0 ? "0" : "0.2") + " seconds",
                  Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    }
    /* Released while it waits: the lock is had, with or without a limit. */
    for (double dWait : {30.0, -1.0}) {
        // The lock is taken again for each round because the thread below gives it up. This call
        // blocks, so if the query kept its own lock after a run, the second round would hang here.
        ASSERT_EQ(0, flock(iHolder, LOCK_EX));
        // Unlocking from another thread works through the same descriptor, as the lock belongs to
        // the open file description. The release after 200 milliseconds is far inside the limit of
        // 30 seconds; -1.0 waits without any limit.
        std::thread tRelease([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            flock(iHolder, LOCK_UN);
        });
        Tvx_QueryWait(ptQuery, dWait);
        EXPECT_EQ(0, Tvx_QueryFile(ptQuery, m_sFile.c_str(), nullptr, nullptr));
        tRelease.join();
        EXPECT_TRUE(tvx::LockIsFree(m_sFile)) << "released when the run ends";
    }
    close(iHolder);
    Tvx_QueryFree(ptQuery);
}

/* A run with nothing allocated by the test itself, for the fault windows. */
struct RawRun {
    int iResult;
    int iCode;
    // A fixed array and not a std::string: the message must outlive the query, and copying it must
    // not add an allocation while faults and live allocations are being counted.
    char szMessage[512];
    size_t uiAnswers;
};

RawRun RunRaw(int iMode, const char *pszPath, const char *pszFile)
{
    // These starting values stand when the query cannot be made or refuses its path, so such a run
    // reads as a failure for lack of memory.
    RawRun tRun = {-1, TVX_E_NOMEM, "", 0};
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    // A null path means the list mode, which refuses any path; the test for null comes first so
    // that Tvx_QueryAdd is skipped.
    if (ptQuery != nullptr && (pszPath == nullptr || Tvx_QueryAdd(ptQuery, pszPath) == 0)) {
        tRun.iResult = Tvx_QueryFile(ptQuery, pszFile,
                                     [](void *pUser, const TvxAnswer *) {
                                         ++*static_cast<size_t *>(pUser);
                                         return 0;
                                     },
                                     &tRun.uiAnswers);
        tRun.iCode = Tvx_ErrorCode(Tvx_QueryError(ptQuery));
        // Copied while the query still exists, because its error record may not be used after the
        // free below.
        snprintf(tRun.szMessage, sizeof tRun.szMessage, "%s", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    }
    Tvx_QueryFree(ptQuery);
    return tRun;
}

/* Each system call of a run failing in turn, in each mode: a clear error,
 * nothing left open or allocated, the lock released; an EINTR is retried. */
TEST_F(QueryTest, EachSystemCallFailing)
{
    // A document without a text over the limit, since the list mode would return -1 on the
    // fixture's own and the runs without a fault could not be told from failed ones.
    m_sFile = m_tDir.Write("short.xml", "<c><p n='a'><v>1</v></p><p><v>2</v></p></c>");
    const struct {
        int iKind;
        int iErrno;
        std::string sCause;
    } atKinds[] = {
        {TVX_SYS_OPEN, EACCES, strerror(EACCES)},
        {TVX_SYS_LOCK, ENOLCK, std::string("cannot lock: ") + strerror(ENOLCK)},
        {TVX_SYS_READ, EIO, strerror(EIO)},
    };
    for (int iMode : {TVX_QUERY_PATHS, TVX_QUERY_ALL, TVX_QUERY_LIST}) {
        const char *pszPath = iMode == TVX_QUERY_LIST ? nullptr : "/c/p/v";
        for (const auto &tKind : atKinds) {
            int iFailed = 0;
            // The fault moves one call further each round until the run ends before reaching it.
            // If a run makes two reads, rounds 1 and 2 fail and round 3 injects nothing, must
            // succeed and leaves the loop.
            for (int iNth = 1; iNth <= 16; iNth++) {
                SCOPED_TRACE("mode " + std::to_string(iMode) + ", " + tKind.sCause + " at call " + std::to_string(iNth));
                // Reset comes first, so that neither the target nor the counts of the round before
                // leak into this one. The fault is fully set up before the window opens, and the
                // window holds only the raw run.
                TvxFault_Reset();
                TvxFault_Target(m_sFile.c_str());
                TvxFault_Fail(tKind.iKind, iNth, tKind.iErrno);
                TvxFault_Begin();
                const RawRun tRun = RunRaw(iMode, pszPath, m_sFile.c_str());
                TvxFault_End();
                // Checked after failed and successful rounds alike: an error path that forgets a
                // descriptor, a block of memory or the lock is caught at the very call that
                // exposes it.
                EXPECT_EQ(0, TvxFault_OpenFds());
                EXPECT_EQ(0, TvxAlloc_Live());
                EXPECT_TRUE(tvx::LockIsFree(m_sFile));
                if (TvxFault_Injected(tKind.iKind) == 0) {
                    EXPECT_EQ(0, tRun.iResult) << tRun.szMessage;
                    EXPECT_GT(tRun.uiAnswers, 0u);
                    break;
                }
                iFailed++;
                EXPECT_EQ(-1, tRun.iResult);
                EXPECT_EQ(TVX_E_SYSTEM, tRun.iCode);
                EXPECT_EQ(m_sFile + ": " + tKind.sCause, tRun.szMessage);
            }
            // Guards against a loop that proves nothing: had no fault been injected, the first
            // round would have succeeded and left at once.
            EXPECT_GE(iFailed, 1);
        }
        /* A failing close still closes, and loses nothing read; signals are retried. */
        TvxFault_Reset();
        TvxFault_Target(m_sFile.c_str());
        TvxFault_Fail(TVX_SYS_CLOSE, 1, EIO);
        TvxFault_Eintr(TVX_SYS_READ | TVX_SYS_LOCK, 2);
        TvxFault_Begin();
        const RawRun tRun = RunRaw(iMode, pszPath, m_sFile.c_str());
        TvxFault_End();
        EXPECT_EQ(0, tRun.iResult) << tRun.szMessage;
        EXPECT_GT(tRun.uiAnswers, 0u);
        EXPECT_EQ(0, TvxFault_OpenFds());
        EXPECT_GT(TvxFault_Eintrs(TVX_SYS_READ), 0);
        EXPECT_TRUE(tvx::LockIsFree(m_sFile));
    }
}

TEST_F(QueryTest, StampsTellVersionsApart)
{
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, {"/c/name"});
    // Each use runs the query again and takes the stamp of that run, so the stamp describes the
    // version just read. Index 1 is refused because the query read a single file.
    auto Stamp = [&] {
        TvxStamp tStamp;
        EXPECT_EQ(0, Tvx_QueryFile(ptQuery, m_sFile.c_str(), nullptr, nullptr));
        EXPECT_EQ(0, Tvx_QueryStamp(ptQuery, 0, &tStamp));
        EXPECT_EQ(-1, Tvx_QueryStamp(ptQuery, 1, &tStamp)) << "one file";
        return tStamp;
    };
    TvxStamp tStamp = Stamp();
    EXPECT_EQ(1, tStamp.bExists);
    EXPECT_EQ(static_cast<int64_t>(kDoc.size()), tStamp.iSize);
    EXPECT_EQ(0, Tvx_StampChanged(m_sFile.c_str(), &tStamp)) << "the same version";

    /* Replaced by a rename. */
    rename(m_tDir.Write("new.xml", kDoc).c_str(), m_sFile.c_str());
    EXPECT_EQ(1, Tvx_StampChanged(m_sFile.c_str(), &tStamp));
    tStamp = Stamp();
    EXPECT_EQ(0, Tvx_StampChanged(m_sFile.c_str(), &tStamp));

    /* Rewritten in place, the same bytes and its time of change put back:
     * the change time still tells. */
    struct stat tBefore;
    ASSERT_EQ(0, stat(m_sFile.c_str(), &tBefore));
    // File times may advance in steps of several milliseconds; without the pause the rewrite could
    // get the same change time as the version before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tvx::WriteFile(m_sFile, kDoc);
    // utimensat takes the access time first and the modification time second. Putting them back
    // itself sets the change time, which cannot be set by hand, and that is the difference the
    // next check relies on.
    const struct timespec atTimes[2] = {tBefore.st_atim, tBefore.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, m_sFile.c_str(), atTimes, 0));
    EXPECT_EQ(1, Tvx_StampChanged(m_sFile.c_str(), &tStamp));
    tStamp = Stamp();

    /* Removed, and created again. */
    unlink(m_sFile.c_str());
    EXPECT_EQ(1, Tvx_StampChanged(m_sFile.c_str(), &tStamp));
    // A zeroed stamp has bExists at 0 and so stands for a file that is not there: it matches while
    // the file is missing and differs once the file is written again.
    TvxStamp tMissing = {};
    EXPECT_EQ(0, Tvx_StampChanged(m_sFile.c_str(), &tMissing)) << "still not there";
    EXPECT_EQ(-1, Tvx_QueryFile(ptQuery, m_sFile.c_str(), nullptr, nullptr));
    // The stamp of the earlier, successful run is not handed out after a failed one, so a caller
    // cannot take an old version for the current one.
    EXPECT_EQ(-1, Tvx_QueryStamp(ptQuery, 0, &tMissing)) << "a failed run has no stamp";
    tvx::WriteFile(m_sFile, kDoc);
    EXPECT_EQ(1, Tvx_StampChanged(m_sFile.c_str(), &tMissing));
    EXPECT_EQ(1, Tvx_StampChanged(m_sFile.c_str(), &tStamp));
    errno = 0;
    EXPECT_EQ(-1, Tvx_StampChanged(nullptr, &tStamp));
    EXPECT_EQ(EINVAL, errno);
    Tvx_QueryFree(ptQuery);
}

/*
 * Past 1024 characters the library cuts element paths, and once cut, each
 * element end takes a step off whether its start added one or not, so
 * after a deep element the library's paths are shorter than the
 * document's. Plain paths follow the library in every mode; paths with
 * selectors, the document; the listing names each leaf by a path that
 * reads its own text.
 */
TEST_F(QueryTest, PlainPathsPastTheCutFollowTheLibrary)
{
    const std::string sA(400, 'A'), sB(400, 'B'), sC(400, 'C');
    const std::string sFile = m_tDir.Write("cut.xml", "<r><" + sA + "><" + sB + "><" + sC + ">c1<x>1</x>c2</" + sC +
                                                          ">b2</" + sB + ">a2</" + sA + "><y>hello</y></r>");
    const std::string sAB = "/r/" + sA + "/" + sB;
    // The path down to the first long name is 403 characters, to the second 804, to the third
    // 1205. Cut at 1024 it keeps 219 characters of the third name. Shorter names would not reach
    // the cut and the test would lose its point.
    const std::string sCut = (sAB + "/" + sC).substr(0, TAVRELONIX_CONTENT_SIZE - 1);
    const std::vector<std::string> vPaths = {"/r", "/r/" + sA, sAB, sAB + "/" + sC, sAB + "/" + sC + "/x", sCut,
                                             "/r/y", "/y"};
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, vPaths);
    ASSERT_EQ(0, Tvx_QueryFile(ptQuery, sFile.c_str(), nullptr, nullptr));
    for (size_t i = 0; i < vPaths.size(); i++) {
        TvxAnswer tAnswer;
        ASSERT_EQ(0, Tvx_QueryAnswer(ptQuery, i, &tAnswer));
        char szText[TAVRELONIX_CONTENT_SIZE];
        ASSERT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), vPaths[i].c_str(), szText));
        // The content call returns an empty text for a path it does not meet, and an absent answer
        // has an empty text too, so one comparison serves both; the state is compared with the all
        // mode below.
        EXPECT_STREQ(szText, tAnswer.pszText) << "path " << i;
        const QueryResult tAll = tvx::QueryFile(TVX_QUERY_ALL, {vPaths[i]}, sFile);
        EXPECT_EQ(tAnswer.iState == TVX_FOUND, !tAll.vAnswers.empty()) << "path " << i;
    }
    TvxAnswer tAnswer;
    Tvx_QueryAnswer(ptQuery, 2, &tAnswer);
    // The start of x adds nothing to the full path, but its end takes off the cut third step. The
    // text c2 then falls to the path of the second name, and the later ends each take off one step
    // more, so by the time y starts nothing is left of /r and its path is /y.
    EXPECT_STREQ("c2", tAnswer.pszText) << "the deep element's text after its child, where the library routes it";
    Tvx_QueryAnswer(ptQuery, 6, &tAnswer);
    EXPECT_EQ(TVX_ABSENT, tAnswer.iState) << "the library's path of y is /y";
    Tvx_QueryFree(ptQuery);

    // The selector makes the path follow the document, so the y that the plain /r/y misses is
    // found.
    EXPECT_EQ((std::vector<Answer>{{TVX_FOUND, "/r/y[1]", "hello"}}), tvx::QueryFile(TVX_QUERY_ALL, {"/r/y[1]"}, sFile).vAnswers);
    // Both leaves carry [1] although neither has a sibling of its name: the plain form would
    // follow the library's cut paths, and /r/y would then read as absent.
    EXPECT_EQ((std::vector<Answer>{{TVX_FOUND, sAB + "/" + sC + "/x[1]", "1"}, {TVX_FOUND, "/r/y[1]", "hello"}}),
              tvx::QueryFile(TVX_QUERY_LIST, {}, sFile).vAnswers);
    EXPECT_EQ((std::vector<Answer>{{TVX_FOUND, "/r/" + sA, "a"}}),
              tvx::QueryBuffer(TVX_QUERY_LIST, {}, "<r><" + sA + ">a</" + sA + "></r>").vAnswers)
        << "no cut, no selector needed";
}

} // namespace
