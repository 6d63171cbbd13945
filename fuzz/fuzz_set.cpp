/* SPDX-License-Identifier: MIT */
/*
 * fuzz_set - the edit behind tavrelonix-set over (command, document). The
 * input is one to three pairs of lines, PATH and VALUE, then the document;
 * a '+' before the first PATH makes the run an --add, a '-' a --delete
 * (whose VALUE lines are not used). What the tool refuses as wrong usage
 * never reaches the edit.
 *
 * A model of the old document (a tree built from expat's events, with each
 * element's byte offsets) names the elements of each path by a plain walk.
 * Checked: a path that names several elements is refused, a deletion of
 * nothing is refused, and an absence is only told of what the model does
 * not find. Whenever the edit accepts (its plan, then the tool's own second
 * pass on the new version written from the plan's pieces):
 * - the new document is well formed;
 * - every byte outside what the run may change is kept: the element whose
 *   text is set, the start tag whose attribute is, the element that new
 *   elements go in, the deleted element with the white space of its line
 *   (a deletion removes one range and nothing else);
 * - the last pair reads back as promised through libtavrelonix-edit's
 *   queries (tavrelonix-edit.h): a set text or attribute value (unless
 *   the run sets an attribute that a selector asks for); an added element,
 *   the last of its name under its parent, one more of them; a deleted
 *   element, one fewer of its element path; a deleted attribute, absent.
 */
#include <expat.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_common.h"
#include "set_edit.h"
#include "tavrelonix-edit.h"
#include "tavrelonix.h"
#include "tool_common.h"

namespace {

/* The old document as a tree. */
struct Node {
    std::string sName;
    std::vector<std::pair<std::string, std::string>> vAttrs; /* as expat reports them */
    std::vector<int> vChildren;
    int iParent = -1;
    bool bPlaced = false; /* its tags are in the document's bytes */
    size_t uiStart = 0, uiStartEnd = 0, uiEndStart = 0, uiEnd = 0;
};

struct Model {
    std::vector<Node> vNodes;
    std::vector<int> vOpen;
    XML_Parser pParser = nullptr;

    const std::string *Attr(int iNode, const std::string &sName) const
    {
        for (const auto &tAttr : vNodes[iNode].vAttrs) {
            if (tAttr.first == sName) {
                return &tAttr.second;
            }
        }
        return nullptr;
    }

    /* The elements that the first uiSteps steps of a path name, by a walk
     * of the tree, each step's selectors applied in order. */
    std::vector<int> Named(const ToolPath &tPath, size_t uiSteps) const
    {
        std::vector<int> vAt;
        if (!vNodes.empty()) {
            vAt = Select({0}, tPath, 0);
        }
        for (size_t i = 1; i < uiSteps && !vAt.empty(); i++) {
            std::vector<int> vNext;
            for (int iParent : vAt) {
                for (int iNamed : Select(vNodes[iParent].vChildren, tPath, i)) {
                    vNext.push_back(iNamed);
                }
            }
            vAt = vNext;
        }
        return vAt;
    }

    std::vector<int> Select(const std::vector<int> &vNodesIn, const ToolPath &tPath, size_t uiStep) const
    {
        const ToolStep &tStep = tPath.Step(uiStep);
        std::vector<int> vCandidates;
        for (int iNode : vNodesIn) {
            if (vNodes[iNode].sName == std::string(tStep.pName, tStep.uiName)) {
                vCandidates.push_back(iNode);
            }
        }
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const ToolSelector &tSel = tPath.Selector(tStep.uiFirst + j);
            std::vector<int> vKept;
            for (size_t k = 0; k < vCandidates.size(); k++) {
                const std::string *psValue = Attr(vCandidates[k], std::string(tSel.pAttr, tSel.uiAttr));
                if (tSel.ulIndex != 0 ? k + 1 == tSel.ulIndex
                                      : psValue != nullptr && *psValue == std::string(tSel.pValue, tSel.uiValue)) {
                    vKept.push_back(vCandidates[k]);
                }
            }
            vCandidates = vKept;
        }
        return vCandidates;
    }

    /* The deepest prefix of a path's first uiSteps steps that names one
     * element, or -1. */
    int Deepest(const ToolPath &tPath, size_t uiSteps) const
    {
        for (size_t k = uiSteps; k > 0; k--) {
            const std::vector<int> v = Named(tPath, k);
            if (!v.empty()) {
                return v.size() == 1 ? v[0] : -1;
            }
        }
        return -1;
    }
};

