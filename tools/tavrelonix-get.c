/* SPDX-License-Identifier: MIT */
/*
 * tavrelonix-get - print settings of an XML configuration file, for shell
 * scripts: port=$(tavrelonix-get /etc/device.xml /config/net/port)
 *
 * One run reads FILE once, under flock(LOCK_EX) as the library does, into an
 * anonymous memory file, and answers every PATH with Tavrelonix_ReadContentEx
 * on that copy: all answers come from one version of FILE, and each is what
 * the library gives for it. The tool's own expat pass only tells which
 * elements occur (an absent element and an empty one both read as "").
 *
 * Exit status: 0 when every PATH occurs (or every file is well formed, with
 * --check), 1 when a file cannot be read or parsed or a text is too long
 * (reading stops at the first PATH that fails), 2 on wrong usage, 3 when a
 * PATH does not occur and no --default was given.
 */
#define _GNU_SOURCE /* memfd_create, getopt_long */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <expat.h>

#include "tavrelonix.h"
#include "tool_common.h"

#define PROGRAM "tavrelonix-get"
#define EXIT_ABSENT 3

static const char s_szUsage[] =
    "usage: " PROGRAM " [-d TEXT] [-w SECONDS] FILE PATH...\n"
    "       " PROGRAM " [-w SECONDS] --list FILE | --check FILE... | --help | --version\n";

static const char s_szHelp[] =
    "usage: " PROGRAM " [-d TEXT] [-w SECONDS] FILE PATH...\n"
    "       " PROGRAM " [-w SECONDS] --list FILE\n"
    "       " PROGRAM " [-w SECONDS] --check FILE...\n"
    "       " PROGRAM " --help | --version\n"
    "\n"
    "Prints the text of each element PATH (such as /config/net/port) of the XML\n"
    "file FILE, one line each, in order, all from one read of FILE under its lock.\n"
    "An absent element prints an empty line (or TEXT, with -d). FILE - is standard\n"
    "input.\n"
    "\n"
    "  -d, --default TEXT   print TEXT for an absent element; absence is then no error\n"
    "  -w, --wait SECONDS   give up when FILE stays locked for SECONDS\n"
    "      --list FILE      print PATH=TEXT for every element without child elements\n"
    "      --check FILE...  exit 0 when every FILE can be read and is well formed\n"
    "  -h, --help           print this help\n"
    "  -V, --version        print the version\n"
    "\n"
    "Exit status: 0 when every PATH occurs, 1 when FILE cannot be read or parsed or\n"
    "a text is over the limit (reading stops there), 2 on wrong usage, 3 when a PATH\n"
    "does not occur (after every line is printed).\n";

/* Wrong usage: what was wrong (about pszArg, if given), then the usage lines. */
static int UsageError(const char *pszArg, const char *pszWhat)
{
    if (pszArg != NULL) {
        fprintf(stderr, PROGRAM ": %s: %s\n", pszArg, pszWhat);
    } else {
        fprintf(stderr, PROGRAM ": %s\n", pszWhat);
    }
    fputs(s_szUsage, stderr);
    return TOOL_EXIT_USAGE;
}

static int Finish(int iStatus)
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs(PROGRAM ": cannot write standard output\n", stderr);
        return TOOL_EXIT_FAILED;
    }
    return iStatus;
}

/*
 * One version of a document: its bytes, and a private copy of them by a
 * name that the library's calls can open.
 */
typedef struct {
    const char *pszFile; /* as given, for messages */
    char *pBuf;
    size_t uiLen;
    int iCopyFd;
    char szCopy[64];
} Document;

static void FreeDocument(Document *ptDoc)
{
    free(ptDoc->pBuf);
    ptDoc->pBuf = NULL;
    if (ptDoc->iCopyFd >= 0) {
        close(ptDoc->iCopyFd);
        ptDoc->iCopyFd = -1;
    }
}

