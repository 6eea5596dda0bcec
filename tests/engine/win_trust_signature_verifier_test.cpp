/*
 * Signs a minimal PE image with certificates issued on the spot and checks the status, subject and
 * detail that WinTrustSignatureVerifier reports. The certificates, the roots bundle and the
 * unsigned and validly signed images are made once for the suite and shared through a static
 * pointer, and tests add further files to the same folder. Checks on files go through VerifyFile,
 * which also confirms that the caller's handle comes back as it was. Two tests pass the result on
 * to TrustPolicy, so the subject text has to match what a publisher entry can be written against.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "code_signing.h"
#include "minimal_pe.h"
#include "talvo/installer_config.h"
#include "talvo/signature.h"
#include "talvo/trusted_publisher.h"
#include "temp_dir.h"
#include "timestamp_authority.h"

namespace talvo {
namespace {

using std::chrono::hours;
using test::CertificateProfile;
using test::CertificateRole;
using test::TestCertificate;

// One reading of the clock serves every validity period and timestamp here, so the offsets between
// them are exact. The verifier uses the real time, but the nearest boundary is a whole day away,
// so a slow run does not move a case across it.
const auto kNow = std::chrono::system_clock::now();
constexpr auto kDay = hours(24);

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are in
    // the file before the caller signs or verifies it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, because the iterator of a closed stream
// equals the end iterator.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Moving the position to 3 first makes a verifier that reads through the handle without restoring
// it fail the check, because it would leave another position behind. A verifier that closed the
// handle fails too, since lseek then gives -1. The seek also works on the empty file, as a
// position may lie past the end.
SignatureResult VerifyFile(ISignatureVerifier& verifier, const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An ASSERT macro cannot be used here, because it returns without a value and this function
    // has to return a result.
    EXPECT_GE(fd, 0) << path;
    ::lseek(fd, 3, SEEK_SET);
    SignatureResult result = verifier.Verify(path.string(), fd);
    // The handle stays the caller's: still open, its position where the caller left it.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
    ::close(fd);
    return result;
}

// One root with an intermediate, the signers the cases need, and the unsigned image.
class SignedFiles : public ::testing::Test {
  protected:
    // GoogleTest runs this once before the first test of the suite, so issuing and signing are not
    // repeated for each test.
    static void SetUpTestSuite() { material_ = std::make_unique<Material>(); }
    static void TearDownTestSuite() { material_.reset(); }

    // Members are initialised in the order they are declared, and each step uses earlier ones: the
    // kit needs the folder, the intermediate needs the root, the publisher needs the intermediate
    // and the bundle needs the root. Reordering them would read members that do not exist yet.
    struct Material {
        test::TempDir dir;
        test::CodeSigningKit kit{dir.Path()};
        // The authorities predate every timestamp the cases use.
        TestCertificate root = kit.Issue("root", {.Subject = {{{"CN", "Talvo Test Root"}}},
                                                  .Role = CertificateRole::Authority,
                                                  .NotBefore = kNow - 100 * kDay});
        // Backdated as far as the root, which leaves room for the oldest timestamp in the file, 40
        // days back.
        TestCertificate intermediate =
            kit.Issue("intermediate",
                      {.Subject = {{{"CN", "Talvo Test Code Signing CA"}}},
                       .Role = CertificateRole::Authority,
                       .NotBefore = kNow - 100 * kDay},
                      &root);
        // The attributes stand here in the certificate's own order, country first. The verifier's
        // text runs the other way, so the expected subject starts with CN and ends with C.
        TestCertificate publisher = kit.Issue(
            "publisher",
            {.Subject = {{{"C", "FI"}}, {{"O", "Talvo Test"}}, {{"CN", "Talvo Test Publisher"}}}},
            &intermediate);
        // Only the root goes into the bundle, so the verifier has to take the intermediate from
        // the signature itself. The case that leaves the intermediate out depends on this.
        std::filesystem::path roots = kit.Bundle("roots", {&root});
        // These two initialisers only form paths; the constructor body writes the files.
        std::filesystem::path unsignedPe = dir / "unsigned.exe";
        std::filesystem::path validPe = dir / "valid.exe";

        // The body runs once all members are ready. The unsigned image must be written before it
        // is signed, because signing reads it.
        Material() {
            WriteFile(unsignedPe, test::MinimalPe());
            kit.Sign(unsignedPe, validPe, publisher, {&intermediate, &root});
        }
    };

    // Usable only between the suite's set-up and tear-down; outside them the pointer is null.
    static Material& M() { return *material_; }

    // Signs the unsigned image with a fresh certificate from the intermediate.
    static std::filesystem::path SignedBy(const std::string& name,
                                          const CertificateProfile& profile) {
        // The name also becomes the file name, so two calls with the same name would write their
        // signed images to the same path.
        const TestCertificate signer = M().kit.Issue(name, profile, &M().intermediate);
        const std::filesystem::path out = M().dir / (name + ".exe");
        M().kit.Sign(M().unsignedPe, out, signer, {&M().intermediate, &M().root});
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so each test has its own verifier. The
    // shared material, and with it the bundle, exists by then.
    WinTrustSignatureVerifier verifier_{M().roots.string()};

  private:
    static std::unique_ptr<Material> material_;
};

std::unique_ptr<SignedFiles::Material> SignedFiles::material_;

TEST_F(SignedFiles, AcceptsATrustedSignatureAndReadsItsSigner) {
    const SignatureResult result = VerifyFile(verifier_, M().validPe);
    EXPECT_EQ(result, SignatureResult(SignatureStatus::Valid,
                                      "CN=Talvo Test Publisher, O=Talvo Test, C=FI", "valid"));
    EXPECT_EQ(result.SignerName(), "Talvo Test Publisher");

    // The publisher entry is the bare common name without a key, and it matches the signer name
    // taken from the subject.
    InstallerConfig config;
    config.Publishers = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"Talvo Test Publisher"});
    EXPECT_TRUE(TrustPolicy::IsTrustedPublisher(config, result));
}

TEST_F(SignedFiles, ReportsEachFaultAsAResult) {
    const auto valid = ReadFile(M().validPe);
    const auto write = [](const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = M().dir / name;
        WriteFile(path, bytes);
        return path;
    };
    std::string tampered = valid;
    // The offset is 520, the ninth byte after the headers, which end at 0x200. XOR changes the
    // byte whatever its value was. The headers stay whole, so the file still parses as a PE and
    // fails on its digest, not on its format.
    tampered[0x200 + 8] ^= 0x01;  // inside the code section
    std::string checksum = valid;
    // The PE header starts at 0x40, its signature and file header take 4 + 20 = 24 bytes, and the
    // checksum lies 64 bytes into the optional header, which gives offset 152. Authenticode leaves
    // this field out of the digest, so the signature must still hold.
    checksum[0x40 + 24 + 64] ^= 0x01;  // the checksum field is not covered

    // SignedBy adds no timestamp, so this certificate and the next are judged at the present time:
    // one ended a day ago, the other starts in a day.
    const CertificateProfile expired = {
        .Subject = {{{"CN", "Expired"}}}, .NotBefore = kNow - 10 * kDay, .NotAfter = kNow - kDay};
    const CertificateProfile notYetValid = {
        .Subject = {{{"CN", "Future"}}}, .NotBefore = kNow + kDay, .NotAfter = kNow + 10 * kDay};
    // This root is not in the bundle. The stranger's chain is complete but ends at a root the
    // verifier does not know, which gives another code than a chain with a gap in it.
    const test::TestCertificate otherRoot = M().kit.Issue(
        "other-root", {.Subject = {{{"CN", "Other Root"}}}, .Role = CertificateRole::Authority});
    const test::TestCertificate stranger =
        M().kit.Issue("stranger", {.Subject = {{{"CN", "Stranger"}}}}, &otherRoot);
    M().kit.Sign(M().unsignedPe, M().dir / "untrusted.exe", stranger, {&otherRoot});
    // The signer is the same as in the valid image; only the extra certificates are missing, so
    // the failure comes from the gap in the chain.
    M().kit.Sign(M().unsignedPe, M().dir / "no-intermediate.exe", M().publisher, {});

    // The files are made while this array is built, so they all exist before the loop starts.
    // NotSigned covers both a file that is no PE and a PE without a usable signature, and only the
    // detail tells them apart. Cutting 100 bytes off the end damages the signature and counts as
    // not signed, while a changed image under a whole signature is Invalid.
    const struct {
        std::string name;
        std::filesystem::path file;
        SignatureStatus status;
        std::string detail;
    } cases[] = {
        {"unsigned PE", M().unsignedPe, SignatureStatus::NotSigned, "WinVerifyTrust 0x800b0100"},
        {"not a PE", write("text.exe", "MZ but nothing else follows"), SignatureStatus::NotSigned,
         "WinVerifyTrust 0x800b0003"},
        {"empty file", write("empty.exe", ""), SignatureStatus::NotSigned,
         "WinVerifyTrust 0x800b0003"},
        {"byte changed after signing", write("tampered.exe", tampered), SignatureStatus::Invalid,
         "WinVerifyTrust 0x80096010"},
        {"checksum changed", write("checksum.exe", checksum), SignatureStatus::Valid, "valid"},
        {"signature cut short", write("short.exe", valid.substr(0, valid.size() - 100)),
         SignatureStatus::NotSigned, "WinVerifyTrust 0x800b0100"},
        {"untrusted root", M().dir / "untrusted.exe", SignatureStatus::Invalid,
         "WinVerifyTrust 0x800b0109"},
        {"intermediate left out", M().dir / "no-intermediate.exe", SignatureStatus::Invalid,
         "WinVerifyTrust 0x800b010a"},
        {"server certificate",
         SignedBy("server", {.Subject = {{{"CN", "Server"}}}, .ExtendedKeyUsage = "serverAuth"}),
         SignatureStatus::Invalid, "WinVerifyTrust 0x800b0110"},
        {"no usage listed",
         SignedBy("unlisted", {.Subject = {{{"CN", "Unlisted"}}}, .ExtendedKeyUsage = ""}),
         SignatureStatus::Invalid, "WinVerifyTrust 0x800b0110"},
        {"expired certificate", SignedBy("expired", expired), SignatureStatus::Invalid,
         "WinVerifyTrust 0x800b0101"},
        {"certificate not yet valid", SignedBy("future", notYetValid), SignatureStatus::Invalid,
         "WinVerifyTrust 0x800b0101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureResult result = VerifyFile(verifier_, c.file);
        EXPECT_EQ(result.Status(), c.status);
        EXPECT_EQ(result.Detail(), c.detail);
        // In these cases a subject comes only with Valid: a rejected file names no signer, even
        // when its certificate could be read.
        EXPECT_EQ(result.Subject().has_value(), c.status == SignatureStatus::Valid);
    }
}

// An expired signer is still trusted when a valid timestamp dates the signature inside
// its validity; the chain is then checked at that time, not now.
TEST_F(SignedFiles, ChecksTheChainAtTheTimestampsTime) {
    // Valid from 30 days ago, so it covers the stamps 7 and 2 days back but not the one 40 days
    // back. The usage is marked critical, as RFC 3161 asks of a time-stamping certificate.
    const TestCertificate tsa = M().kit.Issue("tsa",
                                              {.Subject = {{{"CN", "Talvo Test Time Stamping"}}},
                                               .ExtendedKeyUsage = "critical,timeStamping",
                                               .NotBefore = kNow - 30 * kDay},
                                              &M().intermediate);
    // Valid from 10 to 5 days ago, so it has expired by now. A stamp 7 days back falls inside that
    // period and one 2 days back falls after it.
    const TestCertificate signer = M().kit.Issue("lapsed",
                                                 {.Subject = {{{"CN", "Lapsed Publisher"}}},
                                                  .NotBefore = kNow - 10 * kDay,
                                                  .NotAfter = kNow - 5 * kDay},
                                                 &M().intermediate);
    // Issued without a parent, so no root in the bundle stands behind it. Its usage and dates
    // equal those of the other authority, which leaves trust as the only difference.
    const TestCertificate selfMade =
        M().kit.Issue("self-made-tsa", {.Subject = {{{"CN", "Self-made Time Stamping"}}},
                                        .ExtendedKeyUsage = "critical,timeStamping",
                                        .NotBefore = kNow - 30 * kDay});
    // The failing cases share the code that an expired certificate gets without any timestamp. A
    // stamp that does not count therefore does not get a code of its own; the signer is simply
    // seen as expired.
    const struct {
        std::string name;
        const TestCertificate& authority;
        std::chrono::system_clock::time_point stampedAt;
        std::string detail;
    } cases[] = {
        {"stamped while valid", tsa, kNow - 7 * kDay, "valid"},
        {"stamped after expiry", tsa, kNow - 2 * kDay, "WinVerifyTrust 0x800b0101"},
        {"stamped before the authority existed", tsa, kNow - 40 * kDay,
         "WinVerifyTrust 0x800b0101"},
        {"stamped by an untrusted authority", selfMade, kNow - 7 * kDay,
         "WinVerifyTrust 0x800b0101"},
    };
    // Both protocols must lead to the same answers, so the same cases run under each.
    for (const auto protocol :
         {test::TimestampProtocol::Rfc3161, test::TimestampProtocol::Authenticode}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (protocol == test::TimestampProtocol::Rfc3161
                                       ? " (RFC 3161)"
                                       : " (Authenticode)"));
            const test::TimestampAuthority authority(c.authority, c.stampedAt, protocol);
            // Each round overwrites this file, so it has to be verified before the next one is
            // signed.
            const std::filesystem::path out = M().dir / "stamped.exe";
            M().kit.Sign(M().unsignedPe, out, signer, {&M().intermediate, &M().root}, &authority);
            // Exactly one request shows that the signing tool really asked this authority. Without
            // the check, the failing cases would also pass on a file that carries no timestamp.
            EXPECT_EQ(authority.RequestCount(), 1);
            EXPECT_EQ(VerifyFile(verifier_, out).Detail(), c.detail);
        }
    }
}

TEST_F(SignedFiles, TrustsOnlyTheGivenRoots) {
    WinTrustSignatureVerifier system;
    WinTrustSignatureVerifier missing((M().dir / "no-such-bundle.pem").string());
    // Neither verifier knows the test root. A bundle that does not exist must not throw or let the
    // file through; it gives the same code as a chain to an unknown root.
    for (ISignatureVerifier* verifier : std::vector<ISignatureVerifier*>{&system, &missing}) {
        EXPECT_EQ(VerifyFile(*verifier, M().validPe).Detail(), "WinVerifyTrust 0x800b0109");
    }
}

TEST_F(SignedFiles, AnswersForHandlesThatAreNoFile) {
    // A folder opens without error, so the verifier receives a working handle that holds no PE and
    // answers as it does for a text file.
    const int folder = ::open(M().dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(verifier_.Verify(M().dir.Path().string(), folder).Detail(),
              "WinVerifyTrust 0x800b0003");
    ::close(folder);
    // The path names a validly signed file but the handle is -1. The Invalid result shows that the
    // verifier goes by the handle and does not open the path again.
    EXPECT_EQ(verifier_.Verify(M().validPe.string(), -1),
              SignatureResult(SignatureStatus::Invalid, std::nullopt, "WinVerifyTrust 0x80070006"));
}

TEST_F(SignedFiles, WritesTheSubjectInTheReversedX500Form) {
    // Each inner list is one name component, and a list of two makes a multi-valued one, joined by
    // a plus sign. The text runs from the last component to the first. A value is quoted when it
    // has a separator, a quote or an outer space, and inner quotes are doubled: Talvo, "Test" Oy
    // becomes "Talvo, ""Test"" Oy".
    const std::filesystem::path file =
        SignedBy("quoted", {.Subject = {
                                {{"DC", "example"}},
                                {{"C", "FI"}},
                                {{"ST", "Uusimaa"}},
                                {{"L", "Helsinki"}},
                                {{"street", "Main St 1"}},
                                {{"O", R"(Talvo, "Test" Oy)"}},
                                {{"OU", " padded "}},
                                {{"title", "Signer; x"}},
                                {{"GN", "Ann"}, {"SN", "Lee"}},
                                {{"serialNumber", "42"}},
                                {{"emailAddress", "sign@talvo.example"}},
                                {{"1.2.3.4", "a=b"}},
                                {{"CN", "Talvo Signer"}},
                            }});
    const SignatureResult result = VerifyFile(verifier_, file);
    // DER sorts the members of a multi-valued name: SN's OID encodes before GN's.
    EXPECT_EQ(result.Subject(),
              R"(CN=Talvo Signer, OID.1.2.3.4="a=b", E=sign@talvo.example, SERIALNUMBER=42, )"
              R"(SN=Lee + G=Ann, T="Signer; x", OU=" padded ", O="Talvo, ""Test"" Oy", )"
              R"(STREET=Main St 1, L=Helsinki, S=Uusimaa, C=FI, DC=example)");
    EXPECT_EQ(result.SignerName(), "Talvo Signer");
}

// An extended-validation signer carries attributes that have no X.500 key; the other
// attributes use the keys that only the platform's full table knows.
TEST_F(SignedFiles, WritesAttributesWithoutAKeyAsOids) {
    const std::filesystem::path file =
        SignedBy("extended-validation", {.Subject = {
                                             {{"1.3.6.1.4.1.311.60.2.1.3", "FI"}},
                                             {{"businessCategory", "Private Organization"}},
                                             {{"serialNumber", "1234567-8"}},
                                             {{"C", "FI"}},
                                             {{"postalCode", "00100"}},
                                             {{"L", "Helsinki"}},
                                             {{"postOfficeBox", "PL 42"}},
                                             {{"O", "Talvo Oy"}},
                                             {{"description", "Installers"}},
                                             {{"telephoneNumber", "+358 9 123"}},
                                             {{"x121Address", "1234"}},
                                             {{"dnQualifier", "q1"}},
                                             {{"initials", "TT"}},
                                             {{"CN", "Talvo Oy"}},
                                         }});
    const SignatureResult result = VerifyFile(verifier_, file);
    EXPECT_EQ(result.Subject(),
              R"(CN=Talvo Oy, I=TT, dnQualifier=q1, X21Address=1234, Phone="+358 9 123", )"
              R"(Description=Installers, O=Talvo Oy, POBox=PL 42, L=Helsinki, PostalCode=00100, )"
              R"(C=FI, SERIALNUMBER=1234567-8, OID.2.5.4.15=Private Organization, )"
              R"(OID.1.3.6.1.4.1.311.60.2.1.3=FI)");

    // An entry may list several attributes and leave others out: the first one skips O, L and
    // more, and still matches. The second has the right value but lacks the OID. prefix, and the
    // third differs only in the value, so each listed attribute has to agree in both key and
    // value.
    const struct {
        std::string entry;
        bool trusted;
    } cases[] = {
        {"CN=Talvo Oy, SERIALNUMBER=1234567-8, OID.2.5.4.15=Private Organization, "
         "OID.1.3.6.1.4.1.311.60.2.1.3=FI",
         true},
        {"CN=Talvo Oy, 1.3.6.1.4.1.311.60.2.1.3=FI", false},
        {"CN=Talvo Oy, OID.1.3.6.1.4.1.311.60.2.1.3=SE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        InstallerConfig config;
        config.Publishers =
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{c.entry});
        EXPECT_EQ(TrustPolicy::IsTrustedPublisher(config, result), c.trusted);
    }
}

}  // namespace
}  // namespace talvo
