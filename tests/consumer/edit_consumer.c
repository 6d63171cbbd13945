/* SPDX-License-Identifier: MIT */
/*
 * A program of a firmware team's own on libtavrelonix-edit, built against
 * an installed library: edit_consumer DOCUMENT SCRATCH reads DOCUMENT and
 * changes SCRATCH (a copy of it). Each line it prints starts with its part;
 * the parts in #ifdef blocks are built where the library has their calls
 * (tests/consumer/parts.sh).
 */
#include <stdio.h>
#include <string.h>
#include <tavrelonix-edit.h>

#if defined(TVX_CONSUMER_QUERY) || defined(TVX_CONSUMER_CHANGE)
static void PrintError(const char *pszPart, const char *pszWhat, const TvxError *ptError)
{
    printf("%s: %s: code %d, path %s, line %lu, column %lu, errno %d\n", pszPart, pszWhat, Tvx_ErrorCode(ptError),
           Tvx_ErrorPath(ptError), Tvx_ErrorLine(ptError), Tvx_ErrorColumn(ptError), Tvx_ErrorErrno(ptError));
}
#endif

static void Stamps(const char *pszDoc)
{
    TvxStamp tNone;
    memset(&tNone, 0, sizeof tNone); /* the stamp of a file that was not there */
    printf("stamp: a missing file against no file: %d\n", Tvx_StampChanged("/nonexistent/device.xml", &tNone));
    printf("stamp: the document against no file: %d\n", Tvx_StampChanged(pszDoc, &tNone));
}

#ifdef TVX_CONSUMER_QUERY
static int PrintListed(void *pUser, const TvxAnswer *ptAnswer)
{
    printf("query: %s %zu: %s\n", (const char *)pUser, ptAnswer->uiIndex, ptAnswer->pszText);
    return 0;
}

/* Paths with selectors and an attribute, one absent, in one pass; every
 * element of one path; a path that no element can have; the stamp. */
static int Queries(const char *pszDoc)
{
    static const char *const apszPaths[] = {"/config/net/dns[2]", "/config/serial/port[@name='rs485']/baud",
                                            "/config/system/watchdog/@enabled", "/config/net/ntp"};
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
    TvxQuery *ptAll = Tvx_QueryNew(TVX_QUERY_ALL);
    int iFailed = ptQuery == NULL || ptAll == NULL;
    for (size_t i = 0; !iFailed && i < sizeof apszPaths / sizeof apszPaths[0]; i++)
        iFailed = Tvx_QueryAdd(ptQuery, apszPaths[i]) != (int)i;
    if (!iFailed && Tvx_QueryFile(ptQuery, pszDoc, NULL, NULL) != 0) {
        PrintError("query", "run", Tvx_QueryError(ptQuery));
        iFailed = 1;
    }
    for (size_t i = 0; !iFailed && i < Tvx_QueryCount(ptQuery); i++) {
        TvxAnswer tAnswer;
        iFailed = Tvx_QueryAnswer(ptQuery, i, &tAnswer) != 0;
        if (!iFailed)
            printf("query: %s: state %d, \"%s\"\n", tAnswer.pszPath, tAnswer.iState, tAnswer.pszText);
    }
    TvxStamp tStamp;
    if (!iFailed && Tvx_QueryStamp(ptQuery, 0, &tStamp) == 0)
        printf("query: the document against its stamp: %d\n", Tvx_StampChanged(pszDoc, &tStamp));
    if (!iFailed && (Tvx_QueryAdd(ptAll, "/config/net/dns") != 0 ||
                     Tvx_QueryFile(ptAll, pszDoc, PrintListed, (void *)"/config/net/dns") != 0)) {
        PrintError("query", "all", Tvx_QueryError(ptAll));
        iFailed = 1;
    }
    if (!iFailed) {
        printf("query: add /config//net: %d\n", Tvx_QueryAdd(ptQuery, "/config//net"));
        PrintError("query", "add", Tvx_QueryError(ptQuery));
        printf("query: message: %s\n", Tvx_ErrorMessage(Tvx_QueryError(ptQuery)));
    }
    Tvx_QueryFree(ptAll);
    Tvx_QueryFree(ptQuery);
    return iFailed;
}
#endif

#ifdef TVX_CONSUMER_CHANGE
/* A set committed to the scratch copy, a bad path refused where it is
 * given, and the delete of an absent element refused at the commit. */
static int Changes(const char *pszScratch)
{
    TvxChange *ptChange = Tvx_ChangeNew(pszScratch);
    if (ptChange == NULL)
        return 1;
    printf("change: set /config/net/mtu: %d\n", Tvx_ChangeSet(ptChange, "/config/net/mtu", "1400"));
    printf("change: set /config//mtu: %d\n", Tvx_ChangeSet(ptChange, "/config//mtu", "1"));
    PrintError("change", "set", Tvx_ChangeError(ptChange));
    printf("change: commit: %d\n", Tvx_ChangeCommit(ptChange));
    Tvx_ChangeFree(ptChange);

    ptChange = Tvx_ChangeNew(pszScratch);
    if (ptChange == NULL)
        return 1;
    printf("change: delete /config/net/ntp: %d\n", Tvx_ChangeDelete(ptChange, "/config/net/ntp"));
    printf("change: commit: %d\n", Tvx_ChangeCommit(ptChange));
    PrintError("change", "commit", Tvx_ChangeError(ptChange));
    Tvx_ChangeFree(ptChange);
    return 0;
}
#endif

int main(int argc, char **argv)
{
    int iFailed = 0;
    if (argc != 3) {
        fprintf(stderr, "usage: %s DOCUMENT SCRATCH\n", argv[0]);
        return 2;
    }
    Stamps(argv[1]);
#ifdef TVX_CONSUMER_QUERY
    iFailed |= Queries(argv[1]);
#endif
#ifdef TVX_CONSUMER_CHANGE
    iFailed |= Changes(argv[2]);
#endif
    return iFailed;
}
