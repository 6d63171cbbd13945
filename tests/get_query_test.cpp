/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-get's one pass (tools/get_query.h) against a plain model: on
 * random documents, every path with selectors names the elements that a
 * walk of the document's tree finds, each read alone as one content call
 * reads the document in which it is the only element of its path; plain
 * paths answer as Tavrelonix_ReadContentEx; every --list line names one
 * element, whose text it shows.
 */
#include <random>

#include "get_query.h"
#include "support.h"

namespace {

/* A document as a tree, rendered to text. */
struct Node {
    // An empty sName never occurs, because RandomTree names each node: "r" for the root, then "a",
    // "b" or "c".
    std::string sName;
    std::vector<std::pair<std::string, std::string>> vAttrs; /* name, value as written */
    // The order of the items is document order, with text and children mixed. A child item leaves
    // its string empty, since Render follows the index instead.
    std::vector<std::pair<int, std::string>> vItems;          /* child node, or -1 and a text */
    // Index into Tree::vNodes. -1 marks the root and ends the upward walks in Path and RandomPath.
    int iParent = -1;
};

// Nodes refer to each other by index into vNodes, so growing the vector breaks no link. Node 0 is
// the root, and a node is appended before its children, which makes index order the same as
// document order. ListLinesNameOneElementEach relies on that.
struct Tree {
    std::vector<Node> vNodes;

    /* The value of an attribute as the document reads: the only reference
     * used is &amp;. */
    static std::string Normalised(const std::string &sWritten)
    {
        std::string s = sWritten;
        // Each replacement shortens the string by four characters, so the loop ends. "a&amp;b"
        // becomes "a&b".
        for (size_t i; (i = s.find("&amp;")) != std::string::npos;) {
            s.replace(i, 5, "&");
        }
        return s;
    }

    // The plain path, built by recursion up to the root, whose parent -1 gives "". It carries no
    // selectors, so elements of one name under like-named parents share it: both children in
    // <r><a/><a/></r> give "/r/a".
    std::string Path(int iNode) const
    {
        return iNode < 0 ? "" : Path(vNodes[iNode].iParent) + "/" + vNodes[iNode].sName;
    }

    /* The document, with the nodes in vRenamed called zz. */
    std::string Render(const std::vector<int> &vRenamed = {}) const
    {
        std::string sDoc;
        Render(0, vRenamed, sDoc);
        return sDoc;
    }

    // Appends to one shared string as it descends. Texts and attribute values go out as they
    // stand, so they must already be valid markup.
    void Render(int iNode, const std::vector<int> &vRenamed, std::string &sDoc) const
    {
        const Node &tNode = vNodes[iNode];
        // A renamed element keeps its place, attributes and contents and only stops matching its
        // old path. "zz" must stay a name that RandomTree never gives out.
        const std::string sName =
            std::find(vRenamed.begin(), vRenamed.end(), iNode) != vRenamed.end() ? "zz" : tNode.sName;
        sDoc += "<" + sName;
        for (const auto &tAttr : tNode.vAttrs) {
            sDoc += " " + tAttr.first + "=\"" + tAttr.second + "\"";
        }
        sDoc += ">";
        for (const auto &tItem : tNode.vItems) {
            if (tItem.first < 0) {
                sDoc += tItem.second;
            } else {
                Render(tItem.first, vRenamed, sDoc);
            }
        }
        sDoc += "</" + sName + ">";
    }

    std::vector<int> Children(int iNode) const
    {
        std::vector<int> v;
        for (const auto &tItem : vNodes[iNode].vItems) {
            if (tItem.first >= 0) {
                v.push_back(tItem.first);
            }
        }
        return v;
    }

    // Returns the value as written, so callers compare or report it through Normalised. The
    // pointer leads into vNodes and holds only while the tree is unchanged; nullptr means the
    // element has no such attribute.
    const std::string *Attr(int iNode, const std::string &sName) const
    {
        for (const auto &tAttr : vNodes[iNode].vAttrs) {
            if (tAttr.first == sName) {
                return &tAttr.second;
            }
        }
        return nullptr;
    }

