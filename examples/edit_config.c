/* SPDX-License-Identifier: MIT */
/* Reads the dns list and an attribute of a device configuration, then
 * changes a setting in it: FILE is rewritten, so give it a copy. */
#include <stdio.h>
#include <tavrelonix-edit.h>

static int Report(const TvxError *ptError)
{
    fprintf(stderr, "edit_config: %s\n", Tvx_ErrorMessage(ptError));
    return 1;
}

/* Receives each element of the list as the pass reaches it. */
static int PrintDns(void *pUser, const TvxAnswer *ptAnswer)
{
    (void)pUser;
    printf("dns %s\n", ptAnswer->pszText);
    return 0;                           /* go on */
}

/* Every element that one path names, in document order. */
static int PrintList(const char *pszFile)
{
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_ALL);
    if (ptQuery == NULL)
        return 1;
    int iFailed = Tvx_QueryAdd(ptQuery, "/config/net/dns") < 0 ||
                  Tvx_QueryFile(ptQuery, pszFile, PrintDns, NULL) != 0;
    if (iFailed)
        Report(Tvx_QueryError(ptQuery));
    Tvx_QueryFree(ptQuery);
    return iFailed;
}

/* Any number of paths in one pass, answered in the order added. */
static int PrintPaths(const char *pszFile)
{
    static const char *const apszPaths[] = {"/config/system/watchdog/@enabled", "/config/net/mtu"};
    TvxQuery *ptQuery = Tvx_QueryNew(TVX_QUERY_PATHS);
    if (ptQuery == NULL)
        return 1;
    int iFailed = 0;
    for (size_t i = 0; i < sizeof apszPaths / sizeof apszPaths[0] && !iFailed; i++)
        iFailed = Tvx_QueryAdd(ptQuery, apszPaths[i]) < 0;
    if (!iFailed)
        iFailed = Tvx_QueryFile(ptQuery, pszFile, NULL, NULL) != 0;
    for (size_t i = 0; !iFailed && i < Tvx_QueryCount(ptQuery); i++) {
        TvxAnswer tAnswer;
        /* A path that names several elements, or a text over the limit. */
        iFailed = Tvx_QueryAnswerCheck(ptQuery, i) != 0 || Tvx_QueryAnswer(ptQuery, i, &tAnswer) != 0;
        if (!iFailed)
            printf("%s %s\n", tAnswer.pszPath, tAnswer.iState == TVX_FOUND ? tAnswer.pszText : "(absent)");
    }
    if (iFailed)
        Report(Tvx_QueryError(ptQuery));
    Tvx_QueryFree(ptQuery);
    return iFailed;
}

/* One new version of the file, under its lock: written beside it, read
 * back, flushed and renamed over it; or the file unchanged. */
static int SetMtu(const char *pszFile, const char *pszMtu)
{
    TvxChange *ptChange = Tvx_ChangeNew(pszFile);
    if (ptChange == NULL)
        return 1;
    int iResult = TVX_FAILED;
    if (Tvx_ChangeWait(ptChange, 5.0) == 0 && Tvx_ChangeSet(ptChange, "/config/net/mtu", pszMtu) == 0)
        iResult = Tvx_ChangeCommit(ptChange);
    if (iResult == TVX_DONE)
        printf("/config/net/mtu set to %s\n", pszMtu);
    else
        Report(Tvx_ChangeError(ptChange)); /* TVX_UNSYNCED: in place, but not yet safe from a power cut */
    Tvx_ChangeFree(ptChange);
    return iResult != TVX_DONE;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE (it is changed: give a copy)\n", argv[0]);
        return 2;
    }
    if (PrintList(argv[1]) != 0 || PrintPaths(argv[1]) != 0 || SetMtu(argv[1], "1400") != 0)
        return 1;
    return 0;
}
