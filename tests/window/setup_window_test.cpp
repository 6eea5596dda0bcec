/*
 * Drives the setup window against the real graphical module, with scripted runs in place of the
 * setup engine. A test gives RunWindow a recording module, a ScriptedFlow and a function that
 * plays the user, then checks the returned outcome. Statuses travel from the script through the
 * window to the page, whose echoes in the record tell the test how far things have come. Gates
 * hold a run at a chosen status while the test acts. Messages injected with SendFromPage stand for
 * the page's buttons, while some tests use xdotool for real mouse and keyboard input.
 */
#include "setup_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "talvo/errors.h"
#include "talvo/exit_code.h"
#include "window_harness.h"
#include "x_session.h"

namespace talvo::test {
namespace {

constexpr const char* kTitle = "Talvo Setup";

bool Has(const std::vector<std::string>& texts, const std::string& fragment) {
    return CountContaining(texts, fragment) > 0;
}

// The page has rendered a status of this phase (the stand-in page echoes each one).
bool PageShowed(RecordingModule& module, const std::string& phase, int times = 1) {
    // The count covers the whole record, so waiting for a second showing of a phase takes times =
    // 2, not a new wait for 1. The closing quote is part of the fragment, so a phase name matches
    // in full: "done" looks for "phase":"done".
    return module.WaitFor([&](const RecordingModule::Record& r) {
        return CountContaining(r.Messages, R"("phase":")" + phase + R"(")") >= times;
    });
}

// The code goes into both the outcome and its status. Tests compare whole outcomes, so the two
// have to agree.
SetupOutcome Failed(ExitCode code, SetupPhase phase = SetupPhase::Offline) {
    return {code, Status(phase, "1.2.3", 0, 0, 0, code, "Check your connection and try again.")};
}

// The outcome expected of a run cancelled at this status: phase, version, progress and message
// stay, and just the code becomes Cancelled.
SetupOutcome CancelledAt(const SetupStatus& last) {
    return {ExitCode::Cancelled,
            Status(last.Phase(), last.Version(), last.DoneBytes(), last.TotalBytes(),
                   last.Percent(), ExitCode::Cancelled, last.Message())};
}

// A run that reports one status and then waits for the test or for its cancellation;
// a cancelled run takes a moment to unwind, as the engine's does.
ScriptedFlow::Script ReportThenWait(SetupStatus status, Gate& gate, SetupOutcome done) {
    // The gate is captured by reference and must outlive the window's run; the status and the
    // outcome are moved into the script.
    return [status = std::move(status), &gate, done = std::move(done)](const StatusCallback& report,
                                                                       std::stop_token token) {
        report(status);
        // True means that the test opened the gate. A false result is treated as a cancellation.
        if (gate.Wait(token)) {
            return done;
        }
        // Nobody opens this gate and it gets an empty stop token, so the wait is a pause of one
        // second. A window that returned without waiting for its run would do so before flow.Ended
        // is counted.
        Gate unwinding;
        (void)unwinding.Wait({}, std::chrono::seconds(1));
        return CancelledAt(status);
    };
}

TEST(SetupWindowTest, ReadyStartsTheRunAndThePageFollowsItToDone) {
    RecordingModule module(RealModule());
    Gate finish;
    ScriptedFlow flow({[&](const StatusCallback& report, std::stop_token token) {
        report(Status(SetupPhase::Checking, ""));
        report(Status(SetupPhase::Downloading, "1.2.3", 52428800, 104857600, 50));
        // Holds the run at 50 percent, 52428800 of 104857600 bytes, so that the screenshot shows a
        // settled page.
        EXPECT_TRUE(finish.Wait(token));
        report(Status(SetupPhase::Installing, "1.2.3", 104857600, 104857600, 100));
        return Succeeded();
    }});
    const auto result = RunWindow(module, flow, [&] {
        const auto id = WaitForWindow(kTitle);
        ASSERT_TRUE(id);
        // The expected place is the centre of a 1280 by 800 screen: (1280 - 440) / 2 = 420 across
        // and (800 - 280) / 2 = 260 down.
        const WindowGeometry geometry = GeometryOf(*id);
        EXPECT_EQ(geometry.Width, 440);
        EXPECT_EQ(geometry.Height, 280);
        EXPECT_EQ(geometry.X, (1280 - 440) / 2);
        EXPECT_EQ(geometry.Y, (800 - 280) / 2);
        // The program's icon; GDK may leave the largest sizes out of the window property.
        const std::string icon = RunCommand({"xprop", "-id", *id, "_NET_WM_ICON"}).Output;
        EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos);
        EXPECT_NE(icon.find("Icon (128 x 128)"), std::string::npos);
        // Waits for the page's echo, not just for the post, so the page has processed the status
        // before the screenshot.
        ASSERT_TRUE(module.WaitFor(
            [](const auto& r) { return Has(r.Messages, R"("phase":"downloading")"); }));
        Screenshot("downloading");
        finish.Open();
        ASSERT_TRUE(
            module.WaitFor([](const auto& r) { return Has(r.Messages, R"("phase":"done")"); }));
        Screenshot("done");
        // Closing after the end leaves the outcome a success; it does not turn into a
        // cancellation.
        module.SendFromPage(R"({"type":"close"})");
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Succeeded());
    const auto record = module.Snapshot();
    EXPECT_EQ(CountContaining(record.Messages, R"("type":"ready")"), 1);
    EXPECT_EQ(flow.Started, 1);
    // Three posts come from the script's reports and the fourth from its outcome, so index 1 is
    // the downloading status. The exact text also pins the order of the JSON fields.
    ASSERT_EQ(record.Posts.size(), 4u);
    EXPECT_EQ(record.Posts[1], R"({"phase":"downloading","version":"1.2.3","doneBytes":52428800,)"
                               R"("totalBytes":104857600,"percent":50,"code":0,"message":""})");
}

TEST(SetupWindowTest, TheClosingRuleFollowsThePhase) {
    struct Case {
        SetupStatus Last;
        bool Refused;
    };
    // Checking and downloading can be cancelled by a close. From verifying on, a close is refused
    // and the run goes on to its end.
    const Case cases[] = {
        {Status(SetupPhase::Checking, ""), false},
        {Status(SetupPhase::Downloading, "1.2.3", 5242880, 10485760, 50), false},
        {Status(SetupPhase::Verifying, "1.2.3", 10485760, 10485760, 100), true},
        {Status(SetupPhase::Installing, "1.2.3", 10485760, 10485760, 100), true},
    };
    // The module and the flow keep counts and records, so each case gets new ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Last.ToString());
        RecordingModule module(RealModule());
        Gate finish;
        ScriptedFlow flow({ReportThenWait(c.Last, finish, Succeeded())});
        const std::string phase = SetupPhaseJsonName(c.Last.Phase());
        const auto result = RunWindow(module, flow, [&] {
            ASSERT_TRUE(PageShowed(module, phase));
            // Where the close is allowed, this alone ends the window: the gate stays shut and the
            // script leaves its wait through the stop token.
            module.SendFromPage(R"({"type":"close"})");
            if (c.Refused) {
                // Still open: "ready" during a run posts the last status again.
                module.SendFromPage(R"({"type":"ready"})");
                ASSERT_TRUE(PageShowed(module, phase, 2));
                // Opened after the second showing, so the run is known to have survived the close
                // while it was still in the phase under test.
                finish.Open();
                ASSERT_TRUE(PageShowed(module, "done"));
                module.SendFromPage(R"({"type":"close"})");
            }
        });
        // Run returns only once a cancelled run has ended: the flow may be disposed.
        EXPECT_EQ(flow.Ended, 1);
        ASSERT_TRUE(result);
        // For the download case the expected outcome keeps 5242880 of 10485760 bytes and 50
        // percent, with the code Cancelled.
        EXPECT_EQ(*result, c.Refused ? Succeeded() : CancelledAt(c.Last));
    }
}

TEST(SetupWindowTest, AnInterruptClosesTheWindowLikeTheUser) {
    RecordingModule module(RealModule());
    Gate finish;
    const SetupStatus downloading = Status(SetupPhase::Downloading, "1.2.3", 3, 9, 33);
    ScriptedFlow flow({ReportThenWait(downloading, finish, Succeeded())});
    std::stop_source interrupt;
    const auto result = RunWindow(
        module, flow,
        [&] {
            ASSERT_TRUE(PageShowed(module, "downloading"));
            interrupt.request_stop();  // as the program's signal watcher does, off the UI thread
        },
        StandInPage(), {}, interrupt.get_token());
    // The run has been unwound before RunWindow returns, just as after a close by the user.
    EXPECT_EQ(flow.Ended, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, CancelledAt(downloading));
}

TEST(SetupWindowTest, ClosedBeforeThePageIsReadyIsCancelledInItsInitialState) {
    RecordingModule module(RealModule());
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    const auto result = RunWindow(
        module, flow,
        [&] {
            // This page has no script and so sends no "ready". The first navigation is the sign
            // that the web view is up and can be closed.
            ASSERT_TRUE(module.WaitFor([](const auto& r) { return !r.Navigations.empty(); }));
            module.SendFromPage(R"({"type":"close"})");
        },
        "<!doctype html><html><body></body></html>");
    // The script would succeed if it ran, so both the zero count and the cancelled outcome show
    // that no run began. The expected status is checking with an empty version, since no report
    // came to replace it.
    EXPECT_EQ(flow.Started, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, CancelledAt(Status(SetupPhase::Checking, "")));
}

TEST(SetupWindowTest, RunsStartOnReadyAndOnRetryOnlyWhenNoneIsUnderWay) {
    RecordingModule module(RealModule());
    Gate firstEnds;
    ScriptedFlow flow({ReportThenWait(Status(SetupPhase::Downloading, "1.2.3", 1, 2, 50), firstEnds,
                                      Failed(ExitCode::Offline)),
                       [](const StatusCallback& report, std::stop_token) {
                           report(Status(SetupPhase::Checking, "1.2.3"));
                           return Succeeded();
                       }});
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "downloading"));
        // During a run "ready" brings the last status again, and the other two must have no
        // effect. Their order matters for the wait below: it is "ready" that causes the second
        // downloading status.
        module.SendFromPage(R"({"type":"ready"})");
        module.SendFromPage(R"({"type":"retry"})");
        module.SendFromPage(R"({"type":"open"})");  // no outcome yet
        ASSERT_TRUE(PageShowed(module, "downloading", 2));
        EXPECT_EQ(flow.Started, 1);
        firstEnds.Open();
        // The retry has to wait for the failure to show; sent earlier, it would count as a retry
        // during a run and be ignored.
        ASSERT_TRUE(PageShowed(module, "offline"));
        module.SendFromPage(R"({"type":"open"})");  // a failed run installed nothing
        module.SendFromPage(R"({"type":"retry"})");
        ASSERT_TRUE(PageShowed(module, "done"));
        module.SendFromPage(R"({"type":"close"})");
    });
    // One run comes from the page's own "ready" and one from the retry after the failure. A retry
    // accepted during the first run would make it three.
    EXPECT_EQ(flow.Started, 2);
    // Covers both "open" messages, the one during the run and the one after the failure.
    EXPECT_EQ(flow.Opens, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Succeeded());
}

