/*
 * Lists and ends processes on Windows through a ToolHelp process snapshot: each entry is opened
 * for limited query, the user SID of its token is compared with this process's, and each match is
 * kept with the executable name the snapshot gives. Every raw handle goes into Handle, so every
 * early return or skipped entry still closes it.
 */
#include "shell/ProcessTable.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: tlhelp32.h uses its types without including it.
#include <windows.h>

#include <tlhelp32.h>

namespace processtable {

namespace {
// Owns one raw handle; null (a failed OpenProcess) and INVALID_HANDLE_VALUE (a failed snapshot)
// both count as none and are not closed.
struct Handle {
    explicit Handle(HANDLE raw) : h(raw) {}
    HANDLE h;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The owner of a process's access token; empty when it cannot be read.
std::vector<BYTE> tokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return {};
    Handle token{raw};
    DWORD size = 0;
    // This first call, with no buffer, only asks for the size TokenUser needs; a size still 0
    // afterwards means the token could not be queried.
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

bool sameUser(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    // A token that could not be read on either side counts as another user, so a process that
    // cannot be inspected is left out.
    if (a.empty() || b.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != 0;
}

// Each wchar_t becomes one char16_t; both are UTF-16 code units on Windows, so the text is
// unchanged.
std::u16string fromWide(const wchar_t* text) {
    std::u16string out;
    for (; *text; ++text)
        out.push_back(char16_t(*text));
    return out;
}
} // namespace

std::vector<Process> sameUserProcesses() {
    std::vector<Process> found;
    Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (snapshot.h == INVALID_HANDLE_VALUE)
        return found;
    const std::vector<BYTE> me = tokenUser(GetCurrentProcess());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
        // A process this user may not open gives a null handle and is skipped.
        Handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
        if (!process.h || !sameUser(me, tokenUser(process.h)))
            continue;
        found.push_back({int64_t(entry.th32ProcessID), fromWide(entry.szExeFile)});
    }
    return found;
}

bool terminate(int64_t pid) {
    Handle process{OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))};
    // A null handle means the process could not be opened for ending, or no longer exists.
    return process.h && TerminateProcess(process.h, 0);
}

int64_t currentPid() {
    return int64_t(GetCurrentProcessId());
}

} // namespace processtable
