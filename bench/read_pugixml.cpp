/* SPDX-License-Identifier: MIT */
/* read_pugixml.cpp - pugixml: load the whole document, then look each path up. */
#include "bench.h"

#include <pugixml.hpp>
#include <string.h>

// Parses the whole file into a tree, then fills the job setting by setting, integers straight into
// piInt and texts through StoreValue. Only a failed load returns -1.
int Read_Pugixml(const Fixture *ptFixture, Job *ptJob)
{
    pugi::xml_document tDoc;
    if (!tDoc.load_file(ptFixture->szFile)) {
        return -1;
    }
    for (int i = 0; i < ptJob->iCount; i++) {
        const pugi::xml_node tNode = tDoc.first_element_by_path(ptJob->atSetting[i].szPath);
        // An absent path leaves the job's slot as it was.
        if (!tNode) {
            continue;
        }
        if (ptJob->atSetting[i].bInt) {
            ptJob->piInt[i] = tNode.text().as_int();
        } else {
            const char *pszText = tNode.text().get();
            StoreValue(ptJob, i, pszText, strlen(pszText));
        }
    }
    return 0;
}
