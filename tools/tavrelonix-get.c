/*
 * tavrelonix-get - print settings of an XML configuration file, for shell
 * scripts: port=$(tavrelonix-get /etc/device.xml /config/net/port)
 *
 * Exit status: 0 when every path was read (or the file is well formed, with
 * --check), 1 when the file cannot be read or parsed or a text is too long,
 * 2 on wrong usage. Reading stops at the first path that fails, so a script
 * never takes the lines that came before a failure for a complete answer.
 */
#include <stdio.h>
#include <string.h>

#include "tavrelonix.h"

#define PROGRAM "tavrelonix-get"

static const char s_szUsage[] =
    "usage: " PROGRAM " FILE PATH... | --check FILE | --help | --version\n";

static const char s_szHelp[] =
    "usage: " PROGRAM " FILE PATH...\n"
    "       " PROGRAM " --check FILE\n"
    "       " PROGRAM " --help | --version\n"
    "\n"
    "Prints the text of each element PATH (such as /config/net/port) of the XML\n"
    "file FILE, one line each, in order; an absent element prints an empty line.\n"
    "\n"
    "  --check FILE  exit 0 when FILE can be read and is well formed, else 1\n"
    "  --help        print this help\n"
    "  --version     print the library's version string\n"
    "\n"
    "Exit status: 0 when every PATH was read, 1 when FILE or a PATH cannot be\n"
    "read (reading stops there), 2 on wrong usage.\n";

/* Wrong usage: one line on standard error. */
static int UsageError(void)
{
    fputs(s_szUsage, stderr);
    return 2;
}

static int Finish(int iStatus)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs(PROGRAM ": cannot write standard output\n", stderr);
        return 1;
    }
    return iStatus;
}

static int Check(const char *pszFile)
{
    const CfgParserEntry atNone[] = { { NULL, 0, 0, NULL, NULL } };

    /* The library has written the parser's message, if there was one. */
    if (Tavrelonix_ReadAll(pszFile, atNone) != 0) {
        fprintf(stderr, PROGRAM ": %s: cannot read or not well formed\n", pszFile);
        return 1;
    }
    return 0;
}

static int Get(const char *pszFile, char **ppszPath, int iCount)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    int i;

    for (i = 0; i < iCount; i++) {
        if (Tavrelonix_ReadContentEx(pszFile, ppszPath[i], szText) != 0) {
            fflush(stdout);
            fprintf(stderr, PROGRAM ": %s: cannot read %s\n", pszFile, ppszPath[i]);
            return 1;
        }
        fputs(szText, stdout);
        fputc('\n', stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    int iArg = 1;

    if (argc < 2) {
        return UsageError();
    }
    if (strcmp(argv[1], "--help") == 0) {
        if (argc != 2) {
            return UsageError();
        }
        fputs(s_szHelp, stdout);
        return Finish(0);
    }
    if (strcmp(argv[1], "--version") == 0) {
        if (argc != 2) {
            return UsageError();
        }
        puts(tavrelonix_rcsid);
        return Finish(0);
    }
    if (strcmp(argv[1], "--check") == 0) {
        if (argc != 3) {
            return UsageError();
        }
        return Check(argv[2]);
    }
    if (strcmp(argv[1], "--") == 0) {
        iArg = 2;
    } else if (argv[1][0] == '-' && argv[1][1] != '\0') {
        return UsageError();
    }
    if (argc - iArg < 2) {
        return UsageError();
    }
    return Finish(Get(argv[iArg], argv + iArg + 1, argc - iArg - 1));
}
