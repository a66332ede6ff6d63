#pragma once
// The exit codes q50ctl documents, and the one error that carries a code up to main.
#include <stdexcept>
#include <string>

enum ExitCode : int {
    ExitDone = 0,
    ExitMixerFailed = 1, // the mixer reported a failure (which target, which packet)
    ExitUsage = 2,
    ExitNoMixer = 3, // none found, or several without --device
    ExitLink = 4,    // link lost, or the mixer silent longer than --timeout
    ExitFile = 5,    // a file problem, the file named
    ExitInterrupted = 130,
};

class CliError : public std::runtime_error {
  public:
    CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

  private:
    ExitCode code_;
};
