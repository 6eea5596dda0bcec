// A set-user-ID helper such as an installer may start: it makes itself root for good (real,
// effective and saved user alike), so that the user who started it may no longer signal
// it, moves to a session of its own, writes its id to FILE and sleeps SECONDS.
//   talvo-root-helper FILE SECONDS
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 64;
    }
    if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        return 65;
    }
    (void)setsid();
    const std::string part = std::string(argv[1]) + ".part";
    FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr || std::fprintf(file, "%d", static_cast<int>(getpid())) < 0 ||
        std::fclose(file) != 0 || std::rename(part.c_str(), argv[1]) != 0) {
        return 66;
    }
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
}