TEST(SetupWindowTest, MalformedPageMessagesAreIgnored) {
    RecordingModule module(RealModule());
    ScriptedFlow flow(
        {[](const StatusCallback&, std::stop_token) { return Failed(ExitCode::Offline); }});
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "offline"));
        // The texts include a wrong root, a type that is no string, another letter case, a
        // repeated key and an unclosed object. A window that took one of them for a retry would
        // start an extra run.
        for (const char* text :
             {"{}", R"(["retry"])", R"("retry")", R"({"type":7})", R"({"type":"RETRY"})",
              R"({"type":"retry","type":"retry"})", "{\"type\":\"retry\"", "not json"}) {
            module.SendFromPage(text);
        }
        module.SendFromPage(std::nullopt);
        // Queued behind the others: once this run shows, they have all been handled.
        module.SendFromPage(R"({"type":"retry"})");
        ASSERT_TRUE(PageShowed(module, "offline", 2));
        module.SendFromPage(R"({"type":"close"})");
    });
    // The first run and the final valid retry. The flow has a single script, and the test relies
    // on it serving both runs.
    EXPECT_EQ(flow.Started, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Failed(ExitCode::Offline));
}

TEST(SetupWindowTest, AnErrorEscapingARunEndsItAsInternalAndTheWindowStaysUsable) {
    RecordingModule module(RealModule());
    std::vector<std::string> log;
    // The window may log from another thread than the test's, so the vector has a lock.
    std::mutex logLock;
    ScriptedFlow flow({[](const StatusCallback& report, std::stop_token) -> SetupOutcome {
                           report(Status(SetupPhase::Downloading, "1.2.3", 10, 20, 50));
                           throw IOException("the disk went away");
                       },
                       [](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    const auto result = RunWindow(
        module, flow,
        [&] {
            ASSERT_TRUE(PageShowed(module, "failed"));
            // The failed status keeps the version last reported but resets the progress: 10 of 20
            // bytes at 50 percent become zeros. The exception's text goes to the log, and the page
            // gets a general message.
            EXPECT_TRUE(Has(module.Snapshot().Posts,
                            R"({"phase":"failed","version":"1.2.3","doneBytes":0,"totalBytes":0,)"
                            R"("percent":0,"code":70,"message":"Something unexpected went wrong. )"
                            R"(Try again, and contact support if it keeps happening."})"));
            // The second script is for this retry, which shows that the crash left the window able
            // to start a run.
            module.SendFromPage(R"({"type":"retry"})");
            ASSERT_TRUE(PageShowed(module, "done"));
            module.SendFromPage(R"({"type":"close"})");
        },
        StandInPage(),
        [&](std::string_view line) {
            std::lock_guard lock(logLock);
            log.emplace_back(line);
        });
    EXPECT_EQ(log, std::vector<std::string>{"setup crashed: IOException the disk went away"});
    ASSERT_TRUE(result);
    // The retry's success replaces the internal failure as the outcome.
    EXPECT_EQ(*result, Succeeded());
}

// A page that cannot take posts: the status and the outcome (queued actions) and the
// second "ready" (a web view event, answered with a post while the run is under way) fail.
TEST(SetupWindowTest, AnErrorOfAWindowActionIsLoggedAndTheWindowGoesOn) {
    RecordingModule module(RealModule());
    // Has to be set before RunWindow, since the very first status post is meant to fail.
    module.FailPostsWith(std::make_exception_ptr(InvalidOperationException("the page is gone")));
    Gate finish;
    ScriptedFlow flow({ReportThenWait(Status(SetupPhase::Downloading, "1.2.3", 10, 20, 50), finish,
                                      Failed(ExitCode::Offline))});
    std::mutex logLock;
    std::condition_variable logged;
    std::vector<std::string> log;
    // No post reaches the page here, so PageShowed would wait in vain; the log tells the progress
    // instead. The predicate reads the log with logLock held, and the wait gives up after 20
    // seconds.
    const auto loggedAtLeast = [&](std::size_t lines) {
        std::unique_lock lock(logLock);
        return logged.wait_for(lock, std::chrono::seconds(20), [&] { return log.size() >= lines; });
    };
    const std::string page = R"html(<!doctype html><html><body><script>
window.chrome.webview.postMessage({ type: "ready" });
window.chrome.webview.postMessage({ type: "ready" });
</script></body></html>)html";

    const auto result = RunWindow(
        module, flow,
        [&] {
            // The gate stays shut until two lines are there, one for the run's status and one for
            // the answer to the second "ready". Opened earlier, the run could end before that
            // "ready" was handled. The third line then comes from the outcome.
            EXPECT_TRUE(loggedAtLeast(2));
            finish.Open();
            EXPECT_TRUE(loggedAtLeast(3));
            module.SendFromPage(R"({"type":"close"})");
        },
        page,
        [&](std::string_view line) {
            {
                std::lock_guard lock(logLock);
                log.emplace_back(line);
            }
            // Notified after the lock is released, so the woken test can take it at once.
            logged.notify_all();
        });

    // The count constructor makes three equal lines, so a further log line of whatever kind fails
    // the comparison.
    EXPECT_EQ(log, std::vector<std::string>(
                       3, "window action failed: InvalidOperationException the page is gone"));
    ASSERT_TRUE(result);
    // The outcome survives although the page was not told of it.
    EXPECT_EQ(*result, Failed(ExitCode::Offline));
}

TEST(SetupWindowTest, OpenStartsTheApplicationOnceAndTheWindowClosesLater) {
    RecordingModule module(RealModule());
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    // The first "open" fails, so that the test can see the error status and then a working second
    // attempt.
    flow.OpenSucceeds = false;
    std::chrono::steady_clock::time_point opened;
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "done"));
        module.SendFromPage(R"({"type":"open"})");
        ASSERT_TRUE(PageShowed(module, "failed"));
        // A failed start changes the phase, code and message but keeps the finished progress, 10
        // of 10 bytes and 100 percent.
        EXPECT_TRUE(Has(module.Snapshot().Posts,
                        R"({"phase":"failed","version":"1.2.3","doneBytes":10,"totalBytes":10,)"
                        R"("percent":100,"code":9,"message":"Talvo could not be started. Open it )"
                        R"(from the Start menu."})"));
        flow.OpenSucceeds = true;
        // Taken before the message is sent, so the measured time includes the whole delay before
        // the window closes.
        opened = std::chrono::steady_clock::now();
        module.SendFromPage(R"({"type":"open"})");
        // A repeat after a successful start, which must not start the application again.
        module.SendFromPage(R"({"type":"open"})");
    });
    const auto closedAfter = std::chrono::steady_clock::now() - opened;
    // The failed attempt counts as one and the two later messages together as one more.
    EXPECT_EQ(flow.Opens, 2);
    // No close is sent, so the window has to end by its own delayed close. The lower bound shows
    // that it stayed open for a while, and the upper bound that it did not hang.
    EXPECT_GE(closedAfter, std::chrono::milliseconds(7500));
    EXPECT_LT(closedAfter, std::chrono::seconds(20));
    ASSERT_TRUE(result);
    // The failed first start does not change the outcome of the setup run.
    EXPECT_EQ(*result, Succeeded());
}

