/* SPDX-License-Identifier: MIT */
/*
 * Breaks the table contract on purpose: a store entry without a destination
 * whose element occurs. The library must stop the process with its assertion,
 * whatever the build type; check_abort.cmake runs this and reads the message.
 */
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include "tavrelonix.h"

int main(int argc, char **argv)
{
    const struct rlimit tNoCore = {0, 0};
    unsigned int uiFlag = CFG_FLAG_STORE | CFG_FLAG_INT;
    const char *pszDoc = "<c><v>1</v></c>";

    setrlimit(RLIMIT_CORE, &tNoCore);
    if (argc > 1 && strcmp(argv[1], "str") == 0) {
        uiFlag = CFG_FLAG_STORE | CFG_FLAG_STR;
    } else if (argc > 1 && strcmp(argv[1], "store") == 0) {
        uiFlag = CFG_FLAG_STORE;
    }
    {
        const CfgParserEntry atTable[] = {
            {"/c/v", uiFlag, 4, NULL, NULL},
            {NULL, 0, 0, NULL, NULL},
        };
        int iResult = Tavrelonix_ReadBuffer(pszDoc, (int)strlen(pszDoc), atTable);
        printf("returned %d without stopping\n", iResult);
    }
    return 0;
}
