// A program for the process tests to start. Modes:
//   exit N            exits with N
//   signal N          ends itself with signal N
//   record FILE ...   writes its arguments, folder and environment to FILE, exits 0
//   sleep             waits until it is killed
//   tree FILE         starts a grandchild in a session of its own that ignores SIGTERM and
//                     outlives its parent, which writes its id to FILE; then waits
//   leave FILE        the same, but exits 0 once the grandchild has written FILE
//   family FILE       starts a child in a session of its own that waits, writes its
//                     parent's id, its own and the child's to FILE; then waits
//   chain FILE        starts a line of descendants in a session of their own, each of which
//                     starts the next and exits at once, so that its id changes all the
//                     time; writes FILE once the line runs, then waits
//   run MODE ...      runs itself in MODE ... through the process runner, from a thread
//                     of its own as the setup does, and exits with the outcome's code
//   lock APPID [UID]  takes SingleInstance (as UID when given), prints "held", "none" or
//                     the error's class name, then holds it until stdin ends
//   (no arguments)    writes its id and session, its folder, and what its standard input,
//                     output and error are, each on a line, to "opened.txt" in its
//                     folder, then waits until it is killed
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/errors.h"
#include "talvo/process_runner.h"
#include "talvo/single_instance.h"

extern char** environ;

namespace {

[[noreturn]] void WaitForever() {
    for (;;) {
        pause();
    }
}

// Written whole under a temporary name and then renamed, so a reader never sees half.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& content) {
    const std::filesystem::path temp = path.string() + ".part";
    std::ofstream(temp, std::ios::binary) << content;
    std::filesystem::rename(temp, path);
}

// Sections separated by a line "--", entries ended by NUL: arguments, folder, environment.
int Record(int argc, char** argv) {
    std::string out;
    for (int i = 0; i < argc; ++i) {
        out.append(argv[i]).push_back('\0');
    }
    out += "\n--\n" + std::filesystem::current_path().string() + '\0' + "\n--\n";
    for (char** e = environ; *e != nullptr; ++e) {
        out.append(*e).push_back('\0');
    }
    WriteFileAtomically(argv[2], out);
    return 0;
}

enum class Parent { Waits, Exits };

[[noreturn]] void Tree(const char* file, Parent parent) {
    int ready[2];
    if (pipe(ready) != 0) {
        _exit(3);
    }
    if (fork() == 0) {
        if (fork() == 0) {
            setsid();
            signal(SIGTERM, SIG_IGN);
            WriteFileAtomically(file, std::to_string(getpid()));
            close(ready[1]);
            WaitForever();
        }
        _exit(0);  // the grandchild is orphaned
    }
    close(ready[1]);
    char byte = 0;
    while (read(ready[0], &byte, 1) > 0) {
    }
    if (parent == Parent::Exits) {
        _exit(0);
    }
    WaitForever();
}

[[noreturn]] void Family(const char* file) {
    int ready[2];
    if (pipe(ready) != 0) {
        _exit(3);
    }
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        close(ready[1]);
        WaitForever();
    }
    close(ready[1]);
    char byte = 0;
    while (read(ready[0], &byte, 1) > 0) {
    }
    WriteFileAtomically(file, std::to_string(getppid()) + " " + std::to_string(getpid()) + " " +
                                  std::to_string(child));
    WaitForever();
}

[[noreturn]] void Chain(const char* file) {
    if (fork() == 0) {
        setsid();
        WriteFileAtomically(file, "running");
        for (;;) {
            if (fork() != 0) {
                _exit(0);
            }
        }
    }
    WaitForever();
}

int Run(const char* self, std::vector<std::string> arguments) {
    talvo::SystemProcessRunner runner;
    const std::string program = std::filesystem::absolute(self).string();
    const talvo::ProcessOutcome outcome =
        std::async(std::launch::async, [&] {
            return runner.RunAsync(program, arguments, talvo::IProcessRunner::kInfinite, {});
        }).get();
    return outcome.ExitCode().value_or(1);
}

int Lock(const char* appId, const char* uid) {
    if (uid != nullptr) {
        const auto id = static_cast<uid_t>(std::atoi(uid));
        if (setgid(id) != 0 || setuid(id) != 0) {
            return 3;
        }
    }
    try {
        const auto guard = talvo::SingleInstance::TryAcquire(appId);
        std::cout << (guard ? "held" : "none") << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    } catch (const talvo::Error& e) {
        std::cout << e.TypeName() << std::endl;
    }
    return 0;
}

[[noreturn]] void Opened(const char* self) {
    const auto folder = std::filesystem::absolute(self).parent_path();
    std::string text = std::to_string(getpid()) + " " + std::to_string(getsid(0)) + "\n" +
                       std::filesystem::current_path().string() + "\n";
    for (const char* stream : {"0", "1", "2"}) {
        std::error_code error;
        text +=
            std::filesystem::read_symlink(std::string("/proc/self/fd/") + stream, error).string() +
            "\n";
    }
    WriteFileAtomically(folder / "opened.txt", text);
    WaitForever();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    }
    if (mode == "signal" && argc == 3) {
        const int signo = std::atoi(argv[2]);
        signal(signo, SIG_DFL);
        raise(signo);
        return 1;
    }
    if (mode == "record" && argc >= 3) {
        return Record(argc, argv);
    }
    if (mode == "sleep") {
        WaitForever();
    }
    if (mode == "tree" && argc == 3) {
        Tree(argv[2], Parent::Waits);
    }
    if (mode == "leave" && argc == 3) {
        Tree(argv[2], Parent::Exits);
    }
    if (mode == "family" && argc == 3) {
        Family(argv[2]);
    }
    if (mode == "chain" && argc == 3) {
        Chain(argv[2]);
    }
    if (mode == "run" && argc >= 3) {
        return Run(argv[0], {argv + 2, argv + argc});
    }
    if (mode == "lock" && argc >= 3) {
        return Lock(argv[2], argc > 3 ? argv[3] : nullptr);
    }
    if (argc == 1) {
        Opened(argv[0]);
    }
    std::cerr << "process_fixture: unknown mode\n";
    return 2;
}
