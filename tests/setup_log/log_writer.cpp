// log_writer TEMP TAG COUNT: writes COUNT lines "TAG <n> <padding>" through the setup log
// in the temporary folder TEMP.
#include <cstdlib>
#include <string>

#include "setup_log.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const auto log = talvo::host::SetupLog::Create(argv[1]);
    const int count = std::atoi(argv[3]);
    const std::string padding(40, '.');
    for (int i = 0; i < count; ++i) {
        log(std::string(argv[2]) + " " + std::to_string(i) + " " + padding);
    }
    return 0;
}
