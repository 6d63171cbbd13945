/* SPDX-License-Identifier: MIT */
/*
 * Entry lookup and path keeping where the fast paths end: tables longer than
 * the indexed part, nesting deeper than the remembered levels, and paths cut
 * at 1024 characters. Each must give what a plain walk of the table with the
 * plain slash-separated path gives.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tavrelonix.h"

namespace {

int ReadDoc(const std::string &tDoc, const CfgParserEntry *ptTable)
{
    return Tavrelonix_ReadBuffer(tDoc.data(), static_cast<int>(tDoc.size()), ptTable);
}

CfgParserEntry IntEntry(const char *pszPath, int *piDest)
{
    return {pszPath, CFG_FLAG_STORE | CFG_FLAG_INT, 4, piDest, nullptr};
}

const CfgParserEntry END = {nullptr, 0, 0, nullptr, nullptr};

} // namespace

/* Entries far down a long table, duplicated before and after the 1024th. */
TEST(Lookup, LongTableKeepsFirstMatchOrder)
{
    std::vector<std::string> tPaths;
    for (int i = 0; i < 1100; i++) {
        tPaths.push_back("/c/e" + std::to_string(i));
    }
    tPaths[1060] = "/c/late";            /* found only beyond the first 1024 */
    tPaths[1070] = "/c/late";            /* its duplicate: never touched */
    tPaths[700] = "/c/e5";               /* duplicates of an early entry */
    tPaths[1080] = "/c/e5";
    std::vector<int> aiValue(tPaths.size(), -7);
    std::vector<CfgParserEntry> atTable;
    for (size_t i = 0; i < tPaths.size(); i++) {
        atTable.push_back(IntEntry(tPaths[i].c_str(), &aiValue[i]));
    }
    atTable.push_back(END);

    const std::string tDoc = "<c><e5>5</e5><late>60</late><e1023>23</e1023><e1024>24</e1024><e9999>1</e9999></c>";
    EXPECT_EQ(0, ReadDoc(tDoc, atTable.data()));
    EXPECT_EQ(5, aiValue[5]);
    EXPECT_EQ(60, aiValue[1060]);
    EXPECT_EQ(23, aiValue[1023]);
    EXPECT_EQ(24, aiValue[1024]);
    EXPECT_EQ(-7, aiValue[1070]);
    EXPECT_EQ(-7, aiValue[700]);
    EXPECT_EQ(-7, aiValue[1080]);
    EXPECT_EQ(-7, aiValue[0]);

    /* An empty integer element beyond the first 1024 is refused by number. */
    EXPECT_EQ(1061, ReadDoc("<c><late/></c>", atTable.data()));
}

/* Nesting far deeper than the remembered levels, with text on the way up. */
TEST(Lookup, DeepNestingRestoresEveryParentPath)
{
    const int iDepth = 90;
    std::string tDoc, tPath;
    std::vector<std::string> tPaths;
    for (int i = 0; i < iDepth; i++) {
        const std::string tName = "n" + std::to_string(i % 7);
        tDoc += "<" + tName + ">";
        tPath += "/" + tName;
        tPaths.push_back(tPath);
    }
    for (int i = iDepth - 1; i >= 0; i--) {
        tDoc += std::to_string(i) + ",</n" + std::to_string(i % 7) + ">";
    }
    const int aiProbe[] = {0, 1, 62, 63, 64, 65, 70, 89};
    char aszValue[8][512];
    std::vector<CfgParserEntry> atTable;
    for (int k = 0; k < 8; k++) {
        strcpy(aszValue[k], "unset");
        atTable.push_back({tPaths[aiProbe[k]].c_str(), CFG_FLAG_STORE | CFG_FLAG_STR, 512, aszValue[k], nullptr});
    }
    atTable.push_back(END);

    EXPECT_EQ(0, ReadDoc(tDoc, atTable.data()));
    for (int k = 0; k < 8; k++) {
        /* Text is not cleared at a child's end: element i ends up with the
         * text of every element below it, then its own. */
        std::string tText;
        for (int i = iDepth - 1; i >= aiProbe[k]; i--) {
            tText += std::to_string(i) + ",";
        }
        EXPECT_EQ(tText, aszValue[k]) << "depth " << aiProbe[k];
    }
}

/* After a cut, every end still removes the last component that is there, so
 * the path can fall short of the real nesting and match a shallower entry. */
TEST(Lookup, CutPathMatchesTheShortenedPath)
{
    const std::string tX(600, 'x'), tY(600, 'y');
    int iShort = -1, iReal = -1, iAfter = -1;
    const std::string tRealPath = "/r/" + tX + "/port";
    const CfgParserEntry atTable[] = {
        IntEntry("/r/port", &iShort),
        IntEntry(tRealPath.c_str(), &iReal),
        IntEntry("/r/after", &iAfter),
        END,
    };
    /* z adds nothing to the full path, yet its end cuts the part of y that
     * fitted, and y's end cuts x: port then sits at /r/port. */
    const std::string tDoc = "<r><" + tX + "><" + tY + "><z/></" + tY + "><port>7</port></" + tX + ">" +
                             "<after>9</after></r>";
    errno = 0;
    EXPECT_EQ(0, ReadDoc(tDoc, atTable));
    EXPECT_EQ(EOVERFLOW, errno);
    EXPECT_EQ(7, iShort);
    EXPECT_EQ(-1, iReal);
    EXPECT_EQ(-1, iAfter);   /* x's end cut /r: after sits at /after */
}
