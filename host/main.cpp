#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "interruption.h"
#include "program.h"
#include "standard_streams.h"
#include "talvo/errors.h"
#include "talvo/exit_code.h"

int main(int argc, char** argv) {
    talvo::host::OpenMissingStandardStreams();
    try {
        // Before any other work, so that a signal that comes early still ends in an outcome.
        // Should it fail, Main reports that where it reports every other failure.
        const talvo::host::Interruption interruption;
        talvo::host::FailWritesPastFileSizeLimit();
        std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
        return talvo::host::Program::Main(arguments, interruption.Token(), interruption.Failure());
    } catch (const std::exception& error) {
        // Everything Main built has been disposed on the way out; what is left is to say
        // why and to end with the code for the unexpected.
        std::cerr << "setup crashed: " << talvo::TypeNameOf(error) << " " << error.what() << '\n';
        return static_cast<int>(talvo::ExitCode::Internal);
    }
}