TEST(SetupWindowTest, AUserCloseAfterOpenEndsTheWindowAtOnce) {
    RecordingModule module(RealModule());
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    std::chrono::steady_clock::time_point closed;
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "done"));
        module.SendFromPage(R"({"type":"open"})");
        module.SendFromPage(R"({"type":"close"})");
        // The time is taken once both messages are sent, and the check after RunWindow measures
        // from here to its return. Four seconds is well below the 7.5 that the delayed close takes
        // at the least, so a window that waited for that close would fail.
        closed = std::chrono::steady_clock::now();
    });
    // The pending delayed close neither holds the window open nor delays the return.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(4));
    EXPECT_EQ(flow.Opens, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Succeeded());
}

TEST(SetupWindowTest, LinksAndNewWindowsGoNowhere) {
    RecordingModule module(RealModule());
    Gate report;
    // The gate keeps the run in checking while the links are clicked, so no new status changes the
    // page under the pointer.
    ScriptedFlow flow(
        {ReportThenWait(Status(SetupPhase::Checking, ""), report, Failed(ExitCode::Offline))});
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "checking"));
        const auto id = WaitForWindow(kTitle);
        ASSERT_TRUE(id);
        const WindowGeometry window = GeometryOf(*id);
        // Takes coordinates within the window and adds its position, because xdotool moves the
        // pointer in screen coordinates.
        const auto click = [&](int x, int y) {
            RunCommand({"xdotool", "mousemove", std::to_string(window.X + x),
                        std::to_string(window.Y + y), "click", "1"});
        };
        click(220, 70);  // the link
        // The first navigation is the page itself, so the link's attempt is at least the second,
        // and it must have been cancelled.
        ASSERT_TRUE(module.WaitFor([](const auto& r) {
            return r.Navigations.size() >= 2 && r.Navigations.back().Cancelled;
        }));
        click(110, 210);  // the link with a target
        click(330, 210);  // window.open
        // Besides the two refused requests, this waits for the page's own report that window.open
        // gave it no window.
        ASSERT_TRUE(module.WaitFor([](const auto& r) {
            return Has(r.NewWindows, "/popup") && Has(r.NewWindows, "/opened") &&
                   Has(r.Messages, R"("opened":false)");
        }));
        report.Open();
        ASSERT_TRUE(PageShowed(module, "offline"));
        module.SendFromPage(R"({"type":"close"})");
    });
    const auto record = module.Snapshot();
    ASSERT_FALSE(record.Navigations.empty());
    EXPECT_FALSE(record.Navigations.front().Cancelled);  // the page itself
    // Starts at 1 to leave out the page's own load, which has to be allowed.
    for (std::size_t i = 1; i < record.Navigations.size(); ++i) {
        EXPECT_TRUE(record.Navigations[i].Cancelled) << record.Navigations[i].Uri;
    }
    // The same document all along: one "ready", and it still shows about:blank.
    EXPECT_EQ(CountContaining(record.Messages, R"("type":"ready")"), 1);
    // Two messages carry an address and two carry about:blank, so neither click led the page
    // elsewhere.
    EXPECT_EQ(CountContaining(record.Messages, R"("href":)"), 2);
    EXPECT_EQ(CountContaining(record.Messages, R"("href":"about:blank")"), 2);
    EXPECT_TRUE(result);
}

