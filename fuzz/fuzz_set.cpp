/* SPDX-License-Identifier: MIT */
/*
 * fuzz_set - libtavrelonix-edit's change calls over (operations,
 * document), previewed into a buffer. The input is one to three pairs of
 * lines, PATH and VALUE, then the document; a '+' before the first PATH
 * makes the pairs adds, a '-' deletes (whose VALUE lines are not used). A
 * later PATH may start with '+', '-' or '=' (a set) of its own: the
 * change then has steps of several kinds. What the calls refuse as given
 * (a malformed path or value) never reaches a document.
 *
 * A model of the old document (a tree built from expat's events, with each
 * element's byte offsets and text) names the elements of each path by a
 * plain walk. For a change of one kind it checks that a path that names
 * several elements is refused, a deletion of nothing is refused, and an
 * absence is only told of what the model does not find; and, whenever the
 * change is accepted (planned, then read back by the library), that every
 * byte outside what the change may touch is kept: the element whose text is
 * set, the start tag whose attribute is, the element that new elements go
 * in, the deleted element with the white space of its line (a deletion
 * removes one range and nothing else). For every change accepted, the new
 * document is well formed, and the last pair reads back, in a model of it,
 * as promised: a set text or attribute value (unless a set attribute is
 * one a selector asks for); an added element, the last of its name under
 * its parent (one more of them); a deleted element, one fewer of its
 * element path; a deleted attribute, absent.
 */
#include <expat.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tavrelonix-edit.h"
#include "tvx_path.h"

