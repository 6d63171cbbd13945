/* SPDX-License-Identifier: MIT */
/*
 * The many-path pass of the internal archive (Tavrelonix_ScanFd): one pass
 * gives every path the answer of one Tavrelonix_ReadContentEx, on fixed
 * cases, the fuzz corpus and random documents; and it writes no message.
 */
#include <syslog.h>

#include <random>

#include "scan_paths.h"
#include "support.h"

namespace {

using tvx::PathScan;
using tvx::ScanAnswer;

ScanAnswer ReadOne(const std::string &sFile, const std::string &sPath)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    if (Tavrelonix_ReadContentEx(sFile.c_str(), sPath.c_str(), szText) != 0) {
        return {false, ""};
    }
    return {true, szText};
}

/* Runs the pass over sFile for vPaths and compares every answer with the
 * content call's. */
void ExpectAsContentCalls(const std::string &sFile, const std::vector<std::string> &vPaths,
                          const std::string &sWhat)
{
    PathScan tScan(vPaths);
    const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(iFd, 0) << sFile;
    const int iRun = tScan.Run(iFd);
    close(iFd);
    tvx::StderrCapture tErr; /* the content calls' parse messages */
    for (size_t i = 0; i < vPaths.size(); i++) {
        const ScanAnswer tWant = ReadOne(sFile, vPaths[i]);
        const ScanAnswer tGot = tScan.Answer(i, iRun);
        EXPECT_EQ(tWant.bOk, tGot.bOk) << sWhat << ", path " << vPaths[i];
        EXPECT_EQ(tWant.sText, tGot.sText) << sWhat << ", path " << vPaths[i];
    }
}

class Scan : public tvx::LibraryTest {
protected:
    tvx::TempDir m_tDir;
};

struct ScanCase {
    const char *pszName;
    const char *pszDoc;
    std::vector<std::string> vPaths;
};

/* Documents where one path's text must not leak into another's: a child
 * taken by a slot of its own, then its parent's text, or none. */
const ScanCase s_atCases[] = {
    {"parent_after_child", "<r><a>x<b>y</b>z</a></r>", {"/r/a", "/r/a/b", "/r"}},
    {"parent_without_tail", "<r><a>x<b>y</b></a></r>", {"/r/a", "/r/a/b"}},
    {"parent_tail_spaces", "<r><a>x<b>y</b> </a></r>", {"/r/a/b", "/r/a"}},
    {"grandchild_between", "<r><a>x<b><c>y</c>w</b>z</a></r>", {"/r/a/b/c", "/r/a/b", "/r/a"}},
    {"duplicates", "<r><a>1</a><a>2</a><a/></r>", {"/r/a", "/r/a", "/r/b", "/r"}},
    {"mixed_lines", "<r>\n  <a>one\n two</a>\n  <b>3</b>\n</r>\n", {"/r", "/r/a", "/r/b"}},
    {"long_in_child_only", "<r><a>ok<b>@</b></a></r>", {"/r/a", "/r/a/b"}},
};

TEST_F(Scan, AnswersAsOneContentCallPerPath)
{
    for (const ScanCase &tCase : s_atCases) {
        std::string sDoc = tCase.pszDoc;
        /* The last case puts 1100 characters into the child alone. */
        const size_t uiAt = sDoc.find('@');
        if (uiAt != std::string::npos) {
            sDoc.replace(uiAt, 1, std::string(1100, 'L'));
        }
        ExpectAsContentCalls(m_tDir.Write(std::string(tCase.pszName) + ".xml", sDoc), tCase.vPaths,
                             tCase.pszName);
    }
}

TEST_F(Scan, TellsAbsentFromEmpty)
{
    const std::string sFile = m_tDir.Write("doc.xml", "<r><empty/><blank>\n</blank><x>1</x></r>");
    PathScan tScan({"/r/empty", "/r/blank", "/r/x", "/r/none", "/r/x/y"});
    const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, tScan.Run(iFd));
    close(iFd);
    const bool abFound[] = {true, true, true, false, false};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(abFound[i], tScan.Found(i)) << i;
        EXPECT_TRUE(tScan.Answer(i, 0).bOk) << i;
    }
    EXPECT_EQ("1", tScan.Answer(2, 0).sText);
}

TEST_F(Scan, CorpusAsContentCalls)
{
    const std::string sCorpus = TAVRELONIX_SOURCE_DIR "/fuzz/corpus/file";
    const std::vector<std::string> vNames = tvx::DirNames(sCorpus);
    ASSERT_FALSE(vNames.empty()) << sCorpus;
    int iFiles = 0;
    for (const std::string &sName : vNames) {
        const std::string sFile = sCorpus + "/" + sName;
        const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(iFd, 0);
        std::vector<std::string> vPaths = tvx::ElementPaths(iFd);
        close(iFd);
        vPaths.push_back("/config/net/port");
        vPaths.push_back("/nowhere");
        ExpectAsContentCalls(sFile, vPaths, sName);
        iFiles++;
    }
    EXPECT_GT(iFiles, 20);
}

/* Random documents from a few names, with repeated elements, mixed
 * content, texts near and over the limits, references, CDATA, comments,
 * and a prefix of random length, so that pieces split anywhere across the
 * 1024-byte reads. */
class RandomDoc {
public:
    explicit RandomDoc(unsigned int uiSeed) : m_tRandom(uiSeed) {}

