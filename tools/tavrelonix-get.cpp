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
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <expat.h>

#include "tavrelonix.h"
#include "tool_common.h"

namespace {

constexpr char PROGRAM[] = "tavrelonix-get";
constexpr int EXIT_ABSENT = 3;

const char s_szUsage[] = "usage: tavrelonix-get [-d TEXT] [-w SECONDS] FILE PATH...\n"
                         "       tavrelonix-get [-w SECONDS] --list FILE | --check FILE... | --help | --version\n";

const char s_szHelp[] =
    "usage: tavrelonix-get [-d TEXT] [-w SECONDS] FILE PATH...\n"
    "       tavrelonix-get [-w SECONDS] --list FILE\n"
    "       tavrelonix-get [-w SECONDS] --check FILE...\n"
    "       tavrelonix-get --help | --version\n"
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

/* Reports one failure at once. */
void Say(const char *pszFile, int iCause, int iErrno = 0, const char *pszSubject = nullptr,
         const char *pszDetail = nullptr, unsigned long ulNumber = 0)
{
    ToolError tError(pszFile);
    Tool_FailAbout(&tError, iCause, pszSubject, pszDetail, ulNumber);
    tError.iErrno = iErrno; /* a record of its own: nothing came before */
    Tool_Report(tError);
}

/*
 * One version of a document: its bytes, and a private copy of them by a
 * name that the library's calls can open.
 */
struct Document {
    const char *pszFile = nullptr; /* as given, for messages */
    ToolBuffer tBuf;
    ToolFd tCopy;
    char szCopy[64] = "";
};

/*
 * Reads FILE to its end under flock(LOCK_EX), as the library does, so that
 * a writer that holds the lock is never seen half-way; standard input is
 * read without a lock.
 */
int ReadDocument(Document *ptDoc, const char *pszFile, double dWait, const char *pszWait)
{
    ptDoc->pszFile = pszFile;
    if (strcmp(pszFile, "-") == 0) {
        if (Tool_ReadToEnd(STDIN_FILENO, &ptDoc->tBuf) != 0) {
            Say(pszFile, GET_CAUSE_STDIN, errno);
            return -1;
        }
        return 0;
    }
    ToolFd tFile(open(pszFile, O_RDONLY | O_CLOEXEC));
    if (!tFile.IsOpen()) {
        Say(pszFile, TOOL_CAUSE_SYSTEM, errno);
        return -1;
    }
    if (Tool_LockExclusive(tFile.Get(), dWait) != 0) {
        if (errno == EWOULDBLOCK) {
            Say(pszFile, TOOL_CAUSE_LOCKED, 0, nullptr, pszWait);
        } else {
            Say(pszFile, TOOL_CAUSE_LOCK, errno);
        }
        return -1;
    }
    if (Tool_ReadToEnd(tFile.Get(), &ptDoc->tBuf) != 0) {
        Say(pszFile, TOOL_CAUSE_SYSTEM, errno);
        return -1;
    }
    return 0; /* closing the file releases the lock */
}

/* The private copy that every lookup of this run reads. */
int MakeCopy(Document *ptDoc)
{
    ptDoc->tCopy.Reset(Tool_AnonymousFile());
    if (!ptDoc->tCopy.IsOpen() || Tool_WriteAll(ptDoc->tCopy.Get(), ptDoc->tBuf.Data(), ptDoc->tBuf.Len()) != 0) {
        Say(ptDoc->pszFile, GET_CAUSE_COPY, errno);
        return -1;
    }
    snprintf(ptDoc->szCopy, sizeof ptDoc->szCopy, "/proc/self/fd/%d", ptDoc->tCopy.Get());
    ToolFd tProbe(open(ptDoc->szCopy, O_RDONLY | O_CLOEXEC));
    if (!tProbe.IsOpen()) {
        Say(ptDoc->pszFile, GET_CAUSE_PROC, errno, ptDoc->szCopy);
        return -1;
    }
    return 0;
}

/*
 * The library writes its parse messages to standard error. While it reads,
 * they go to an anonymous file instead, so that the tool can say them again
 * with the name of the file they are about (the library only knows the copy).
 */
class Capture {
public:
    Capture()
    {
        m_tFile.Reset(Tool_AnonymousFile());
        if (!m_tFile.IsOpen()) {
            return; /* the messages then stay as the library wrote them */
        }
        fflush(stderr);
        m_tSaved.Reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!m_tSaved.IsOpen() || dup2(m_tFile.Get(), STDERR_FILENO) < 0) {
            m_tSaved.Close();
            m_tFile.Close();
        }
    }
    ~Capture() { Restore(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    /* Restores standard error; the first line captured goes to *ptLine
     * (empty when there was none). */
    void Stop(ToolBuffer *ptLine)
    {
        if (!m_tFile.IsOpen()) {
            return;
        }
        Restore();
        if (lseek(m_tFile.Get(), 0, SEEK_SET) == 0 && Tool_ReadToEnd(m_tFile.Get(), ptLine) == 0) {
            ptLine->Truncate(strcspn(ptLine->Data(), "\n"));
        } else {
            ptLine->Truncate(0);
        }
        m_tFile.Close();
    }

private:
    void Restore()
    {
        if (m_tSaved.IsOpen()) {
            fflush(stderr);
            dup2(m_tSaved.Get(), STDERR_FILENO);
            m_tSaved.Close();
        }
    }

    ToolFd m_tSaved;
    ToolFd m_tFile;
};

/* An element path that no element has: the library's verdict on the whole document. */
const char s_szNoElement[] = "/";

/*
 * Tells why the library refused the copy for pszPath: it wrote a parse
 * message (said again with the file's name), or it wrote none, and then a
 * text was over the limit: the element's own, or, when the whole document
 * is refused too, a piece of text anywhere in it.
 */
void ReportRefusal(const Document &tDoc, const char *pszPath, const ToolBuffer &tMessage)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    if (tMessage.Len() != 0) {
        Say(tDoc.pszFile, GET_CAUSE_PARSE, 0, nullptr, tMessage.Data());
    } else if (pszPath != s_szNoElement && Tavrelonix_ReadContentEx(tDoc.szCopy, s_szNoElement, szText) == 0) {
        Say(tDoc.pszFile, GET_CAUSE_TEXT_LONG, 0, pszPath, nullptr, TAVRELONIX_CONTENT_SIZE - 1);
    } else {
        Say(tDoc.pszFile, GET_CAUSE_PIECE_LONG, 0, nullptr, nullptr, TAVRELONIX_CONTENT_SIZE - 1);
    }
}

/* The library's answer for one path of the copy; 0, or -1 with the cause said. */
int Lookup(const Document &tDoc, const char *pszPath, char *pszText)
{
    ToolBuffer tMessage;
    int iResult;
    {
        Capture tCapture;
        iResult = Tavrelonix_ReadContentEx(tDoc.szCopy, pszPath, pszText);
        tCapture.Stop(&tMessage);
    }
    if (iResult != 0) {
        ReportRefusal(tDoc, pszPath, tMessage);
        return -1;
    }
    return 0;
}

/* ---- Which elements occur: element paths only, by expat itself. ---- */

struct WalkLevel {
    size_t uiOuter; /* path length of the element's parent */
    bool bHasChild;
};

struct Walk {
    ToolBuffer tPath; /* path of the open element */
    ToolArray<WalkLevel> atLevels;
    size_t uiDepth = 0;
    bool bNoMemory = false;
    /* Finding: the requested paths, and whether each occurs. */
    char **ppszWanted = nullptr;
    unsigned char *pbFound = nullptr;
    int iWanted = 0;
    int iLeft = 0;
    /* Listing: distinct paths of elements without children, in order, each
     * ended by a NUL in tLeaves; auiSlots is a hash set of leaf numbers + 1. */
    ToolBuffer tLeaves;
    ToolArray<size_t> auiLeaves; /* where each leaf starts in tLeaves */
    ToolArray<size_t> auiSlots;

