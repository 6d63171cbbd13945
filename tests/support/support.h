/* SPDX-License-Identifier: MIT */
/*
 * Helpers shared by the test files: captured messages, scratch files,
 * tables, slow runs, and starting programs (natively or under the emulator)
 * through the launcher.
 */
#ifndef TAVRELONIX_TEST_SUPPORT_H
#define TAVRELONIX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interpose.h"
#include "launcher.h"
#include "tavrelonix.h"

extern char **environ;

/* Allocation faults and counts need the test's allocator in place. */
#define TVX_REQUIRE_ALLOCATOR()                                                                         \
    if (!TvxAlloc_Available())                                                                          \
    GTEST_SKIP() << "allocations do not pass through the test's allocator in this run (valgrind or a " \
                    "sanitizer put its own in place): allocation faults and counts are not available"

namespace tvx {

inline int ReadBuffer(const std::string &sDoc, const CfgParserEntry *ptTable)
{
    return Tavrelonix_ReadBuffer(sDoc.data(), static_cast<int>(sDoc.size()), ptTable);
}

inline std::vector<TvxLogRecord> LogRecords()
{
    std::vector<TvxLogRecord> atRecords;
    TvxLogRecord tRecord;
    for (int i = 0; TvxLog_Get(i, &tRecord); i++) {
        atRecords.push_back(tRecord);
    }
    return atRecords;
}

inline std::vector<std::string> LogMessages()
{
    std::vector<std::string> asMessages;
    for (const TvxLogRecord &tRecord : LogRecords()) {
        asMessages.emplace_back(tRecord.szMessage);
    }
    return asMessages;
}

/* The captured log as "priority:message" lines; the capture is cleared. */
inline std::vector<std::string> TakeLog()
{
    std::vector<std::string> asLines;
    for (const TvxLogRecord &tRecord : LogRecords()) {
        asLines.push_back(std::to_string(tRecord.iPriority) + ":" + tRecord.szMessage);
    }
    TvxLog_Clear();
    return asLines;
}

/* A mkstemp/mkdtemp template for a name in $TMPDIR (or /tmp). */
inline std::vector<char> TempTemplate(const char *pszName)
{
    const char *pszBase = getenv("TMPDIR");
    const std::string sTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/" + pszName;
    std::vector<char> acName(sTemplate.begin(), sTemplate.end());
    acName.push_back('\0');
    return acName;
}

/* The whole content of a file; empty when it cannot be read. */
inline std::string ReadFile(const std::string &sPath)
{
    std::string s;
    if (FILE *ptFile = fopen(sPath.c_str(), "rb")) {
        char acBuf[4096];
        size_t uiRead;
        while ((uiRead = fread(acBuf, 1, sizeof acBuf, ptFile)) > 0) {
            s.append(acBuf, uiRead);
        }
        fclose(ptFile);
    }
    return s;
}

/* Replaces a file's content (creating it, 0644 less the umask). */
inline void WriteFile(const std::string &sPath, const std::string &sContent)
{
    if (FILE *ptFile = fopen(sPath.c_str(), "wb")) {
        fwrite(sContent.data(), 1, sContent.size(), ptFile);
        fclose(ptFile);
    }
}

/* Standard error of the process goes to a temporary file while this lives. */
class StderrCapture {
public:
    StderrCapture()
    {
        std::vector<char> acName = TempTemplate("tavrelonix-stderr-XXXXXX");
        m_iFile = mkstemp(acName.data());
        unlink(acName.data());
        fflush(stderr);
        m_iSaved = dup(2);
        dup2(m_iFile, 2);
    }
    ~StderrCapture() { Stop(); }