/* An anonymous file: nothing to remove afterwards, whatever ends the run. */
static int AnonymousFile(void)
{
    int iFd = memfd_create(PROGRAM, MFD_CLOEXEC);
    if (iFd < 0) {
        /* Kernels without memfd: an unlinked temporary file does as well. */
        const char *pszDir = getenv("TMPDIR");
        char szName[PATH_MAX];
        if (pszDir == NULL || *pszDir == '\0') {
            pszDir = "/tmp";
        }
        if (snprintf(szName, sizeof szName, "%s/" PROGRAM ".XXXXXX", pszDir) >= (int)sizeof szName) {
            errno = ENAMETOOLONG;
            return -1;
        }
        iFd = mkostemp(szName, O_CLOEXEC);
        if (iFd >= 0) {
            unlink(szName);
        }
    }
    return iFd;
}

/*
 * Reads FILE to its end under flock(LOCK_EX), as the library does, so that
 * a writer that holds the lock is never seen half-way; standard input is
 * read without a lock.
 */
static int ReadDocument(Document *ptDoc, const char *pszFile, double dWait, const char *pszWait)
{
    memset(ptDoc, 0, sizeof *ptDoc);
    ptDoc->pszFile = pszFile;
    ptDoc->iCopyFd = -1;
    if (strcmp(pszFile, "-") == 0) {
        if (Tool_ReadToEnd(STDIN_FILENO, &ptDoc->pBuf, &ptDoc->uiLen) != 0) {
            fprintf(stderr, PROGRAM ": standard input: %s\n", strerror(errno));
            return -1;
        }
        return 0;
    }
    const int iFd = open(pszFile, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        fprintf(stderr, PROGRAM ": %s: %s\n", pszFile, strerror(errno));
        return -1;
    }
    int iResult = -1;
    if (Tool_LockExclusive(iFd, dWait) != 0) {
        if (errno == EWOULDBLOCK) {
            fprintf(stderr, PROGRAM ": %s: locked by another process, gave up after %s seconds\n", pszFile,
                    pszWait);
        } else {
            fprintf(stderr, PROGRAM ": %s: cannot lock: %s\n", pszFile, strerror(errno));
        }
    } else if (Tool_ReadToEnd(iFd, &ptDoc->pBuf, &ptDoc->uiLen) != 0) {
        fprintf(stderr, PROGRAM ": %s: %s\n", pszFile, strerror(errno));
    } else {
        iResult = 0;
    }
    close(iFd); /* releases the lock */
    return iResult;
}

/* The private copy that every lookup of this run reads. */
static int MakeCopy(Document *ptDoc)
{
    ptDoc->iCopyFd = AnonymousFile();
    if (ptDoc->iCopyFd < 0 || Tool_WriteAll(ptDoc->iCopyFd, ptDoc->pBuf, ptDoc->uiLen) != 0) {
        fprintf(stderr, PROGRAM ": cannot copy %s: %s\n", ptDoc->pszFile, strerror(errno));
        return -1;
    }
    snprintf(ptDoc->szCopy, sizeof ptDoc->szCopy, "/proc/self/fd/%d", ptDoc->iCopyFd);
    const int iProbe = open(ptDoc->szCopy, O_RDONLY | O_CLOEXEC);
    if (iProbe < 0) {
        fprintf(stderr, PROGRAM ": cannot open %s (is /proc mounted?): %s\n", ptDoc->szCopy, strerror(errno));
        return -1;
    }
    close(iProbe);
    return 0;
}

/*
 * The library writes its parse messages to standard error. While it reads,
 * they go to an anonymous file instead, so that the tool can say them again
 * with the name of the file they are about (the library only knows the copy).
 */
typedef struct {
    int iSaved;
    int iFile;
} Capture;