    /* The elements a path names, by a walk of the tree, in document order. */
    std::vector<int> Named(const ToolPath &tPath) const
    {
        std::vector<int> vAt;
        // The root goes through Select as the only candidate, so "/r[1]" can name it and "/r[2]"
        // names nothing. A trailing attribute of the path plays no part here; Alone looks it up on
        // the element found.
        if (tPath.Steps() > 0 && std::string(tPath.Step(0).pName, tPath.Step(0).uiName) == vNodes[0].sName) {
            vAt = Select({0}, tPath, 0);
        }
        for (size_t i = 1; i < tPath.Steps() && !vAt.empty(); i++) {
            std::vector<int> vNext;
            for (int iParent : vAt) {
                const std::string sName(tPath.Step(i).pName, tPath.Step(i).uiName);
                // Candidates are gathered for each parent separately, so a position counts within
                // one parent. With two "a" elements holding two "b" each, "/r/a/b[2]" names two
                // elements, one under each "a".
                std::vector<int> vChildren;
                for (int iChild : Children(iParent)) {
                    if (vNodes[iChild].sName == sName) {
                        vChildren.push_back(iChild);
                    }
                }
                for (int iNamed : Select(vChildren, tPath, i)) {
                    vNext.push_back(iNamed);
                }
            }
            vAt = vNext;
        }
        return vAt;
    }

    // Applies the selectors of one step from left to right, each to what the one before it kept.
    // The order matters: "[@k='1'][2]" takes the second of the elements with k='1', while
    // "[2][@k='1']" takes the second element and keeps it only if its k is 1.
    std::vector<int> Select(std::vector<int> vCandidates, const ToolPath &tPath, size_t uiStep) const
    {
        const ToolStep &tStep = tPath.Step(uiStep);
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            std::vector<int> vKept;
            for (size_t k = 0; k < vCandidates.size(); k++) {
                // A nonzero ulIndex is a position counted from 1; zero marks an attribute
                // selector.
                if (tSel.ulIndex != 0) {
                    if (k + 1 == tSel.ulIndex) {
                        vKept.push_back(vCandidates[k]);
                    }
                } else {
                    const std::string *psValue = Attr(vCandidates[k], std::string(tSel.pAttr, tSel.uiAttr));
                    // The selector holds the value as the document reads, so an attribute written
                    // a&amp;b is matched by a&b.
                    if (psValue != nullptr && Normalised(*psValue) == std::string(tSel.pValue, tSel.uiValue)) {
                        vKept.push_back(vCandidates[k]);
                    }
                }
            }
            vCandidates = vKept;
        }
        return vCandidates;
    }
};

// Random documents from a seed. Tree and paths draw from the same generator, so adding, removing
// or reordering a Pick call changes what a given seed produces from there on.
class RandomTree {
public:
    explicit RandomTree(unsigned int uiSeed) : m_tRandom(uiSeed) {}

    Tree Make()
    {
        Tree tTree;
        Add(tTree, -1, "r", 0);
        return tTree;
    }

    // Gives 0 to uiBelow - 1. uiBelow must be at least 1, as 0 would wrap around to the largest
    // size_t.
    size_t Pick(size_t uiBelow) { return std::uniform_int_distribution<size_t>(0, uiBelow - 1)(m_tRandom); }

private:
    void Add(Tree &tTree, int iParent, const std::string &sName, int iDepth)
    {
        static const char *const apszNames[] = {"a", "b", "c"};
        static const char *const apszValues[] = {"1", "2", "x y", "a&amp;b", "it's"};
        static const char *const apszTexts[] = {"x", " ", "\n  ", "v w", "&lt;", "&#10;", "é", "<![CDATA[c]]>"};
        // The node is addressed as vNodes[iNode] throughout, never through a kept reference,
        // because the recursive calls grow vNodes and may move its contents.
        const int iNode = static_cast<int>(tTree.vNodes.size());
        tTree.vNodes.push_back(Node());
        tTree.vNodes[iNode].sName = sName;
        tTree.vNodes[iNode].iParent = iParent;
        // Half the elements get "id" or "k", and a third of those also get "n". The names on one
        // element therefore never repeat, which XML would reject.
        if (Pick(2) == 0) {
            tTree.vNodes[iNode].vAttrs.push_back({Pick(2) ? "id" : "k", apszValues[Pick(5)]});
            if (Pick(3) == 0) {
                tTree.vNodes[iNode].vAttrs.push_back({"n", apszValues[Pick(5)]});
            }
        }
        // Elements at depths 0 to 2 hold up to five items, children or texts. At depth 3 there are
        // at most two and only texts, which ends the recursion.
        const size_t uiItems = Pick(iDepth < 3 ? 6 : 3);
        for (size_t i = 0; i < uiItems; i++) {
            if (iDepth < 3 && Pick(2) == 0) {
                // The index is recorded before the child exists. It is right because Add appends
                // the child's own node before anything else, at exactly the present size.
                tTree.vNodes[iNode].vItems.push_back({static_cast<int>(tTree.vNodes.size()), ""});
                Add(tTree, iNode, apszNames[Pick(3)], iDepth + 1);
            } else if (Pick(12) == 0) {
                tTree.vNodes[iNode].vItems.push_back({-1, std::string(1000 + Pick(50), 'L')});
            } else {
                tTree.vNodes[iNode].vItems.push_back({-1, apszTexts[Pick(8)]});
            }
        }
    }