TEST(SetupWindowTest, AWebViewThatFailsToStartReturnsNoOutcome) {
    RecordingModule module(RealModule());
    // The real environment is still made, but the module hands this error to the window in its
    // place.
    module.FailEnvironmentWith(std::make_exception_ptr(IOException("no room for the view")));
    std::vector<std::string> log;
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    // The user's part is empty, as no page comes up to act on.
    const auto result = RunWindow(
        module, flow, [] {}, StandInPage(), [&](std::string_view line) { log.emplace_back(line); });
    // An empty result, unlike a failed or cancelled outcome, says that the window could not do its
    // work at all.
    EXPECT_FALSE(result);
    EXPECT_EQ(flow.Started, 0);
    EXPECT_EQ(log, std::vector<std::string>{
                       "WebView2 failed to start: IOException no room for the view"});
}

TEST(SetupWindowTest, TheUserMovesTheWindowByItsPageAndClosesItWithEscape) {
    RecordingModule module(RealModule());
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "done"));
        const auto id = WaitForWindow(kTitle);
        ASSERT_TRUE(id);
        const WindowGeometry before = GeometryOf(*id);
        RunCommand({"xdotool", "mousemove", std::to_string(before.X + 200),
                    std::to_string(before.Y + 20), "mousedown", "1"});
        // The pointer moves only after the page has asked for the drag; movement before that would
        // not carry the window along.
        ASSERT_TRUE(
            module.WaitFor([](const auto& r) { return Has(r.Messages, R"("type":"drag")"); }));
        // Five steps of 20 across and 10 down end 100 and 50 pixels from the start, the distances
        // expected below.
        for (int step = 1; step <= 5; ++step) {
            RunCommand({"xdotool", "mousemove", std::to_string(before.X + 200 + 20 * step),
                        std::to_string(before.Y + 20 + 10 * step)});
        }
        RunCommand({"xdotool", "mouseup", "1"});
        WindowGeometry after = GeometryOf(*id);
        // The move may take effect after the button is released, so the position is read up to 50
        // more times until it changes.
        for (int look = 0; look < 50 && after.X == before.X; ++look) {
            after = GeometryOf(*id);
        }
        EXPECT_EQ(after.X - before.X, 100);
        EXPECT_EQ(after.Y - before.Y, 50);
        Screenshot("moved");
        // The click gives the page the keyboard focus before Escape is pressed.
        RunCommand({"xdotool", "mousemove", std::to_string(after.X + 200),
                    std::to_string(after.Y + 200), "click", "1", "key", "Escape"});
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Succeeded());
}

