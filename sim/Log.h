#pragma once
// The received-frames log: one line per event, flushed at once so a reader sees it while we run.
#include <chrono>
#include <cstdio>
#include <string>

namespace sim {

class Log {
  public:
    Log() : start_(std::chrono::steady_clock::now()) {}
    ~Log() {
        if (file_)
            std::fclose(file_);
    }
    bool open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w");
        return file_ != nullptr;
    }
    // Whether lines go anywhere: a frame's hex is built only for a log that keeps it.
    bool on() const { return file_ != nullptr; }
    // "SECONDS TAG WHERE TEXT"
    void line(const char* tag, const std::string& where, const std::string& text) {
        if (!file_)
            return;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(file_, "%.6f %s %s %s\n", t, tag, where.c_str(), text.c_str());
        std::fflush(file_);
    }
    void note(const std::string& text) { line("NOTE", "-", text); }

  private:
    std::chrono::steady_clock::time_point start_;
    std::FILE* file_ = nullptr;
};

} // namespace sim