    std::mt19937 m_tRandom;
};

/* A path that names node iNode, with selectors chosen at random (some of
 * them naming other elements, or none). */
std::string RandomPath(const Tree &tTree, int iNode, RandomTree &tRandom)
{
    std::vector<int> vChain;
    // Inserting at the front turns the walk from node to root into the order from root to node in
    // which a path is written.
    for (int i = iNode; i >= 0; i = tTree.vNodes[i].iParent) {
        vChain.insert(vChain.begin(), i);
    }
    std::string sPath;
    for (int i : vChain) {
        sPath += "/" + tTree.vNodes[i].sName;
        // Kinds 0 and 5 leave the bare name, 1 adds a position, 2 an attribute, 3 a fixed pair,
        // and 4 a position followed by an attribute. For an element without attributes, 2 adds
        // nothing and 4 only the position.
        const size_t uiKind = tRandom.Pick(6);
        if (uiKind == 1 || uiKind == 4) {
            size_t uiOrdinal = 1;
            const int iParent = tTree.vNodes[i].iParent;
            if (iParent >= 0) {
                for (int iSibling : tTree.Children(iParent)) {
                    if (iSibling == i) {
                        break;
                    }
                    // Counts the earlier siblings of the same name, the comparison adding 0 or 1.
                    // Among children a, b, a the last one gets 1 + 1 + 0 = 2. The root keeps 1.
                    uiOrdinal += tTree.vNodes[iSibling].sName == tTree.vNodes[i].sName;
                }
            }
            // One time in eight the position is one too high, naming the next sibling of that name
            // or nothing.
            sPath += "[" + std::to_string(uiOrdinal + (tRandom.Pick(8) == 0)) + "]";
        }
        if ((uiKind == 2 || uiKind == 4) && !tTree.vNodes[i].vAttrs.empty()) {
            const auto &tAttr = tTree.vNodes[i].vAttrs[tRandom.Pick(tTree.vNodes[i].vAttrs.size())];
            const std::string sValue = Tree::Normalised(tAttr.second);
            // The value "it's" has to go in double quotes, as its apostrophe would end a
            // single-quoted one.
            const char cQuote = sValue.find('\'') != std::string::npos ? '"' : '\'';
            sPath += "[@" + tAttr.first + "=" + cQuote + sValue + cQuote + "]";
        }
        if (uiKind == 3) {
            // Added without regard to the element's own position or attributes, so the path may
            // well name another element or none.
            sPath += "[1][@k='1']";
        }
    }
    if (tRandom.Pick(6) == 0) {
        sPath += tRandom.Pick(2) ? "/@k" : "/@id";
    }
    return sPath;
}

class GetQueryTest : public tvx::LibraryTest {
protected:
    /* The content call on a document: its answer, in GetAnswer's terms. */
    std::pair<int, std::string> ReadOne(const std::string &sDoc, const std::string &sPath)
    {
        const std::string sFile = m_tDir.Write("one.xml", sDoc);
        char szText[TAVRELONIX_CONTENT_SIZE];
        // Any nonzero return counts as too long, and success counts as found even when the text is
        // empty. ReadOne therefore never gives GET_ABSENT.
        if (Tavrelonix_ReadContentEx(sFile.c_str(), sPath.c_str(), szText) != 0) {
            return {GET_TOO_LONG, ""};
        }
        return {GET_FOUND, szText};
    }