void XMLCALL OnStart(void *pUser, const XML_Char *pszName, const XML_Char **ppszAttrs)
{
    Model *ptModel = static_cast<Model *>(pUser);
    Node tNode;
    tNode.sName = pszName;
    for (size_t i = 0; ppszAttrs[i] != nullptr; i += 2) {
        tNode.vAttrs.emplace_back(ppszAttrs[i], ppszAttrs[i + 1]);
    }
    const int iCount = XML_GetCurrentByteCount(ptModel->pParser);
    tNode.bPlaced = iCount > 0;
    tNode.uiStart = static_cast<size_t>(XML_GetCurrentByteIndex(ptModel->pParser));
    tNode.uiStartEnd = tNode.uiStart + static_cast<size_t>(iCount > 0 ? iCount : 0);
    tNode.iParent = ptModel->vOpen.empty() ? -1 : ptModel->vOpen.back();
    const int iNode = static_cast<int>(ptModel->vNodes.size());
    if (tNode.iParent >= 0) {
        ptModel->vNodes[tNode.iParent].vChildren.push_back(iNode);
    }
    ptModel->vNodes.push_back(tNode);
    ptModel->vOpen.push_back(iNode);
}

void XMLCALL OnEnd(void *pUser, const XML_Char *)
{
    Model *ptModel = static_cast<Model *>(pUser);
    Node &tNode = ptModel->vNodes[ptModel->vOpen.back()];
    ptModel->vOpen.pop_back();
    const int iCount = XML_GetCurrentByteCount(ptModel->pParser);
    tNode.uiEndStart = static_cast<size_t>(XML_GetCurrentByteIndex(ptModel->pParser));
    tNode.uiEnd = tNode.uiEndStart + static_cast<size_t>(iCount > 0 ? iCount : 0);
    if (iCount <= 0 && tNode.bPlaced) {
        /* <a/>: one event for both tags. */
        tNode.uiEndStart = tNode.uiEnd = tNode.uiStartEnd;
    }
}

