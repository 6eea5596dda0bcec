/*
 * Drives whole setup runs against a loopback server and checks what a run reports, logs, leaves on
 * disk and returns. FlowScene holds what a run touches: the served files, the options, a scripted
 * signature verifier and a scripted installer runner. A test arranges these first, then calls
 * Run(), then reads the recorded statuses, log lines, requests and runner calls. A run goes
 * through manifest, stub, stub signature, package and installer in that order, so an early end
 * shows in the later records staying empty. Some tests run one scene twice, because files left in
 * the work folder decide what the next run downloads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "flow_scene.h"
#include "talvo/errors.h"

namespace talvo::test {
namespace {

using namespace std::chrono_literals;

// The defaults fit a step that went well: a success code and no message. Statuses are compared as
// a whole, so a wrong value in one place fails the test.
SetupStatus Status(SetupPhase phase, const std::string& version, std::int64_t done,
                   std::int64_t total, std::int32_t percent, ExitCode code = ExitCode::Success,
                   const std::string& message = "") {
    return SetupStatus(phase, version, done, total, percent, code, message);
}

// A failure carries no progress, hence the three zeros. The default version suits failures after
// the manifest was read; earlier ones must pass an empty version, because the run does not know
// the release yet.
SetupStatus Failure(SetupPhase phase, ExitCode code, const std::string& message,
                    const std::string& version = "1.4.0") {
    return Status(phase, version, 0, 0, 0, code, message);
}

// Keeps the order of arrival, which the tests rely on when they compare neighbouring reports.
std::vector<SetupStatus> Downloading(const std::vector<SetupStatus>& statuses) {
    std::vector<SetupStatus> picked;
    for (const SetupStatus& status : statuses) {
        if (status.Phase() == SetupPhase::Downloading) {
            picked.push_back(status);
        }
    }
    return picked;
}

// Whether this process holds the file open, as the flow must from a file's check until
// the installer's result has been read.
bool HeldOpen(const std::string& path) {
    // The links under /proc/self/fd hold resolved paths, so the path is resolved too before
    // comparing. canonical() throws for a missing file, so this may be called only while the file
    // exists.
    const std::filesystem::path target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // With an error code the call does not throw for an entry that can't be read; it returns
        // an empty path, which never equals the resolved target.
        if (std::filesystem::read_symlink(entry.path(), error) == target) {
            return true;
        }
    }
    return false;
}

constexpr const char* kOfflineSentence =
    "Can't reach the download server. Check your connection and try again.";
constexpr const char* kIntegritySentence =
    "A downloaded file did not match the release, so it was not used. Try again.";

TEST(SetupFlowRun, ASuccessfulRunReportsEveryStepOnce) {
    // Enough bytes, sent in small pieces, for far more reads than tenths of a percent.
    FlowScene scene(FlowScene::Trust::SkipSignature, 400'000);
    // 400,000 bytes in pieces of 256 are about 1,563 pieces. The pause keeps them from piling up
    // in the socket and reaching the client as a few large reads.
    scene.Server.Answer(scene.UpdatePath(scene.Files.PackageName),
                        Reply{.Body = scene.Files.Package, .ChunkSize = 256, .Pause = 1ms});
    // Filled in while the installer runs and checked after the run, because the open files and
    // their state can only be seen at that moment.
    struct {
        bool stubExecutable = false;
        bool stubOpen = false;
        bool packageOpen = false;
    } atInstall;
    // Plays the installer. Besides exiting with 0 it must create the application file, since the
    // flow looks for that file before it calls the run a success.
    scene.Runner.OnRun = [&](const ScriptedRunner::Call& call, std::stop_token) {
        struct stat info {};
        atInstall.stubExecutable =
            ::stat(call.FileName.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
        atInstall.stubOpen = HeldOpen(scene.StubPath());
        atInstall.packageOpen = HeldOpen(scene.PackagePath());
        // An output stream creates the file but not its folders, so the parents have to come
        // first.
        std::filesystem::create_directories(
            std::filesystem::path(scene.InstalledPath()).parent_path());
        std::ofstream(scene.InstalledPath()) << "app";
        return ProcessOutcome::Exited(0);
    };

    const SetupOutcome outcome = scene.Run();

    const std::int64_t total = scene.Files.Total();
    const std::vector<SetupStatus>& seen = scene.Statuses;
    // Six is the least the checks below can work with: one Checking, two Downloading and the three
    // closing statuses. With fewer, size() - 3 or downloading[1] would reach outside the list.
    ASSERT_GE(seen.size(), 6U);
    EXPECT_EQ(seen[0], Status(SetupPhase::Checking, "", 0, 0, 0));
    EXPECT_EQ(seen[1], Status(SetupPhase::Downloading, "1.4.0", 0, total, 0));
    EXPECT_EQ(seen[seen.size() - 3], Status(SetupPhase::Verifying, "1.4.0", total, total, 100));
    EXPECT_EQ(seen[seen.size() - 2], Status(SetupPhase::Installing, "1.4.0", total, total, 100));
    EXPECT_EQ(seen.back(), Status(SetupPhase::Done, "1.4.0", 0, 0, 100));
    EXPECT_EQ(outcome, SetupOutcome(ExitCode::Success, seen.back(), scene.InstalledPath()));

    const std::vector<SetupStatus> downloading = Downloading(seen);
    // The four others are Checking, Verifying, Installing and Done, each pinned by position above,
    // so all that lies between them is download progress.
    EXPECT_EQ(downloading.size(), seen.size() - 4);
    // Tenths of a percent run from 0 to 1000, which makes 1001 different values; the extra one is
    // the repeated first report.
    EXPECT_LE(downloading.size(), 1001U + 1U);
    // The lower bound guards against the opposite mistake, a flow that hardly reports progress at
    // all.
    EXPECT_GT(downloading.size(), 20U);
    EXPECT_EQ(downloading.back(), Status(SetupPhase::Downloading, "1.4.0", total, total, 100));
    // The first progress of the stub is reported although it repeats the first report.
    EXPECT_EQ(downloading[1], downloading[0]);
    // Starts at 2 because index 1 repeats index 0 on purpose. From there neighbours must differ in
    // tenths of a percent: of 400,000 bytes, 1,024 gives 2 and 1,280 gives 3, so both may be
    // reported, while 1,100 after 1,024 would still be 2 and must be left out.
    for (std::size_t i = 2; i < downloading.size(); ++i) {
        const SetupStatus& before = downloading[i - 1];
        const SetupStatus& now = downloading[i];
        EXPECT_NE(before.DoneBytes() * 1000 / total, now.DoneBytes() * 1000 / total) << i;
        // The percentage is cut, not rounded, so 100 appears only when the last byte has arrived.
        EXPECT_EQ(now.Percent(), now.DoneBytes() * 100 / total);
    }

    EXPECT_EQ(scene.Lines,
              (std::vector<std::string>{
                  "release 1.4.0 on channel stable",
                  "signature check skipped: local build against loopback (--allow-unsigned)"}));
    ASSERT_EQ(scene.Runner.Calls.size(), 1U);
    EXPECT_EQ(scene.Runner.Calls[0].FileName, scene.StubPath());
    // The package is not started itself; its path is handed to the stub, which is why both files
    // must stay in place and open until the stub has ended.
    EXPECT_EQ(scene.Runner.Calls[0].Arguments,
              (std::vector<std::string>{"/S", "--package-file=" + scene.PackagePath()}));
    EXPECT_EQ(scene.Runner.Calls[0].Timeout, std::chrono::minutes(15));
    EXPECT_TRUE(atInstall.stubExecutable);
    EXPECT_TRUE(atInstall.stubOpen);
    EXPECT_TRUE(atInstall.packageOpen);
    // The hold ends with the run. A descriptor left open here would keep the file in use for as
    // long as the process lives.
    EXPECT_FALSE(HeldOpen(scene.StubPath()));
    EXPECT_FALSE(HeldOpen(scene.PackagePath()));

    std::vector<std::string> paths;
    for (const RecordedRequest& request : scene.Server.Requests()) {
        paths.push_back(request.Path());
    }
    // The list is complete and ordered: one manifest, then the stub, then the package, with no
    // repeated or additional request.
    EXPECT_EQ(paths, (std::vector<std::string>{scene.UpdatePath("manifest.json"),
                                               scene.UpdatePath(scene.Files.StubName),
                                               scene.UpdatePath(scene.Files.PackageName)}));
}

// A downloaded file has no execute permission; the flow grants it to the checked stub.
TEST(SetupFlowRun, TheSystemRunnerStartsTheCheckedStub) {
    FlowScene scene;
    // A shell script serves as the stub. It exits with 7 unless the first argument is /S, then
    // strips the --package-file= prefix from the second and copies that file to the place where
    // the application is expected. Wrong arguments therefore end the run without success.
    scene.Files.Stub =
        "#!/bin/sh\n"
        "[ \"$1\" = /S ] || exit 7\n"
        "mkdir -p \"$TALVO_TEST_APPDATA/Programs/Talvo\" &&\n"
        "cp \"${2#--package-file=}\" \"$TALVO_TEST_APPDATA/Programs/Talvo/TalvoDesktop.exe\"\n";
    // Publishing comes after the change of the stub; otherwise the server would go on offering
    // what was there before.
    scene.Publish();
    // The script learns the install root through this variable, so the copy lands in the scene's
    // folder and not in the user's own.
    SystemProcessRunner runner(
        SystemProcessRunner::EnvironmentMap{{"TALVO_TEST_APPDATA", *scene.Options.LocalAppData}});
    // Built by hand because scene.Run() would use the scripted runner; everything but the runner
    // still comes from the scene.
    SetupFlow flow(scene.Config, scene.Options, scene.Client, scene.Verifier, runner,
                   [&](std::string_view line) { scene.Lines.emplace_back(line); });

    // The empty stop token can never ask for a stop, so this run ends by itself.
    const SetupOutcome outcome =
        flow.RunAsync([&](const SetupStatus& status) { scene.Statuses.push_back(status); }, {});

    EXPECT_EQ(outcome.Code(), ExitCode::Success) << scene.Lines.back();
    std::ifstream installed(scene.InstalledPath(), std::ios::binary);
    // Comparing the whole content shows that the path given to the stub led to the complete
    // package.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), scene.Files.Package);
}

TEST(SetupFlowRun, ASignedStubIsCheckedOnTheOpenFile) {
    FlowScene scene(FlowScene::Trust::VerifySignature);
    std::string verifiedPath;
    bool handleIsTheStub = false;
    // The verifier gets the path and the open descriptor. Equal inode numbers show that both lead
    // to the same file, so the check looks at the file the flow is holding and not at another one
    // opened later.
    scene.Verifier.OnVerify = [&](const std::string& path, NativeFileHandle file) {
        verifiedPath = path;
        struct stat byHandle {};
        struct stat byPath {};
        handleIsTheStub = ::fstat(file, &byHandle) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
                          byHandle.st_ino == byPath.st_ino;
        // The subject has two parts, but the log line below names just the common name: "CN=Talvo
        // Test Publisher, O=Talvo" becomes "Talvo Test Publisher".
        return SignatureResult(SignatureStatus::Valid, "CN=Talvo Test Publisher, O=Talvo", "valid");
    };

    EXPECT_EQ(scene.Run().Code(), ExitCode::Success);
    EXPECT_EQ(verifiedPath, scene.StubPath());
    EXPECT_TRUE(handleIsTheStub);
    EXPECT_EQ(scene.Lines, (std::vector<std::string>{
                               "release 1.4.0 on channel stable",
                               "stub signature: Valid valid signer=Talvo Test Publisher"}));
}

TEST(SetupFlowRun, AnUntrustedStubIsNotRunAndBothFilesGo) {
    struct Case {
        SignatureResult result;
        std::string line;
        std::string sentence;
    };
    // A valid signature is not enough, as the first case shows: the signer must also be a trusted
    // publisher. Without a subject, as in the other two, the log line has no signer part.
    const Case cases[] = {
        {SignatureResult(SignatureStatus::Valid, "CN=Someone Else", "valid"),
         "stub signature: Valid valid signer=Someone Else",
         "The installer from the server is signed by a publisher this setup does not trust, so "
         "it was not run."},
        {SignatureResult(SignatureStatus::NotSigned, std::nullopt, "WinVerifyTrust 0x800b0100"),
         "stub signature: NotSigned WinVerifyTrust 0x800b0100",
         "The installer from the server is not signed, so it was not run."},
        {SignatureResult(SignatureStatus::Invalid, std::nullopt, "WinVerifyTrust 0x80096010"),
         "stub signature: Invalid WinVerifyTrust 0x80096010",
         "The installer from the server has an invalid signature, so it was not run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FlowScene scene(FlowScene::Trust::VerifySignature);
        scene.Verifier.OnVerify = [&](const std::string&, NativeFileHandle) { return c.result; };

        const SetupOutcome outcome = scene.Run();

        const SetupStatus failure =
            Failure(SetupPhase::Failed, ExitCode::SignatureRejected, c.sentence);
        EXPECT_EQ(outcome, SetupOutcome(ExitCode::SignatureRejected, failure));
        EXPECT_EQ(scene.Statuses.back(), failure);
        EXPECT_EQ(scene.Lines,
                  (std::vector<std::string>{"release 1.4.0 on channel stable", c.line}));
        EXPECT_TRUE(scene.Runner.Calls.empty());
        // The stub is judged before the package is requested, so a rejected stub costs no package
        // download.
        EXPECT_TRUE(scene.Server.RequestsFor(scene.UpdatePath(scene.Files.PackageName)).empty());
        // The rejected stub is removed rather than kept for reuse, so the next run has to fetch it
        // again.
        EXPECT_FALSE(Exists(scene.StubPath()));
        EXPECT_FALSE(Exists(scene.PackagePath()));
    }
}

TEST(SetupFlowRun, ARefusedRunAsksNothingAndCreatesNothing) {
    struct Case {
        std::function<void(FlowScene&)> arrange;
        ExitCode code;
        std::string line;
        std::string sentence;
    };
    // The scene starts in a state the trust policy accepts, and each case spoils one thing. The
    // last two mark the two sides of one rule: no publisher needs AllowUnsigned, while a publisher
    // together with AllowUnsigned is refused.
    const Case cases[] = {
        {[](FlowScene& scene) { scene.Config.UnsignedPilot = true; }, ExitCode::Usage,
         "refused by trust policy: RefuseBaseUrl",
         "The download address of this installer is not valid."},
        {[](FlowScene& scene) { scene.Options.BaseUrl.reset(); }, ExitCode::Usage,
         "refused by trust policy: RefuseBaseUrl",
         "The download address of this installer is not valid."},
        {[](FlowScene& scene) { scene.Options.AllowUnsigned = false; },
         ExitCode::NoTrustedPublisher, "refused by trust policy: RefuseNoPublisher",
         "This build of the installer trusts no publisher, so it cannot install."},
        {[](FlowScene& scene) {
             scene.Config.Publishers =
                 std::make_shared<const std::vector<std::string>>(1, kTrustedPublisher);
         },
         ExitCode::UnsignedBypassRefused, "refused by trust policy: RefuseUnsignedBypass",
         "Unsigned installs are only allowed for local builds against this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FlowScene scene;
        c.arrange(scene);

        const SetupOutcome outcome = scene.Run();

        // The version is empty because the refusal comes before the manifest is fetched.
        const SetupStatus failure = Failure(SetupPhase::Failed, c.code, c.sentence, "");
        // The failure is the sole status: not even Checking is reported, so the policy is asked
        // before the first step.
        EXPECT_EQ(scene.Statuses, std::vector<SetupStatus>{failure});
        EXPECT_EQ(outcome, SetupOutcome(c.code, failure));
        EXPECT_EQ(scene.Lines, std::vector<std::string>{c.line});
        EXPECT_TRUE(scene.Server.Requests().empty());
        EXPECT_FALSE(Exists(scene.Flow().WorkFolder()));
    }
}

// Every error that ends a run early, by the rung of the failure ladder that takes it.
TEST(SetupFlowRun, EachFailureEndsWithItsPhaseCodeSentenceAndLogLine) {
    struct Case {
        const char* what;
        std::function<void(FlowScene&)> arrange;
        SetupStatus failure;
        std::string line;  // the last log line, or its beginning when it ends in "..."
        // True where a digest or length contradicts the manifest. Both files must then be gone,
        // even if just one of them was wrong.
        bool filesDiscarded = false;
    };
    // The body is captured by value because the returned function runs later, when the parameter
    // no longer exists.
    const auto manifestIs = [](std::string body) {
        return [body](FlowScene& scene) {
            scene.Server.Answer(scene.UpdatePath("manifest.json"), Reply::Ok(body));
        };
    };
    // The table is built before any scene exists, so the package can be filled in only when the
    // case is arranged. The captured reply is const inside the function, hence the copy that
    // receives the body.
    const auto withPackageReply = [](Reply reply) {
        return [reply](FlowScene& scene) {
            Reply sent = reply;
            sent.Body = scene.Files.Package;
            scene.Server.Answer(scene.UpdatePath(scene.Files.PackageName), sent);
        };
    };
    const std::string other(64, 'a');
    // The manifest cases differ in where they stop. An empty body is loaded and then rejected by
    // the manifest check, while 65,537 bytes, one above the cap, are refused during loading and
    // logged as a server error. All of them end with ReleaseInvalid.
    const Case cases[] = {
        {"malformed manifest", manifestIs("{}"),
         Failure(SetupPhase::Failed, ExitCode::ReleaseInvalid,
                 "The release information from the server is not valid.", ""),
         "manifest rejected: manifest is missing a field"},
        {"empty manifest", manifestIs(""),
         Failure(SetupPhase::Failed, ExitCode::ReleaseInvalid,
                 "The release information from the server is not valid.", ""),
         "manifest rejected: manifest size out of range"},
        {"no manifest",
         [](FlowScene& scene) {
             scene.Server.Answer(scene.UpdatePath("manifest.json"), Reply::WithStatus(404));
         },
         Failure(SetupPhase::Failed, ExitCode::ReleaseInvalid,
                 "The download server did not return the release.", ""),
         "server: HTTP 404 for /update/stable/manifest.json"},
        {"manifest over the cap", manifestIs(std::string(65537, ' ')),
         Failure(SetupPhase::Failed, ExitCode::ReleaseInvalid,
                 "The download server did not return the release.", ""),
         "server: document larger than 65536 bytes"},
        {"stub digest differs",
         [other](FlowScene& scene) {
             // The replaced digest gets past the manifest check, so the run fails when the
             // downloaded stub is compared and not earlier.
             scene.Files.StubDigest = other;
             scene.Publish();
         },
         Failure(SetupPhase::Failed, ExitCode::Integrity, kIntegritySentence),
         "integrity: stub digest differs from the manifest", true},
        {"package digest differs",
         [](FlowScene& scene) {
             scene.Files.PackageDigest = std::string(128, 'b');
             scene.Publish();
         },
         Failure(SetupPhase::Failed, ExitCode::Integrity, kIntegritySentence),
         "integrity: package digest differs from the manifest", true},
        {"package longer than the manifest says",
         [](FlowScene& scene) {
             // One byte too many is enough. The log line speaks of the announced length, so the
             // mismatch is found from the response's size and not from a digest.
             scene.Server.Answer(scene.UpdatePath(scene.Files.PackageName),
                                 Reply::Ok(scene.Files.Package + "x"));
         },
         Failure(SetupPhase::Failed, ExitCode::Integrity, kIntegritySentence),
         "integrity: the server announced 40001 bytes, the manifest says 40000", true},
        {"not enough room",
         [](FlowScene& scene) {
             // Lack of room adds no log line of its own, so the last line is still the one about
             // the release.
             scene.Options.FreeSpace = [](const std::string&) { return std::int64_t{0}; };
         },
         Failure(SetupPhase::Failed, ExitCode::DiskSpace,
                 "There is not enough free disk space to install Talvo."),
         "release 1.4.0 on channel stable"},
        {"temporary folder is a file",
         [](FlowScene& scene) {
             // A plain file takes the folder's place, so no work folder can be created beneath it.
             // remove() deletes a folder only while it is empty, so this has to happen before a
             // run.
             std::filesystem::remove(*scene.Options.TempRoot);
             std::ofstream(*scene.Options.TempRoot) << "not a folder";
         },
         Failure(SetupPhase::Failed, ExitCode::DiskSpace,
                 "Setup could not write its files. Check free disk space and permissions, then "
                 "try again."),
         "disk: DirectoryNotFoundException ..."},
        {"server not listening",
         [](FlowScene& scene) {
             // The case needs a loopback port where nothing listens, so that connecting fails at
             // once. The version stays empty because no manifest arrived.
             scene.Options.BaseUrl = AbsoluteUri::TryParse("http://127.0.0.1:1");
         },
         Failure(SetupPhase::Offline, ExitCode::Offline, kOfflineSentence, ""),
         "network: HttpRequestException ..."},
        {"package stalls",
         [withPackageReply](FlowScene& scene) {
             // The short limit lets the stall be noticed after half a second, which keeps the test
             // quick.
             scene.Options.ReadTimeout = 500ms;
             withPackageReply(Reply{.StallAfter = 1000})(scene);
         },
         Failure(SetupPhase::Offline, ExitCode::Offline, kOfflineSentence),
         "network: TimeoutException ..."},
        {"package ends early", withPackageReply(Reply{.CloseAfter = 1000}),
         Failure(SetupPhase::Offline, ExitCode::Offline, kOfflineSentence),
         "network: IOException the connection ended after 1000 of 40000 bytes"},
        {"stub cannot be rewound after its signature check",
         [](FlowScene& scene) {
             // Publisher and AllowUnsigned have to change together. Changing one alone would end
             // the run at the trust policy, before the verifier is called.
             scene.Config.Publishers =
                 std::make_shared<const std::vector<std::string>>(1, kTrustedPublisher);
             scene.Options.AllowUnsigned = false;
             // Leaves a pipe in the stub's place, which cannot seek.
             scene.Verifier.OnVerify = [](const std::string&, NativeFileHandle file) {
                 // dup2 puts the read end under the very descriptor number the flow holds, so the
                 // flow goes on using it unaware. The two original ends are closed afterwards and
                 // the copy stays. The next seek on that number fails, which the run reports as a
                 // disk error.
                 std::array<int, 2> pipe{};
                 if (::pipe(pipe.data()) != 0 || ::dup2(pipe[0], file) < 0) {
                     throw std::runtime_error("no pipe");
                 }
                 ::close(pipe[0]);
                 ::close(pipe[1]);
                 return SignatureResult(SignatureStatus::Valid, "CN=Talvo Test Publisher", "valid");
             };
         },
         Failure(SetupPhase::Failed, ExitCode::DiskSpace,
                 "Setup could not write its files. Check free disk space and permissions, then "
                 "try again."),
         "disk: IOException ..."},
        {"verifier breaks",
         [](FlowScene& scene) {
             scene.Config.Publishers =
                 std::make_shared<const std::vector<std::string>>(1, kTrustedPublisher);
             scene.Options.AllowUnsigned = false;
             // std::runtime_error has no rung of its own, so it falls through to the last one:
             // code Internal, logged under the plain name Exception.
             scene.Verifier.OnVerify = [](const std::string&, NativeFileHandle) -> SignatureResult {
                 throw std::runtime_error("verifier broke");
             };
         },
         Failure(SetupPhase::Failed, ExitCode::Internal,
                 "Something unexpected went wrong. Try again, and contact support if it keeps "
                 "happening."),
         "unexpected: Exception verifier broke"},
    };
    // A new scene per case keeps files, requests and log lines of one failure out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowScene scene;
        c.arrange(scene);

        const SetupOutcome outcome = scene.Run();

        EXPECT_EQ(outcome, SetupOutcome(c.failure.Code(), c.failure));
        ASSERT_FALSE(scene.Statuses.empty());
        EXPECT_EQ(scene.Statuses.back(), c.failure);
        ASSERT_FALSE(scene.Lines.empty());
        const std::string& line = scene.Lines.back();
        // The three dots are cut off before comparing: "disk: IOException ..." only asks that the
        // line begins with "disk: IOException ". That suits messages whose wording depends on the
        // system.
        if (c.line.ends_with("...")) {
            EXPECT_TRUE(line.starts_with(c.line.substr(0, c.line.size() - 3))) << line;
        } else {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_TRUE(scene.Runner.Calls.empty());
        if (c.filesDiscarded) {
            EXPECT_FALSE(Exists(scene.StubPath()));
            EXPECT_FALSE(Exists(scene.PackagePath()));
        } else if (Exists(scene.Flow().WorkFolder())) {
            // Outside the integrity cases nothing is cleaned up: the stub must exist exactly when
            // it was requested. After "not enough room" it was never asked for and must be
            // missing; after "package stalls" it must still be there.
            EXPECT_EQ(Exists(scene.StubPath()),
                      !scene.Server.RequestsFor(scene.UpdatePath(scene.Files.StubName)).empty());
        }
    }
}

TEST(SetupFlowRun, TheInstallersResultDecidesTheEnd) {
    struct Case {
        ProcessOutcome result;
        bool installs;
        // Empty when the result adds no log line, as with the time limit.
        std::optional<std::string> line;
        SetupPhase phase;
        ExitCode code;
        std::string sentence;
    };
    const std::string blocked =
        "Windows or your administrator did not allow it to run. Allow it, then try again.";
    // The same kind of refusal ends in two ways: 740, 5 and 4551 lead to Blocked with advice to
    // the user, while 2 is an ordinary failure. For exits, code and application must both be
    // right: 0 without the application fails, and so does 3010 although the application was
    // installed.
    const Case cases[] = {
        {ProcessOutcome::Refused(740), false, "installer did not start: win32 740",
         SetupPhase::Blocked, ExitCode::Blocked, blocked},
        {ProcessOutcome::Refused(5), false, "installer did not start: win32 5", SetupPhase::Blocked,
         ExitCode::Blocked, blocked},
        {ProcessOutcome::Refused(4551), false, "installer did not start: win32 4551",
         SetupPhase::Blocked, ExitCode::Blocked, blocked},
        {ProcessOutcome::Refused(2), false, "installer did not start: win32 2", SetupPhase::Failed,
         ExitCode::InstallFailed, "The installer could not be started."},
        {ProcessOutcome::TimeLimitPassed(), false, std::nullopt, SetupPhase::Failed,
         ExitCode::InstallFailed, "The installer took too long and was stopped."},
        {ProcessOutcome::Exited(0), false, "installer exited 0 but the app is missing",
         SetupPhase::Failed, ExitCode::InstallFailed,
         "The installer finished, but Talvo was not found afterwards."},
        {ProcessOutcome::Exited(-1), false, "installer exit code -1", SetupPhase::Failed,
         ExitCode::InstallFailed, "The installer stopped with an error (code -1)."},
        {ProcessOutcome::Exited(3010), true, "installer exit code 3010", SetupPhase::Failed,
         ExitCode::InstallFailed, "The installer stopped with an error (code 3010)."},
    };
    // One flow for every case: after an install failure the next run reuses both files.
    FlowScene scene;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.ToString());
        scene.Statuses.clear();
        scene.Lines.clear();
        // Clears what an earlier case may have installed, so that exit code 0 can't succeed by a
        // leftover. A missing file is no error for remove().
        std::filesystem::remove(scene.InstalledPath());
        scene.Runner.OnRun = [&](const ScriptedRunner::Call&, std::stop_token) {
            if (c.installs) {
                std::filesystem::create_directories(
                    std::filesystem::path(scene.InstalledPath()).parent_path());
                std::ofstream(scene.InstalledPath()) << "app";
            }
            return c.result;
        };

        const SetupOutcome outcome = scene.Run();

        const SetupStatus failure = Failure(c.phase, c.code, c.sentence);
        EXPECT_EQ(outcome, SetupOutcome(c.code, failure));
        EXPECT_EQ(scene.Statuses.back(), failure);
        // The failure follows Installing directly, so the result came from the installer and not
        // from an earlier step.
        EXPECT_EQ(scene.Statuses[scene.Statuses.size() - 2].Phase(), SetupPhase::Installing);
        // These two lines appear in every round, although later rounds reuse the files: trust is
        // settled anew for each run.
        std::vector<std::string> lines = {
            "release 1.4.0 on channel stable",
            "signature check skipped: local build against loopback (--allow-unsigned)"};
        if (c.line) {
            lines.push_back(*c.line);
        }
        EXPECT_EQ(scene.Lines, lines);
        // A failed installation says nothing against the downloads, so both files must keep their
        // full size for the next attempt.
        EXPECT_EQ(FileSize(scene.StubPath()), static_cast<std::int64_t>(scene.Files.Stub.size()));
        EXPECT_EQ(FileSize(scene.PackagePath()),
                  static_cast<std::int64_t>(scene.Files.Package.size()));
    }

    // A folder where the application should be does not count as installed.
    std::filesystem::remove(scene.InstalledPath());
    // Creates the whole path, the last part included, so a folder bears the application's name.
    // Exit code 0 then still counts as a failed installation.
    std::filesystem::create_directories(scene.InstalledPath());
    scene.Runner.OnRun = [](const ScriptedRunner::Call&, std::stop_token) {
        return ProcessOutcome::Exited(0);
    };
    EXPECT_EQ(scene.Run().Code(), ExitCode::InstallFailed);
}

TEST(SetupFlowRun, ALaterRunReusesCompleteFilesButChecksThemAgain) {
    FlowScene scene(FlowScene::Trust::VerifySignature);
    // An installer failure is the way to end a run with both files complete and kept.
    scene.Runner.OnRun = [](const ScriptedRunner::Call&, std::stop_token) {
        return ProcessOutcome::Exited(1);
    };
    ASSERT_EQ(scene.Run().Code(), ExitCode::InstallFailed);
    const std::size_t requestsAfterFirst = scene.Server.Requests().size();

    scene.Statuses.clear();
    scene.InstallSucceeds();
    EXPECT_EQ(scene.Run().Code(), ExitCode::Success);

    const std::int64_t total = scene.Files.Total();
    ASSERT_GE(scene.Statuses.size(), 2U);
    // The first download report already stands at the full total, because complete files on disk
    // are counted before anything is requested.
    EXPECT_EQ(scene.Statuses[1], Status(SetupPhase::Downloading, "1.4.0", total, total, 100));
    const std::vector<RecordedRequest> requests = scene.Server.Requests();
    // The manifest is always fetched again, since it tells which files are current; stub and
    // package cause no request.
    ASSERT_EQ(requests.size(), requestsAfterFirst + 1);
    EXPECT_EQ(requests.back().Path(), scene.UpdatePath("manifest.json"));
    // One call per run: reusing the stub does not spare it the signature check.
    EXPECT_EQ(scene.Verifier.Calls, 2);

    // The reused package is hashed again: a changed byte is found.
    std::fstream package(scene.PackagePath(), std::ios::in | std::ios::out | std::ios::binary);
    package.seekp(100);
    package.put(static_cast<char>(~scene.Files.Package[100]));
    package.close();
    // Inverting the byte at offset 100 leaves the length as it was, so the package still looks
    // complete and nothing but the digest can tell. The stub is intact, yet it is removed along
    // with the package.
    EXPECT_EQ(scene.Run().Code(), ExitCode::Integrity);
    EXPECT_EQ(scene.Lines.back(), "integrity: package digest differs from the manifest");
    EXPECT_FALSE(Exists(scene.StubPath()));
    EXPECT_FALSE(Exists(scene.PackagePath()));
}

TEST(SetupFlowRun, ALaterRunResumesATruncatedDownload) {
    FlowScene scene;
    const std::string path = scene.UpdatePath(scene.Files.PackageName);
    int requests = 0;
    // The first answer breaks off after 30,000 bytes; later ones follow the Range header. The
    // handler holds references to the counter and the scene, so both must live as long as the
    // server may call it.
    scene.Server.Answer(path, [&](const RecordedRequest& request) {
        if (++requests == 1) {
            return Reply{.Body = scene.Files.Package, .CloseAfter = 30000};
        }
        return LoopbackHttpServer::RangeReply(scene.Files.Package, request.Header("Range"));
    });
    ASSERT_EQ(scene.Run().Code(), ExitCode::Offline);
    // The bytes received before the break stay on disk, and their number is the offset from which
    // the next run resumes.
    EXPECT_EQ(FileSize(scene.PackagePath()), 30000);

    scene.Statuses.clear();
    EXPECT_EQ(scene.Run().Code(), ExitCode::Success);

    const std::int64_t stub = static_cast<std::int64_t>(scene.Files.Stub.size());
    const std::int64_t total = scene.Files.Total();
    // Progress starts with the whole stub plus the partial package. With a stub of 1,000 bytes and
    // a package of 40,000 that would be 31,000 of 41,000, reported as 75 percent.
    EXPECT_EQ(scene.Statuses[1], Status(SetupPhase::Downloading, "1.4.0", stub + 30000, total,
                                        static_cast<std::int32_t>((stub + 30000) * 100 / total)));
    const std::vector<RecordedRequest> package = scene.Server.RequestsFor(path);
    ASSERT_EQ(package.size(), 2U);
    // Offsets count from zero, so byte 30000 is the first one missing. The open end asks for all
    // the rest.
    EXPECT_EQ(package[1].Header("Range"), "bytes=30000-");
}

TEST(SetupFlowRun, ALeftoverLongerThanTheReleaseCountsAsNothing) {
    FlowScene scene;
    // The folder must exist before a leftover can be placed in it. The permissions are set
    // explicitly because those of a new folder depend on the process's umask.
    std::filesystem::create_directory(scene.Flow().WorkFolder());
    std::filesystem::permissions(scene.Flow().WorkFolder(), std::filesystem::perms::owner_all);
    // Four bytes too many. Such a file can't be completed by appending, so it must not be taken as
    // a partial download.
    std::ofstream(scene.StubPath()) << scene.Files.Stub << "more";

    EXPECT_EQ(scene.Run().Code(), ExitCode::Success);
    ASSERT_GE(scene.Statuses.size(), 2U);
    // Progress starts at zero although the leftover holds bytes; counting them would show more
    // than is usable.
    EXPECT_EQ(scene.Statuses[1],
              Status(SetupPhase::Downloading, "1.4.0", 0, scene.Files.Total(), 0));
}

TEST(SetupFlowRun, CancellingDuringADownloadKeepsTheFilesAndReportsNothing) {
    FlowScene scene;
    scene.Server.Answer(scene.UpdatePath(scene.Files.PackageName),
                        Reply{.Body = scene.Files.Package, .StallAfter = 1000});
    // Cancel once the bytes before the stall are on disk.
    const std::int64_t partial = static_cast<std::int64_t>(scene.Files.Stub.size()) + 1000;
    // The run has a thread of its own and reports from there; these three carry the news of the
    // stall to the test's thread.
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    scene.BeforeStatus = [&](const SetupStatus& status) {
        if (status.DoneBytes() == partial) {
            const std::lock_guard lock(mutex);
            stalled = true;
            changed.notify_all();
        }
    };
    std::stop_source stop;
    std::optional<SetupOutcome> outcome;
    // Declared after everything it uses, so when the test returns early it is joined before those
    // objects are destroyed.
    std::jthread run([&] { outcome = scene.Run(stop.get_token()); });
    {
        std::unique_lock lock(mutex);
        // The predicate covers a stall reported before the wait began. If it never comes, the test
        // fails after 20 seconds.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return stalled; }));
    }
    stop.request_stop();
    // The outcome and the scene's records are written by the run's thread, so they may be read
    // only after the join.
    run.join();

    const SetupStatus cancelled =
        Failure(SetupPhase::Failed, ExitCode::Cancelled, "Setup was cancelled.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, SetupOutcome(ExitCode::Cancelled, cancelled));
    // The cancelled status is returned to the caller but not sent to the callback, so the last one
    // seen is still a download report.
    EXPECT_EQ(scene.Statuses.back().Phase(), SetupPhase::Downloading);
    EXPECT_EQ(scene.Lines.back(), "cancelled");
    EXPECT_EQ(FileSize(scene.StubPath()), static_cast<std::int64_t>(scene.Files.Stub.size()));
    // The partial package stays, so a later run can go on from byte 1000.
    EXPECT_EQ(FileSize(scene.PackagePath()), 1000);
}

TEST(SetupFlowRun, ATokenCancelledBeforeTheRunEndsItAtTheManifest) {
    FlowScene scene;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(scene.Run(stop.get_token()).Code(), ExitCode::Cancelled);
    // The stop is noticed only after Checking has been reported, and the version stays unknown.
    EXPECT_EQ(scene.Statuses, std::vector<SetupStatus>{Status(SetupPhase::Checking, "", 0, 0, 0)});
    EXPECT_EQ(scene.Lines, std::vector<std::string>{"cancelled"});
}

TEST(SetupFlowRun, AStatusCallbackThatFailsOnceIsReportedThroughTheLadder) {
    FlowScene scene;
    bool failed = false;
    scene.BeforeStatus = [&](const SetupStatus&) {
        // exchange() returns the old value, so the first call throws and later ones pass. The hook
        // runs before a status is recorded, which is why Checking is absent from the list and the
        // failure is its sole entry.
        if (!std::exchange(failed, true)) {
            throw std::runtime_error("page gone");
        }
    };

    const SetupOutcome outcome = scene.Run();

    const SetupStatus failure =
        Failure(SetupPhase::Failed, ExitCode::Internal,
                "Something unexpected went wrong. Try again, and contact support if it keeps "
                "happening.",
                "");
    EXPECT_EQ(outcome, SetupOutcome(ExitCode::Internal, failure));
    EXPECT_EQ(scene.Statuses, std::vector<SetupStatus>{failure});
    EXPECT_EQ(scene.Lines, std::vector<std::string>{"unexpected: Exception page gone"});
}

TEST(SetupFlowRun, AStatusCallbackThatAlwaysFailsEndsTheRunWithItsError) {
    FlowScene scene;
    // Reporting the failure fails as well. There is no second ladder for that, so the error leaves
    // the run and the caller must be ready for it.
    scene.BeforeStatus = [](const SetupStatus&) { throw std::runtime_error("page gone"); };
    EXPECT_THROW((void)scene.Run(), std::runtime_error);
}

TEST(SetupFlowRun, TheUpdateAddressKeepsTheBasePathAndEscapesTheChannel) {
    struct Case {
        std::string basePath;
        std::string channel;
        std::string manifestPath;
    };
    // Trailing slashes of the base are dropped before /update is added. The channel has to stay
    // one path segment, so its own slash is escaped: "100%/x~y" becomes "100%25%2Fx~y", with the
    // tilde left as it is.
    const Case cases[] = {
        {"/", "stable", "/update/stable/manifest.json"},
        {"", "stable", "/update/stable/manifest.json"},
        {"/mirror//", "stable", "/mirror/update/stable/manifest.json"},
        {"/a/b///", "stable", "/a/b/update/stable/manifest.json"},
        {"/", "beta test", "/update/beta%20test/manifest.json"},
        {"/", "100%/x~y", "/update/100%25%2Fx~y/manifest.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.basePath + " " + c.channel);
        FlowScene scene;
        scene.Config.Channel = c.channel;
        scene.Options.BaseUrl = AbsoluteUri::TryParse(scene.Server.Origin() + c.basePath);
        // The 404 ends the run right after the manifest, so exactly one request is left to
        // compare.
        scene.Server.Answer(c.manifestPath, Reply::WithStatus(404));

        (void)scene.Run();

        const std::vector<RecordedRequest> requests = scene.Server.Requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].Target, c.manifestPath);
    }
}

}  // namespace
}  // namespace talvo::test