    /* What the model says one element alone gives for pszAttr (or its text). */
    std::pair<int, std::string> Alone(const Tree &tTree, int iNode, const ToolPath &tPath)
    {
        // An attribute is answered from the model alone, without a library call.
        if (tPath.Attr() != nullptr) {
            const std::string *psValue = tTree.Attr(iNode, std::string(tPath.Attr(), tPath.AttrLen()));
            return psValue == nullptr ? std::make_pair(static_cast<int>(GET_ABSENT), std::string())
                                      : std::make_pair(static_cast<int>(GET_FOUND), Tree::Normalised(*psValue));
        }
        const std::string sPath = tTree.Path(iNode);
        // The content call takes a plain path, so the other elements sharing it are renamed to
        // leave iNode as its only match. For the second "a" in <r><a>1</a><a>2</a></r> the
        // document read is <r><zz>1</zz><a>2</a></r>.
        std::vector<int> vOthers;
        for (size_t i = 0; i < tTree.vNodes.size(); i++) {
            if (static_cast<int>(i) != iNode && tTree.Path(static_cast<int>(i)) == sPath) {
                vOthers.push_back(static_cast<int>(i));
            }
        }
        return ReadOne(tTree.Render(vOthers), sPath);
    }

    // Prepare has to come before the query's Run. The descriptor is closed before returning, so
    // callers read the answers from tQuery afterwards without the file.
    int Run(GetQuery &tQuery, GetQuery::Mode eMode, const ToolPath *ptPaths, size_t uiPaths,
            const std::string &sDoc)
    {
        EXPECT_EQ(0, tQuery.Prepare(eMode, ptPaths, uiPaths));
        const std::string sFile = m_tDir.Write("doc.xml", sDoc);
        const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
        ToolError tError(sFile.c_str());
        const int iResult = tQuery.Run(iFd, TOOL_CAUSE_SYSTEM, &tError);
        close(iFd);
        return iResult;
    }

    tvx::TempDir m_tDir;
};

TEST_F(GetQueryTest, SelectorPathsAsTheModelNamesThem)
{
    const int iDocs = tvx::SlowRun() ? 30 : 250;
    // Stops at the first seed with a failure, whose trace gives the seed, path and document.
    for (int iSeed = 1; iSeed <= iDocs && !HasFailure(); iSeed++) {
        RandomTree tRandom(static_cast<unsigned int>(iSeed));
        const Tree tTree = tRandom.Make();
        const std::string sDoc = tTree.Render();
        // Filled completely before parsing and left alone afterwards, so the pointers given to
        // Parse stay valid while tPaths is in use.
        std::vector<std::string> vTexts;
        for (int i = 0; i < 8; i++) {
            vTexts.push_back(RandomPath(tTree, static_cast<int>(tRandom.Pick(tTree.vNodes.size())), tRandom));
        }
        ToolPathList tPaths;
        ASSERT_TRUE(tPaths.Make(vTexts.size()));
        for (size_t i = 0; i < vTexts.size(); i++) {
            const char *pszWhy;
            size_t uiAt;
            ASSERT_EQ(0, tPaths[i].Parse(vTexts[i].c_str(), &pszWhy, &uiAt)) << vTexts[i];
        }
        GetQuery tQuery;
        // All eight paths, plain and with selectors, are answered by one run; answer i belongs to
        // path i.
        ASSERT_EQ(0, Run(tQuery, GetQuery::PATHS, &tPaths[0], tPaths.Count(), sDoc)) << sDoc;
        for (size_t i = 0; i < vTexts.size(); i++) {
            SCOPED_TRACE("seed " + std::to_string(iSeed) + ", " + vTexts[i] + " in " + sDoc);
            const GetAnswer tAnswer = tQuery.Answer(i);
            // Plain paths are checked against the content call on the unchanged document rather
            // than the model, and they skip the --all check below.
            if (tPaths[i].IsPlain()) {
                const auto tWant = ReadOne(sDoc, vTexts[i]);
                EXPECT_EQ(tWant.first, tAnswer.iState);
                EXPECT_EQ(tWant.second, std::string(tAnswer.pszText, tAnswer.uiLen));
                continue;
            }
            const std::vector<int> vNamed = tTree.Named(tPaths[i]);
            // The number of elements decides, not the number of attributes: a path ending in "/@k"
            // that names two elements gives GET_SEVERAL even if only one of them has k.
            if (vNamed.size() > 1) {
                EXPECT_EQ(GET_SEVERAL, tAnswer.iState);
            } else if (vNamed.empty()) {
                EXPECT_EQ(GET_ABSENT, tAnswer.iState);
            } else {
                const auto tWant = Alone(tTree, vNamed[0], tPaths[i]);
                EXPECT_EQ(tWant.first, tAnswer.iState);
                EXPECT_EQ(tWant.second, std::string(tAnswer.pszText, tAnswer.uiLen));
            }

            /* --all: every element named, each alone, until one over the limit. */
            GetQuery tAll;
            ASSERT_EQ(0, Run(tAll, GetQuery::ALL, &tPaths[i], 1, sDoc));
            size_t uiLine = 0;
            for (int iNode : vNamed) {
                const auto tWant = Alone(tTree, iNode, tPaths[i]);
                // Arises only for a path ending in an attribute. An element without it gets no
                // line, so uiLine does not advance.
                if (tWant.first == GET_ABSENT) {
                    continue;
                }
                ASSERT_LT(uiLine, tAll.Answers());
                const GetAnswer tLine = tAll.Answer(uiLine++);
                EXPECT_EQ(tWant.first, tLine.iState);
                EXPECT_EQ(tWant.second, std::string(tLine.pszText, tLine.uiLen));
                // The text over the limit takes a line itself and is the last one, though the run
                // still returns 0.
                if (tWant.first == GET_TOO_LONG) {
                    break;
                }
            }
            // Catches surplus lines, including any line at all when the path names nothing.
            EXPECT_EQ(uiLine, tAll.Answers());
        }
    }
}

