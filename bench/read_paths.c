/* SPDX-License-Identifier: MIT */
/*
 * read_paths - one Tavrelonix_ReadAll of the given paths, each a string
 * entry, printed one line each as tavrelonix-get prints them: the table
 * call that tool_bench.py sets beside the tool.
 *
 *   read_paths FILE PATH...
 */
#include <stdio.h>
#include <stdlib.h>

#include "tavrelonix.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s FILE PATH...\n", argv[0]);
        return 2;
    }
    const int iCount = argc - 2;
    CfgParserEntry *ptTable = calloc((size_t)iCount + 1, sizeof *ptTable);
    char *pText = calloc((size_t)iCount, TAVRELONIX_CONTENT_SIZE);
    if (ptTable == NULL || pText == NULL) {
        return 1;
    }
    for (int i = 0; i < iCount; i++) {
        ptTable[i].pszPath = argv[i + 2];
        ptTable[i].uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
        ptTable[i].iLen = TAVRELONIX_CONTENT_SIZE;
        ptTable[i].pParam = pText + (size_t)i * TAVRELONIX_CONTENT_SIZE;
    }
    const int iResult = Tavrelonix_ReadAll(argv[1], ptTable);
    for (int i = 0; i < iCount; i++) {
        puts(pText + (size_t)i * TAVRELONIX_CONTENT_SIZE);
    }
    free(ptTable);
    free(pText);
    return iResult == 0 ? 0 : 1;
}
