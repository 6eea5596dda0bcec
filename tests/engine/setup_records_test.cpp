#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "talvo/exit_code.h"
#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"

namespace talvo {
namespace {

TEST(ExitCode, NamesAndNumbersAreFixed) {
    struct Case {
        ExitCode code;
        int number;
        std::string name;
    };
    const Case cases[] = {
        {ExitCode::Success, 0, "Success"},
        {ExitCode::Usage, 2, "Usage"},
        {ExitCode::Offline, 3, "Offline"},
        {ExitCode::ReleaseInvalid, 4, "ReleaseInvalid"},
        {ExitCode::Integrity, 5, "Integrity"},
        {ExitCode::SignatureRejected, 6, "SignatureRejected"},
        {ExitCode::UnsignedBypassRefused, 7, "UnsignedBypassRefused"},
        {ExitCode::Blocked, 8, "Blocked"},
        {ExitCode::InstallFailed, 9, "InstallFailed"},
        {ExitCode::Cancelled, 10, "Cancelled"},
        {ExitCode::AlreadyRunning, 11, "AlreadyRunning"},
        {ExitCode::NoTrustedPublisher, 12, "NoTrustedPublisher"},
        {ExitCode::DiskSpace, 13, "DiskSpace"},
        {ExitCode::Internal, 70, "Internal"},
        {static_cast<ExitCode>(1), 1, "1"},
        {static_cast<ExitCode>(-7), -7, "-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_EQ(ExitCodeName(c.code), c.name);
    }
}

TEST(SetupPhase, JsonNameIsTheMemberNameInLowerCase) {
    struct Case {
        SetupPhase phase;
        std::string name;
        std::string json;
    };
    const Case cases[] = {
        {SetupPhase::Checking, "Checking", "checking"},
        {SetupPhase::Downloading, "Downloading", "downloading"},
        {SetupPhase::Verifying, "Verifying", "verifying"},
        {SetupPhase::Installing, "Installing", "installing"},
        {SetupPhase::Done, "Done", "done"},
        {SetupPhase::Offline, "Offline", "offline"},
        {SetupPhase::Blocked, "Blocked", "blocked"},
        {SetupPhase::Failed, "Failed", "failed"},
        {static_cast<SetupPhase>(8), "8", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetupPhaseName(c.phase), c.name);
        EXPECT_EQ(SetupPhaseJsonName(c.phase), c.json);
    }
}

const SetupStatus kBase{SetupPhase::Downloading, "2.4.1", 10, 20, 50, ExitCode::Success, ""};

TEST(SetupStatus, EveryFieldTakesPartInEqualityAndHash) {
    const SetupStatus same{SetupPhase::Downloading, "2.4.1", 10, 20, 50, ExitCode::Success, ""};
    EXPECT_EQ(kBase, same);
    EXPECT_EQ(std::hash<SetupStatus>{}(kBase), std::hash<SetupStatus>{}(same));

    const SetupStatus differing[] = {
        {SetupPhase::Verifying, "2.4.1", 10, 20, 50, ExitCode::Success, ""},
        {SetupPhase::Downloading, "2.4.2", 10, 20, 50, ExitCode::Success, ""},
        {SetupPhase::Downloading, "2.4.1", 11, 20, 50, ExitCode::Success, ""},
        {SetupPhase::Downloading, "2.4.1", 10, 21, 50, ExitCode::Success, ""},
        {SetupPhase::Downloading, "2.4.1", 10, 20, 51, ExitCode::Success, ""},
        {SetupPhase::Downloading, "2.4.1", 10, 20, 50, ExitCode::Offline, ""},
        {SetupPhase::Downloading, "2.4.1", 10, 20, 50, ExitCode::Success, "x"},
    };
    for (const SetupStatus& other : differing) {
        SCOPED_TRACE(other.ToString());
        EXPECT_NE(kBase, other);
        EXPECT_NE(std::hash<SetupStatus>{}(kBase), std::hash<SetupStatus>{}(other));
    }
}

TEST(SetupOutcome, ComparesFinalByValueAndPathAsOptional) {
    const SetupOutcome outcome{ExitCode::Success, kBase, "/p/TalvoDesktop.exe"};
    const SetupOutcome copy{ExitCode::Success,
                            SetupStatus{SetupPhase::Downloading, std::string("2.4.") + "1", 10, 20,
                                        50, ExitCode::Success, ""},
                            std::string("/p/TalvoDesktop.exe")};
    EXPECT_EQ(outcome, copy);
    EXPECT_EQ(std::hash<SetupOutcome>{}(outcome), std::hash<SetupOutcome>{}(copy));

    const SetupStatus otherFinal{SetupPhase::Done, "2.4.1", 10, 20, 50, ExitCode::Success, ""};
    EXPECT_NE(outcome, SetupOutcome(ExitCode::Internal, kBase, "/p/TalvoDesktop.exe"));
    EXPECT_NE(outcome, SetupOutcome(ExitCode::Success, otherFinal, "/p/TalvoDesktop.exe"));
    EXPECT_NE(outcome, SetupOutcome(ExitCode::Success, kBase));
    EXPECT_NE(SetupOutcome(ExitCode::Success, kBase, ""), SetupOutcome(ExitCode::Success, kBase));
}

TEST(SetupRecords, TextFormListsTypeAndFieldsInOrder) {
    EXPECT_EQ(kBase.ToString(),
              "SetupStatus { Phase = Downloading, Version = 2.4.1, DoneBytes = 10, "
              "TotalBytes = 20, Percent = 50, Code = Success, Message =  }");
    EXPECT_EQ(SetupOutcome(ExitCode::Cancelled, kBase).ToString(),
              "SetupOutcome { Code = Cancelled, Final = " + kBase.ToString() +
                  ", InstalledExecutable =  }");
}

}  // namespace
}  // namespace talvo
