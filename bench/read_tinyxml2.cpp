/* SPDX-License-Identifier: MIT */
/* read_tinyxml2.cpp - tinyxml2: load the whole document, walk each path. */
#include "bench.h"

#include <string.h>
#include <tinyxml2.h>

// Builds the full document tree, then descends from its root once for each setting and puts the
// result into the job.
int Read_Tinyxml2(const Fixture *ptFixture, Job *ptJob)
{
    tinyxml2::XMLDocument tDoc;
    if (tDoc.LoadFile(ptFixture->szFile) != tinyxml2::XML_SUCCESS) {
        return -1;
    }
    for (int i = 0; i < ptJob->iCount; i++) {
        /* tinyxml2 has no path lookup: one FirstChildElement per component. */
        char szPath[PATH_MAX_LEN + 1];
        // strtok_r overwrites each slash it splits at, so it gets a copy and the setting's path
        // stays whole for later runs.
        memcpy(szPath, ptJob->atSetting[i].szPath, ptJob->atSetting[i].uiPathLen + 1);
        const tinyxml2::XMLNode *ptNode = &tDoc;
        const tinyxml2::XMLElement *ptElement = nullptr;
        for (char *pszSave = nullptr, *pszName = strtok_r(szPath, "/", &pszSave); pszName && ptNode;
             pszName = strtok_r(nullptr, "/", &pszSave)) {
            // A missing child makes both pointers null, which ends the walk: for /a/b/c without b,
            // c is not searched for.
            ptElement = ptNode->FirstChildElement(pszName);
            ptNode = ptElement;
        }
        if (ptElement == nullptr) {
            continue;
        }
        if (ptJob->atSetting[i].bInt) {
            ptElement->QueryIntText(&ptJob->piInt[i]);
        } else {
            // GetText gives null for an element without leading text, which is stored as an empty
            // string.
            const char *pszText = ptElement->GetText();
            StoreValue(ptJob, i, pszText ? pszText : "", pszText ? strlen(pszText) : 0);
        }
    }
    return 0;
}