bool Parse(const std::string &sDoc, Model *ptModel)
{
    XML_Parser pParser = XML_ParserCreate(nullptr);
    FUZZ_CHECK(pParser != nullptr);
    ptModel->pParser = pParser;
    XML_SetUserData(pParser, ptModel);
    XML_SetElementHandler(pParser, OnStart, OnEnd);
    const bool bOk = XML_Parse(pParser, sDoc.data(), static_cast<int>(sDoc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(pParser);
    return bOk;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* The bytes [uiFrom, uiTo) of the old document that a pair may change. */
struct Region {
    size_t uiFrom;
    size_t uiTo;
};

/* The answers of one query pass over a document in a file. */
struct Answers {
    bool bOk = false;
    std::vector<int> viState;
    std::vector<std::string> vsText;
};

int Keep(void *pUser, const TvxAnswer *ptAnswer)
{
    Answers *ptAnswers = static_cast<Answers *>(pUser);
    ptAnswers->viState.push_back(ptAnswer->iState);
    ptAnswers->vsText.emplace_back(ptAnswer->pszText, ptAnswer->uiLen);
    return 0;
}

Answers Query(int iFd, int iMode, const std::string &sPath)
{
    Answers tAnswers;
    TvxQuery *ptQuery = Tvx_QueryNew(iMode);
    FUZZ_CHECK(ptQuery != nullptr && Tvx_QueryAdd(ptQuery, sPath.c_str()) == 0);
    FUZZ_CHECK(lseek(iFd, 0, SEEK_SET) == 0);
    const int iResult = Tvx_QueryFd(ptQuery, iFd, "fuzz.xml", iMode == TVX_QUERY_ALL ? Keep : nullptr, &tAnswers);
    /* An answer over the limit ends those of ALL, and fails the run after it. */
    tAnswers.bOk = iResult == 0 || Tvx_ErrorCode(Tvx_QueryError(ptQuery)) == TVX_E_TOO_LONG;
    for (size_t i = 0; iResult == 0 && i < Tvx_QueryCount(ptQuery); i++) {
        TvxAnswer tAnswer;
        FUZZ_CHECK(Tvx_QueryAnswer(ptQuery, i, &tAnswer) == 0);
        Keep(&tAnswers, &tAnswer);
    }
    Tvx_QueryFree(ptQuery);
    return tAnswers;
}

int MemoryFile(const std::string &sDoc)
{
    const int iFd = memfd_create("fuzz_set", MFD_CLOEXEC);
    FUZZ_CHECK(iFd >= 0);
    FUZZ_CHECK(Tool_WriteAll(iFd, sDoc.data(), sDoc.size()) == 0 && lseek(iFd, 0, SEEK_SET) == 0);
    return iFd;
}

/* --add and --delete read their element's siblings: the answers of ALL,
 * unless one was over the limit, which ends them. */
bool Complete(const Answers &tAnswers)
{
    for (int iState : tAnswers.viState) {
        if (iState == TVX_TOO_LONG) {
            return false;
        }
    }
    return tAnswers.bOk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    const std::string sInput(reinterpret_cast<const char *>(pData), uiSize);
    int iMode = SET_EDIT_SET;
    size_t uiPos = 0;
    if (uiSize > 0 && (sInput[0] == '+' || sInput[0] == '-')) {
        iMode = sInput[0] == '+' ? SET_EDIT_ADD : SET_EDIT_DELETE;
        uiPos = 1;
    }
    std::vector<std::string> vsPaths, vsValues;
    while (vsPaths.size() < 3 && uiPos < uiSize && sInput[uiPos] == '/') {
        const size_t uiPathEnd = sInput.find('\n', uiPos);
        const size_t uiValueEnd = uiPathEnd == std::string::npos ? uiPathEnd : sInput.find('\n', uiPathEnd + 1);
        if (uiValueEnd == std::string::npos) {
            return 0;
        }
        vsPaths.push_back(sInput.substr(uiPos, uiPathEnd - uiPos));
        vsValues.push_back(sInput.substr(uiPathEnd + 1, uiValueEnd - uiPathEnd - 1));
        uiPos = uiValueEnd + 1;
    }
    if (vsPaths.empty()) {
        return 0;
    }
    const std::string sDoc = sInput.substr(uiPos);
    std::vector<SetEditPair> vPairs;
    for (size_t i = 0; i < vsPaths.size(); i++) {
        const char *pszWhy;
        size_t uiAt;
        if (vsPaths[i].find('\0') != std::string::npos || vsValues[i].find('\0') != std::string::npos ||
            SetEdit_CheckPath(iMode, vsPaths[i].c_str(), &pszWhy, &uiAt) != 0 ||
            (iMode != SET_EDIT_DELETE && SetEdit_CheckValue(vsValues[i].c_str()) != 0)) {
            return 0;
        }
        vPairs.push_back({vsPaths[i].c_str(), iMode == SET_EDIT_DELETE ? nullptr : vsValues[i].c_str()});
    }
    const bool bOne = vPairs.size() == 1;

    Model tOld;
    const bool bOldParses = Parse(sDoc, &tOld);
    ToolPathList tPaths;
    FUZZ_CHECK(tPaths.Make(vPairs.size()));
    for (size_t i = 0; i < vPairs.size(); i++) {
        const char *pszWhy;
        size_t uiAt;
        FUZZ_CHECK(tPaths[i].Parse(vPairs[i].pszPath, &pszWhy, &uiAt) == 0);
    }

    SetEditPlan tPlan;
    ToolError tError("fuzz.xml");
    const int iPlanned = SetEdit_Plan(sDoc.data(), sDoc.size(), iMode, vPairs.data(), vPairs.size(), &tPlan, &tError);
    FUZZ_CHECK((iPlanned != 0) == tError.Failed());
    const bool bAbsent = tError.iCause == SET_CAUSE_ABSENT || tError.iCause == SET_CAUSE_ABSENT_ATTRIBUTE;

    /* What the model says of each path, and what may change for it. */
    std::vector<Region> vRegions;
    bool bPlaced = bOldParses;
    for (size_t i = 0; bOldParses && i < vPairs.size(); i++) {
        const ToolPath &tPath = tPaths[i];
        const size_t uiSteps = iMode == SET_EDIT_ADD ? tPath.Steps() - 1 : tPath.Steps();
        const std::vector<int> vNamed = tOld.Named(tPath, uiSteps);
        if (vNamed.size() > 1) {
            FUZZ_CHECK(iPlanned != 0 && !bAbsent);
        }
        if (iMode == SET_EDIT_DELETE && vNamed.empty()) {
            FUZZ_CHECK(iPlanned != 0);
        }
        if (bAbsent && bOne) {
            FUZZ_CHECK(vNamed.empty() || (tPath.Attr() != nullptr && vNamed.size() == 1 &&
                                          !tOld.Attr(vNamed[0], std::string(tPath.Attr(), tPath.AttrLen()))));
        }
        if (iPlanned != 0) {
            continue;
        }
        const bool bThere = vNamed.size() == 1 && iMode != SET_EDIT_ADD;
        const int iNode = bThere ? vNamed[0] : tOld.Deepest(tPath, uiSteps);
        FUZZ_CHECK(iNode >= 0);
        const Node &tNode = tOld.vNodes[iNode];
        bPlaced = bPlaced && tNode.bPlaced;
        const bool bEmptyTag = tNode.uiEnd == tNode.uiStartEnd;
        Region tRegion;
        if (!bThere || (tPath.Attr() == nullptr && iMode == SET_EDIT_SET)) {
            /* Its content, and the "/>" of an empty element. */
            tRegion = {bEmptyTag ? tNode.uiStartEnd - 2 : tNode.uiStartEnd, bEmptyTag ? tNode.uiEnd : tNode.uiEndStart};
        } else if (tPath.Attr() != nullptr) {
            /* Inside its start tag, after the name. */
            tRegion = {tNode.uiStart + 1 + tNode.sName.size(), tNode.uiStartEnd - (bEmptyTag ? 2 : 1)};
        } else {
            /* The element, and the white space around it on its line. */
            tRegion = {tNode.uiStart, tNode.uiEnd};
            while (tRegion.uiFrom > 0 && (sDoc[tRegion.uiFrom - 1] == ' ' || sDoc[tRegion.uiFrom - 1] == '\t')) {
                tRegion.uiFrom--;
            }
            while (tRegion.uiTo < sDoc.size() && (sDoc[tRegion.uiTo] == ' ' || sDoc[tRegion.uiTo] == '\t')) {
                tRegion.uiTo++;
            }
            if (sDoc.compare(tRegion.uiTo, 1, "\n") == 0) {
                tRegion.uiTo += 1;
            } else if (sDoc.compare(tRegion.uiTo, 2, "\r\n") == 0) {
                tRegion.uiTo += 2;
            }
        }
        vRegions.push_back(tRegion);
    }
    if (iPlanned != 0) {
        return 0;
    }
    FUZZ_CHECK(bOldParses);

    std::string sNew;
    for (size_t i = 0; i < SetEdit_Pieces(tPlan); i++) {
        size_t uiLen;
        const char *p = SetEdit_Piece(tPlan, sDoc.data(), sDoc.size(), i, &uiLen);
        sNew.append(p, uiLen);
    }
    FUZZ_CHECK(SetEdit_Unchanged(tPlan, sDoc.data()) == (sNew == sDoc));
    /* The tool's own second pass, on the new version in a file. */
    const int iNewFd = MemoryFile(sNew);
    if (SetEdit_Verify(iNewFd, tPlan, &tError) != 0) {
        /* Refused by the check (a name expat does not take, say): what
         * follows holds for what the tool writes. */
        FUZZ_CHECK(tError.Failed());
        close(iNewFd);
        return 0;
    }
    Model tNew;
    FUZZ_CHECK(Parse(sNew, &tNew));

    /* Every byte outside the regions kept: before the first, after the last. */
    if (bPlaced) {
        size_t uiFrom = sDoc.size(), uiTo = 0;
        for (const Region &tRegion : vRegions) {
            uiFrom = tRegion.uiFrom < uiFrom ? tRegion.uiFrom : uiFrom;
            uiTo = tRegion.uiTo > uiTo ? tRegion.uiTo : uiTo;
        }
        const size_t uiTail = sDoc.size() - uiTo;
        FUZZ_CHECK(sNew.size() >= uiFrom + uiTail);
        FUZZ_CHECK(sNew.compare(0, uiFrom, sDoc, 0, uiFrom) == 0);
        FUZZ_CHECK(sNew.compare(sNew.size() - uiTail, uiTail, sDoc, uiTo, uiTail) == 0);
        if (iMode == SET_EDIT_DELETE && bOne) {
            /* One range removed, nothing added, white space only besides the
             * element. */
            const Node &tNode = tOld.vNodes[tOld.Named(tPaths[0], tPaths[0].Steps())[0]];
            FUZZ_CHECK(sNew.size() < sDoc.size());
            const size_t uiGone = sDoc.size() - sNew.size();
            /* Where the removal may start at the latest: the element's
             * start, or for an attribute the end of its start tag. */
            const size_t uiLatest = tPaths[0].Attr() != nullptr ? tNode.uiStartEnd : tNode.uiStart;
            size_t uiAt = 0;
            while (uiAt < sNew.size() && uiAt < uiLatest && sNew[uiAt] == sDoc[uiAt]) {
                uiAt++;
            }
            FUZZ_CHECK(sNew.compare(uiAt, std::string::npos, sDoc, uiAt + uiGone, std::string::npos) == 0);
            if (tPaths[0].Attr() == nullptr) {
                FUZZ_CHECK(uiAt + uiGone >= tNode.uiEnd);
                for (size_t i = uiAt; i < tNode.uiStart; i++) {
                    FUZZ_CHECK(IsSpace(sDoc[i]));
                }
                for (size_t i = tNode.uiEnd; i < uiAt + uiGone; i++) {
                    FUZZ_CHECK(IsSpace(sDoc[i]));
                }
            }
        }
    }

    /* The last pair, read back by tavrelonix-get's query. */
    const ToolPath &tLast = tPaths[vPairs.size() - 1];
    const std::string sLastPath = tLast.Text();
    const std::string sValue = vsValues.back();
    /* Paths are read in the old version: an attribute that a selector asks
     * for, set in the run, may leave a path naming nothing. */
    bool bSelectorChanged = false;
    for (size_t i = 0; iMode == SET_EDIT_SET && i < vPairs.size(); i++) {
        const ToolPath &tSetter = tPaths[i];
        for (size_t k = 0; tSetter.Attr() != nullptr && k < vPairs.size(); k++) {
            for (size_t j = 0; j < tPaths[k].Selectors(); j++) {
                const ToolSelector &tSel = tPaths[k].Selector(j);
                bSelectorChanged = bSelectorChanged || (tSel.ulIndex == 0 && tSel.uiAttr == tSetter.AttrLen() &&
                                                        memcmp(tSel.pAttr, tSetter.Attr(), tSel.uiAttr) == 0);
            }
        }
    }
    if (iMode == SET_EDIT_SET) {
        const Answers tAnswers = Query(iNewFd, TVX_QUERY_PATHS, sLastPath);
        if (tAnswers.bOk && !bSelectorChanged) {
            FUZZ_CHECK(tAnswers.viState[0] == TVX_FOUND && tAnswers.vsText[0] == sValue);
        }
    } else if (iMode == SET_EDIT_ADD) {
        const ToolStep &tStep = tLast.Step(tLast.Steps() - 1);
        const std::string sSiblings(tLast.Text(), static_cast<size_t>(tStep.pName + tStep.uiName - tLast.Text()));
        const Answers tNewAll = Query(iNewFd, TVX_QUERY_ALL, sSiblings);
        if (Complete(tNewAll)) {
            FUZZ_CHECK(!tNewAll.vsText.empty() && tNewAll.vsText.back() == sValue);
            const int iOldFd = MemoryFile(sDoc);
            const Answers tOldAll = Query(iOldFd, TVX_QUERY_ALL, sSiblings);
            close(iOldFd);
            if (bOne && Complete(tOldAll)) {
                FUZZ_CHECK(tNewAll.vsText.size() == tOldAll.vsText.size() + 1);
            }
        }
    } else if (tLast.Attr() != nullptr) {
        const Answers tAnswers = Query(iNewFd, TVX_QUERY_PATHS, sLastPath);
        if (tAnswers.bOk) {
            FUZZ_CHECK(tAnswers.viState[0] == TVX_ABSENT);
        }
    } else if (bOne) {
        const std::string sElements = tLast.Elements();
        const Answers tNewAll = Query(iNewFd, TVX_QUERY_ALL, sElements);
        const int iOldFd = MemoryFile(sDoc);
        const Answers tOldAll = Query(iOldFd, TVX_QUERY_ALL, sElements);
        close(iOldFd);
        if (Complete(tNewAll) && Complete(tOldAll)) {
            FUZZ_CHECK(tNewAll.vsText.size() + 1 == tOldAll.vsText.size());
        }
    }
    close(iNewFd);
    return 0;
}
