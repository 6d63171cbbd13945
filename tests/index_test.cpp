/* SPDX-License-Identifier: MIT */
/*
 * The engine's path index against the path language's own matcher, one
 * path at a time: on fixed cases and on random documents and paths, every
 * element start must match the same paths, and the counters of [N] must
 * say what the matcher's say.
 */
#include <gtest/gtest.h>

#include <expat.h>

#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "tvx_index.h"
#include "tvx_path.h"

namespace {

struct Walk {
    TvxIndex *ptIndex;
    std::vector<size_t> auiLast; /* each path's last node */
    std::vector<TvxMatch> atMatch;
    std::vector<std::vector<unsigned long>> aaulCounters;
    const TvxPathList *ptPaths;
    size_t uiDepth = 0;
    size_t uiStarts = 0;
    std::vector<unsigned long> aulMatches; /* per path, by the index */
    bool bSame = true;
    std::string sFirstDiff;
};

void XMLCALL Walk_Start(void *pUser, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    Walk &t = *static_cast<Walk *>(pUser);
    const size_t uiDepth = ++t.uiDepth;
    const size_t uiName = strlen(pszName);
    const size_t *puiNodes = nullptr;
    const size_t uiCount = t.ptIndex->Start(uiDepth, pszName, uiName, ppszAttrs, &puiNodes);
    ASSERT_FALSE(t.ptIndex->Failed());
    for (size_t i = 0; i < t.atMatch.size(); i++) {
        const TvxPath &tPath = (*t.ptPaths)[i];
        const bool bByMatch = TvxMatch_Start(&t.atMatch[i], uiDepth, pszName, uiName, ppszAttrs) &&
                              uiDepth == tPath.Steps();
        bool bByIndex = false;
        for (size_t k = 0; k < uiCount; k++) {
            bByIndex = bByIndex || puiNodes[k] == t.auiLast[i];
        }
        t.aulMatches[i] += bByIndex;
        if (bByMatch != bByIndex && t.bSame) {
            t.bSame = false;
            t.sFirstDiff = std::string(tPath.Text()) + " at element start " + std::to_string(t.uiStarts) + " (" +
                           pszName + "): index " + (bByIndex ? "matches" : "does not match");
        }
    }
    t.uiStarts++;
}

void XMLCALL Walk_End(void *pUser, const XML_Char *)
{
    Walk &t = *static_cast<Walk *>(pUser);
    for (TvxMatch &tMatch : t.atMatch) {
        TvxMatch_End(&tMatch, t.uiDepth);
    }
    t.ptIndex->End(t.uiDepth);
    t.uiDepth--;
}

/* Walks sDoc with both; "" when they agree everywhere, else the first place they do not. */
std::string Compare(const std::string &sDoc, const std::vector<std::string> &asPaths,
                    std::vector<unsigned long> *paulMatches = nullptr)
{
    TvxPathList tPaths;
    EXPECT_TRUE(tPaths.Make(asPaths.size()));
    TvxIndex tIndex;
    Walk t;
    t.ptIndex = &tIndex;
    t.ptPaths = &tPaths;
    t.aaulCounters.resize(asPaths.size());
    for (size_t i = 0; i < asPaths.size(); i++) {
        const char *pszWhy;
        size_t uiAt;
        if (tPaths[i].Parse(asPaths[i].c_str(), &pszWhy, &uiAt) != 0) {
            return "bad path " + asPaths[i];
        }
        t.auiLast.push_back(tIndex.Add(tPaths[i], tPaths[i].Steps(), false));
        if (t.auiLast.back() == 0) {
            return "no node for " + asPaths[i];
        }
        t.aaulCounters[i].assign(tPaths[i].Selectors() + 1, 0);
    }
    for (size_t i = 0; i < asPaths.size(); i++) {
        TvxMatch tMatch = {};
        tMatch.ptPath = &tPaths[i];
        tMatch.uiSteps = tPaths[i].Steps();
        tMatch.pulCounters = t.aaulCounters[i].data();
        t.atMatch.push_back(tMatch);
    }
    t.aulMatches.assign(asPaths.size(), 0);
    EXPECT_TRUE(tIndex.Begin());
    XML_Parser pParser = XML_ParserCreate(nullptr);
    XML_SetUserData(pParser, &t);
    XML_SetElementHandler(pParser, Walk_Start, Walk_End);
    const bool bParsed = XML_Parse(pParser, sDoc.data(), static_cast<int>(sDoc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(pParser);
    if (!bParsed) {
        return "not well formed: " + sDoc;
    }
    if (paulMatches != nullptr) {
        *paulMatches = t.aulMatches;
    }
    return t.bSame ? "" : t.sFirstDiff;
}

TEST(PathIndex, FixedCases)
{
    const std::string sDoc = "<c><p n='a'><b>1</b></p><p n='b'><b>2</b><b>3</b></p><p n='a'/><q/>"
                             "<p n='c' m='x'><b/></p></c>";
    const std::vector<std::string> asPaths = {
        "/c",           "/c/p",          "/c/p[2]",         "/c/p[@n='a']",    "/c/p[@n='a'][2]",
        "/c/p[2]/b[2]", "/c/p/b",        "/c/p[@n='b']/b",  "/c/p[4][@m='x']", "/c/p[@m='x'][1]",
        "/c/p[9]",      "/c/p[@n='z']",  "/c/p[1][@n='b']", "/c/q",            "/x",
        "/c/p[@n='a']", "/c/p[2]/b[1]",  "/c/p/b[2]",
    };
    std::vector<unsigned long> aulMatches;
    EXPECT_EQ("", Compare(sDoc, asPaths, &aulMatches));
    const std::vector<unsigned long> aulExpected = {1, 4, 1, 2, 1, 1, 4, 2, 1, 1, 0, 0, 0, 1, 0, 2, 1, 1};
    EXPECT_EQ(aulExpected, aulMatches);
}

/* A random document over few names and attribute values, so that paths hit. */
std::string RandomDoc(std::mt19937 &tRandom, int iDepth, int iMaxDepth)
{
    static const char *const apszNames[] = {"a", "b", "c"};
    std::string s = "<";
    const char *pszName = iDepth == 0 ? "r" : apszNames[tRandom() % 3];
    s += pszName;
    if (tRandom() % 2) {
        s += " id='" + std::to_string(tRandom() % 3) + "'";
    }
    if (tRandom() % 3 == 0) {
        s += " k=\"" + std::to_string(tRandom() % 2) + "\"";
    }
    s += ">";
    const int iChildren = iDepth < iMaxDepth ? static_cast<int>(tRandom() % 5) : 0;
    for (int i = 0; i < iChildren; i++) {
        s += RandomDoc(tRandom, iDepth + 1, iMaxDepth);
    }
    return s + "</" + pszName + ">";
}

std::string RandomPath(std::mt19937 &tRandom)
{
    static const char *const apszNames[] = {"a", "b", "c"};
    std::string s = "/r";
    const int iSteps = 1 + static_cast<int>(tRandom() % 3);
    for (int k = 0; k < iSteps; k++) {
        s += "/";
        s += apszNames[tRandom() % 3];
        const int iSelectors = static_cast<int>(tRandom() % 3);
        for (int j = 0; j < iSelectors; j++) {
            if (tRandom() % 2) {
                s += "[" + std::to_string(1 + tRandom() % 3) + "]";
            } else {
                s += tRandom() % 2 ? "[@id='" + std::to_string(tRandom() % 3) + "']"
                                   : "[@k='" + std::to_string(tRandom() % 2) + "']";
            }
        }
    }
    return s;
}

TEST(PathIndex, RandomDocumentsAndPaths)
{
    std::mt19937 tRandom(20270103);
    for (int iCase = 0; iCase < 400; iCase++) {
        const std::string sDoc = RandomDoc(tRandom, 0, 4);
        std::vector<std::string> asPaths;
        const int iPaths = 1 + static_cast<int>(tRandom() % 40);
        for (int i = 0; i < iPaths; i++) {
            asPaths.push_back(RandomPath(tRandom));
        }
        const std::string sDiff = Compare(sDoc, asPaths);
        ASSERT_EQ("", sDiff) << "document " << sDoc;
    }
}

/* [N] in a big group is found by its number, and counted under each parent. */
TEST(PathIndex, ManyPositionsUnderManyParents)
{
    std::string sDoc = "<r>";
    for (int p = 0; p < 30; p++) {
        sDoc += "<s>";
        for (int i = 0; i < 40; i++) {
            sDoc += "<i id='" + std::to_string(i % 7) + "'/>";
        }
        sDoc += "</s>";
    }
    sDoc += "</r>";
    std::vector<std::string> asPaths;
    for (int i = 1; i <= 45; i++) {
        asPaths.push_back("/r/s/i[" + std::to_string(i) + "]");
        asPaths.push_back("/r/s[" + std::to_string(i) + "]/i[@id='" + std::to_string(i % 8) + "'][2]");
    }
    std::vector<unsigned long> aulMatches;
    EXPECT_EQ("", Compare(sDoc, asPaths, &aulMatches));
    EXPECT_EQ(30u, aulMatches[0]);  /* i[1] of every s */
    EXPECT_EQ(0u, aulMatches[88]);  /* i[45]: none has so many */
}

/* Paths that begin as the one before take its nodes: in any order, the
 * same nodes, also where a quoted value holds a slash or a bracket, and
 * for names alone beside the same paths with their selectors. */
TEST(PathIndex, SharedFirstStepsInAnyOrder)
{
    const std::vector<std::string> asPaths = {
        "/r/a[@v='x/y']/b", "/r/a[@v='x/y']/c", "/r/a[@v='x/z']/b", "/r/a[@v='x]']/b", "/r/a[2]/b",
        "/r/a[2][@v='x/y']/b", "/r/a/b", "/r/a/b/@id", "/r/ab/b", "/r/a",
    };
    TvxPathList tPaths;
    ASSERT_TRUE(tPaths.Make(asPaths.size()));
    for (size_t i = 0; i < asPaths.size(); i++) {
        const char *pszWhy;
        size_t uiAt;
        ASSERT_EQ(0, tPaths[i].Parse(asPaths[i].c_str(), &pszWhy, &uiAt)) << asPaths[i];
    }
    std::vector<size_t> auiNodes[2];
    size_t auiCount[2];
    for (int iOrder = 0; iOrder < 2; iOrder++) {
        TvxIndex tIndex;
        auiNodes[iOrder].assign(2 * asPaths.size(), 0);
        for (size_t n = 0; n < asPaths.size(); n++) {
            const size_t i = iOrder == 0 ? n : asPaths.size() - 1 - n;
            auiNodes[iOrder][2 * i] = tIndex.Add(tPaths[i], tPaths[i].Steps(), false);
            auiNodes[iOrder][2 * i + 1] = tIndex.Add(tPaths[i], tPaths[i].Steps(), true);
        }
        auiCount[iOrder] = tIndex.Nodes();
        /* Each again, the last first: its node, and no new one. */
        for (size_t n = asPaths.size(); n-- > 0;) {
            EXPECT_EQ(auiNodes[iOrder][2 * n], tIndex.Add(tPaths[n], tPaths[n].Steps(), false)) << asPaths[n];
            EXPECT_EQ(auiNodes[iOrder][2 * n + 1], tIndex.Add(tPaths[n], tPaths[n].Steps(), true)) << asPaths[n];
        }
        EXPECT_EQ(auiCount[iOrder], tIndex.Nodes());
    }
    EXPECT_EQ(auiCount[0], auiCount[1]);
    /* The same paths by name alone share one node; different selectors do not. */
    EXPECT_EQ(auiNodes[0][1], auiNodes[0][2 * 6 + 1]);
    EXPECT_NE(auiNodes[0][0], auiNodes[0][2 * 2]);
    EXPECT_EQ(auiNodes[0][0] == auiNodes[0][2 * 3], auiNodes[1][0] == auiNodes[1][2 * 3]);
}

/* An Add that runs out of memory adds nothing: the index stays as it was
 * (the same nodes, numbered as they would be), and the same Add succeeds
 * later. The second path is long enough that every array and the table
 * grow for it. */
TEST(PathIndex, FailedAddLeavesTheIndexAsItWas)
{
    TVX_REQUIRE_ALLOCATOR();
    std::string sLong = "/r/s[@k='1']";
    for (int k = 0; k < 40; k++) {
        sLong += "/e" + std::to_string(k) + (k % 3 == 0 ? "[@n='2'][3]" : "");
    }
    TvxPathList tPaths;
    ASSERT_TRUE(tPaths.Make(2));
    const char *pszWhy;
    size_t uiAt;
    ASSERT_EQ(0, tPaths[0].Parse("/r/s[@k='1']/i[2]/x", &pszWhy, &uiAt));
    ASSERT_EQ(0, tPaths[1].Parse(sLong.c_str(), &pszWhy, &uiAt));
    size_t uiWantNodes, uiWantNode;
    {
        TvxIndex tIndex;
        ASSERT_NE(0u, tIndex.Add(tPaths[0], tPaths[0].Steps(), false));
        uiWantNode = tIndex.Add(tPaths[1], tPaths[1].Steps(), false);
        uiWantNodes = tIndex.Nodes();
    }
    int iFailed = 0;
    for (int iAt = 1; iAt < 100; iAt++) {
        TvxIndex tIndex;
        ASSERT_NE(0u, tIndex.Add(tPaths[0], tPaths[0].Steps(), false));
        const size_t uiBefore = tIndex.Nodes();
        TvxAlloc_Begin(iAt, TVX_ALLOC_ANY);
        const size_t uiNode = tIndex.Add(tPaths[1], tPaths[1].Steps(), false);
        TvxAlloc_End();
        if (!TvxAlloc_Failed()) {
            EXPECT_EQ(uiWantNode, uiNode);
            break;
        }
        iFailed++;
        EXPECT_EQ(0u, uiNode) << "allocation " << iAt;
        EXPECT_EQ(uiBefore, tIndex.Nodes()) << "allocation " << iAt;
        EXPECT_EQ(uiWantNode, tIndex.Add(tPaths[1], tPaths[1].Steps(), false)) << "allocation " << iAt;
        EXPECT_EQ(uiWantNodes, tIndex.Nodes()) << "allocation " << iAt;
    }
    EXPECT_GT(iFailed, 3);
}

/* Counters: the siblings seen and reached under the last match of the parent. */
TEST(PathIndex, SeenAndReached)
{
    TvxPathList tPaths;
    ASSERT_TRUE(tPaths.Make(1));
    const char *pszWhy;
    size_t uiAt;
    ASSERT_EQ(0, tPaths[0].Parse("/r/s/i[@k='1'][3]", &pszWhy, &uiAt));
    TvxIndex tIndex;
    size_t auiNodes[3];
    ASSERT_NE(0u, tIndex.Add(tPaths[0], 3, false, auiNodes));
    ASSERT_TRUE(tIndex.Begin());
    const std::string sDoc = "<r><s><i k='1'/><i/><i k='1'/></s><s><i/><i k='1'/></s></r>";
    XML_Parser pParser = XML_ParserCreate(nullptr);
    struct User {
        TvxIndex *ptIndex;
        size_t uiDepth;
    } tUser = {&tIndex, 0};
    XML_SetUserData(pParser, &tUser);
    XML_SetElementHandler(
        pParser,
        [](void *p, const XML_Char *pszName, const XML_Char **ppszAttrs) {
            User &t = *static_cast<User *>(p);
            const size_t *puiNodes;
            t.ptIndex->Start(++t.uiDepth, pszName, strlen(pszName), ppszAttrs, &puiNodes);
        },
        [](void *p, const XML_Char *) {
            User &t = *static_cast<User *>(p);
            t.ptIndex->End(t.uiDepth--);
        });
    ASSERT_EQ(XML_STATUS_OK, XML_Parse(pParser, sDoc.data(), static_cast<int>(sDoc.size()), 1));
    XML_ParserFree(pParser);
    /* Below the second s: two i seen, one of them with k='1'. */
    EXPECT_EQ(2u, tIndex.Seen(auiNodes[2]));
    EXPECT_EQ(2u, tIndex.Reached(auiNodes[2], 0));
    EXPECT_EQ(1u, tIndex.Reached(auiNodes[2], 1));
    EXPECT_EQ(2u, tIndex.Node(auiNodes[1]).ulMatched);
}

} // namespace