static void StartCapture(Capture *ptCap)
{
    ptCap->iSaved = -1;
    ptCap->iFile = AnonymousFile();
    if (ptCap->iFile < 0) {
        return; /* the messages then stay as the library wrote them */
    }
    fflush(stderr);
    ptCap->iSaved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (ptCap->iSaved < 0 || dup2(ptCap->iFile, STDERR_FILENO) < 0) {
        if (ptCap->iSaved >= 0) {
            close(ptCap->iSaved);
            ptCap->iSaved = -1;
        }
        close(ptCap->iFile);
        ptCap->iFile = -1;
    }
}

/* Restores standard error; returns the first line captured (to free), or NULL. */
static char *StopCapture(Capture *ptCap)
{
    char *pBuf = NULL;
    size_t uiLen = 0;
    if (ptCap->iFile < 0) {
        return NULL;
    }
    fflush(stderr);
    dup2(ptCap->iSaved, STDERR_FILENO);
    close(ptCap->iSaved);
    if (lseek(ptCap->iFile, 0, SEEK_SET) != 0 || Tool_ReadToEnd(ptCap->iFile, &pBuf, &uiLen) != 0) {
        pBuf = NULL;
    }
    close(ptCap->iFile);
    ptCap->iFile = -1;
    if (pBuf != NULL) {
        pBuf[strcspn(pBuf, "\n")] = '\0';
        if (pBuf[0] == '\0') {
            free(pBuf);
            pBuf = NULL;
        }
    }
    return pBuf;
}

/* An element path that no element has: the library's verdict on the whole document. */
static const char s_szNoElement[] = "/";

/*
 * Tells why the library refused the copy for pszPath: it wrote a parse
 * message (said again with the file's name), or it wrote none, and then a
 * text was over the limit: the element's own, or, when the whole document
 * is refused too, a piece of text anywhere in it.
 */
static void ReportRefusal(const Document *ptDoc, const char *pszPath, char *pszMessage)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    if (pszMessage != NULL) {
        fprintf(stderr, PROGRAM ": %s: %s\n", ptDoc->pszFile, pszMessage);
    } else if (pszPath != s_szNoElement && Tavrelonix_ReadContentEx(ptDoc->szCopy, s_szNoElement, szText) == 0) {
        fprintf(stderr, PROGRAM ": %s: %s: text over the limit of %d characters\n", ptDoc->pszFile, pszPath,
                TAVRELONIX_CONTENT_SIZE - 1);
    } else {
        fprintf(stderr, PROGRAM ": %s: a piece of text over the limit of %d bytes\n", ptDoc->pszFile,
                TAVRELONIX_CONTENT_SIZE - 1);
    }
    free(pszMessage);
}

/* The library's answer for one path of the copy; 0, or -1 with the cause said. */
static int Lookup(const Document *ptDoc, const char *pszPath, char *pszText)
{
    Capture tCap;
    StartCapture(&tCap);
    const int iResult = Tavrelonix_ReadContentEx(ptDoc->szCopy, pszPath, pszText);
    char *pszMessage = StopCapture(&tCap);
    if (iResult != 0) {
        ReportRefusal(ptDoc, pszPath, pszMessage);
        return -1;
    }
    free(pszMessage);
    return 0;
}

/* ---- Which elements occur: element paths only, by expat itself. ---- */

typedef struct {
    char *pszPath; /* path of the open element */
    size_t uiLen, uiSize;
    size_t *puiOuter; /* path length of each open element's parent */
    unsigned char *pbHasChild;
    size_t uiDepth, uiDepthSize;
    int bNoMemory;
    /* Finding: the requested paths, and whether each occurs. */
    char **ppszWanted;
    unsigned char *pbFound;
    int iWanted, iLeft;
    /* Listing: distinct paths of elements without children, in order. */
    char **ppszLeaves;
    size_t uiLeaves, uiLeavesSize;
    size_t *puiSlots; /* hash set of leaf indices + 1 */
    size_t uiSlots;
} Walk;