    std::string Make(std::vector<std::string> &vPaths)
    {
        /* Sometimes an entity whose text is one piece around the limit. */
        m_bEntity = Pick(3) == 0;
        std::string sDoc;
        if (m_bEntity) {
            sDoc = "<!DOCTYPE r [<!ENTITY big \"" + std::string(1020 + Pick(10), 'e') + "\">]>";
        }
        sDoc += "<!--" + std::string(Pick(1500), 'p') + "-->";
        Element(sDoc, "/r", "r", 0, vPaths);
        return sDoc;
    }

private:
    size_t Pick(size_t uiBelow) { return std::uniform_int_distribution<size_t>(0, uiBelow - 1)(m_tRandom); }

    void Text(std::string &sDoc)
    {
        static const char *const apszPieces[] = {"x",     " ",   "\n",   "\t  ", "yy z",      "&amp;",
                                                 "&#10;", "&lt;", "\r\n", "é",    "<![CDATA[c d]]>", "<!--c-->",
                                                 "<?p x?>"};
        constexpr size_t uiPieces = sizeof apszPieces / sizeof *apszPieces;
        const size_t uiPiece = Pick(uiPieces + 4);
        if (uiPiece < uiPieces) {
            sDoc += apszPieces[uiPiece];
        } else if (uiPiece == uiPieces && m_bEntity) {
            sDoc += "&big;";
        } else {
            /* Long texts: near the 1024 limits, sometimes over them. */
            sDoc += std::string(1000 + Pick(60) - (uiPiece - uiPieces) * 300, 'L');
        }
    }

    void Element(std::string &sDoc, const std::string &sPath, const char *pszName, int iDepth,
                 std::vector<std::string> &vPaths)
    {
        static const char *const apszNames[] = {"a", "b", "c", "ns:d"};
        vPaths.push_back(sPath);
        if (iDepth > 0 && Pick(5) == 0) {
            sDoc += std::string("<") + pszName + "/>";
            return;
        }
        sDoc += std::string("<") + pszName + (Pick(3) == 0 ? " k='v'>" : ">");
        const size_t uiItems = Pick(iDepth < 3 ? 7 : 3);
        for (size_t i = 0; i < uiItems; i++) {
            if (iDepth < 4 && Pick(2) == 0) {
                const char *pszChild = apszNames[Pick(4)];
                Element(sDoc, sPath + "/" + pszChild, pszChild, iDepth + 1, vPaths);
            } else {
                Text(sDoc);
            }
        }
        sDoc += std::string("</") + pszName + ">";
    }

    std::mt19937 m_tRandom;
    bool m_bEntity = false;
};

TEST_F(Scan, RandomDocumentsAsContentCalls)
{
    const int iDocs = tvx::SlowRun() ? 40 : 400;
    for (int iSeed = 1; iSeed <= iDocs; iSeed++) {
        RandomDoc tRandom(static_cast<unsigned int>(iSeed));
        std::vector<std::string> vPaths;
        const std::string sDoc = tRandom.Make(vPaths);
        vPaths.push_back("/r/a/a/a/a/a");
        vPaths.push_back("/r/zz");
        ExpectAsContentCalls(m_tDir.Write("random.xml", sDoc), vPaths, "seed " + std::to_string(iSeed));
        if (HasFatalFailure() || HasNonfatalFailure()) {
            break;
        }
    }
}

TEST_F(Scan, FailuresAreToldNotWritten)
{
    const std::string sBad = m_tDir.Write("bad.xml", "<r>\n<a>1</b>\n</r>");
    PathScan tScan({"/r/a"});
    tvx::StderrCapture tErr;
    int iFd = open(sBad.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(-1, tScan.Run(iFd));
    close(iFd);
    EXPECT_EQ(TAVRELONIX_SCAN_PARSE, tScan.Outcome().iFailure);
    EXPECT_STREQ("mismatched tag", tScan.Outcome().pszError);
    EXPECT_EQ(2u, tScan.Outcome().ulLine);

    /* A directory cannot be read: the read's errno. */
    iFd = open(m_tDir.Path().c_str(), O_RDONLY | O_CLOEXEC);
    TavrelonixScanOutcome tOutcome;
    EXPECT_EQ(-1, Tavrelonix_ScanFd(iFd, nullptr, &tOutcome));
    close(iFd);
    EXPECT_EQ(TAVRELONIX_SCAN_READ, tOutcome.iFailure);
    EXPECT_EQ(EISDIR, tOutcome.iErrno);

    /* No hooks: a parse only, well formed. */
    const std::string sGood = m_tDir.Write("good.xml", "<r><a>1</a></r>");
    iFd = open(sGood.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(0, Tavrelonix_ScanFd(iFd, nullptr, &tOutcome));
    close(iFd);
    EXPECT_EQ(TAVRELONIX_SCAN_OK, tOutcome.iFailure);

    EXPECT_EQ("", tErr.Stop());
    EXPECT_TRUE(tvx::LogRecords().empty());
}

TEST_F(Scan, PieceOverTheLimitAnywhere)
{
    /* An entity's text comes as one piece, however the file is read. */
    const std::string sFile = m_tDir.Write(
        "piece.xml", "<!DOCTYPE r [<!ENTITY big \"" + std::string(1100, 'e') + "\">]><r><a>1</a><b>&big;</b></r>");
    PathScan tScan({"/r/a"});
    const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int iRun = tScan.Run(iFd);
    close(iFd);
    EXPECT_EQ(0, iRun);
    EXPECT_TRUE(tScan.Outcome().bPieceTooLong);
    EXPECT_FALSE(tScan.Answer(0, iRun).bOk);
    EXPECT_FALSE(ReadOne(sFile, "/r/a").bOk);
}

} // namespace