// A desktop gives a new window the keyboard focus; the page must have it then, before any
// click, so that Escape reaches it.
TEST(SetupWindowTest, EscapeClosesTheWindowAsSoonAsItHasTheFocus) {
    RecordingModule module(RealModule());
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "done"));
        const auto id = WaitForWindow(kTitle);
        ASSERT_TRUE(id);
        // The pointer goes to the screen's corner, away from the centred window, so the focus
        // cannot come from the mouse. With --sync, xdotool waits for the focus before it sends the
        // key.
        RunCommand(
            {"xdotool", "mousemove", "0", "0", "windowfocus", "--sync", *id, "key", "Escape"});
        // Messages holds what the page itself sent, so this entry proves that the key reached the
        // page's script.
        const bool closed =
            module.WaitFor([](const auto& r) { return Has(r.Messages, R"("type":"close")"); });
        EXPECT_TRUE(closed);
        // The failure is already noted; this fallback lets RunWindow return instead of leaving the
        // window open.
        if (!closed) {  // a click in the page gives it the focus, and ends the window
            const WindowGeometry window = GeometryOf(*id);
            RunCommand({"xdotool", "mousemove", std::to_string(window.X + 200),
                        std::to_string(window.Y + 200), "click", "1", "key", "Escape"});
        }
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Succeeded());
}

