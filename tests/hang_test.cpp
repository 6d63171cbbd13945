/* SPDX-License-Identifier: MIT */
/*
 * A test that hangs on purpose, to show that its time limit ends it and
 * everything it started. CMakeLists.txt adds it only when TAVRELONIX_TEST_HANG
 * is set as ctest runs; check_time_limit.sh runs it and checks what is left.
 * It ignores SIGTERM, as a test stuck for good may, starts two programs
 * through the launcher (one ignores SIGTERM too), starts a thread, and waits
 * for ever. Every process of the tree appends its pid to the file
 * TAVRELONIX_TEST_HANG_PIDS names.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <thread>

#include "support.h"

namespace {

/* This process and its launcher, into the pid file. */
void RecordPids()
{
    const char *pszFile = getenv("TAVRELONIX_TEST_HANG_PIDS");
    if (pszFile == nullptr || *pszFile == '\0') {
        return;
    }
    if (FILE *ptFile = fopen(pszFile, "a")) {
        fprintf(ptFile, "%ld\n%ld\n", static_cast<long>(getpid()), static_cast<long>(TvxLaunch_LauncherPid()));
        fclose(ptFile);
    }
}

TEST(TimeLimit, HangingTestIsEnded)
{
    if (getenv("TAVRELONIX_TEST_HANG") == nullptr) {
        GTEST_SKIP() << "hangs on purpose: run by tests/check_time_limit.sh";
    }
    RecordPids();
    signal(SIGTERM, SIG_IGN);
    const pid_t iStubborn = tvx::Spawn(TAVRELONIX_HANG_PROGRAM, {"child", "ignore-term"});
    const pid_t iPlain = tvx::Spawn(TAVRELONIX_HANG_PROGRAM, {"child", "plain"});
    ASSERT_GT(iStubborn, 0);
    ASSERT_GT(iPlain, 0);
    std::thread([] {
        for (;;) {
            pause();
        }
    }).detach();
    /* Its end is the launcher's: then wait on. */
    tvx::Wait(iStubborn);
    for (;;) {
        pause();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "child") == 0) {
        if (strcmp(argv[2], "ignore-term") == 0) {
            signal(SIGTERM, SIG_IGN);
        }
        RecordPids();
        for (;;) {
            pause();
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
