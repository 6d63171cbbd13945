/* SPDX-License-Identifier: MIT */
/* Running the command-line tools from the tests of tavrelonix-set: by
 * posix_spawn, through the emulator when the tests run emulated, with their
 * standard output and error in files. */
#ifndef TAVRELONIX_TEST_SET_TOOL_H
#define TAVRELONIX_TEST_SET_TOOL_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

// Starts command-line tools as child processes, collects their exit status and output, and manages
// the scratch files around them. A run goes from the command words to Spawn, then to Wait with the
// pid it returned, and RunTool joins the two and reads both output files back into a Result. A
// failed start travels as pid -1, which Wait turns into status -1. ScratchDir owns a directory for
// its lifetime and hands it to RemoveTree at the end.
extern char **environ;

namespace tvxset {

#ifndef TAVRELONIX_TEST_EMULATOR
#define TAVRELONIX_TEST_EMULATOR ""
#endif

/* The emulator command, '|'-separated (CMake's list, made one definition). */
inline std::vector<std::string> Emulator()
{
    const std::string s = TAVRELONIX_TEST_EMULATOR;
    std::vector<std::string> v;
    std::stringstream tStream(s);
    std::string sPart;
    // Splits at each '|' and drops empty parts, so "a||b" gives the two words "a" and "b".
    while (std::getline(tStream, sPart, '|')) {
        if (!sPart.empty()) {
            v.push_back(sPart);
        }
    }
    return v;
}

inline bool Emulated()
{
    return TAVRELONIX_TEST_EMULATOR[0] != '\0';
}

using tvx::ReadFile;

inline void WriteFile(const std::string &sPath, const std::string &sData)
{
    std::ofstream tOut(sPath, std::ios::binary | std::ios::trunc);
    tOut << sData;
}

/* Starts a tool; its output goes to the given files ("" for /dev/null). */
inline pid_t Spawn(const char *pszTool, const std::vector<std::string> &vArgs, const std::string &sOut = "",
                   const std::string &sErr = "")
{
    std::vector<std::string> vCommand = Emulator();
    vCommand.push_back(pszTool);
    vCommand.insert(vCommand.end(), vArgs.begin(), vArgs.end());
    std::vector<char *> vArgv;
    // The pointers refer into the strings of vCommand, so it must be complete before this loop: a
    // later push_back could move the strings and leave vArgv dangling.
    for (std::string &s : vCommand) {
        vArgv.push_back(&s[0]);
    }
    // posix_spawnp finds the end of the arguments by this null pointer.
    vArgv.push_back(nullptr);
    posix_spawn_file_actions_t tActions;
    posix_spawn_file_actions_init(&tActions);
    posix_spawn_file_actions_addopen(&tActions, 1, sOut.empty() ? "/dev/null" : sOut.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&tActions, 2, sErr.empty() ? "/dev/null" : sErr.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t iPid = -1;
    // The first word is the emulator if there is one, otherwise the tool; it is looked up in PATH
    // when it has no slash. The child inherits standard input and the working directory.
    const int iError = posix_spawnp(&iPid, vArgv[0], &tActions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&tActions);
    EXPECT_EQ(0, iError) << "cannot start " << vArgv[0] << ": " << strerror(iError);
    return iError == 0 ? iPid : -1;
}

/* The exit status, or 128 + the signal that ended it, or -1. */
inline int Wait(pid_t iPid)
{
    int iStatus = 0;
    // waitpid reaps the child, so a pid can be waited for only once.
    if (iPid < 0 || waitpid(iPid, &iStatus, 0) != iPid) {
        return -1;
    }
    if (WIFSIGNALED(iStatus)) {
        // A tool killed by SIGKILL (9) gives 137, the same value as a plain exit with 137.
        return 128 + WTERMSIG(iStatus);
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

struct Result {
    int iStatus;
    std::string sOut;
    std::string sErr;
};

/* Runs a tool to its end in the scratch directory sDir. */
inline Result RunTool(const char *pszTool, const std::string &sDir, const std::vector<std::string> &vArgs)
{
    Result tResult;
    // sDir only holds the two capture files; the tool isn't started in it.
    const std::string sOut = sDir + "/.stdout";
    const std::string sErr = sDir + "/.stderr";
    tResult.iStatus = Wait(Spawn(pszTool, vArgs, sOut, sErr));
    tResult.sOut = ReadFile(sOut);
    tResult.sErr = ReadFile(sErr);
    // Removed once read, so that a later listing of sDir doesn't show the capture files.
    unlink(sOut.c_str());
    unlink(sErr.c_str());
    return tResult;
}

/* Names in sDir that look like temporary files of tavrelonix-set. */
inline std::vector<std::string> TempFiles(const std::string &sDir)
{
    std::vector<std::string> vNames;
    DIR *ptDir = opendir(sDir.c_str());
    if (ptDir == nullptr) {
        return vNames;
    }
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const struct dirent *ptEntry = readdir(ptDir)) {
        if (strstr(ptEntry->d_name, ".tvxset-") != nullptr) {
            vNames.emplace_back(ptEntry->d_name);
        }
    }
    EXPECT_EQ(0, errno) << "cannot list " << sDir << ": " << strerror(errno);
    closedir(ptDir);
    return vNames;
}

inline void RemoveTree(const std::string &sPath)
{
    struct stat tStat;
    // lstat doesn't follow symbolic links, so a link is unlinked itself and its target stays
    // untouched.
    if (lstat(sPath.c_str(), &tStat) != 0) {
        return;
    }
    if (S_ISDIR(tStat.st_mode)) {
        // A directory left without read, write or search permission could otherwise not be listed
        // or emptied by its owner.
        chmod(sPath.c_str(), 0700);
        if (DIR *ptDir = opendir(sPath.c_str())) {
            while (const struct dirent *ptEntry = readdir(ptDir)) {
                if (strcmp(ptEntry->d_name, ".") != 0 && strcmp(ptEntry->d_name, "..") != 0) {
                    RemoveTree(sPath + "/" + ptEntry->d_name);
                }
            }
            closedir(ptDir);
        }
        // rmdir takes only an empty directory, so the entries go first.
        rmdir(sPath.c_str());
    } else {
        unlink(sPath.c_str());
    }
}

/* A scratch directory under TMPDIR, removed with what it holds. */
class ScratchDir {
public:
    ScratchDir()
    {
        const char *pszTmp = getenv("TMPDIR");
        std::string sTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") +
                                "/tavrelonix-set-test.XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable, null-terminated copy.
        std::vector<char> vName(sTemplate.begin(), sTemplate.end());
        vName.push_back('\0');
        if (mkdtemp(vName.data()) != nullptr) {
            m_sPath = vName.data();
        }
    }
    ~ScratchDir()
    {
        // The path stays empty when mkdtemp failed, and then there is nothing to remove.
        if (!m_sPath.empty()) {
            RemoveTree(m_sPath);
        }
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &Path() const { return m_sPath; }
    std::string operator/(const std::string &sName) const { return m_sPath + "/" + sName; }

private:
    std::string m_sPath;
};

} // namespace tvxset

#endif
