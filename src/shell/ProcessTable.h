#pragma once
// The running processes of this user, as Windows lists them, and ending one. Plain C++ with no
// Qt, so that it can be compiled and tested with a cross compiler.
#include <cstdint>
#include <string>
#include <vector>

namespace processtable {

struct Process {
    int64_t pid;
    std::u16string exe; // the executable's name as the process snapshot reports it
};

// Every process of the user this one runs as, this one included.
std::vector<Process> sameUserProcesses();

// Ends process pid with exit code 0; false when it could not be told to.
bool terminate(int64_t pid);

int64_t currentPid();

} // namespace processtable