static int Grow(void **pp, size_t *puiSize, size_t uiNeed, size_t uiItem)
{
    if (uiNeed <= *puiSize) {
        return 0;
    }
    size_t uiSize = *puiSize < 16 ? 16 : *puiSize;
    while (uiSize < uiNeed) {
        uiSize *= 2;
    }
    void *p = realloc(*pp, uiSize * uiItem);
    if (p == NULL) {
        return -1;
    }
    *pp = p;
    *puiSize = uiSize;
    return 0;
}

static size_t HashPath(const char *psz)
{
    size_t ui = 2166136261u;
    for (; *psz != '\0'; psz++) {
        ui = (ui ^ (unsigned char)*psz) * 16777619u;
    }
    return ui;
}

/* Adds the current path to the listing unless it is there already. */
static int AddLeaf(Walk *ptWalk)
{
    if (ptWalk->uiLeaves * 2 >= ptWalk->uiSlots) {
        const size_t uiSlots = ptWalk->uiSlots == 0 ? 64 : ptWalk->uiSlots * 2;
        size_t *puiSlots = calloc(uiSlots, sizeof *puiSlots);
        if (puiSlots == NULL) {
            return -1;
        }
        for (size_t i = 0; i < ptWalk->uiLeaves; i++) {
            size_t uiSlot = HashPath(ptWalk->ppszLeaves[i]) & (uiSlots - 1);
            while (puiSlots[uiSlot] != 0) {
                uiSlot = (uiSlot + 1) & (uiSlots - 1);
            }
            puiSlots[uiSlot] = i + 1;
        }
        free(ptWalk->puiSlots);
        ptWalk->puiSlots = puiSlots;
        ptWalk->uiSlots = uiSlots;
    }
    size_t uiSlot = HashPath(ptWalk->pszPath) & (ptWalk->uiSlots - 1);
    while (ptWalk->puiSlots[uiSlot] != 0) {
        if (strcmp(ptWalk->ppszLeaves[ptWalk->puiSlots[uiSlot] - 1], ptWalk->pszPath) == 0) {
            return 0;
        }
        uiSlot = (uiSlot + 1) & (ptWalk->uiSlots - 1);
    }
    char *pszCopy = strdup(ptWalk->pszPath);
    if (pszCopy == NULL ||
        Grow((void **)&ptWalk->ppszLeaves, &ptWalk->uiLeavesSize, ptWalk->uiLeaves + 1, sizeof(char *)) != 0) {
        free(pszCopy);
        return -1;
    }
    ptWalk->ppszLeaves[ptWalk->uiLeaves] = pszCopy;
    ptWalk->puiSlots[uiSlot] = ++ptWalk->uiLeaves;
    return 0;
}

static void XMLCALL WalkStart(void *pUserData, const XML_Char *pszName, const XML_Char **ppszAttr)
{
    Walk *ptWalk = pUserData;
    const size_t uiName = strlen(pszName);
    (void)ppszAttr;
    if (ptWalk->bNoMemory) {
        return;
    }
    if (Grow((void **)&ptWalk->pszPath, &ptWalk->uiSize, ptWalk->uiLen + uiName + 2, 1) != 0) {
        ptWalk->bNoMemory = 1;
        return;
    }
    if (ptWalk->uiDepth == ptWalk->uiDepthSize) {
        /* Both arrays are indexed by depth and grow together. */
        size_t uiDepthSize = ptWalk->uiDepthSize;
        void *pFlags = NULL;
        if (Grow((void **)&ptWalk->puiOuter, &uiDepthSize, ptWalk->uiDepth + 1, sizeof(size_t)) != 0 ||
            (pFlags = realloc(ptWalk->pbHasChild, uiDepthSize)) == NULL) {
            ptWalk->bNoMemory = 1;
            return;
        }
        ptWalk->pbHasChild = pFlags;
        ptWalk->uiDepthSize = uiDepthSize;
    }
    if (ptWalk->uiDepth > 0) {
        ptWalk->pbHasChild[ptWalk->uiDepth - 1] = 1;
    }
    ptWalk->puiOuter[ptWalk->uiDepth] = ptWalk->uiLen;
    ptWalk->pbHasChild[ptWalk->uiDepth] = 0;
    ptWalk->uiDepth++;
    ptWalk->pszPath[ptWalk->uiLen] = '/';
    memcpy(ptWalk->pszPath + ptWalk->uiLen + 1, pszName, uiName + 1);
    ptWalk->uiLen += uiName + 1;

    for (int i = 0; ptWalk->iLeft > 0 && i < ptWalk->iWanted; i++) {
        if (!ptWalk->pbFound[i] && strcmp(ptWalk->ppszWanted[i], ptWalk->pszPath) == 0) {
            ptWalk->pbFound[i] = 1;
            ptWalk->iLeft--;
        }
    }
}