// Run a second time with GDK_SCALE=2 (see CMakeLists.txt).
TEST(SetupWindowScaledTest, TheWindowIsSizedAndShapedForTheMonitorScale) {
    const char* value = std::getenv("GDK_SCALE");
    // Without the variable the scale is 1, as in the normal run of the tests.
    const int scale = value != nullptr ? std::atoi(value) : 1;
    RecordingModule module(RealModule());
    ScriptedFlow flow({[](const StatusCallback&, std::stop_token) { return Succeeded(); }});
    const auto result = RunWindow(module, flow, [&] {
        ASSERT_TRUE(PageShowed(module, "done"));
        const auto id = WaitForWindow(kTitle);
        ASSERT_TRUE(id);
        const WindowGeometry window = GeometryOf(*id);
        // At scale 2 the window is 880 by 560 pixels, which puts its centred corner at (200, 120)
        // on the same screen.
        EXPECT_EQ(window.Width, 440 * scale);
        EXPECT_EQ(window.Height, 280 * scale);
        EXPECT_EQ(window.X, (1280 - window.Width) / 2);
        EXPECT_EQ(window.Y, (800 - window.Height) / 2);
        const Rgb white{255, 255, 255};
        const Rgb unpainted{246, 245, 244};
        // The corner checks below need a drawn page. Until the middle differs from both the white
        // root and the unpainted window, a pixel says nothing about the shape.
        EXPECT_TRUE(WaitForPixelOtherThan(window.X + window.Width / 2, window.Y + window.Height / 2,
                                          {white, unpainted}));
        Screenshot("shape-scale-" + std::to_string(scale));
        // The corners are cut away (the root shows through), the edges between are not.
        EXPECT_EQ(PixelAt(window.X, window.Y), white);
        // The last pixel inside the window is at width - 1 and height - 1.
        EXPECT_EQ(PixelAt(window.X + window.Width - 1, window.Y + window.Height - 1), white);
        // The last check takes the pixel 5 in from the corner, its middle at 5.5. An ellipse 24
        // wide has its centre at 12, about 9.2 away and within the radius of 12, so the pixel is
        // kept. At 48 the centre is at 24, about 26.2 away and beyond the radius of 24, so the
        // pixel is cut.
        EXPECT_NE(PixelAt(window.X + window.Width / 2, window.Y), white);
        // An ellipse of 24 at 96 dpi, 48 at 192 dpi: only the larger one cuts this pixel.
        EXPECT_EQ(PixelAt(window.X + 5, window.Y + 5) == white, scale >= 2);
        module.SendFromPage(R"({"type":"close"})");
    });
    EXPECT_TRUE(result);
}

}  // namespace
}  // namespace talvo::test
