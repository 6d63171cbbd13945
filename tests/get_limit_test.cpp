/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-get's listing and every occurrence of a path on a file of some
 * 20 MB under an address-space limit of 16 MB (ulimit -v, by a shell that
 * then becomes the tool): a file is read twice under its lock, in memory
 * that does not grow with it, and gives what it gives without the limit.
 * Standard input through a pipe is held whole first: it fails there, with
 * a clear message. Not built for an emulator or a sanitizer, which need far
 * more address space.
 */
#include <string>
#include <vector>

#include "support.h"

namespace {

constexpr int kLimitKb = 16384;
constexpr int kModules = 28000;

/* 28,000 modules of one name told apart by their ids, each with three
 * groups of leaves: about 20 MB. */
std::string BigDocument()
{
    const std::string sX(300, 'x'), sY(300, 'y');
    std::string sDoc = "<?xml version=\"1.0\"?>\n<config>\n";
    for (int i = 0; i < kModules; i++) {
        const std::string s = std::to_string(i);
        sDoc += "  <m id=\"m" + s + "\"><g><a>" + s + "</a><b>alpha " + s + "</b><c unit=\"ms\">" +
                std::to_string(i * 7) + "</c></g><g><a>" + std::to_string(i + 1) + "</a><b>bravo</b></g><h><x>" + sX +
                "</x><y>" + sY + "</y><z/></h></m>\n";
    }
    return sDoc + "</config>\n";
}

size_t Lines(const std::string &s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

/* The tool with these arguments under the limit, its standard input from
 * sInput (a file name, or "" for none). */
tvx::RunResult Limited(const std::vector<std::string> &asArgs, const std::string &sInput = "")
{
    std::vector<std::string> asShell = {"-c", "ulimit -v \"$0\"; " +
                                                  std::string(sInput.empty() ? "" : "cat \"$1\" | ") +
                                                  "exec \"$2\" \"${@:3}\"",
                                        std::to_string(kLimitKb), sInput, TAVRELONIX_GET_TOOL};
    asShell.insert(asShell.end(), asArgs.begin(), asArgs.end());
    return tvx::Run("bash", asShell);
}

TEST(GetLimit, ListAndAllOfALargeFileInSixteenMegabytes)
{
    tvx::TempDir tDir;
    const std::string sFile = tDir.Write("big.xml", BigDocument());
    const struct {
        std::vector<std::string> asArgs;
        size_t uiLines;
    } atCases[] = {
        {{"--list", sFile}, kModules * 8u},
        {{"--all", sFile, "/config/m/g/a"}, kModules * 2u},
        {{"--all", sFile, "/config/m/g[2]/b"}, kModules * 1u},
        {{sFile, "/config/m[@id='m27999']/g[1]/b", "/config/m/h/z"}, 2u},
    };
    for (const auto &tCase : atCases) {
        SCOPED_TRACE(tCase.asArgs[0] + " " + tCase.asArgs.back());
        const tvx::RunResult tFree = tvx::Run(TAVRELONIX_GET_TOOL, tCase.asArgs);
        const tvx::RunResult tLimited = Limited(tCase.asArgs);
        EXPECT_EQ(0, tLimited.iStatus) << tLimited.sErr;
        EXPECT_EQ(tCase.uiLines, Lines(tLimited.sOut));
        EXPECT_TRUE(tFree.sOut == tLimited.sOut) << "the same output as without the limit";
    }
    const tvx::RunResult tPipe = Limited({"--list", "-"}, sFile);
    EXPECT_EQ(1, tPipe.iStatus);
    EXPECT_EQ("", tPipe.sOut);
    EXPECT_EQ("tavrelonix-get: -: out of memory\n", tPipe.sErr);
}

} // namespace
