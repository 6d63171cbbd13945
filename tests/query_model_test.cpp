/* SPDX-License-Identifier: MIT */
/*
 * libtavrelonix-edit's queries against a plain model: on random documents,
 * every path with selectors names the elements that a walk of the
 * document's tree finds, each read alone as one content call reads the
 * document in which it is the only element of its path; plain paths answer
 * as Tavrelonix_ReadContentEx, and occur where the library's element path
 * is theirs; every line of the listing names one element, whose text it
 * shows. Some documents have element paths past 1024 characters, where the
 * library cuts them: there an element read alone is its own text, and
 * every listed path carries a selector.
 */
#include <random>

#include "query_helpers.h"
#include "support.h"
#include "tvx_path.h"

namespace {

/* A document as a tree, rendered to text. */
struct Node {
    std::string sName;
    std::vector<std::pair<std::string, std::string>> vAttrs; /* name, value as written */
    std::vector<std::pair<int, std::string>> vItems;          /* child node, or -1 and a text */
    int iParent = -1;
};

struct Tree {
    std::vector<Node> vNodes;

    /* The value of an attribute as the document reads: the only reference
     * used is &amp;. */
    static std::string Normalised(const std::string &sWritten)
    {
        std::string s = sWritten;
        for (size_t i; (i = s.find("&amp;")) != std::string::npos;) {
            s.replace(i, 5, "&");
        }
        return s;
    }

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

