#include <span>
#include <string>
#include <vector>

#include "program.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    return talvo::host::Program::Main(arguments);
}