namespace {

/* A document as a tree. */
struct Node {
    std::string sName;
    std::vector<std::pair<std::string, std::string>> vAttrs; /* as expat reports them */
    std::vector<int> vChildren;
    std::string sText; /* its own character data */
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
    std::vector<int> Named(const TvxPath &tPath, size_t uiSteps) const
    {
        std::vector<int> vAt;
        if (!vNodes.empty() && uiSteps > 0) {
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

    std::vector<int> Select(const std::vector<int> &vNodesIn, const TvxPath &tPath, size_t uiStep) const
    {
        const TvxStep &tStep = tPath.Step(uiStep);
        std::vector<int> vCandidates;
        for (int iNode : vNodesIn) {
            if (vNodes[iNode].sName == std::string(tStep.pName, tStep.uiName)) {
                vCandidates.push_back(iNode);
            }
        }
        for (size_t j = 0; j < tStep.uiSelectors; j++) {
            const TvxSelector &tSel = tPath.Selector(tStep.uiFirst + j);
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
    int Deepest(const TvxPath &tPath, size_t uiSteps) const
    {
        for (size_t k = uiSteps; k > 0; k--) {
            const std::vector<int> v = Named(tPath, k);
            if (!v.empty()) {
                return v.size() == 1 ? v[0] : -1;
            }
        }
        return -1;
    }

    /* The children of iNode named sName. */
    std::vector<int> Children(int iNode, const std::string &sName) const
    {
        std::vector<int> v;
        for (int iChild : vNodes[iNode].vChildren) {
            if (vNodes[iChild].sName == sName) {
                v.push_back(iChild);
            }
        }
        return v;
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

void XMLCALL OnText(void *pUser, const XML_Char *pText, int iLen)
{
    Model *ptModel = static_cast<Model *>(pUser);
    if (!ptModel->vOpen.empty()) {
        ptModel->vNodes[ptModel->vOpen.back()].sText.append(pText, static_cast<size_t>(iLen));
    }
}

bool Parse(const std::string &sDoc, Model *ptModel)
{
    XML_Parser pParser = XML_ParserCreate(nullptr);
    FUZZ_CHECK(pParser != nullptr);
    ptModel->pParser = pParser;
    XML_SetUserData(pParser, ptModel);
    XML_SetElementHandler(pParser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(pParser, OnText);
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

/* The operations of an input. */
struct Input {
    std::vector<int> viKinds; /* 0 set, 1 add, 2 delete */
    std::vector<std::string> vsPaths, vsValues;
    std::string sDoc;
};

int KindOf(char c)
{
    return c == '+' ? 1 : c == '-' ? 2 : 0;
}

bool ReadInput(const std::string &sInput, Input *ptInput)
{
    size_t uiPos = 0;
    int iKind = 0;
    if (!sInput.empty() && (sInput[0] == '+' || sInput[0] == '-')) {
        iKind = KindOf(sInput[0]);
        uiPos = 1;
    }
    while (ptInput->vsPaths.size() < 3 && uiPos < sInput.size()) {
        /* A later pair may name its own kind. */
        if (!ptInput->vsPaths.empty() && uiPos + 1 < sInput.size() && sInput[uiPos + 1] == '/' &&
            (sInput[uiPos] == '+' || sInput[uiPos] == '-' || sInput[uiPos] == '=')) {
            iKind = KindOf(sInput[uiPos++]);
        }
        if (sInput[uiPos] != '/') {
            break;
        }
        const size_t uiPathEnd = sInput.find('\n', uiPos);
        const size_t uiValueEnd = uiPathEnd == std::string::npos ? uiPathEnd : sInput.find('\n', uiPathEnd + 1);
        if (uiValueEnd == std::string::npos) {
            return false;
        }
        ptInput->viKinds.push_back(iKind);
        ptInput->vsPaths.push_back(sInput.substr(uiPos, uiPathEnd - uiPos));
        ptInput->vsValues.push_back(sInput.substr(uiPathEnd + 1, uiValueEnd - uiPathEnd - 1));
        uiPos = uiValueEnd + 1;
    }
    ptInput->sDoc = sInput.substr(uiPos);
    return !ptInput->vsPaths.empty();
}

/* The new version by the library, or a refusal: the call's result. */
int Preview(TvxChange *ptChange, std::string *psNew)
{
    size_t uiLen = 0;
    int iResult = Tvx_ChangePreviewBuffer(ptChange, nullptr, 0, &uiLen);
    if (iResult == TVX_FAILED && Tvx_ErrorCode(Tvx_ChangeError(ptChange)) == TVX_E_TOO_LARGE) {
        std::vector<char> acNew(uiLen);
        size_t uiAgain = 0;
        iResult = Tvx_ChangePreviewBuffer(ptChange, acNew.data(), acNew.size(), &uiAgain);
        FUZZ_CHECK(iResult != 0 || uiAgain == uiLen);
        psNew->assign(acNew.data(), iResult == 0 ? uiLen : 0);
    }
    FUZZ_CHECK((iResult == 0) == (Tvx_ErrorCode(Tvx_ChangeError(ptChange)) == TVX_OK));
    FUZZ_CHECK(iResult != 0 || uiLen == psNew->size());
    return iResult;
}

/* What the old model says of each pair of a change of one kind, and what
 * may change for it; false when the check does not apply. */
bool ModelRegions(const Input &tInput, const TvxPathList &tPaths, const Model &tOld, int iResult,
                  std::vector<Region> *pvRegions)
{
    const int iMode = tInput.viKinds[0];
    const bool bOne = tPaths.Count() == 1;
    const bool bAbsent = iResult == TVX_NONE;
    bool bPlaced = true;
    for (size_t i = 0; i < tPaths.Count(); i++) {
        const TvxPath &tPath = tPaths[i];
        const size_t uiSteps = iMode == 1 ? tPath.Steps() - 1 : tPath.Steps();
        const std::vector<int> vNamed = tOld.Named(tPath, uiSteps);
        if (vNamed.size() > 1) {
            FUZZ_CHECK(iResult != 0 && !bAbsent);
        }
        if (iMode == 2 && vNamed.empty()) {
            FUZZ_CHECK(iResult != 0);
        }
        if (bAbsent && bOne) {
            FUZZ_CHECK(vNamed.empty() || (tPath.Attr() != nullptr && vNamed.size() == 1 &&
                                          !tOld.Attr(vNamed[0], std::string(tPath.Attr(), tPath.AttrLen()))));
        }
        if (iResult != 0) {
            continue;
        }
        const bool bThere = vNamed.size() == 1 && iMode != 1;
        const int iNode = bThere ? vNamed[0] : tOld.Deepest(tPath, uiSteps);
        FUZZ_CHECK(iNode >= 0);
        const Node &tNode = tOld.vNodes[iNode];
        bPlaced = bPlaced && tNode.bPlaced;
        const bool bEmptyTag = tNode.uiEnd == tNode.uiStartEnd;
        Region tRegion;
        if (!bThere || (tPath.Attr() == nullptr && iMode == 0)) {
            /* Its content, and the "/>" of an empty element. */
            tRegion = {bEmptyTag ? tNode.uiStartEnd - 2 : tNode.uiStartEnd, bEmptyTag ? tNode.uiEnd : tNode.uiEndStart};
        } else if (tPath.Attr() != nullptr) {
            /* Inside its start tag, after the name. */
            tRegion = {tNode.uiStart + 1 + tNode.sName.size(), tNode.uiStartEnd - (bEmptyTag ? 2 : 1)};
        } else {
            /* The element, and the white space around it on its line. */
            const std::string &sDoc = tInput.sDoc;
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
        pvRegions->push_back(tRegion);
    }
    return bPlaced;
}

/* Every byte outside the regions kept: before the first, after the last;
 * one deletion removes one range, of its element and white space. */
void CheckKept(const Input &tInput, const TvxPathList &tPaths, const Model &tOld, const std::vector<Region> &vRegions,
               const std::string &sNew)
{
    const std::string &sDoc = tInput.sDoc;
    size_t uiFrom = sDoc.size(), uiTo = 0;
    for (const Region &tRegion : vRegions) {
        uiFrom = tRegion.uiFrom < uiFrom ? tRegion.uiFrom : uiFrom;
        uiTo = tRegion.uiTo > uiTo ? tRegion.uiTo : uiTo;
    }
    const size_t uiTail = sDoc.size() - uiTo;
    FUZZ_CHECK(sNew.size() >= uiFrom + uiTail);
    FUZZ_CHECK(sNew.compare(0, uiFrom, sDoc, 0, uiFrom) == 0);
    FUZZ_CHECK(sNew.compare(sNew.size() - uiTail, uiTail, sDoc, uiTo, uiTail) == 0);
    if (tInput.viKinds[0] != 2 || tPaths.Count() != 1) {
        return;
    }
    const Node &tNode = tOld.vNodes[tOld.Named(tPaths[0], tPaths[0].Steps())[0]];
    FUZZ_CHECK(sNew.size() < sDoc.size());
    const size_t uiGone = sDoc.size() - sNew.size();
    /* Where the removal may start at the latest: the element's start, or
     * for an attribute the end of its start tag. */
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

/* Whether a set attribute of the change is one that a selector asks for:
 * the last path may then name nothing in the new version. */
bool SelectorChanged(const Input &tInput, const TvxPathList &tPaths)
{
    for (size_t i = 0; i < tPaths.Count(); i++) {
        const TvxPath &tSetter = tPaths[i];
        for (size_t k = 0; tInput.viKinds[i] == 0 && tSetter.Attr() != nullptr && k < tPaths.Count(); k++) {
            for (size_t j = 0; j < tPaths[k].Selectors(); j++) {
                const TvxSelector &tSel = tPaths[k].Selector(j);
                if (tSel.ulIndex == 0 && tSel.uiAttr == tSetter.AttrLen() &&
                    memcmp(tSel.pAttr, tSetter.Attr(), tSel.uiAttr) == 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

/* Whether a step before the last creates elements: paths name what the
 * document holds before the run, so the last path may then name more in the
 * new version (a created element that its selectors also match). */
bool EarlierCreates(const Input &tInput, const TvxPathList &tPaths, const Model &tOld)
{
    for (size_t i = 0; i + 1 < tPaths.Count(); i++) {
        if (tInput.viKinds[i] == 1 || (tInput.viKinds[i] == 0 && tOld.Named(tPaths[i], tPaths[i].Steps()).empty())) {
            return true;
        }
    }
    return false;
}

/* Whether one of the named elements holds the set value. */
bool OneHolds(const Model &tNew, const std::vector<int> &vNamed, const TvxPath &tLast, const std::string &sValue)
{
    for (int iNode : vNamed) {
        const Node &tNode = tNew.vNodes[iNode];
        if (tLast.Attr() != nullptr) {
            const std::string *psAttr = tNew.Attr(iNode, std::string(tLast.Attr(), tLast.AttrLen()));
            if (psAttr != nullptr && *psAttr == sValue) {
                return true;
            }
        } else if (tNode.vChildren.empty() && tNode.sText == sValue) {
            return true;
        }
    }
    return false;
}

/* The last pair, as the new version's model reads it. */
void CheckLast(const Input &tInput, const TvxPathList &tPaths, const Model &tOld, const Model &tNew, bool bMixed)
{
    const size_t uiLast = tPaths.Count() - 1;
    const TvxPath &tLast = tPaths[uiLast];
    const std::string &sValue = tInput.vsValues[uiLast];
    const bool bOne = tPaths.Count() == 1;
    const int iKind = tInput.viKinds[uiLast];
    const bool bCreates = EarlierCreates(tInput, tPaths, tOld);
    if (iKind == 0 && !SelectorChanged(tInput, tPaths)) {
        const std::vector<int> vNamed = tNew.Named(tLast, tLast.Steps());
        FUZZ_CHECK(vNamed.size() == 1 || (bCreates && vNamed.size() > 1));
        FUZZ_CHECK(OneHolds(tNew, vNamed, tLast, sValue));
    } else if (iKind == 1) {
        const std::vector<int> vParents = tNew.Named(tLast, tLast.Steps() - 1);
        FUZZ_CHECK(vParents.size() == 1 || (bCreates && vParents.size() > 1));
        const TvxStep &tStep = tLast.Step(tLast.Steps() - 1);
        const std::string sName(tStep.pName, tStep.uiName);
        bool bAdded = false;
        for (int iParent : vParents) {
            const std::vector<int> vChildren = tNew.Children(iParent, sName);
            bAdded = bAdded || (!vChildren.empty() && tNew.vNodes[vChildren.back()].sText == sValue);
        }
        FUZZ_CHECK(bAdded);
        const std::vector<int> vOldParents = tOld.Named(tLast, tLast.Steps() - 1);
        if (bOne) {
            const size_t uiHeld = vOldParents.size() == 1 ? tOld.Children(vOldParents[0], sName).size() : 0;
            FUZZ_CHECK(tNew.Children(vParents[0], sName).size() == uiHeld + 1);
        }
    } else if (iKind == 2 && tLast.Attr() != nullptr) {
        for (int iNode : tNew.Named(tLast, tLast.Steps())) {
            FUZZ_CHECK(tNew.Attr(iNode, std::string(tLast.Attr(), tLast.AttrLen())) == nullptr);
        }
    } else if (iKind == 2 && bOne && !bMixed) {
        TvxPath tElements;
        const char *pszWhy;
        size_t uiAt;
        FUZZ_CHECK(tElements.Parse(tLast.Elements(), &pszWhy, &uiAt) == 0);
        FUZZ_CHECK(tNew.Named(tElements, tElements.Steps()).size() + 1 ==
                   tOld.Named(tElements, tElements.Steps()).size());
    }
}

/* Gives the change the input's operations; false when one is refused as given. */
bool AddOperations(TvxChange *ptChange, const Input &tInput)
{
    for (size_t i = 0; i < tInput.vsPaths.size(); i++) {
        if (tInput.vsPaths[i].find('\0') != std::string::npos || tInput.vsValues[i].find('\0') != std::string::npos) {
            return false;
        }
        const char *pszPath = tInput.vsPaths[i].c_str();
        const char *pszValue = tInput.vsValues[i].c_str();
        const int iAdded = tInput.viKinds[i] == 0   ? Tvx_ChangeSet(ptChange, pszPath, pszValue)
                           : tInput.viKinds[i] == 1 ? Tvx_ChangeAdd(ptChange, pszPath, pszValue)
                                                    : Tvx_ChangeDelete(ptChange, pszPath);
        if (iAdded != 0) {
            const int iCode = Tvx_ErrorCode(Tvx_ChangeError(ptChange));
            FUZZ_CHECK(iCode == TVX_E_PATH || iCode == TVX_E_VALUE);
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize)
{
    Input tInput;
    if (!ReadInput(std::string(reinterpret_cast<const char *>(pData), uiSize), &tInput)) {
        return 0;
    }
    bool bMixed = false;
    for (int iKind : tInput.viKinds) {
        bMixed = bMixed || iKind != tInput.viKinds[0];
    }
    TvxChange *ptChange = Tvx_ChangeNewBuffer(tInput.sDoc.data(), tInput.sDoc.size(), "fuzz.xml");
    FUZZ_CHECK(ptChange != nullptr);
    if (!AddOperations(ptChange, tInput)) {
        Tvx_ChangeFree(ptChange);
        return 0;
    }
    std::string sNew;
    const int iResult = Preview(ptChange, &sNew);
    FUZZ_CHECK(iResult == 0 || iResult == TVX_NONE || iResult == TVX_FAILED);
    FUZZ_CHECK(iResult != TVX_NONE || Tvx_ErrorCode(Tvx_ChangeError(ptChange)) == TVX_E_ABSENT);
    FUZZ_CHECK(Tvx_ChangeCommit(ptChange) == TVX_FAILED);
    Tvx_ChangeFree(ptChange);

    TvxPathList tPaths;
    FUZZ_CHECK(tPaths.Make(tInput.vsPaths.size()));
    for (size_t i = 0; i < tPaths.Count(); i++) {
        const char *pszWhy;
        size_t uiAt;
        FUZZ_CHECK(tPaths[i].Parse(tInput.vsPaths[i].c_str(), &pszWhy, &uiAt) == 0);
    }
    Model tOld;
    const bool bOldParses = Parse(tInput.sDoc, &tOld);
    std::vector<Region> vRegions;
    const bool bPlaced = bOldParses && !bMixed && ModelRegions(tInput, tPaths, tOld, iResult, &vRegions);
    if (iResult != 0) {
        return 0;
    }
    FUZZ_CHECK(bOldParses);
    Model tNew;
    FUZZ_CHECK(Parse(sNew, &tNew));
    if (bPlaced) {
        CheckKept(tInput, tPaths, tOld, vRegions, sNew);
    }
    CheckLast(tInput, tPaths, tOld, tNew, bMixed);
    return 0;
}