static void XMLCALL WalkEnd(void *pUserData, const XML_Char *pszName)
{
    Walk *ptWalk = pUserData;
    (void)pszName;
    if (ptWalk->bNoMemory || ptWalk->uiDepth == 0) {
        return;
    }
    ptWalk->uiDepth--;
    if (ptWalk->ppszWanted == NULL && !ptWalk->pbHasChild[ptWalk->uiDepth] && AddLeaf(ptWalk) != 0) {
        ptWalk->bNoMemory = 1;
        return;
    }
    ptWalk->uiLen = ptWalk->puiOuter[ptWalk->uiDepth];
    ptWalk->pszPath[ptWalk->uiLen] = '\0';
}

static void FreeWalk(Walk *ptWalk)
{
    for (size_t i = 0; i < ptWalk->uiLeaves; i++) {
        free(ptWalk->ppszLeaves[i]);
    }
    free(ptWalk->ppszLeaves);
    free(ptWalk->puiSlots);
    free(ptWalk->pszPath);
    free(ptWalk->puiOuter);
    free(ptWalk->pbHasChild);
}

/*
 * Runs the document through expat with the walk's handlers. Returns 0, or -1
 * when it is not well formed (the library's lookups have said so already) or
 * memory ran out.
 */
static int RunWalk(const Document *ptDoc, Walk *ptWalk)
{
    XML_Parser pParser = XML_ParserCreate(NULL);
    if (pParser == NULL) {
        return -1;
    }
    XML_SetUserData(pParser, ptWalk);
    XML_SetElementHandler(pParser, WalkStart, WalkEnd);
    const char *p = ptDoc->pBuf;
    size_t uiLeft = ptDoc->uiLen;
    int iResult = 0;
    do {
        const int iChunk = uiLeft > (1u << 20) ? 1 << 20 : (int)uiLeft;
        uiLeft -= (size_t)iChunk;
        if (XML_Parse(pParser, p, iChunk, uiLeft == 0) == XML_STATUS_ERROR) {
            iResult = -1;
            break;
        }
        p += iChunk;
    } while (uiLeft > 0);
    XML_ParserFree(pParser);
    if (ptWalk->bNoMemory) {
        iResult = -1;
    }
    if (iResult != 0) {
        fprintf(stderr, PROGRAM ": %s: cannot find the elements: %s\n", ptDoc->pszFile,
                ptWalk->bNoMemory ? strerror(ENOMEM) : "not well formed");
    }
    return iResult;
}

/* ---- The three commands. ---- */

