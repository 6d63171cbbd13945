/* SPDX-License-Identifier: MIT */
/* A program of a firmware team's own, built against an installed library. */
#include <stdio.h>
#include <tavrelonix.h>

/* Fills three settings from the file named on the command line through one table read, fetches a
   fourth as plain text, then prints all four. The exit status is 2 for wrong usage, 1 when either
   read fails and 0 otherwise. */
int main(int argc, char **argv)
{
    char szHostname[32] = "unnamed";
    short sMtu = 576;
    unsigned char ucLogLevel = 0;
    char szTimezone[TAVRELONIX_CONTENT_SIZE];
    const CfgParserEntry atTable[] = {
        CFG_ENTRY_STR("/config/system/hostname", szHostname),
        CFG_ENTRY_INT("/config/net/mtu", sMtu),
        CFG_ENTRY_INT("/config/system/loglevel", ucLogLevel),
        CFG_ENTRY_END
    };
    int iResult;

    /* argc counts the program name too, so 2 means exactly one file. */
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    iResult = Tavrelonix_ReadAll(argv[1], atTable);
    if (iResult != 0) {
        fprintf(stderr, "%s: result %d\n", argv[1], iResult);
        return 1;
    }
    if (Tavrelonix_ReadContentEx(argv[1], "/config/system/timezone", szTimezone) != 0)
        return 1;
    printf("hostname %s\nmtu %d\nloglevel %u\ntimezone %s\n", szHostname, sMtu, ucLogLevel, szTimezone);
    return 0;
}
