/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-get against the library: one version of the file per run while
 * a writer keeps replacing it, the same answers as Tavrelonix_ReadContentEx
 * and the same verdict as Tavrelonix_ReadAll over many documents, and --list
 * line by line against single-path runs.
 *
 * The tool runs as a process of its own, started by the launcher (through
 * the emulator when cross-compiled). TAVRELONIX_GET_TOOL in the environment
 * names another build of the tool to test, such as an older one.
 * Under the emulator or with TAVRELONIX_TEST_SLOW set, fewer runs.
 */
#include <unistd.h>

#include <expat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "config_versions.h"
#include "support.h"

#include "tvx_path.h"

namespace {

using tvx::ReadFile;

using tvx::FewRuns;
using tvx::RunResult;

/* Runs the tool with these arguments; its status, standard output and error. */
RunResult RunTool(const std::vector<std::string> &asArgs)
{
    const char *pszTool = getenv("TAVRELONIX_GET_TOOL");
    return tvx::Run(pszTool != nullptr && *pszTool != '\0' ? pszTool : TAVRELONIX_GET_TOOL, asArgs);
}

std::vector<std::string> Lines(const std::string &s)
{
    std::vector<std::string> as;
    std::istringstream tIn(s);
    for (std::string sLine; std::getline(tIn, sLine);) {
        as.push_back(sLine);
    }
    return as;
}

/* ---- One version per run. ---- */

enum class Writer { InPlace, Rename };

void PrintTo(Writer eWriter, std::ostream *ptOut)
{
    *ptOut << (eWriter == Writer::InPlace ? "in place under flock" : "rename into place");
}

class ToolConsistency : public ::testing::TestWithParam<Writer> {};

/*
 * A writer keeps replacing the file with versions whose values all name the
 * version; every run of the tool must print five values of one version.
 */
TEST_P(ToolConsistency, NeverMixesVersions)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir.Name("device.xml");
    tDir.Name("device.xml.tmp." + std::to_string(getpid()));
    ASSERT_EQ(0, cv_write_in_place(sFile.c_str(), 0));

