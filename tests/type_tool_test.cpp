/* SPDX-License-Identifier: MIT */
/*
 * The tools' -t TYPE over the table of cases (type_cases.h): tavrelonix-get
 * prints each text of its type in canonical form and refuses the others
 * with the library's line; tavrelonix-set writes a VALUE's canonical form,
 * read back through the library, and refuses one not of its type with the
 * file byte for byte as it was. Then the usage errors of -t: malformed
 * types, -t where it does not go, a -d TEXT not of the type, and which
 * refusal comes first. The tools run as programs of their own, started by
 * the launcher (through the emulator when cross-compiled).
 */
#include "support.h"
#include "tavrelonix-edit.h"
#include "type_cases.h"

namespace {

using tvx::CaseName;
using tvx::ParsedType;
using tvx::ReadFile;
using tvx::RunResult;
using tvx::TableCanHold;
using tvx::TYPE_CASES;
using tvx::TypeCase;
using tvx::XmlEscaped;

RunResult RunGet(const std::vector<std::string> &asArgs)
{
    return tvx::Run(TAVRELONIX_GET_TOOL, asArgs);
}

RunResult RunSet(const std::vector<std::string> &asArgs)
{
    return tvx::Run(TAVRELONIX_SET_TOOL, asArgs);
}

/* The library's words for a text not of the type, after "FILE: PATH: ". */
std::string TypeMessage(const char *pszTypeText, const std::string &sText)
{
    const TvxType tType = ParsedType(pszTypeText);
    char szMessage[2048];
    Tvx_TypeMessage(&tType, sText.data(), sText.size(), szMessage, sizeof szMessage);
    return szMessage;
}

/* The cases a document or a command line can hold as they are. */
std::vector<const TypeCase *> ToolCases()
{
    std::vector<const TypeCase *> aptCases;
    for (const TypeCase &tCase : TYPE_CASES) {
        if (TableCanHold(tCase.pszText)) {
            aptCases.push_back(&tCase);
        }
    }
    return aptCases;
}

/* Every case as an element of one file, read alone by tavrelonix-get -t. */
TEST(TypeCases, GetPrintsTheCanonicalFormOrRefuses)
{
    const std::vector<const TypeCase *> aptCases = ToolCases();
    std::string sDoc = "<t>\n";
    for (size_t i = 0; i < aptCases.size(); i++) {
        const std::string sName = "c" + std::to_string(i);
        sDoc += "<" + sName + ">" + XmlEscaped(aptCases[i]->pszText) + "</" + sName + ">\n";
    }
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("cases.xml", sDoc + "</t>\n");
    for (size_t i = 0; i < aptCases.size(); i++) {
        const TypeCase &tCase = *aptCases[i];
        SCOPED_TRACE(CaseName(tCase));
        const std::string sPath = "/t/c" + std::to_string(i);
        const RunResult tRun = RunGet({"-t", tCase.pszType, sFile, sPath});
        if (tCase.pszCanonical != nullptr) {
            EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
            EXPECT_EQ(std::string(tCase.pszCanonical) + "\n", tRun.sOut);
            EXPECT_EQ("", tRun.sErr);
        } else {
            EXPECT_EQ(1, tRun.iStatus);
            EXPECT_EQ("", tRun.sOut);
            EXPECT_EQ("tavrelonix-get: " + sFile + ": " + sPath + ": " + TypeMessage(tCase.pszType, tCase.pszText) +
                          "\n",
                      tRun.sErr);
        }
    }
}

/* Every case as the VALUE of tavrelonix-set -t on a file of its own. */
TEST(TypeCases, SetWritesTheCanonicalFormOrRefuses)
{
    const std::string sDoc = "<t>\n  <v>old</v>\n</t>\n";
    tvx::TempDir tDir;
    for (const TypeCase *ptCase : ToolCases()) {
        const TypeCase &tCase = *ptCase;
        SCOPED_TRACE(CaseName(tCase));
        const std::string sFile = tDir.Write("set.xml", sDoc);
        const RunResult tRun = RunSet({"--type", tCase.pszType, sFile, "/t/v", tCase.pszText});
        if (tCase.pszCanonical == nullptr) {
            EXPECT_EQ(1, tRun.iStatus);
            EXPECT_EQ("tavrelonix-set: " + sFile + ": /t/v: " + TypeMessage(tCase.pszType, tCase.pszText) + "\n",
                      tRun.sErr);
            EXPECT_EQ(sDoc, ReadFile(sFile));
            continue;
        }
        EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
        EXPECT_EQ("", tRun.sErr);
        EXPECT_EQ("<t>\n  <v>" + XmlEscaped(tCase.pszCanonical) + "</v>\n</t>\n", ReadFile(sFile));
        char szText[1025] = "unset";
        EXPECT_EQ(0, Tavrelonix_ReadContentEx(sFile.c_str(), "/t/v", szText));
        EXPECT_STREQ(tCase.pszCanonical, szText);
    }
    EXPECT_TRUE(tvx::SetTempFiles(tDir.Path()).empty());
}

/* The first line of a usage error, and the usage lines after it. */
void ExpectUsage(const RunResult &tRun, const std::string &sTool, const std::string &sLine)
{
    EXPECT_EQ(2, tRun.iStatus);
    EXPECT_EQ("", tRun.sOut);
    EXPECT_EQ(sTool + ": " + sLine + "\nusage: " + sTool + " [", tRun.sErr.substr(0, sTool.size() * 2 + sLine.size() + 12));
}

/* A malformed TYPE is wrong usage, said with what is wrong, before FILE
 * is opened (a missing FILE is never named). */
TEST(TypeTool, MalformedTypes)
{
    const char *const apszBad[] = {"",          "int7",         "Int",         " int",       "int:",
                                   "int8:1",    "uint16:1..",   "int8:5..1",   "int8:-129..0", "uint:0..0x100000000",
                                   "uint8:-1..3", "int:1..2x",  "bool:1",      "choice",     "choice:",
                                   "choice:a,,b", "choice:a,a", "choice: a",   "string",     "string:",
                                   "string:-1", "string:x"};
    tvx::TempDir tDir;
    const std::string sMissing = tDir.Name("missing.xml");
    for (const char *pszBad : apszBad) {
        SCOPED_TRACE(std::string("'") + pszBad + "'");
        TvxType tType;
        const char *pszReason = nullptr;
        ASSERT_EQ(TVX_E_USAGE, Tvx_TypeParse(pszBad, &tType, &pszReason));
        const std::string sLine = std::string("bad type '") + pszBad + "': " + pszReason;
        ExpectUsage(RunGet({"-t", pszBad, sMissing, "/c/a"}), "tavrelonix-get", sLine);
        ExpectUsage(RunGet({"--type", pszBad, "--all", sMissing, "/c/a"}), "tavrelonix-get", sLine);
        ExpectUsage(RunSet({"-t", pszBad, sMissing, "/c/a", "1"}), "tavrelonix-set", sLine);
    }
    ExpectUsage(RunGet({"-t"}), "tavrelonix-get", "-t: needs an argument");
    ExpectUsage(RunSet({"--type"}), "tavrelonix-set", "--type: needs an argument");
}

TEST(TypeTool, WhereTypesDoNotGo)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("c.xml", "<c><a>5</a></c>");
    ExpectUsage(RunGet({"-t", "int", "--list", sFile}), "tavrelonix-get", "-t goes with PATH arguments and --all only");
    ExpectUsage(RunGet({"-t", "int", "--check", sFile}), "tavrelonix-get", "-t goes with PATH arguments and --all only");
    ExpectUsage(RunGet({"-t", "int", "--help"}), "tavrelonix-get", "--help: takes no other argument");
    ExpectUsage(RunSet({"-t", "int", "--delete", sFile, "/c/a"}), "tavrelonix-set", "-t does not go with --delete or --reset");
    EXPECT_EQ("<c><a>5</a></c>", ReadFile(sFile));
}

