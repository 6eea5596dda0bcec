#pragma once

#include <filesystem>

#include "loopback_http_server.h"

namespace talvo::test {

struct TestCertificates {
    std::filesystem::path CaFile;  // the test CA, for HttpClientOptions::ExtraCaFile
    TlsFiles Server;               // a server certificate for 127.0.0.1 signed by it
};

// Makes a fresh CA and a server certificate for the address 127.0.0.1 in folder, with
// the openssl command-line tool.
[[nodiscard]] TestCertificates MakeTestCertificates(const std::filesystem::path& folder);

}  // namespace talvo::test