    std::atomic<bool> bStop{false};
    std::atomic<int> iWritten{0};
    std::thread tWriter([&] {
        for (int iVersion = 1; !bStop; iVersion++) {
            const int iResult = GetParam() == Writer::InPlace ? cv_write_in_place(sFile.c_str(), iVersion)
                                                              : cv_write_by_rename(sFile.c_str(), iVersion);
            EXPECT_EQ(0, iResult);
            iWritten = iVersion;
            /* Room for a waiting reader to get the lock: woken, it must be
             * scheduled before the writer locks again, which on a loaded
             * machine (or under the emulator) takes far more than 100 us. */
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const int iRuns = FewRuns() ? 200 : 2000;
    int iMixed = 0, iFailed = 0;
    std::set<std::string> asVersions;
    std::string sExample;
    for (int iRun = 0; iRun < iRuns; iRun++) {
        const RunResult tResult =
            RunTool({sFile, "/config/tag", "/config/v0", "/config/v8", "/config/v15", "/config/end"});
        const std::vector<std::string> asLines = Lines(tResult.sOut);
        if (tResult.iStatus != 0 || asLines.size() != 5) {
            iFailed++;
            continue;
        }
        const std::string &sVersion = asLines[1];
        bool bMixed = asLines[0] != "version-" + sVersion;
        for (size_t i = 2; i < asLines.size(); i++) {
            bMixed = bMixed || asLines[i] != sVersion;
        }
        if (bMixed) {
            iMixed++;
            if (sExample.empty()) {
                sExample = tResult.sOut;
            }
        }
        asVersions.insert(sVersion);
    }
    bStop = true;
    tWriter.join();

    EXPECT_EQ(0, iFailed) << "runs that failed, of " << iRuns;
    EXPECT_EQ(0, iMixed) << "runs that mixed versions, of " << iRuns << "; the first:\n" << sExample;
    /* Otherwise the writer never raced the readers, and nothing was shown. */
    EXPECT_GT(asVersions.size(), 10u) << iWritten << " versions written";
    printf("%d runs, %zu versions seen, %d written, %d mixed\n", iRuns, asVersions.size(), iWritten.load(), iMixed);
}

INSTANTIATE_TEST_SUITE_P(Writers, ToolConsistency, ::testing::Values(Writer::InPlace, Writer::Rename),
                         [](const ::testing::TestParamInfo<Writer> &tInfo) {
                             return std::string(tInfo.param == Writer::InPlace ? "InPlaceUnderLock"
                                                                               : "RenameIntoPlace");
                         });

/* ---- The same answers as the library. ---- */

/* Element paths of a document in order of first occurrence, by expat. */
struct PathWalk {
    std::string sPath;
    std::vector<size_t> auiOuter;
    std::vector<std::string> asPaths;
    std::set<std::string> asSeen;
};

void XMLCALL WalkStart(void *pUser, const XML_Char *pszName, const XML_Char **)
{
    PathWalk *ptWalk = static_cast<PathWalk *>(pUser);
    ptWalk->auiOuter.push_back(ptWalk->sPath.size());
    ptWalk->sPath += '/';
    ptWalk->sPath += pszName;
    if (ptWalk->asSeen.insert(ptWalk->sPath).second) {
        ptWalk->asPaths.push_back(ptWalk->sPath);
    }
}

void XMLCALL WalkEnd(void *pUser, const XML_Char *)
{
    PathWalk *ptWalk = static_cast<PathWalk *>(pUser);
    ptWalk->sPath.resize(ptWalk->auiOuter.back());
    ptWalk->auiOuter.pop_back();
}

/* Every element path of the document (as far as it parses). */
PathWalk WalkPaths(const std::string &sDoc)
{
    PathWalk tWalk;
    XML_Parser pParser = XML_ParserCreate(nullptr);
    XML_SetUserData(pParser, &tWalk);
    XML_SetElementHandler(pParser, WalkStart, WalkEnd);
    XML_Parse(pParser, sDoc.data(), static_cast<int>(sDoc.size()), 1);
    XML_ParserFree(pParser);
    return tWalk;
}

/* A random document: few names, so paths repeat; mixed text, some of it long; now and then broken. */
std::string RandomDocument(std::mt19937 &tRandom)
{
    static const char *const apszNames[] = {"a", "b", "c", "ns:d", "e-f"};
    static const char *const apszTexts[] = {"x",     " ",       "\n  ",          "\t",     "12",
                                            "&amp;", "&#x41;",  "<![CDATA[c <d>]]>", "<!--k-->", "\xc3\xa9",
                                            "<?p i?>", "\r\n"};
    auto Pick = [&](int iCount) { return static_cast<int>(tRandom() % static_cast<unsigned>(iCount)); };
    std::string sDoc = Pick(4) == 0 ? "<?xml version=\"1.0\"?>\n" : "";
    std::function<void(int)> Element = [&](int iDepth) {
        const std::string sName = apszNames[Pick(5)];
        sDoc += "<" + sName + (Pick(4) == 0 ? " id=\"1\"" : "") + ">";
        const int iParts = Pick(6);
        for (int i = 0; i < iParts; i++) {
            if (iDepth < 4 && Pick(3) == 0) {
                Element(iDepth + 1);
            } else if (Pick(12) == 0) {
                sDoc += std::string(300 + Pick(800), 'y');
            } else {
                sDoc += apszTexts[Pick(12)];
            }
        }
        sDoc += "</" + sName + ">";
    };
    sDoc += "<r>";
    const int iChildren = 1 + Pick(6);
    for (int i = 0; i < iChildren; i++) {
        Element(1);
        sDoc += "\n";
    }
    sDoc += "</r>\n";
    if (Pick(15) == 0) {
        sDoc.resize(static_cast<size_t>(Pick(static_cast<int>(sDoc.size()))));
    } else if (Pick(15) == 0) {
        sDoc.insert(static_cast<size_t>(Pick(static_cast<int>(sDoc.size()))), "<");
    }
    return sDoc;
}

class ToolDifferential : public tvx::LibraryTest {
protected:
    /* The fuzz seeds, the example, and random documents. */
    void SetUp() override
    {
        tvx::LibraryTest::SetUp();
        const std::string sCorpus = TAVRELONIX_SOURCE_DIR "/fuzz/corpus/file";
        const std::vector<std::string> asNames = tvx::DirNames(sCorpus);
        ASSERT_FALSE(asNames.empty()) << sCorpus;
        for (const std::string &sName : asNames) {
            m_asFiles.push_back(m_tDir.Write(sName, ReadFile(sCorpus + "/" + sName)));
        }
        m_asFiles.push_back(TAVRELONIX_SOURCE_DIR "/examples/device.xml");
        std::mt19937 tRandom(20261223);
        const int iRandom = FewRuns() ? 40 : 300;
        for (int i = 0; i < iRandom; i++) {
            m_asFiles.push_back(m_tDir.Write("random" + std::to_string(i) + ".xml", RandomDocument(tRandom)));
        }
        ASSERT_GT(m_asFiles.size(), 50u);
    }

    tvx::TempDir m_tDir;
    std::vector<std::string> m_asFiles;
};

/*
 * One run with every path of the document and two absent ones: each line is
 * what Tavrelonix_ReadContentEx gives for its path, up to the first path that
 * the library refuses; the status tells refusal, absence, or neither.
 */
TEST_F(ToolDifferential, PathsAsTheLibraryReadsThem)
{
    int iRefused = 0, iAbsent = 0, iRuns = 0;
    for (const std::string &sFile : m_asFiles) {
        const PathWalk tWalk = WalkPaths(ReadFile(sFile));
        std::vector<std::string> asPaths;
        for (const std::string &sPath : tWalk.asPaths) {
            if (TvxPath_IsElementPath(sPath.c_str()) && asPaths.size() < 40) {
                asPaths.push_back(sPath);
            }
        }
        asPaths.insert(asPaths.begin() + static_cast<long>(asPaths.size() / 2), "/r/zz");
        asPaths.push_back(asPaths.front() + "/zz");

        std::string sWant, sWantErr;
        int iWantStatus = 0;
        for (const std::string &sPath : asPaths) {
            char szText[TAVRELONIX_CONTENT_SIZE];
            tvx::StderrCapture tCapture;
            const int iResult = Tavrelonix_ReadContentEx(sFile.c_str(), sPath.c_str(), szText);
            const std::string sMessage = tCapture.Stop();
            if (iResult != 0) {
                iWantStatus = 1;
                sWantErr = sMessage.substr(0, sMessage.find('\n'));
                break;
            }
            sWant += std::string(szText) + "\n";
            if (tWalk.asSeen.count(sPath) == 0 && iWantStatus == 0) {
                iWantStatus = 3;
            }
        }
        std::vector<std::string> asArgs = {sFile};
        asArgs.insert(asArgs.end(), asPaths.begin(), asPaths.end());
        const RunResult tResult = RunTool(asArgs);
        iRuns++;
        EXPECT_EQ(iWantStatus, tResult.iStatus) << sFile << "\n" << tResult.sErr;
        EXPECT_EQ(sWant, tResult.sOut) << sFile;
        if (iWantStatus == 1) {
            iRefused++;
            if (!sWantErr.empty()) {
                EXPECT_EQ("tavrelonix-get: " + sFile + ": " + sWantErr + "\n", tResult.sErr);
            } else {
                EXPECT_NE(std::string::npos, tResult.sErr.find("over the limit")) << sFile << "\n" << tResult.sErr;
            }
        } else {
            iAbsent += iWantStatus == 3;
            EXPECT_EQ("", tResult.sErr) << sFile;
        }
    }
    printf("%d documents: %d refused, %d with absent paths\n", iRuns, iRefused, iAbsent);
    EXPECT_GT(iRefused, 5);
}

/* --check FILE... gives Tavrelonix_ReadAll's verdict on each file, with its message. */
TEST_F(ToolDifferential, CheckAsReadAll)
{
    const CfgParserEntry atNone[] = {tvx::END};
    std::vector<std::string> asArgs = {"--check"};
    std::string sWantErr;
    int iBad = 0;
    for (const std::string &sFile : m_asFiles) {
        tvx::StderrCapture tCapture;
        const int iResult = Tavrelonix_ReadAll(sFile.c_str(), atNone);
        const std::string sMessage = tCapture.Stop();
        const RunResult tResult = RunTool({"--check", sFile});
        EXPECT_EQ(iResult == 0 ? 0 : 1, tResult.iStatus) << sFile;
        if (iResult != 0) {
            iBad++;
            const std::string sErr = "tavrelonix-get: " + sFile + ": " + sMessage.substr(0, sMessage.find('\n')) + "\n";
            EXPECT_EQ(sErr, tResult.sErr);
            sWantErr += sErr;
        }
        asArgs.push_back(sFile);
    }
    /* All at once: every file is checked, the status is the worst. */
    const RunResult tAll = RunTool(asArgs);
    EXPECT_EQ(iBad > 0 ? 1 : 0, tAll.iStatus);
    EXPECT_EQ(sWantErr, tAll.sErr);
    EXPECT_GT(iBad, 5);
}

/* Each line PATH=TEXT of --list is what a run with that one PATH prints. */
TEST_F(ToolDifferential, ListAsSinglePaths)
{
    const size_t uiPerFile = FewRuns() ? 4 : 1000;
    int iLines = 0;
    for (const std::string &sFile : m_asFiles) {
        const RunResult tList = RunTool({"--list", sFile});
        if (tList.iStatus != 0) {
            /* Refused as a lookup of its first listed path would be. */
            EXPECT_EQ(1, tList.iStatus) << sFile;
            EXPECT_NE("", tList.sErr) << sFile;
            continue;
        }
        EXPECT_EQ("", tList.sErr) << sFile;
        std::set<std::string> asListed;
        size_t uiChecked = 0;
        for (const std::string &sLine : Lines(tList.sOut)) {
            /* The path ends at the first = outside its selectors' brackets. */
            size_t uiEquals = 0;
            for (int iDepth = 0; uiEquals < sLine.size() && (sLine[uiEquals] != '=' || iDepth != 0); uiEquals++) {
                iDepth += sLine[uiEquals] == '[' ? 1 : sLine[uiEquals] == ']' ? -1 : 0;
            }
            uiEquals = uiEquals < sLine.size() ? uiEquals : std::string::npos;
            ASSERT_NE(std::string::npos, uiEquals) << sFile << ": " << sLine;
            const std::string sPath = sLine.substr(0, uiEquals);
            EXPECT_TRUE(asListed.insert(sPath).second) << sFile << ": listed twice: " << sPath;
            if (uiChecked++ < uiPerFile) {
                const RunResult tOne = RunTool({sFile, sPath});
                EXPECT_EQ(0, tOne.iStatus) << sFile << ": " << sPath;
                EXPECT_EQ(sLine.substr(uiEquals + 1) + "\n", tOne.sOut) << sFile << ": " << sPath;
                iLines++;
            }
        }
    }
    printf("%d listed lines checked\n", iLines);
    EXPECT_GT(iLines, 100);
}

} // namespace