    void Render(int iNode, const std::vector<int> &vRenamed, std::string &sDoc) const
    {
        const Node &tNode = vNodes[iNode];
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
    std::vector<int> Named(const TvxPath &tPath) const
    {
        std::vector<int> vAt;
        if (tPath.Steps() > 0 && std::string(tPath.Step(0).pName, tPath.Step(0).uiName) == vNodes[0].sName) {
            vAt = Select({0}, tPath, 0);
        }
        for (size_t i = 1; i < tPath.Steps() && !vAt.empty(); i++) {
            std::vector<int> vNext;
            for (int iParent : vAt) {
                const std::string sName(tPath.Step(i).pName, tPath.Step(i).uiName);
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

    std::vector<int> Select(std::vector<int> vCandidates, const TvxPath &tPath, size_t uiStep) const
    {
        const TvxStep &tStep = tPath.Step(uiStep);
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            std::vector<int> vKept;
            for (size_t k = 0; k < vCandidates.size(); k++) {
                if (tSel.ulIndex != 0) {
                    if (k + 1 == tSel.ulIndex) {
                        vKept.push_back(vCandidates[k]);
                    }
                } else {
                    const std::string *psValue = Attr(vCandidates[k], std::string(tSel.pAttr, tSel.uiAttr));
                    if (psValue != nullptr && Normalised(*psValue) == std::string(tSel.pValue, tSel.uiValue)) {
                        vKept.push_back(vCandidates[k]);
                    }
                }
            }
            vCandidates = vKept;
        }
        return vCandidates;
    }

    /* Whether the library cuts an element path of the document. */
    bool Cut() const
    {
        for (size_t i = 0; i < vNodes.size(); i++) {
            if (Path(static_cast<int>(i)).size() > TAVRELONIX_CONTENT_SIZE - 1) {
                return true;
            }
        }
        return false;
    }

    /* Node iNode alone, its child elements empty: its own text is the
     * text of the root of this document. */
    std::string Alone(int iNode) const
    {
        std::string sDoc = "<e>";
        for (const auto &tItem : vNodes[iNode].vItems) {
            sDoc += tItem.first < 0 ? tItem.second : "<c/>";
        }
        return sDoc + "</e>";
    }

    /* The element paths as the library tracks them (a slash and the name
     * appended, cut at 1024 characters; once cut, an end takes off the last
     * step whether its start added one or not): whether an element starts
     * with sPath as its path. */
    bool LibraryStarts(const std::string &sPath) const
    {
        std::string sLib;
        bool bCut = false;
        return LibraryStarts(0, sPath, &sLib, &bCut);
    }

    bool LibraryStarts(int iNode, const std::string &sPath, std::string *psLib, bool *pbCut) const
    {
        constexpr size_t MAX = TAVRELONIX_CONTENT_SIZE - 1;
        const std::string &sName = vNodes[iNode].sName;
        const size_t uiOuter = psLib->size();
        std::string sNew = *psLib;
        if (uiOuter < MAX) {
            sNew += "/" + sName.substr(0, std::min(sName.size(), MAX - uiOuter - 1));
        }
        if (sName.size() >= MAX - uiOuter) {
            sNew.resize(MAX);
            *pbCut = true;
        }
        *psLib = sNew;
        bool bStarts = *psLib == sPath;
        for (const auto &tItem : vNodes[iNode].vItems) {
            if (tItem.first >= 0) {
                bStarts |= LibraryStarts(tItem.first, sPath, psLib, pbCut);
            }
        }
        if (!*pbCut) {
            psLib->resize(uiOuter);
        } else if (psLib->rfind('/') != std::string::npos) {
            psLib->resize(psLib->rfind('/'));
        }
        return bStarts;
    }
};

class RandomTree {
public:
    /* bDeep: one of the names is long, so that some paths go past 1024
     * characters. */
    explicit RandomTree(unsigned int uiSeed, bool bDeep = false) : m_tRandom(uiSeed), m_bDeep(bDeep) {}

    Tree Make()
    {
        Tree tTree;
        Add(tTree, -1, "r", 0);
        return tTree;
    }

    size_t Pick(size_t uiBelow) { return std::uniform_int_distribution<size_t>(0, uiBelow - 1)(m_tRandom); }

private:
    void Add(Tree &tTree, int iParent, const std::string &sName, int iDepth)
    {
        static const char *const apszNames[] = {"a", "b", "c"};
        static const char *const apszValues[] = {"1", "2", "x y", "a&amp;b", "it's"};
        static const char *const apszTexts[] = {"x", " ", "\n  ", "v w", "&lt;", "&#10;", "é", "<![CDATA[c]]>"};
        const int iNode = static_cast<int>(tTree.vNodes.size());
        tTree.vNodes.push_back(Node());
        tTree.vNodes[iNode].sName = sName;
        tTree.vNodes[iNode].iParent = iParent;
        if (Pick(2) == 0) {
            tTree.vNodes[iNode].vAttrs.push_back({Pick(2) ? "id" : "k", apszValues[Pick(5)]});
            if (Pick(3) == 0) {
                tTree.vNodes[iNode].vAttrs.push_back({"n", apszValues[Pick(5)]});
            }
        }
        const size_t uiItems = Pick(iDepth < 3 ? 6 : 3);
        for (size_t i = 0; i < uiItems; i++) {
            if (iDepth < 3 && Pick(2) == 0) {
                tTree.vNodes[iNode].vItems.push_back({static_cast<int>(tTree.vNodes.size()), ""});
                const size_t uiName = Pick(3);
                Add(tTree, iNode, m_bDeep && uiName == 0 ? std::string(700, 'a') : apszNames[uiName], iDepth + 1);
            } else if (Pick(12) == 0) {
                tTree.vNodes[iNode].vItems.push_back({-1, std::string(1000 + Pick(50), 'L')});
            } else {
                tTree.vNodes[iNode].vItems.push_back({-1, apszTexts[Pick(8)]});
            }
        }
    }

    std::mt19937 m_tRandom;
    bool m_bDeep;
};

/* A path that names node iNode, with selectors chosen at random (some of
 * them naming other elements, or none). */
std::string RandomPath(const Tree &tTree, int iNode, RandomTree &tRandom)
{
    std::vector<int> vChain;
    for (int i = iNode; i >= 0; i = tTree.vNodes[i].iParent) {
        vChain.insert(vChain.begin(), i);
    }
    std::string sPath;
    for (int i : vChain) {
        sPath += "/" + tTree.vNodes[i].sName;
        const size_t uiKind = tRandom.Pick(6);
        if (uiKind == 1 || uiKind == 4) {
            size_t uiOrdinal = 1;
            const int iParent = tTree.vNodes[i].iParent;
            if (iParent >= 0) {
                for (int iSibling : tTree.Children(iParent)) {
                    if (iSibling == i) {
                        break;
                    }
                    uiOrdinal += tTree.vNodes[iSibling].sName == tTree.vNodes[i].sName;
                }
            }
            sPath += "[" + std::to_string(uiOrdinal + (tRandom.Pick(8) == 0)) + "]";
        }
        if ((uiKind == 2 || uiKind == 4) && !tTree.vNodes[i].vAttrs.empty()) {
            const auto &tAttr = tTree.vNodes[i].vAttrs[tRandom.Pick(tTree.vNodes[i].vAttrs.size())];
            const std::string sValue = Tree::Normalised(tAttr.second);
            const char cQuote = sValue.find('\'') != std::string::npos ? '"' : '\'';
            sPath += "[@" + tAttr.first + "=" + cQuote + sValue + cQuote + "]";
        }
        if (uiKind == 3) {
            sPath += "[1][@k='1']";
        }
    }
    if (tRandom.Pick(6) == 0) {
        sPath += tRandom.Pick(2) ? "/@k" : "/@id";
    }
    return sPath;
}

class QueryModelTest : public tvx::LibraryTest {
protected:
    /* The content call on a document: its answer, in TvxAnswer's terms. */
    std::pair<int, std::string> ReadOne(const std::string &sDoc, const std::string &sPath)
    {
        const std::string sFile = m_tDir.Write("one.xml", sDoc);
        char szText[TAVRELONIX_CONTENT_SIZE];
        if (Tavrelonix_ReadContentEx(sFile.c_str(), sPath.c_str(), szText) != 0) {
            return {TVX_TOO_LONG, ""};
        }
        return {TVX_FOUND, szText};
    }

    /* What the model says one element alone gives for the path's attribute
     * (or its text). Where the library cuts paths, an element's own text is
     * that of the element in a document of its own. */
    std::pair<int, std::string> Alone(const Tree &tTree, int iNode, const TvxPath &tPath)
    {
        if (tPath.Attr() != nullptr) {
            const std::string *psValue = tTree.Attr(iNode, std::string(tPath.Attr(), tPath.AttrLen()));
            return psValue == nullptr ? std::make_pair(static_cast<int>(TVX_ABSENT), std::string())
                                      : std::make_pair(static_cast<int>(TVX_FOUND), Tree::Normalised(*psValue));
        }
        if (tTree.Cut()) {
            return ReadOne(tTree.Alone(iNode), "/e");
        }
        const std::string sPath = tTree.Path(iNode);
        std::vector<int> vOthers;
        for (size_t i = 0; i < tTree.vNodes.size(); i++) {
            if (static_cast<int>(i) != iNode && tTree.Path(static_cast<int>(i)) == sPath) {
                vOthers.push_back(static_cast<int>(i));
            }
        }
        return ReadOne(tTree.Render(vOthers), sPath);
    }

    tvx::QueryResult Run(int iMode, const std::vector<std::string> &vPaths, const std::string &sDoc)
    {
        return tvx::QueryFile(iMode, vPaths, m_tDir.Write("doc.xml", sDoc));
    }

    /* Every answer of a run of paths. */
    std::vector<TvxAnswer> Answers(TvxQuery *ptQuery)
    {
        std::vector<TvxAnswer> vAnswers(Tvx_QueryCount(ptQuery));
        for (size_t i = 0; i < vAnswers.size(); i++) {
            EXPECT_EQ(0, Tvx_QueryAnswer(ptQuery, i, &vAnswers[i]));
        }
        return vAnswers;
    }

    void CheckPlain(const Tree &tTree, const std::string &sDoc, const std::string &sPath, const TvxAnswer &tAnswer);
    void CheckSelectors(const Tree &tTree, const std::string &sDoc, const TvxPath &tPath, const TvxAnswer &tAnswer);
    void CheckSelectorPaths(unsigned int uiSeed, bool bDeep);
    void CheckList(unsigned int uiSeed, bool bDeep);

    tvx::TempDir m_tDir;
};

/* A plain path: the content call's answer, where the library's path is
 * it; and every occurrence by the same rule, the last of them that is not
 * empty its answer. */
void QueryModelTest::CheckPlain(const Tree &tTree, const std::string &sDoc, const std::string &sPath,
                                const TvxAnswer &tAnswer)
{
    auto tWant = ReadOne(sDoc, sPath);
    if (tWant.first == TVX_FOUND && tWant.second.empty() && !tTree.LibraryStarts(sPath)) {
        tWant.first = TVX_ABSENT;
    }
    EXPECT_EQ(tWant.first, tAnswer.iState);
    EXPECT_EQ(tWant.second, std::string(tAnswer.pszText, tAnswer.uiLen));
    const tvx::QueryResult tAll = Run(TVX_QUERY_ALL, {sPath}, sDoc);
    std::string sLast;
    bool bTooLong = false;
    for (const tvx::Answer &tLine : tAll.vAnswers) {
        sLast = tLine.sText.empty() ? sLast : tLine.sText;
        bTooLong |= tLine.iState == TVX_TOO_LONG;
    }
    EXPECT_EQ(tAnswer.iState == TVX_TOO_LONG, bTooLong);
    EXPECT_EQ(tAnswer.iState == TVX_ABSENT, tAll.vAnswers.empty());
    if (!bTooLong) {
        EXPECT_EQ(std::string(tAnswer.pszText, tAnswer.uiLen), sLast);
    }
}

/* A path with selectors or an attribute: the one element the model names
 * (none: absent; several: several); and every element named, each alone,
 * until one over the limit. */
void QueryModelTest::CheckSelectors(const Tree &tTree, const std::string &sDoc, const TvxPath &tPath,
                                    const TvxAnswer &tAnswer)
{
    const std::vector<int> vNamed = tTree.Named(tPath);
    if (vNamed.size() > 1) {
        EXPECT_EQ(TVX_SEVERAL, tAnswer.iState);
    } else if (vNamed.empty()) {
        EXPECT_EQ(TVX_ABSENT, tAnswer.iState);
    } else {
        const auto tWant = Alone(tTree, vNamed[0], tPath);
        EXPECT_EQ(tWant.first, tAnswer.iState);
        EXPECT_EQ(tWant.second, std::string(tAnswer.pszText, tAnswer.uiLen));
    }
    const tvx::QueryResult tAll = Run(TVX_QUERY_ALL, {tPath.Text()}, sDoc);
    size_t uiLine = 0;
    for (int iNode : vNamed) {
        const auto tWant = Alone(tTree, iNode, tPath);
        if (tWant.first == TVX_ABSENT) {
            continue;
        }
        ASSERT_LT(uiLine, tAll.vAnswers.size());
        const tvx::Answer &tLine = tAll.vAnswers[uiLine++];
        EXPECT_EQ(tWant.first, tLine.iState);
        EXPECT_EQ(tWant.second, tLine.sText);
        if (tWant.first == TVX_TOO_LONG) {
            break;
        }
    }
    EXPECT_EQ(uiLine, tAll.vAnswers.size());
    EXPECT_EQ(uiLine != 0 && tAll.vAnswers.back().iState == TVX_TOO_LONG ? -1 : 0, tAll.iResult);
}

void QueryModelTest::CheckSelectorPaths(unsigned int uiSeed, bool bDeep)
{
    RandomTree tRandom(uiSeed, bDeep);
    const Tree tTree = tRandom.Make();
    const std::string sDoc = tTree.Render();
    std::vector<std::string> vTexts;
    for (int i = 0; i < 8; i++) {
        const int iNode = static_cast<int>(tRandom.Pick(tTree.vNodes.size()));
        vTexts.push_back(RandomPath(tTree, iNode, tRandom));
        if (bDeep) {
            /* Plain paths, and the library's cut of a long one. */
            vTexts.push_back(tTree.Path(iNode));
            if (vTexts.back().size() > TAVRELONIX_CONTENT_SIZE - 1) {
                vTexts.push_back(vTexts.back().substr(0, TAVRELONIX_CONTENT_SIZE - 1));
            }
        }
    }
    TvxPathList tPaths;
    ASSERT_TRUE(tPaths.Make(vTexts.size()));
    for (size_t i = 0; i < vTexts.size(); i++) {
        const char *pszWhy;
        size_t uiAt;
        ASSERT_EQ(0, tPaths[i].Parse(vTexts[i].c_str(), &pszWhy, &uiAt)) << vTexts[i];
    }
    TvxQuery *ptQuery = tvx::MakeQuery(TVX_QUERY_PATHS, vTexts);
    ASSERT_EQ(0, Tvx_QueryFile(ptQuery, m_tDir.Write("doc.xml", sDoc).c_str(), nullptr, nullptr)) << sDoc;
    const std::vector<TvxAnswer> vAnswers = Answers(ptQuery);
    ASSERT_EQ(vTexts.size(), vAnswers.size());
    for (size_t i = 0; i < vTexts.size(); i++) {
        SCOPED_TRACE("seed " + std::to_string(uiSeed) + ", " + vTexts[i] + " in " + sDoc);
        EXPECT_EQ(vTexts[i], vAnswers[i].pszPath);
        if (tPaths[i].IsPlain()) {
            CheckPlain(tTree, sDoc, vTexts[i], vAnswers[i]);
        } else {
            CheckSelectors(tTree, sDoc, tPaths[i], vAnswers[i]);
        }
    }
    Tvx_QueryFree(ptQuery);
}

TEST_F(QueryModelTest, SelectorPathsAsTheModelNamesThem)
{
    const int iDocs = tvx::SlowRun() ? 30 : 250;
    for (int iSeed = 1; iSeed <= iDocs && !HasFailure(); iSeed++) {
        CheckSelectorPaths(static_cast<unsigned int>(iSeed), false);
    }
}

TEST_F(QueryModelTest, SelectorPathsPastTheCut)
{
    const int iDocs = tvx::SlowRun() ? 20 : 150;
    for (int iSeed = 1; iSeed <= iDocs && !HasFailure(); iSeed++) {
        CheckSelectorPaths(static_cast<unsigned int>(iSeed) + 20000, true);
    }
}

void QueryModelTest::CheckList(unsigned int uiSeed, bool bDeep)
{
    RandomTree tRandom(uiSeed, bDeep);
    const Tree tTree = tRandom.Make();
    const std::string sDoc = tTree.Render();
    const tvx::QueryResult tList = Run(TVX_QUERY_LIST, {}, sDoc);
    std::vector<int> vLeaves;
    for (size_t i = 0; i < tTree.vNodes.size(); i++) {
        if (tTree.Children(static_cast<int>(i)).empty()) {
            vLeaves.push_back(static_cast<int>(i));
        }
    }
    ASSERT_LE(tList.vAnswers.size(), vLeaves.size());
    for (size_t i = 0; i < tList.vAnswers.size(); i++) {
        const tvx::Answer &tLine = tList.vAnswers[i];
        SCOPED_TRACE("seed " + std::to_string(uiSeed) + ", " + tLine.sPath + " in " + sDoc);
        TvxPath tPath;
        const char *pszWhy;
        size_t uiAt;
        ASSERT_EQ(0, tPath.Parse(tLine.sPath.c_str(), &pszWhy, &uiAt));
        EXPECT_TRUE(!tTree.Cut() || !tPath.IsPlain()) << "past the cut, every listed path carries a selector";
        const std::vector<int> vNamed = tTree.Named(tPath);
        ASSERT_EQ(1u, vNamed.size());
        EXPECT_EQ(vLeaves[i], vNamed[0]) << "lines are in document order";
        const auto tWant = Alone(tTree, vNamed[0], tPath);
        EXPECT_EQ(tWant.first, tLine.iState);
        EXPECT_EQ(tWant.second, tLine.sText);
        if (tLine.iState == TVX_TOO_LONG) {
            EXPECT_EQ(i + 1, tList.vAnswers.size()) << "a text over the limit ends the list";
            EXPECT_EQ(-1, tList.iResult);
            EXPECT_EQ(TVX_E_TOO_LONG, tList.iCode);
        }
    }
    if (tList.vAnswers.empty() || tList.vAnswers.back().iState != TVX_TOO_LONG) {
        EXPECT_EQ(0, tList.iResult) << tList.sMessage;
        EXPECT_EQ(vLeaves.size(), tList.vAnswers.size());
    }
}

TEST_F(QueryModelTest, ListLinesNameOneElementEach)
{
    const int iDocs = tvx::SlowRun() ? 30 : 250;
    for (int iSeed = 1; iSeed <= iDocs && !HasFailure(); iSeed++) {
        CheckList(static_cast<unsigned int>(iSeed) + 10000, false);
    }
}

TEST_F(QueryModelTest, ListLinesPastTheCut)
{
    const int iDocs = tvx::SlowRun() ? 20 : 150;
    int iCut = 0;
    for (int iSeed = 1; iSeed <= iDocs && !HasFailure(); iSeed++) {
        CheckList(static_cast<unsigned int>(iSeed) + 30000, true);
        iCut += RandomTree(static_cast<unsigned int>(iSeed) + 30000, true).Make().Cut();
    }
    EXPECT_GT(iCut, iDocs / 8) << "documents whose paths the library cuts";
}

/* The inputs of a run. */
enum Input { FILE_INPUT, BUFFER_INPUT, PIPE_INPUT };

struct FaultRun {
    int iResult;
    int iCode;
    int iLive;
    size_t uiAnswers;
};

/* One run with allocation iAt failing: a pipe is filled before. */
FaultRun RunFailing(int iMode, const std::vector<std::string> &vPaths, Input eInput, const std::string &sFile,
                    const std::string &sDoc, int iAt)
{
    FaultRun tRun = {0, TVX_OK, 0, 0};
    int aiPipe[2] = {-1, -1};
    if (eInput == PIPE_INPUT) {
        EXPECT_EQ(0, pipe(aiPipe));
        EXPECT_EQ(static_cast<ssize_t>(sDoc.size()), write(aiPipe[1], sDoc.data(), sDoc.size()));
        close(aiPipe[1]);
    }
    const TvxAnswerFn pfnCount = [](void *pUser, const TvxAnswer *) {
        ++*static_cast<size_t *>(pUser);
        return 0;
    };
    TvxAlloc_Begin(iAt, TVX_ALLOC_ANY);
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    for (size_t i = 0; ptQuery != nullptr && tRun.iResult == 0 && i < vPaths.size(); i++) {
        tRun.iResult = Tvx_QueryAdd(ptQuery, vPaths[i].c_str()) < 0 ? -1 : 0;
    }
    if (ptQuery != nullptr && tRun.iResult == 0) {
        tRun.iResult = eInput == FILE_INPUT ? Tvx_QueryFile(ptQuery, sFile.c_str(), pfnCount, &tRun.uiAnswers)
                       : eInput == BUFFER_INPUT
                           ? Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), "doc", pfnCount, &tRun.uiAnswers)
                           : Tvx_QueryFd(ptQuery, aiPipe[0], nullptr, pfnCount, &tRun.uiAnswers);
    }
    tRun.iCode = ptQuery != nullptr ? Tvx_ErrorCode(Tvx_QueryError(ptQuery)) : TVX_E_NOMEM;
    tRun.iResult = ptQuery != nullptr ? tRun.iResult : -1;
    Tvx_QueryFree(ptQuery);
    tRun.iLive = TvxAlloc_End();
    if (aiPipe[0] >= 0) {
        close(aiPipe[0]);
    }
    return tRun;
}

/* Each allocation of a run made to fail in turn, in each mode, on a document
 * whose siblings share names (told apart by an attribute or by position) and
 * whose deepest paths go past 1024 characters: the run fails, with a cause,
 * and leaves nothing allocated; no hook goes on with what was never stored. */
TEST_F(QueryModelTest, EachFailingAllocation)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::string sLong(400, 'n');
    std::string sDoc = "<r>";
    for (int i = 0; i < 40; i++) {
        sDoc += "<port name=\"p" + std::to_string(i) + "\"><baud>" + std::to_string(i) +
                "</baud><dns>a</dns><dns>b</dns></port>";
    }
    sDoc += "<" + sLong + "><" + sLong + "><" + sLong + "><x k='1'>1</x><x k='2'>2</x></" + sLong + "></" + sLong +
            "></" + sLong + "></r>";
    const std::string sFile = m_tDir.Write("doc.xml", sDoc);
    const std::string sCut = "/r/" + sLong + "/" + sLong + "/" + sLong + "/x";
    struct Case {
        int iMode;
        std::vector<std::string> vPaths;
    };
    const Case atCases[] = {
        {TVX_QUERY_LIST, {}},
        {TVX_QUERY_PATHS, {"/r/port/baud", "/r/port[@name='p7']/dns[2]", "/r/port[3]/@name", sCut, sCut + "[2]"}},
        {TVX_QUERY_ALL, {"/r/port/dns"}},
        {TVX_QUERY_ALL, {"/r/port[2]/dns"}},
        {TVX_QUERY_ALL, {sCut + "[1]"}},
        /* The path the library cuts to, which it takes for the elements below too. */
        {TVX_QUERY_ALL, {sCut.substr(0, TAVRELONIX_CONTENT_SIZE - 1)}},
    };
    /* The file, the same bytes in memory, and through a pipe (which the
     * modes of two passes hold whole first). */
    for (const Case &tCase : atCases) {
        for (Input eInput : {FILE_INPUT, BUFFER_INPUT, PIPE_INPUT}) {
            SCOPED_TRACE("mode " + std::to_string(tCase.iMode) + ", " + std::to_string(tCase.vPaths.size()) +
                         " paths, input " + std::to_string(eInput));
            int iFailed = 0;
            for (int iAt = 1; iAt < 10000; iAt++) {
                const FaultRun tRun = RunFailing(tCase.iMode, tCase.vPaths, eInput, sFile, sDoc, iAt);
                EXPECT_EQ(0, tRun.iLive) << "allocation " << iAt;
                if (!TvxAlloc_Failed()) {
                    EXPECT_EQ(0, tRun.iResult);
                    EXPECT_GT(tRun.uiAnswers, 0u);
                    break;
                }
                iFailed++;
                EXPECT_EQ(-1, tRun.iResult) << "allocation " << iAt;
                EXPECT_TRUE(tRun.iCode == TVX_E_NOMEM || tRun.iCode == TVX_E_PARSE)
                    << "allocation " << iAt << ": code " << tRun.iCode;
            }
            EXPECT_GT(iFailed, 3);
        }
    }
}

} // namespace