    const char *Leaf(size_t i) const { return tLeaves.Data() + auiLeaves[i]; }
};

size_t HashPath(const char *psz)
{
    size_t ui = 2166136261u;
    for (; *psz != '\0'; psz++) {
        ui = (ui ^ static_cast<unsigned char>(*psz)) * 16777619u;
    }
    return ui;
}

/* Adds the current path to the listing unless it is there already. */
bool AddLeaf(Walk *ptWalk)
{
    const size_t uiLeaves = ptWalk->auiLeaves.Count();
    if (uiLeaves * 2 >= ptWalk->auiSlots.Count()) {
        const size_t uiSlots = ptWalk->auiSlots.Count() == 0 ? 64 : ptWalk->auiSlots.Count() * 2;
        ToolArray<size_t> auiSlots;
        if (!auiSlots.Resize(uiSlots)) {
            return false;
        }
        for (size_t i = 0; i < uiLeaves; i++) {
            size_t uiSlot = HashPath(ptWalk->Leaf(i)) & (uiSlots - 1);
            while (auiSlots[uiSlot] != 0) {
                uiSlot = (uiSlot + 1) & (uiSlots - 1);
            }
            auiSlots[uiSlot] = i + 1;
        }
        if (!ptWalk->auiSlots.Resize(uiSlots)) {
            return false;
        }
        memcpy(ptWalk->auiSlots.Data(), auiSlots.Data(), uiSlots * sizeof(size_t));
    }
    const size_t uiMask = ptWalk->auiSlots.Count() - 1;
    size_t uiSlot = HashPath(ptWalk->tPath.Data()) & uiMask;
    while (ptWalk->auiSlots[uiSlot] != 0) {
        if (strcmp(ptWalk->Leaf(ptWalk->auiSlots[uiSlot] - 1), ptWalk->tPath.Data()) == 0) {
            return true;
        }
        uiSlot = (uiSlot + 1) & uiMask;
    }
    size_t *puiLeaf = ptWalk->auiLeaves.Add();
    if (puiLeaf == nullptr) {
        return false;
    }
    *puiLeaf = ptWalk->tLeaves.Len();
    if (!ptWalk->tLeaves.Append(ptWalk->tPath.Data(), ptWalk->tPath.Len() + 1)) {
        return false;
    }
    ptWalk->auiSlots[uiSlot] = uiLeaves + 1;
    return true;
}

void XMLCALL WalkStart(void *pUserData, const XML_Char *pszName, const XML_Char **)
{
    Walk *ptWalk = static_cast<Walk *>(pUserData);
    if (ptWalk->bNoMemory) {
        return;
    }
    const size_t uiOuter = ptWalk->tPath.Len();
    if (!ptWalk->atLevels.Resize(ptWalk->uiDepth + 1) || !ptWalk->tPath.Append("/", 1) ||
        !ptWalk->tPath.Append(pszName)) {
        ptWalk->bNoMemory = true;
        return;
    }
    if (ptWalk->uiDepth > 0) {
        ptWalk->atLevels[ptWalk->uiDepth - 1].bHasChild = true;
    }
    ptWalk->atLevels[ptWalk->uiDepth].uiOuter = uiOuter;
    ptWalk->atLevels[ptWalk->uiDepth].bHasChild = false;
    ptWalk->uiDepth++;

    for (int i = 0; ptWalk->iLeft > 0 && i < ptWalk->iWanted; i++) {
        if (!ptWalk->pbFound[i] && strcmp(ptWalk->ppszWanted[i], ptWalk->tPath.Data()) == 0) {
            ptWalk->pbFound[i] = 1;
            ptWalk->iLeft--;
        }
    }
}

void XMLCALL WalkEnd(void *pUserData, const XML_Char *)
{
    Walk *ptWalk = static_cast<Walk *>(pUserData);
    if (ptWalk->bNoMemory || ptWalk->uiDepth == 0) {
        return;
    }
    ptWalk->uiDepth--;
    const WalkLevel &tLevel = ptWalk->atLevels[ptWalk->uiDepth];
    if (ptWalk->ppszWanted == nullptr && !tLevel.bHasChild && !AddLeaf(ptWalk)) {
        ptWalk->bNoMemory = true;
        return;
    }
    ptWalk->tPath.Truncate(tLevel.uiOuter);
}

/*
 * Runs the document through expat with the walk's handlers. Returns 0, or -1
 * when it is not well formed (the library's lookups have said so already) or
 * memory ran out.
 */
int RunWalk(const Document &tDoc, Walk *ptWalk)
{
    ToolParser tParser;
    if (tParser.Get() == nullptr) {
        return -1;
    }
    XML_SetUserData(tParser.Get(), ptWalk);
    XML_SetElementHandler(tParser.Get(), WalkStart, WalkEnd);
    const char *p = tDoc.tBuf.Data();
    size_t uiLeft = tDoc.tBuf.Len();
    int iResult = 0;
    do {
        const int iChunk = uiLeft > (1u << 20) ? 1 << 20 : static_cast<int>(uiLeft);
        uiLeft -= static_cast<size_t>(iChunk);
        if (XML_Parse(tParser.Get(), p, iChunk, uiLeft == 0) == XML_STATUS_ERROR) {
            iResult = -1;
            break;
        }
        p += iChunk;
    } while (uiLeft > 0);
    if (ptWalk->bNoMemory) {
        iResult = -1;
    }
    if (iResult != 0) {
        Say(tDoc.pszFile, GET_CAUSE_WALK, 0, nullptr, ptWalk->bNoMemory ? strerror(ENOMEM) : "not well formed");
    }
    return iResult;
}

/* ---- The three commands. ---- */

int Get(const Document &tDoc, char **ppszPath, int iCount, const char *pszDefault)
{
    ToolArray<char> acText;
    ToolArray<unsigned char> abFound;
    if (!acText.Resize(static_cast<size_t>(iCount) * TAVRELONIX_CONTENT_SIZE) ||
        !abFound.Resize(static_cast<size_t>(iCount))) {
        Say(tDoc.pszFile, GET_CAUSE_MEMORY, ENOMEM);
        return TOOL_EXIT_FAILED;
    }
    int iStatus = TOOL_EXIT_OK;
    int iRead = 0;
    bool bEmpty = false;
    for (; iRead < iCount; iRead++) {
        char *pszText = acText.Data() + static_cast<size_t>(iRead) * TAVRELONIX_CONTENT_SIZE;
        if (Lookup(tDoc, ppszPath[iRead], pszText) != 0) {
            iStatus = TOOL_EXIT_FAILED;
            break;
        }
        /* A text proves that the element occurs; only empty ones need the walk. */
        abFound[static_cast<size_t>(iRead)] = pszText[0] != '\0';
        bEmpty = bEmpty || pszText[0] == '\0';
    }
    if (bEmpty) {
        Walk tWalk;
        tWalk.ppszWanted = ppszPath;
        tWalk.pbFound = abFound.Data();
        tWalk.iWanted = iRead;
        for (int i = 0; i < iRead; i++) {
            tWalk.iLeft += !abFound[static_cast<size_t>(i)];
        }
        if (RunWalk(tDoc, &tWalk) != 0) {
            iRead = 0;
            iStatus = TOOL_EXIT_FAILED;
        }
    }
    /* The lines before a failing path, so that a script sees where it stopped. */
    for (int i = 0; i < iRead; i++) {
        if (abFound[static_cast<size_t>(i)]) {
            fputs(acText.Data() + static_cast<size_t>(i) * TAVRELONIX_CONTENT_SIZE, stdout);
        } else if (pszDefault != nullptr) {
            fputs(pszDefault, stdout);
        } else if (iStatus == TOOL_EXIT_OK) {
            iStatus = EXIT_ABSENT;
        }
        fputc('\n', stdout);
    }
    return iStatus;
}

int List(const Document &tDoc)
{
    char szText[TAVRELONIX_CONTENT_SIZE];
    if (Lookup(tDoc, s_szNoElement, szText) != 0) {
        return TOOL_EXIT_FAILED;
    }
    Walk tWalk;
    if (RunWalk(tDoc, &tWalk) != 0) {
        return TOOL_EXIT_FAILED;
    }
    for (size_t i = 0; i < tWalk.auiLeaves.Count(); i++) {
        if (Lookup(tDoc, tWalk.Leaf(i), szText) != 0) {
            return TOOL_EXIT_FAILED;
        }
        printf("%s=%s\n", tWalk.Leaf(i), szText);
    }
    return TOOL_EXIT_OK;
}

/*
 * Tavrelonix_ReadAll's verdict without its messages to the system log: the
 * bytes read under the lock, as it reads them, and the library's own parse
 * of them in memory, with a table that takes nothing.
 */
int Check(const Document &tDoc)
{
    const CfgParserEntry atNone[] = {{nullptr, 0, 0, nullptr, nullptr}};
    if (tDoc.tBuf.Len() > INT_MAX) {
        Say(tDoc.pszFile, TOOL_CAUSE_SYSTEM, EFBIG);
        return TOOL_EXIT_FAILED;
    }
    ToolBuffer tMessage;
    int iResult;
    {
        Capture tCapture;
        iResult = Tavrelonix_ReadBuffer(tDoc.tBuf.Data(), static_cast<int>(tDoc.tBuf.Len()), atNone);
        tCapture.Stop(&tMessage);
    }
    if (iResult != 0) {
        if (tMessage.Len() != 0) {
            Say(tDoc.pszFile, GET_CAUSE_PARSE, 0, nullptr, tMessage.Data());
        } else {
            Say(tDoc.pszFile, GET_CAUSE_UNREADABLE);
        }
        return TOOL_EXIT_FAILED;
    }
    return TOOL_EXIT_OK;
}

} // namespace