/* -d TEXT stands in for an absent path's text: it must be of TYPE, and is
 * printed in canonical form as a text would be. */
TEST(TypeTool, DefaultOfTheType)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("c.xml", "<c><a>0x10</a></c>");
    RunResult tRun = RunGet({"-t", "uint8", "-d", " 0x2a ", sFile, "/c/a", "/c/b"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("16\n42\n", tRun.sOut);
    tRun = RunGet({"-t", "choice:off,on", "-d", "on", sFile, "/c/b"});
    EXPECT_EQ("on\n", tRun.sOut);
    ExpectUsage(RunGet({"-t", "uint8", "-d", "300", sFile, "/c/b"}), "tavrelonix-get",
                "-d: '300' is not a number in 0..255");
    ExpectUsage(RunGet({"-d", "x", "--type=bool", sFile, "/c/a"}), "tavrelonix-get",
                "-d: 'x' is not a flag (1/0, true/false, yes/no, on/off)");
}

/*
 * tavrelonix-set -t: every VALUE is checked before FILE is opened; a usage
 * error of any pair comes before a VALUE not of TYPE, and the first such
 * VALUE is the one named. --add's values are typed too; -n prints the
 * canonical form.
 */
TEST(TypeTool, SetChecksEveryValueFirst)
{
    tvx::TempDir tDir;
    const std::string sDoc = "<c><a>1</a><b>2</b></c>";
    const std::string sFile = tDir.Write("c.xml", sDoc);
    RunResult tRun = RunSet({"-t", "uint8", sFile, "/c/a", "7", "/c/b", "256", "/c/d", "x"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + sFile + ": /c/b: '256' is not a number in 0..255\n", tRun.sErr);
    ExpectUsage(RunSet({"-t", "uint8", sFile, "/c/a", "x", "/c//b", "2"}), "tavrelonix-set",
                "/c//b: not an element path: expected an element name at character 4");
    EXPECT_EQ(sDoc, ReadFile(sFile));

    const std::string sMissing = tDir.Name("missing.xml");
    tRun = RunSet({"-t", "bool", sMissing, "/c/a", "maybe"});
    EXPECT_EQ(1, tRun.iStatus);
    EXPECT_EQ("tavrelonix-set: " + sMissing + ": /c/a: 'maybe' is not a flag (1/0, true/false, yes/no, on/off)\n",
              tRun.sErr)
        << "refused before FILE is opened";

    tRun = RunSet({"-n", "-t", "int16", "--add", sFile, "/c/n", "-0x10", "/c/n", "+7"});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>1</a><b>2</b><n>-16</n><n>7</n></c>", tRun.sOut);
    tRun = RunSet({"-t", "choice:yes,no", sFile, "/c/a", " no "});
    EXPECT_EQ(0, tRun.iStatus) << tRun.sErr;
    EXPECT_EQ("<c><a>no</a><b>2</b></c>", ReadFile(sFile)) << "a choice keeps the file's own words";
}

} // namespace