namespace {

/* A path refused for memory leaves the query as it was: the paths before
 * it keep their answers, and the same path, added again, and those after
 * it answer as in a query that never failed. */
TEST_F(QueryModelTest, AddRefusedForMemoryLeavesTheQueryWhole)
{
    TVX_REQUIRE_ALLOCATOR();
    const std::string sDoc = "<r><s k='1'><i>a</i><i>b</i></s><s k='2'><i>c</i><j n='x'>d</j></s></r>";
    const std::vector<std::string> vPaths = {"/r/s/i", "/r/s[@k='2']/j[@n='x']", "/r/s[2]/i", "/r/s/@k"};
    for (int iMode : {TVX_QUERY_PATHS, TVX_QUERY_ALL}) {
        /* TVX_QUERY_ALL takes one path: the one refused. */
        const size_t uiFirst = iMode == TVX_QUERY_PATHS ? 1 : 0;
        const std::vector<std::string> vBefore(vPaths.begin(), vPaths.begin() + uiFirst);
        const tvx::QueryResult tWant =
            tvx::QueryBuffer(iMode, uiFirst != 0 ? vPaths : std::vector<std::string>{vPaths[0]}, sDoc);
        ASSERT_EQ(0, tWant.iResult) << tWant.sMessage;
        int iFailed = 0;
        for (int iAt = 1; iAt < 100; iAt++) {
            SCOPED_TRACE("mode " + std::to_string(iMode) + ", allocation " + std::to_string(iAt));
            TvxQuery *ptQuery = tvx::MakeQuery(iMode, vBefore);
            TvxAlloc_Begin(iAt, TVX_ALLOC_ANY);
            const int iAdded = Tvx_QueryAdd(ptQuery, vPaths[uiFirst].c_str());
            TvxAlloc_End();
            const bool bFailed = TvxAlloc_Failed() != 0;
            if (bFailed) {
                iFailed++;
                EXPECT_EQ(-1, iAdded);
                EXPECT_EQ(TVX_E_NOMEM, Tvx_ErrorCode(Tvx_QueryError(ptQuery)));
                EXPECT_EQ(static_cast<int>(uiFirst), Tvx_QueryAdd(ptQuery, vPaths[uiFirst].c_str()));
            }
            for (size_t i = uiFirst + 1; uiFirst != 0 && i < vPaths.size(); i++) {
                EXPECT_EQ(static_cast<int>(i), Tvx_QueryAdd(ptQuery, vPaths[i].c_str()));
            }
            std::vector<tvx::Answer> vAnswers;
            const int iResult = Tvx_QueryBuffer(ptQuery, sDoc.data(), sDoc.size(), "doc", tvx::KeepAnswer, &vAnswers);
            const tvx::QueryResult tGot = tvx::Finish(ptQuery, iResult, std::move(vAnswers));
            Tvx_QueryFree(ptQuery);
            EXPECT_EQ(0, tGot.iResult) << tGot.sMessage;
            EXPECT_EQ(tWant.vAnswers, tGot.vAnswers);
            if (!bFailed) {
                break;
            }
        }
        EXPECT_GT(iFailed, 0);
    }
}

} // namespace