int main(int argc, char **argv)
{
    enum { OPT_LIST = 256, OPT_CHECK };
    static const struct option atOptions[] = {
        {"default", required_argument, nullptr, 'd'},
        {"wait", required_argument, nullptr, 'w'},
        {"list", no_argument, nullptr, OPT_LIST},
        {"check", no_argument, nullptr, OPT_CHECK},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Tool_Start(PROGRAM, s_szUsage);
    const char *pszDefault = nullptr;
    const char *pszWait = nullptr;
    double dWait = -1;
    bool bList = false, bCheck = false, bHelp = false, bVersion = false;
    int iOption;

    opterr = 0;
    /* "+": options end at FILE, so a later "-d" is a misplaced option, not a path. */
    while ((iOption = getopt_long(argc, argv, "+:d:w:hV", atOptions, nullptr)) != -1) {
        switch (iOption) {
        case 'd':
            pszDefault = optarg;
            break;
        case 'w':
            if (Tool_ParseSeconds(optarg, &dWait) != 0) {
                return Tool_UsageError(TOOL_USAGE_SECONDS, optarg);
            }
            pszWait = optarg;
            break;
        case OPT_LIST:
            bList = true;
            break;
        case OPT_CHECK:
            bCheck = true;
            break;
        case 'h':
            bHelp = true;
            break;
        case 'V':
            bVersion = true;
            break;
        default:
            return Tool_OptionError(iOption, argv);
        }
    }
    const int iArgs = argc - optind;
    char **ppszArg = argv + optind;

    if (bHelp + bVersion + bList + bCheck > 1) {
        return Tool_UsageError(TOOL_USAGE_ALONE);
    }
    if ((bHelp || bVersion) && (iArgs != 0 || pszDefault != nullptr || pszWait != nullptr)) {
        return Tool_UsageError(TOOL_USAGE_NO_OTHER, bHelp ? "--help" : "--version");
    }
    if (bHelp) {
        fputs(s_szHelp, stdout);
        return Tool_Finish(TOOL_EXIT_OK);
    }
    if (bVersion) {
        Tool_PrintVersion(PROGRAM);
        return Tool_Finish(TOOL_EXIT_OK);
    }
    if ((bList || bCheck) && pszDefault != nullptr) {
        return Tool_UsageError(GET_USAGE_DEFAULT_ALONE);
    }
    if (bList && iArgs != 1) {
        return Tool_UsageError(GET_USAGE_LIST_ONE);
    }
    if (bCheck && iArgs < 1) {
        return Tool_UsageError(GET_USAGE_CHECK_SOME);
    }
    if (!bList && !bCheck) {
        if (iArgs < 1) {
            return Tool_UsageError(TOOL_USAGE_NO_FILE);
        }
        if (iArgs < 2) {
            return Tool_UsageError(TOOL_USAGE_NO_PATH, ppszArg[0]);
        }
        /* Every path is checked before the file is read. */
        for (int i = 1; i < iArgs; i++) {
            if (ppszArg[i][0] == '-' && ppszArg[i][1] != '\0') {
                return Tool_UsageError(TOOL_USAGE_OPTION_AFTER_FILE, ppszArg[i]);
            }
            if (!Tool_IsElementPath(ppszArg[i])) {
                return Tool_UsageError(TOOL_USAGE_NOT_ELEMENT_PATH, ppszArg[i]);
            }
        }
    }

    if (bCheck) {
        int iStatus = TOOL_EXIT_OK;
        for (int i = 0; i < iArgs; i++) {
            Document tDoc;
            if (ReadDocument(&tDoc, ppszArg[i], dWait, pszWait) != 0 || Check(tDoc) != 0) {
                iStatus = TOOL_EXIT_FAILED;
            }
        }
        return Tool_Finish(iStatus);
    }

    Document tDoc;
    int iStatus = TOOL_EXIT_FAILED;
    if (ReadDocument(&tDoc, ppszArg[0], dWait, pszWait) == 0 && MakeCopy(&tDoc) == 0) {
        iStatus = bList ? List(tDoc) : Get(tDoc, ppszArg + 1, iArgs - 1, pszDefault);
    }
    return Tool_Finish(iStatus);
}
