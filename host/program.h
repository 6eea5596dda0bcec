#pragma once

#include <string>
#include <vector>

namespace talvo::host {

class Program {
  public:
    // The whole program: arguments without the program's own name; returns the exit code.
    static int Main(const std::vector<std::string>& arguments);
};

}  // namespace talvo::host
