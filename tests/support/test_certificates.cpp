/*
 * Runs the openssl command-line tool to make a test certificate authority and a server certificate
 * signed by it, both valid for two days. The steps build on each other: the last command needs the
 * authority, the server's request and the extension file.
 */
#include "test_certificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace talvo::test {
namespace {

void Run(const std::string& command) {
    // The tool's output is discarded, so the exception names only the command that failed.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

}  // namespace

TestCertificates MakeTestCertificates(const std::filesystem::path& folder) {
    // Quotes a path for the shell, so that a folder name with spaces stays one argument.
    const auto at = [&](const char* name) {
        return std::string("'").append((folder / name).string()).append("'");
    };
    {
        // The enclosing block closes the stream, so the file is fully written before openssl reads
        // it. Clients connect by address, which is why the name entry is an IP.
        std::ofstream extensions(folder / "server.ext");
        extensions << "basicConstraints=CA:FALSE\n"
                      "keyUsage=digitalSignature\n"
                      "extendedKeyUsage=serverAuth\n"
                      "subjectAltName=IP:127.0.0.1\n";
    }
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + key + " -keyout " + at("ca.key") + " -out " + at("ca.pem") +
        " -days 2 -subj '/CN=Loopback Test CA'" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    Run("openssl req" + key + " -keyout " + at("server.key") + " -out " + at("server.csr") +
        " -subj '/CN=127.0.0.1'");
    Run("openssl x509 -req -in " + at("server.csr") + " -CA " + at("ca.pem") + " -CAkey " +
        at("ca.key") + " -CAcreateserial -days 2 -out " + at("server.pem") + " -extfile " +
        at("server.ext"));
    return {
        .CaFile = folder / "ca.pem",
        .Server = {.CertificateChain = folder / "server.pem", .PrivateKey = folder / "server.key"}};
}

}  // namespace talvo::test