static int Get(const Document *ptDoc, char **ppszPath, int iCount, const char *pszDefault)
{
    char *pText = malloc((size_t)iCount * TAVRELONIX_CONTENT_SIZE);
    unsigned char *pbFound = calloc((size_t)iCount, 1);
    int iStatus = TOOL_EXIT_OK;
    int iRead = 0;
    int bEmpty = 0;
    if (pText == NULL || pbFound == NULL) {
        fprintf(stderr, PROGRAM ": %s\n", strerror(ENOMEM));
        free(pText);
        free(pbFound);
        return TOOL_EXIT_FAILED;
    }
    for (; iRead < iCount; iRead++) {
        char *pszText = pText + (size_t)iRead * TAVRELONIX_CONTENT_SIZE;
        if (Lookup(ptDoc, ppszPath[iRead], pszText) != 0) {
            iStatus = TOOL_EXIT_FAILED;
            break;
        }
        /* A text proves that the element occurs; only empty ones need the walk. */
        pbFound[iRead] = pszText[0] != '\0';
        bEmpty |= !pbFound[iRead];
    }
    if (bEmpty) {
        Walk tWalk;
        memset(&tWalk, 0, sizeof tWalk);
        tWalk.ppszWanted = ppszPath;
        tWalk.pbFound = pbFound;
        tWalk.iWanted = iRead;
        for (int i = 0; i < iRead; i++) {
            tWalk.iLeft += !pbFound[i];
        }
        if (RunWalk(ptDoc, &tWalk) != 0) {
            iRead = 0;
            iStatus = TOOL_EXIT_FAILED;
        }
        FreeWalk(&tWalk);
    }
    /* The lines before a failing path, so that a script sees where it stopped. */
    for (int i = 0; i < iRead; i++) {
        if (pbFound[i]) {
            fputs(pText + (size_t)i * TAVRELONIX_CONTENT_SIZE, stdout);
        } else if (pszDefault != NULL) {
            fputs(pszDefault, stdout);
        } else if (iStatus == TOOL_EXIT_OK) {
            iStatus = EXIT_ABSENT;
        }
        fputc('\n', stdout);
    }
    free(pText);
    free(pbFound);
    return iStatus;
}

static int List(const Document *ptDoc)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    Walk tWalk;
    int iStatus = TOOL_EXIT_OK;

    if (Lookup(ptDoc, s_szNoElement, szText) != 0) {
        return TOOL_EXIT_FAILED;
    }
    memset(&tWalk, 0, sizeof tWalk);
    if (RunWalk(ptDoc, &tWalk) != 0) {
        FreeWalk(&tWalk);
        return TOOL_EXIT_FAILED;
    }
    for (size_t i = 0; i < tWalk.uiLeaves; i++) {
        if (Lookup(ptDoc, tWalk.ppszLeaves[i], szText) != 0) {
            iStatus = TOOL_EXIT_FAILED;
            break;
        }
        printf("%s=%s\n", tWalk.ppszLeaves[i], szText);
    }
    FreeWalk(&tWalk);
    return iStatus;
}

/*
 * Tavrelonix_ReadAll's verdict without its messages to the system log: the
 * bytes read under the lock, as it reads them, and the library's own parse
 * of them in memory, with a table that takes nothing.
 */
static int Check(const Document *ptDoc)
{
    const CfgParserEntry atNone[] = { { NULL, 0, 0, NULL, NULL } };
    Capture tCap;
    if (ptDoc->uiLen > INT_MAX) {
        fprintf(stderr, PROGRAM ": %s: %s\n", ptDoc->pszFile, strerror(EFBIG));
        return TOOL_EXIT_FAILED;
    }
    StartCapture(&tCap);
    const int iResult = Tavrelonix_ReadBuffer(ptDoc->pBuf, (int)ptDoc->uiLen, atNone);
    char *pszMessage = StopCapture(&tCap);
    if (iResult != 0) {
        if (pszMessage != NULL) {
            fprintf(stderr, PROGRAM ": %s: %s\n", ptDoc->pszFile, pszMessage);
        } else {
            fprintf(stderr, PROGRAM ": %s: cannot be read\n", ptDoc->pszFile);
        }
        free(pszMessage);
        return TOOL_EXIT_FAILED;
    }
    free(pszMessage);
    return TOOL_EXIT_OK;
}

