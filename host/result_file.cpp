#include "result_file.h"

#include <fstream>

namespace talvo::host {

void WriteResultFile(const std::string& path, std::string_view text) noexcept {
    try {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    } catch (...) {
        // Ignored by design: the result file is a courtesy to the caller, and the exit
        // code says the same.
    }
}

}  // namespace talvo::host