TEST_F(GetQueryTest, ListLinesNameOneElementEach)
{
    const int iDocs = tvx::SlowRun() ? 30 : 250;
    for (int iSeed = 1; iSeed <= iDocs && !HasFailure(); iSeed++) {
        // The offset gives this test other documents than the one above.
        RandomTree tRandom(static_cast<unsigned int>(iSeed) + 10000);
        const Tree tTree = tRandom.Make();
        const std::string sDoc = tTree.Render();
        GetQuery tList;
        ASSERT_EQ(0, Run(tList, GetQuery::LIST, nullptr, 0, sDoc));
        std::vector<int> vLeaves;
        for (size_t i = 0; i < tTree.vNodes.size(); i++) {
            // A leaf is an element without child elements, whether it has text or not. A root
            // without children is a leaf too, so there is at least one.
            if (tTree.Children(static_cast<int>(i)).empty()) {
                vLeaves.push_back(static_cast<int>(i));
            }
        }
        // Must hold before the loop, which indexes vLeaves by line number.
        ASSERT_LE(tList.Answers(), vLeaves.size());
        for (size_t i = 0; i < tList.Answers(); i++) {
            const GetAnswer tLine = tList.Answer(i);
            SCOPED_TRACE("seed " + std::to_string(iSeed) + ", " + tLine.pszPath + " in " + sDoc);
            ToolPathList tPaths;
            ASSERT_TRUE(tPaths.Make(1));
            const char *pszWhy;
            size_t uiAt;
            ASSERT_EQ(0, tPaths[0].Parse(tLine.pszPath, &pszWhy, &uiAt));
            const std::vector<int> vNamed = tTree.Named(tPaths[0]);
            ASSERT_EQ(1u, vNamed.size());
            EXPECT_EQ(vLeaves[i], vNamed[0]) << "lines are in document order";
            const auto tWant = Alone(tTree, vNamed[0], tPaths[0]);
            EXPECT_EQ(tWant.first, tLine.iState);
            EXPECT_EQ(tWant.second, std::string(tLine.pszText, tLine.uiLen));
            if (tLine.iState == GET_TOO_LONG) {
                EXPECT_EQ(i + 1, tList.Answers()) << "a text over the limit ends the list";
            }
        }
        // Only a list not cut short by a long text has to cover every leaf. The test for zero
        // comes first because Answers() - 1 would wrap around.
        if (tList.Answers() == 0 || tList.Answer(tList.Answers() - 1).iState != GET_TOO_LONG) {
            EXPECT_EQ(vLeaves.size(), tList.Answers());
        }
    }
}

/* Each allocation of a run made to fail in turn, in each mode, on a document
 * whose siblings share names (told apart by an attribute or by position) and
 * whose deepest paths go past 1024 characters: the run fails, with a cause,
 * and leaves nothing allocated; no hook goes on with what was never stored. */
