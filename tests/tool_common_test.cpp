/* SPDX-License-Identifier: MIT */
/* The command line that the tools share (tools/tool_common.cpp): -w and the
 * tools' own usage errors. */
#include <gtest/gtest.h>

#include <string>

#include "support.h"

#include "tool_common.h"

namespace {

TEST(ToolCommon, Seconds)
{
    const struct {
        const char *pszText;
        int iResult;
        double dSeconds;
    } atCases[] = {
        {"0", 0, 0}, {"5", 0, 5}, {"0.25", 0, 0.25}, {"10.", 0, 10},
        {"", -1, 0}, {"-1", -1, 0}, {"+1", -1, 0}, {" 1", -1, 0}, {"1 ", -1, 0},
        {"1s", -1, 0}, {"inf", -1, 0}, {"nan", -1, 0}, {"1e99", -1, 0}, {".5", -1, 0},
    };
    for (const auto &tCase : atCases) {
        double dSeconds = -7;
        EXPECT_EQ(tCase.iResult, Tool_ParseSeconds(tCase.pszText, &dSeconds)) << '"' << tCase.pszText << '"';
        EXPECT_EQ(tCase.iResult == 0 ? tCase.dSeconds : -7, dSeconds) << '"' << tCase.pszText << '"';
    }
}

/* Usage errors: the program, the bad argument (taken as it is, % and all)
 * and what is wrong, then the usage lines; a report of the library's
 * message, with the usage lines or without. */
TEST(ToolCommon, UsageErrorsAndReports)
{
    Tool_Start("tavrelonix-x", "usage: tavrelonix-x FILE\n");
    tvx::StderrCapture tCapture;
    EXPECT_EQ(TOOL_EXIT_USAGE, Tool_UsageError(TOOL_USAGE_SECONDS, "%s%n"));
    EXPECT_EQ(TOOL_EXIT_USAGE, Tool_UsageError(TOOL_USAGE_NO_FILE));
    Tool_Report("/a b: not an element path: expected a character of an XML name at character 3", true);
    Tool_Report("c.xml: locked by another process, gave up after 0.5 seconds");
    EXPECT_EQ(TOOL_EXIT_FAILED, Tool_NoMemory());
    EXPECT_EQ("tavrelonix-x: %s%n: not a number of seconds for -w\n"
              "usage: tavrelonix-x FILE\n"
              "tavrelonix-x: no FILE\n"
              "usage: tavrelonix-x FILE\n"
              "tavrelonix-x: /a b: not an element path: expected a character of an XML name at character 3\n"
              "usage: tavrelonix-x FILE\n"
              "tavrelonix-x: c.xml: locked by another process, gave up after 0.5 seconds\n"
              "tavrelonix-x: out of memory\n",
              tCapture.Stop());
}

} // namespace
