/*
 * Makes P-256 certificates with OpenSSL and signs files by running osslsigncode, with the results
 * kept in the kit's folder. Issue builds a certificate in memory and writes it and its key as PEM
 * files; the in-memory form serves to issue further certificates and to write bundles, the key
 * file to sign. Sign bundles the signer with its chain, runs the tool and waits for it. Failures
 * are reported as std::runtime_error.
 */
#include "code_signing.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "code_signing_material.h"
#include "timestamp_authority.h"

extern char** environ;

namespace talvo::test {
namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

// The context gives OpenSSL both certificates, from which the key identifier extensions take their
// values. X509_add_ext stores a copy, so the extension made here is freed; -1 appends it.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// The callback returns 1 for success, as OpenSSL's PEM writers do. The file is closed before the
// result is checked, so a failure does not leave it open.
void WritePem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    Check(file != nullptr, "open PEM file");
    const int ok = write(file);
    std::fclose(file);
    Check(ok == 1, "write PEM file");
}

}  // namespace

TestCertificate::TestCertificate(std::shared_ptr<const Material> material)
    : material_(std::move(material)) {}

const std::filesystem::path& TestCertificate::CertificateFile() const noexcept {
    return material_->CertificatePath;
}

const std::filesystem::path& TestCertificate::KeyFile() const noexcept {
    return material_->KeyPath;
}

CodeSigningKit::CodeSigningKit(std::filesystem::path folder) : folder_(std::move(folder)) {}

TestCertificate CodeSigningKit::Issue(const std::string& name, const CertificateProfile& profile,
                                      const TestCertificate* issuer) {
    auto material = std::make_shared<TestCertificate::Material>();
    material->Key.reset(EVP_EC_gen("P-256"));
    Check(material->Key != nullptr, "key");
    material->Certificate.reset(X509_new());
    X509* cert = material->Certificate.get();
    // Versions are numbered from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    // Numbers run 1, 2, 3 within one kit, so certificates of the same issuer differ in serial
    // number. Another kit starts at 1 again.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial_++);
    ASN1_TIME_set(X509_getm_notBefore(cert),
                  std::chrono::system_clock::to_time_t(profile.NotBefore));
    ASN1_TIME_set(X509_getm_notAfter(cert), std::chrono::system_clock::to_time_t(profile.NotAfter));
    X509_NAME* subject = X509_get_subject_name(cert);
    for (const auto& rdn : profile.Subject) {
        for (std::size_t i = 0; i < rdn.size(); ++i) {
            const auto& [key, value] = rdn[i];
            // The last argument is 0 to open a new relative name and -1 to join the previous one.
            // For {{CN}, {O, OU}}, CN and O each open one and OU joins O, which keeps the grouping
            // of the profile.
            Check(X509_NAME_add_entry_by_txt(subject, key.c_str(), MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value.data()),
                                             static_cast<int>(value.size()), -1,
                                             i == 0 ? 0 : -1) == 1,
                  "name entry");
        }
    }
    // Without an issuer the certificate stands in for its own. Its subject must therefore be
    // complete by now, since the issuer name is copied from it next.
    X509* issuerCert = issuer != nullptr ? issuer->Get().Certificate.get() : cert;
    EVP_PKEY* issuerKey = issuer != nullptr ? issuer->Get().Key.get() : material->Key.get();
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    X509_set_pubkey(cert, material->Key.get());
    // Order matters: "hash" is computed from the public key set just above, and the authority
    // identifier is taken from the issuer's subject key identifier. For a self-signed certificate
    // that is the one added here.
    AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    AddExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (profile.Role == CertificateRole::Authority) {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature");
        // An empty value would not parse as an extension, so it stands for leaving the extension
        // out.
        if (!profile.ExtendedKeyUsage.empty()) {
            AddExtension(cert, issuerCert, NID_ext_key_usage, profile.ExtendedKeyUsage);
        }
    }
    // Signing comes last because the signature covers all the fields and extensions above.
    // X509_sign returns the signature's length, hence the test for more than 0.
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign");

    // The name "root" gives root.crt and root.key. Issuing the same name again in this folder
    // overwrites both files.
    material->CertificatePath = folder_ / (name + ".crt");
    material->KeyPath = folder_ / (name + ".key");
    WritePem(material->CertificatePath, [&](FILE* f) { return PEM_write_X509(f, cert); });
    // The null cipher writes the key unencrypted, so the signing tool needs no password.
    WritePem(material->KeyPath, [&](FILE* f) {
        return PEM_write_PrivateKey(f, material->Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return TestCertificate(std::move(material));
}

std::filesystem::path CodeSigningKit::Bundle(const std::string& name,
                                             const std::vector<const TestCertificate*>& certs) {
    const std::filesystem::path path = folder_ / (name + ".pem");
    // Writes in the order given and stops at the first failure, which WritePem turns into an
    // exception. An empty list leaves an empty file.
    WritePem(path, [&](FILE* f) {
        for (const TestCertificate* cert : certs) {
            if (PEM_write_X509(f, cert->Get().Certificate.get()) != 1) {
                return 0;
            }
        }
        return 1;
    });
    return path;
}

void CodeSigningKit::Sign(const std::filesystem::path& input, const std::filesystem::path& output,
                          const TestCertificate& signer,
                          const std::vector<const TestCertificate*>& chain,
                          const TimestampAuthority* authority) {
    std::vector<const TestCertificate*> carried = {&signer};
    carried.insert(carried.end(), chain.begin(), chain.end());
    // For an output called setup.exe the helper files are setup.exe.chain.pem and setup.exe.log,
    // both in the kit's folder and not beside the output.
    const std::filesystem::path certs = Bundle(output.filename().string() + ".chain", carried);
    const std::filesystem::path log = folder_ / (output.filename().string() + ".log");
    // A leftover from an earlier call cannot pass for the result of this one. Input and output
    // must be different paths, or the input would be deleted here; a missing output is no error.
    std::filesystem::remove(output);

    std::vector<std::string> args = {
        "osslsigncode", "sign",   "-certs", certs.string(), "-key", signer.KeyFile().string(),
        "-h",           "sha256", "-in",    input.string(), "-out", output.string()};
    if (authority != nullptr) {
        // The tool takes -ts for an RFC 3161 server and -t for the older Authenticode protocol,
        // each followed by the address.
        args.insert(args.end(), {authority->Protocol() == TimestampProtocol::Rfc3161 ? "-ts" : "-t",
                                 authority->Url()});
    }
    // The pointers lead into the strings of args, so args must not change from here until the
    // process has been started.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the log first and standard error is then made a copy of it. In the
    // other order, errors would go to the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // The p variant searches PATH for the tool. Failure comes back as the return value, not
    // through errno.
    const int spawned = posix_spawnp(&pid, "osslsigncode", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("osslsigncode could not start");
    }
    int status = 0;
    // A signal may interrupt the wait, which is then repeated; any other error is final.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("osslsigncode could not be waited for");
        }
    }
    // A tool killed by a signal has no exit code, so that is tested first. The log is complete by
    // now, as the process has ended, and its text goes into the exception.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        throw std::runtime_error("osslsigncode failed: " + text.str());
    }
}

}  // namespace talvo::test