TEST_F(GetQueryTest, EachFailingAllocation)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::string sLong(400, 'n');
    std::string sDoc = "<r>";
    for (int i = 0; i < 40; i++) {
        sDoc += "<port name=\"p" + std::to_string(i) + "\"><baud>" + std::to_string(i) + "</baud><dns>a</dns><dns>b</dns></port>";
    }
    // Three nested names of 400 characters make the path to "x" 3 + 400 + 1 + 400 + 1 + 400 + 2 =
    // 1207 characters long. The two "x" elements differ in k.
    sDoc += "<" + sLong + "><" + sLong + "><" + sLong + "><x k='1'>1</x><x k='2'>2</x></" + sLong + "></" + sLong +
            "></" + sLong + "></r>";
    const std::string sFile = m_tDir.Write("doc.xml", sDoc);
    const std::string sCut = "/r/" + sLong + "/" + sLong + "/" + sLong + "/x";
    struct Case {
        GetQuery::Mode eMode;
        std::vector<std::string> vPaths;
    };
    // Between them the cases cover a plain path, selectors, an attribute and the long path.
    // "/r/port/dns" names 80 elements, two in each of the 40 ports.
    const Case atCases[] = {
        {GetQuery::LIST, {}},
        {GetQuery::PATHS, {"/r/port/baud", "/r/port[@name='p7']/dns[2]", "/r/port[3]/@name", sCut, sCut + "[2]"}},
        {GetQuery::ALL, {"/r/port/dns"}},
        {GetQuery::ALL, {sCut}},
    };
    const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(iFd, 0);
    for (const Case &tCase : atCases) {
        SCOPED_TRACE("mode " + std::to_string(tCase.eMode) + ", " + std::to_string(tCase.vPaths.size()) + " paths");
        ToolPathList tPaths;
        ASSERT_TRUE(tPaths.Make(tCase.vPaths.size()));
        for (size_t i = 0; i < tCase.vPaths.size(); i++) {
            const char *pszWhy;
            size_t uiAt;
            ASSERT_EQ(0, tPaths[i].Parse(tCase.vPaths[i].c_str(), &pszWhy, &uiAt));
        }
        int iFailed = 0;
        // Makes allocation number iAt fail, until a run finishes before reaching that number. If a
        // run needs 12 allocations, 1 to 12 fail in turn and iAt = 13 passes untouched, is checked
        // as a success and ends the loop.
        for (int iAt = 1; iAt < 10000; iAt++) {
            // The descriptor is shared by all runs, and each one leaves it wherever its reading
            // stopped.
            ASSERT_EQ(0, lseek(iFd, 0, SEEK_SET));
            // Built before counting starts and outside the inner block, so it is not part of the
            // count and can still be read after the query is gone.
            ToolError tError(sFile.c_str());
            int iResult;
            size_t uiAnswers = 0;
            TvxAlloc_Begin(iAt, TVX_ALLOC_ANY);
            {
                // The block destroys the query before TvxAlloc_End, so whatever is still live then
                // was left behind by the run.
                GetQuery tQuery;
                // The list mode has no paths, and &tPaths[0] would index an empty list.
                iResult = tQuery.Prepare(tCase.eMode, tPaths.Count() != 0 ? &tPaths[0] : nullptr, tPaths.Count());
                if (iResult == 0) {
                    iResult = tQuery.Run(iFd, TOOL_CAUSE_SYSTEM, &tError);
                    uiAnswers = iResult == 0 ? tQuery.Answers() : 0;
                }
            }
            // Counting ends before the first EXPECT, which keeps the test framework's own
            // allocations out of it.
            const int iLive = TvxAlloc_End();
            EXPECT_EQ(0, iLive) << "allocation " << iAt;
            if (!TvxAlloc_Failed()) {
                EXPECT_EQ(0, iResult);
                EXPECT_GT(uiAnswers, 0u);
                break;
            }
            iFailed++;
            EXPECT_EQ(-1, iResult) << "allocation " << iAt;
            // No cause is accepted as well, because a failure in Prepare comes before tError is
            // handed to anything.
            EXPECT_TRUE(tError.iCause == TOOL_CAUSE_NONE || tError.iCause == GET_CAUSE_MEMORY ||
                        tError.iCause == GET_CAUSE_PARSE)
                << "allocation " << iAt << ": cause " << tError.iCause;
        }
        // Shows that failures really were injected, at least four in each case; otherwise the loop
        // could pass without testing anything.
        EXPECT_GT(iFailed, 3);
    }
    close(iFd);
}

} // namespace
