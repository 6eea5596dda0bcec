#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::test {

// A program started by a test with its standard input and output on pipes. Killed and
// reaped when the object goes, if still running.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output, or none when it ends or the bound passes first.
    [[nodiscard]] std::optional<std::string> ReadLine(
        std::chrono::milliseconds bound = std::chrono::seconds(30));
    void CloseInput();
    void Kill(int signo);
    // Waits for the end; returns the raw wait status.
    int Wait();
    [[nodiscard]] pid_t Pid() const noexcept { return pid_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

// Waits, without sleeping, until a file of that path exists; false when the bound passes.
[[nodiscard]] bool WaitForFile(const std::filesystem::path& path,
                               std::chrono::milliseconds bound = std::chrono::seconds(30));

// Whether a process of that id exists and has not ended (a zombie has ended).
[[nodiscard]] bool ProcessLives(pid_t pid);

}  // namespace talvo::test