int main(int argc, char **argv)
{
    enum { OPT_LIST = 256, OPT_CHECK };
    static const struct option atOptions[] = {
        { "default", required_argument, NULL, 'd' },
        { "wait", required_argument, NULL, 'w' },
        { "list", no_argument, NULL, OPT_LIST },
        { "check", no_argument, NULL, OPT_CHECK },
        { "help", no_argument, NULL, 'h' },
        { "version", no_argument, NULL, 'V' },
        { NULL, 0, NULL, 0 },
    };
    const char *pszDefault = NULL;
    const char *pszWait = NULL;
    double dWait = -1;
    int bList = 0, bCheck = 0, bHelp = 0, bVersion = 0;
    int iOption;

    opterr = 0;
    /* "+": options end at FILE, so a later "-d" is a misplaced option, not a path. */
    while ((iOption = getopt_long(argc, argv, "+:d:w:hV", atOptions, NULL)) != -1) {
        switch (iOption) {
        case 'd':
            pszDefault = optarg;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &dWait) != 0) {
                return UsageError(optarg, "not a number of seconds for -w");
            }
            pszWait = optarg;
            break;
        case OPT_LIST:
            bList = 1;
            break;
        case OPT_CHECK:
            bCheck = 1;
            break;
        case 'h':
            bHelp = 1;
            break;
        case 'V':
            bVersion = 1;
            break;
        case ':':
            return UsageError(argv[optind - 1], "needs an argument");
        default:
            if (optopt != 0) {
                char szOption[3] = { '-', (char)optopt, '\0' };
                return UsageError(szOption, "unknown option");
            }
            return UsageError(argv[optind - 1], "unknown option");
        }
    }
    const int iArgs = argc - optind;
    char **ppszArg = argv + optind;

    if (bHelp + bVersion + bList + bCheck > 1) {
        return UsageError(NULL, "--list, --check, --help and --version go alone");
    }
    if ((bHelp || bVersion) && (iArgs != 0 || pszDefault != NULL || pszWait != NULL)) {
        return UsageError(bHelp ? "--help" : "--version", "takes no other argument");
    }
    if (bHelp) {
        fputs(s_szHelp, stdout);
        return Finish(TOOL_EXIT_OK);
    }
    if (bVersion) {
        Tool_PrintVersion(PROGRAM);
        return Finish(TOOL_EXIT_OK);
    }
    if ((bList || bCheck) && pszDefault != NULL) {
        return UsageError(NULL, "-d goes with PATH arguments only");
    }
    if (bList && iArgs != 1) {
        return UsageError(NULL, "--list takes one FILE");
    }
    if (bCheck && iArgs < 1) {
        return UsageError(NULL, "--check takes at least one FILE");
    }
    if (!bList && !bCheck) {
        if (iArgs < 1) {
            return UsageError(NULL, "no FILE");
        }
        if (iArgs < 2) {
            return UsageError(ppszArg[0], "no PATH after FILE");
        }
        /* Every path is checked before the file is read. */
        for (int i = 1; i < iArgs; i++) {
            if (ppszArg[i][0] == '-' && ppszArg[i][1] != '\0') {
                return UsageError(ppszArg[i], "options go before FILE");
            }
            if (!Tool_IsElementPath(ppszArg[i])) {
                return UsageError(ppszArg[i], "not an element path");
            }
        }
    }

    if (bCheck) {
        int iStatus = TOOL_EXIT_OK;
        for (int i = 0; i < iArgs; i++) {
            Document tDoc;
            if (ReadDocument(&tDoc, ppszArg[i], dWait, pszWait) != 0 || Check(&tDoc) != 0) {
                iStatus = TOOL_EXIT_FAILED;
            }
            FreeDocument(&tDoc);
        }
        return Finish(iStatus);
    }

    Document tDoc;
    int iStatus = TOOL_EXIT_FAILED;
    if (ReadDocument(&tDoc, ppszArg[0], dWait, pszWait) == 0 && MakeCopy(&tDoc) == 0) {
        iStatus = bList ? List(&tDoc) : Get(&tDoc, ppszArg + 1, iArgs - 1, pszDefault);
    }
    FreeDocument(&tDoc);
    return Finish(iStatus);
}
