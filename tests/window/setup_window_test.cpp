#include "setup_window.h"

#include <gtest/gtest.h>

#include "talvo/errors.h"
#include "window_harness.h"
#include "x_session.h"

namespace talvo::test {
namespace {

constexpr const char* kTitle = "Talvo Setup";

bool Has(const std::vector<std::string>& texts, const std::string& fragment) {
    return CountContaining(texts, fragment) > 0;
}

TEST(SetupWindowTest, ReadyStartsTheRunAndThePageFollowsItToDone) {
    RecordingModule module(RealModule());
    Gate finish;
    ScriptedFlow flow({[&](const StatusCallback& report, std::stop_token token) {
        report(Status(SetupPhase::Checking, ""));
        report(Status(SetupPhase::Downloading, "1.2.3", 52428800, 104857600, 50));
        EXPECT_TRUE(finish.Wait(token));
        report(Status(SetupPhase::Installing, "1.2.3", 104857600, 104857600, 100));
        return Succeeded();
    }});
    const auto result = RunWindow(module, flow, [&] {
        const auto id = WaitForWindow(kTitle);
        ASSERT_TRUE(id);
        const WindowGeometry geometry = GeometryOf(*id);
        EXPECT_EQ(geometry.Width, 440);
        EXPECT_EQ(geometry.Height, 280);
        EXPECT_EQ(geometry.X, (1280 - 440) / 2);
        EXPECT_EQ(geometry.Y, (800 - 280) / 2);
        ASSERT_TRUE(module.WaitFor(
            [](const auto& r) { return Has(r.Messages, R"("phase":"downloading")"); }));
        Screenshot("downloading");
        finish.Open();
        ASSERT_TRUE(
            module.WaitFor([](const auto& r) { return Has(r.Messages, R"("phase":"done")"); }));
        Screenshot("done");
        module.SendFromPage(R"({"type":"close"})");
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Succeeded());
    const auto record = module.Snapshot();
    EXPECT_EQ(CountContaining(record.Messages, R"("type":"ready")"), 1);
    EXPECT_EQ(flow.Started, 1);
    ASSERT_EQ(record.Posts.size(), 4u);
    EXPECT_EQ(record.Posts[1], R"({"phase":"downloading","version":"1.2.3","doneBytes":52428800,)"
                               R"("totalBytes":104857600,"percent":50,"code":0,"message":""})");
}

}  // namespace
}  // namespace talvo::test