    /* Restores standard error and returns what was written meanwhile. */
    std::string Stop()
    {
        if (m_iSaved >= 0) {
            fflush(stderr);
            dup2(m_iSaved, 2);
            close(m_iSaved);
            m_iSaved = -1;
            char acBuf[4096];
            ssize_t iRead;
            lseek(m_iFile, 0, SEEK_SET);
            while ((iRead = read(m_iFile, acBuf, sizeof acBuf)) > 0) {
                m_sText.append(acBuf, static_cast<size_t>(iRead));
            }
            close(m_iFile);
        }
        return m_sText;
    }

private:
    int m_iFile = -1;
    int m_iSaved = -1;
    std::string m_sText;
};

/* Removes a file, or a directory with everything below it. */
inline void RemoveTree(const std::string &sPath)
{
    struct stat tStat;
    if (lstat(sPath.c_str(), &tStat) != 0) {
        return;
    }
    if (!S_ISDIR(tStat.st_mode)) {
        unlink(sPath.c_str());
        return;
    }
    chmod(sPath.c_str(), 0700);
    if (DIR *ptDir = opendir(sPath.c_str())) {
        while (const struct dirent *ptEntry = readdir(ptDir)) {
            if (strcmp(ptEntry->d_name, ".") != 0 && strcmp(ptEntry->d_name, "..") != 0) {
                RemoveTree(sPath + "/" + ptEntry->d_name);
            }
        }
        closedir(ptDir);
    }
    rmdir(sPath.c_str());
}

/* A private directory under $TMPDIR (or /tmp) for the files of one test,
 * removed with everything in it. */
class TempDir {
public:
    TempDir()
    {
        std::vector<char> acName = TempTemplate("tavrelonix-XXXXXX");
        if (mkdtemp(acName.data()) != nullptr) {
            m_sPath = acName.data();
        }
    }
    ~TempDir()
    {
        if (!m_sPath.empty()) {
            RemoveTree(m_sPath);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return m_sPath; }

    /* Name of a file in the directory. */
    std::string Name(const std::string &sName) const { return m_sPath + "/" + sName; }
    std::string operator/(const std::string &sName) const { return Name(sName); }

    std::string Write(const std::string &sName, const std::string &sContent) const
    {
        const std::string sFile = Name(sName);
        WriteFile(sFile, sContent);
        return sFile;
    }

private:
    std::string m_sPath;
};

/* The names in sDir, sorted, without "." and ".."; a directory that cannot
 * be listed fails the test. */
inline std::vector<std::string> DirNames(const std::string &sDir)
{
    std::vector<std::string> asNames;
    DIR *ptDir = opendir(sDir.c_str());
    EXPECT_NE(nullptr, ptDir) << "cannot open " << sDir << ": " << strerror(errno);
    if (ptDir == nullptr) {
        return asNames;
    }
    errno = 0;
    while (const struct dirent *ptEntry = readdir(ptDir)) {
        if (strcmp(ptEntry->d_name, ".") != 0 && strcmp(ptEntry->d_name, "..") != 0) {
            asNames.emplace_back(ptEntry->d_name);
        }
    }
    EXPECT_EQ(0, errno) << "cannot list " << sDir << ": " << strerror(errno);
    closedir(ptDir);
    std::sort(asNames.begin(), asNames.end());
    return asNames;
}

/* Names in sDir that look like temporary files of tavrelonix-set. */
inline std::vector<std::string> SetTempFiles(const std::string &sDir)
{
    std::vector<std::string> asNames;
    for (std::string &sName : DirNames(sDir)) {
        if (sName.find(".tvxset-") != std::string::npos) {
            asNames.push_back(std::move(sName));
        }
    }
    return asNames;
}

/* Whether a new descriptor of the file could take its lock right now. The
 * open does not wait, so that a FIFO without a writer can be asked too. */
inline bool LockIsFree(const std::string &sFile)
{
    const int iFd = open(sFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0) {
        return false;
    }
    const bool bFree = flock(iFd, LOCK_EX | LOCK_NB) == 0;
    close(iFd);
    return bFree;
}

/* Every test starts with an empty log capture. */
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { TvxLog_Clear(); }
};

constexpr CfgParserEntry END = {nullptr, 0, 0, nullptr, nullptr};

/* The four calls, for tests that run each of them. */
enum class Call { ReadAll, ReadBuffer, ReadContent, ReadContentEx };

inline const char *CallName(Call eCall)
{
    switch (eCall) {
    case Call::ReadAll: return "ReadAll";
    case Call::ReadBuffer: return "ReadBuffer";
    case Call::ReadContent: return "ReadContent";
    case Call::ReadContentEx: return "ReadContentEx";
    }
    return "?";
}

/* ---- Slow runs and other programs ---- */

#ifndef TAVRELONIX_TEST_EMULATOR
#define TAVRELONIX_TEST_EMULATOR ""
#endif

/* TAVRELONIX_TEST_SLOW is set (valgrind): tests that stream large documents
 * or repeat many runs do less. */
inline bool SlowRun()
{
    const char *psz = getenv("TAVRELONIX_TEST_SLOW");
    return psz != nullptr && *psz != '\0' && strcmp(psz, "0") != 0;
}

/* The command prefix that runs a program of the target: the build's
 * emulator ('|'-separated, CMake's list made one definition), or
 * TAVRELONIX_TEST_EMULATOR from the environment; empty when native. */
inline std::vector<std::string> EmulatorCommand()
{
    const char *pszEnv = getenv("TAVRELONIX_TEST_EMULATOR");
    const std::string s = pszEnv != nullptr ? pszEnv : TAVRELONIX_TEST_EMULATOR;
    std::vector<std::string> asWords;
    size_t uiStart = 0;
    while (uiStart < s.size()) {
        size_t uiEnd = s.find('|', uiStart);
        if (uiEnd == std::string::npos) {
            uiEnd = s.size();
        }
        if (uiEnd > uiStart) {
            asWords.push_back(s.substr(uiStart, uiEnd - uiStart));
        }
        uiStart = uiEnd + 1;
    }
    return asWords;
}

/* Programs run under the emulator: many times slower to start. */
inline bool Emulated()
{
    return !EmulatorCommand().empty();
}

/* Tests that start many programs or read a file many times do fewer runs
 * both when slow (SlowRun) and under the emulator. */
inline bool FewRuns()
{
    return SlowRun() || Emulated();
}

/* An unlinked scratch file, for a program's output. */
inline int ScratchFile()
{
    std::vector<char> acName = TempTemplate("tavrelonix-out-XXXXXX");
    const int iFd = mkostemp(acName.data(), O_CLOEXEC);
    if (iFd >= 0) {
        unlink(acName.data());
    }
    return iFd;
}

/* A resource limit for a started program alone (soft and hard the same). */
inline TvxLaunchLimit Limit(int iResource, uint64_t ullValue)
{
    TvxLaunchLimit tLimit = {};
    tLimit.iResource = iResource;
    tLimit.ullCur = ullValue;
    tLimit.ullMax = ullValue;
    return tLimit;
}

/*
 * Starts a program of the build (through the emulator when there is one)
 * from the launcher (launcher.h), never by a fork of this process, so that
 * it works under user-mode emulation from any thread. It gets this
 * process's environment and working directory at the time of the call;
 * standard input is /dev/null; standard output and error go to the
 * descriptors given (-1: /dev/null); the limits apply to it alone.
 * Returns its pid, or -1. It stays unreaped (its pid valid for kill) until
 * Wait or Ended reports its end.
 */
inline pid_t Spawn(const std::string &sProgram, const std::vector<std::string> &asArgs, int iOutFd = -1,
                   int iErrFd = -1, const std::vector<TvxLaunchLimit> &atLimits = {})
{
    std::vector<std::string> asCommand = EmulatorCommand();
    asCommand.push_back(sProgram);
    asCommand.insert(asCommand.end(), asArgs.begin(), asArgs.end());
    std::vector<char *> apszArgv;
    for (std::string &s : asCommand) {
        apszArgv.push_back(&s[0]);
    }
    apszArgv.push_back(nullptr);
    int iErrno = 0;
    const pid_t iPid = TvxLaunch_Spawn(apszArgv.data(), environ, iOutFd, iErrFd, atLimits.data(),
                                       static_cast<int>(atLimits.size()), &iErrno);
    EXPECT_GT(iPid, 0) << "cannot start " << apszArgv[0] << ": " << strerror(iErrno)
                       << (TvxLaunch_LauncherPid() < 0 || iErrno == EPIPE ? " (the launcher is not running)" : "");
    return iPid > 0 ? iPid : -1;
}

/* A wait status as Wait reports it: the exit status, 128 + the signal that
 * ended the program, or -1. */
inline int ExitCode(int iStatus)
{
    if (WIFSIGNALED(iStatus)) {
        return 128 + WTERMSIG(iStatus);
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

/* Waits for a program: its exit status, 128 + the signal that ended it, or -1. */
inline int Wait(pid_t iPid)
{
    int iStatus = 0, iErrno = 0;
    if (iPid < 0 || TvxLaunch_Wait(iPid, 0, &iStatus, &iErrno) != 1) {
        return -1;
    }
    return ExitCode(iStatus);
}

/* Whether a program has ended, without waiting; once it has, *piStatus is
 * what Wait would have given (-1 for a pid that is not a running program). */
inline bool Ended(pid_t iPid, int *piStatus = nullptr)
{
    int iStatus = 0, iErrno = 0;
    const int iEnded = iPid < 0 ? -1 : TvxLaunch_Wait(iPid, 1, &iStatus, &iErrno);
    if (iEnded != 0 && piStatus != nullptr) {
        *piStatus = iEnded == 1 ? ExitCode(iStatus) : -1;
    }
    return iEnded != 0;
}

/* What a whole run of a program gave. */
struct RunResult {
    int iStatus = -1;
    std::string sOut;
    std::string sErr;
};

inline std::string ReadFd(int iFd)
{
    std::string s;
    char acBuf[4096];
    ssize_t iRead;
    lseek(iFd, 0, SEEK_SET);
    while ((iRead = read(iFd, acBuf, sizeof acBuf)) > 0) {
        s.append(acBuf, static_cast<size_t>(iRead));
    }
    return s;
}

/* Runs a program to its end (see Spawn). */
inline RunResult Run(const std::string &sProgram, const std::vector<std::string> &asArgs,
                     const std::vector<TvxLaunchLimit> &atLimits = {})
{
    RunResult tResult;
    const int iOut = ScratchFile();
    const int iErr = ScratchFile();
    EXPECT_GE(iOut, 0);
    EXPECT_GE(iErr, 0);
    tResult.iStatus = Wait(Spawn(sProgram, asArgs, iOut, iErr, atLimits));
    tResult.sOut = ReadFd(iOut);
    tResult.sErr = ReadFd(iErr);
    close(iOut);
    close(iErr);
    return tResult;
}

} // namespace tvx

#endif
