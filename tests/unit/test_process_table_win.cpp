// The Windows process list and ending a process, on a copy of this test executable.
#ifdef _WIN32
#include "shell/ProcessTable.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <string>
#include <thread>

namespace {
// Set only around CreateProcessW, so the child inherits it while this process's later tests never
// see it.
const wchar_t* kChildVariable = L"Q50_PROCESS_TABLE_CHILD";

// Process names are compared without regard to case, one UTF-16 unit at a time.
std::u16string lower(std::u16string s) {
    for (char16_t& c : s)
        c = char16_t(std::towlower(wchar_t(c)));
    return s;
}

// The part of this module's path after the last slash or backslash, widened unit by unit.
std::u16string ownFileName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path);
    const auto slash = full.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? full : full.substr(slash + 1);
    return std::u16string(name.begin(), name.end());
}

bool listed(int64_t pid) {
    const auto all = processtable::sameUserProcesses();
    return std::any_of(all.begin(), all.end(), [&](const processtable::Process& p) { return p.pid == pid; });
}
} // namespace

TEST(ProcessTable, ListsThisProcessUnderItsExecutableName) {
    const int64_t self = processtable::currentPid();
    EXPECT_EQ(self, int64_t(GetCurrentProcessId()));
    const auto all = processtable::sameUserProcesses();
    const auto me =
        std::find_if(all.begin(), all.end(), [&](const processtable::Process& p) { return p.pid == self; });
    ASSERT_NE(me, all.end());
    EXPECT_EQ(lower(me->exe), lower(ownFileName()));
}

TEST(ProcessTable, EndsAnotherProcessWithExitCodeZero) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Starts this same executable with only the child test selected, which sleeps for 30 seconds.
    std::wstring command = L"\"" + std::wstring(path) + L"\" --gtest_filter=ProcessTableChild.*";
    SetEnvironmentVariableW(kChildVariable, L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &child);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    ASSERT_TRUE(started);
    const int64_t pid = int64_t(child.dwProcessId);

    EXPECT_TRUE(listed(pid));
    EXPECT_TRUE(processtable::terminate(pid));
    // Ten seconds is well under the child's 30-second sleep, so the child ending by itself cannot
    // pass this check.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    // If GetExitCodeProcess fails, the code stays 1234 and the check below fails.
    DWORD code = 1234;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Once the child has ended and both handles are closed, its pid is expected to be gone from
    // the list.
    EXPECT_FALSE(listed(pid));
}

// Not a test of its own: the copy started by the test above runs this until it is ended.
TEST(ProcessTableChild, WaitsToBeEnded) {
    // Without the variable, as in an ordinary run, the test is skipped.
    if (!GetEnvironmentVariableW(kChildVariable, nullptr, 0))
        GTEST_SKIP() << "started only as a child of ProcessTable.EndsAnotherProcessWithExitCodeZero";
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // Reached only if the child outlives its 30-second sleep without being ended.
    FAIL() << "this copy was not ended";
}
#endif
