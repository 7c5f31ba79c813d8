/*
 * Runs the OneDrive, Google Drive and Dropbox providers against a fake service that refuses
 * uploads or breaks downloads, and checks how often they try again, how long they wait and what
 * the final error says. Most provider tests sign in, attach a RecordedWaits so that back-off takes
 * no real time, make the folder, then script the failures and count the attempts that reach the
 * service. Setup comes before the scripting so that it meets a working service. Later tests cover
 * the wait budget shared by one run, closing during a wait and a whole sync run, and two plain
 * tests check the parsing of Retry-After values and error bodies.
 */
#include "core/sync/providers/request_retry.h"
#include "core/sync/providers/service_refusal.h"
#include "support/fake_cloud_service.h"
#include "support/local_files.h"
#include "support/signed_in_providers.h"
#include "support/sync_harness.h"
#include "support/task_runner.h"

#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace marivelt::testing {
namespace {

using namespace std::chrono_literals;

// A name that matches neither of the first two gives Dropbox, so a new provider needs its own
// branch here before it joins the suite's values.
std::shared_ptr<AbstractCloudProvider> signed_in(const std::string& name, test::FakeCloudService& service) {
    if (name == "OneDrive") return signed_in_onedrive(service);
    if (name == "Google Drive") return signed_in_google_drive(service);
    return signed_in_dropbox(service);
}

// The waits a provider asked for, with no time passing.
struct RecordedWaits {
    std::vector<std::chrono::milliseconds> waits;
    // The provider keeps a function that holds this object's address, so the recorder must stay in
    // place for as long as the provider may wait. The replacement sleep ends without suspending,
    // so the next attempt follows at once.
    void attach(AbstractCloudProvider& provider) {
        provider.request_retry().set_sleep([this](std::chrono::milliseconds wait) -> QCoro::Task<> {
            waits.push_back(wait);
            co_return;
        });
    }
    std::chrono::milliseconds total() const {
        std::chrono::milliseconds sum{0};
        for (const auto wait : waits) sum += wait;
        return sum;
    }
};

// One way for the service to turn an upload down, with the wait expected before the second
// attempt. An empty `retry_after` stands for an answer without that header, which leaves the
// length of the wait to the provider's own back-off.
struct Refusal {
    const char* what;
    int status;
    QByteArray retry_after;
    QByteArray body;
    std::chrono::milliseconds first_wait;
    const char* only_on = nullptr;  // the one provider that treats it as transient
};

// This body and the next are copied into REFUSALS when the program starts. Statics of one source
// file are initialised in the order they are written, so both must stay above the table.
const QByteArray DRIVE_RATE_LIMIT = R"({"error": {"code": 403, "message": "User Rate Limit Exceeded.",
    "errors": [{"domain": "usageLimits", "reason": "userRateLimitExceeded"}]}})";
const QByteArray DRIVE_PROJECT_LIMIT = R"({"error": {"code": 403, "message": "Rate Limit Exceeded",
    "errors": [{"domain": "usageLimits", "reason": "rateLimitExceeded"}]}})";

// A Retry-After value sets the wait, up to a cap: "7" gives 7 s, but "3600" gives 60 s and not an
// hour. Without the header the first wait is 2 s. The two 403 rows count as passing only for
// Google Drive, judged by the reason in the body, because a plain 403 means that access is denied.
const Refusal REFUSALS[] = {
    {"429 with Retry-After", 429, "7", R"({"error": {"code": "TooManyRequests", "message": "Slow down."}})", 7s},
    {"429 asking for an hour", 429, "3600", R"({"error_summary": "too_many_requests/"})", 60s},
    {"503 without Retry-After", 503, "", R"({"error": {"code": "serviceNotAvailable", "message": "Later."}})", 2s},
    {"500 on an upload", 500, "", "internal error", 2s},
    {"Drive's 403 user rate limit", 403, "", DRIVE_RATE_LIMIT, 2s, "Google Drive"},
    {"Drive's 403 project rate limit", 403, "2", DRIVE_PROJECT_LIMIT, 2s, "Google Drive"},
};

// GoogleTest builds a new fixture for each test and provider, so the service and the directory
// start out empty. Tests that loop over a table make a service of their own per row instead, which
// keeps counters and scripted failures from leaking into the next row.
class ProviderRetryTest : public ::testing::TestWithParam<const char*> {
protected:
    test::FakeCloudService service;
    QTemporaryDir dir;

    // Each call overwrites the same file, so a path from an earlier call then leads to the new
    // content.
    QString source(const QByteArray& content) {
        const QString path = dir.filePath("source.bin");
        test::write_local(path, content);
        return path;
    }
};

TEST_P(ProviderRetryTest, ATransientRefusalIsWaitedOutOnceAndTheUploadLands) {
    for (const Refusal& refusal : REFUSALS) {
        // A row without `only_on` is transient for all three. The conversion to std::string makes
        // this a comparison of text; two `const char*` would be compared by address.
        const bool transient = !refusal.only_on || GetParam() == std::string(refusal.only_on);
        test::FakeCloudService fresh;
        auto provider = signed_in(GetParam(), fresh);
        RecordedWaits recorded;
        recorded.attach(*provider);
        ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value) << refusal.what;
        // One refusal is enough to tell the outcomes apart: a provider that retries makes two
        // attempts and records one wait, while one that takes the answer as final makes one
        // attempt and records none.
        fresh.refused_uploads = 1;
        fresh.refusal_status = refusal.status;
        fresh.refusal_retry_after = refusal.retry_after;
        fresh.refusal_body = refusal.body;
        fresh.upload_attempts = 0;
        const auto uploaded = run_task(provider->upload_file(source("content"), "/Marivelt/data.bin"));
        if (!transient) {
            // Another service's 403 is a refusal, not throttling: no second try.
            EXPECT_FALSE(uploaded.value) << refusal.what;
            EXPECT_TRUE(uploaded.error.contains("403")) << refusal.what << ": " << uploaded.error.toStdString();
            EXPECT_EQ(fresh.upload_attempts, 1) << refusal.what;
            EXPECT_TRUE(recorded.waits.empty()) << refusal.what;
            continue;
        }
        EXPECT_TRUE(uploaded.value) << refusal.what << ": " << uploaded.error.toStdString();
        EXPECT_EQ(fresh.upload_attempts, 2) << refusal.what;
        ASSERT_EQ(recorded.waits.size(), 1u) << refusal.what;
        EXPECT_EQ(recorded.waits[0], refusal.first_wait) << refusal.what;
        // The fake Drive is looked up by file name and the other two by full path. The pointer is
        // tested before its content is read, so a missing file fails the check below instead of
        // crashing the test.
        const bool stored = GetParam() == std::string("Google Drive")
                                ? fresh.drive_file("data.bin") && fresh.drive_file("data.bin")->content == "content"
                                : fresh.files.value("/Marivelt/data.bin") == "content";
        EXPECT_TRUE(stored) << refusal.what;
    }
}

TEST_P(ProviderRetryTest, ARefusalThatLastsFailsNamingTheStatusInASentence) {
    for (const Refusal& refusal : REFUSALS) {
        if (refusal.only_on && GetParam() != std::string(refusal.only_on)) continue;
        test::FakeCloudService fresh;
        auto provider = signed_in(GetParam(), fresh);
        RecordedWaits recorded;
        recorded.attach(*provider);
        ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value) << refusal.what;
        // Far more refusals than the policy has retries, so it is the provider that gives up and
        // not the service that recovers.
        fresh.refused_uploads = 1000;
        fresh.refusal_status = refusal.status;
        fresh.refusal_retry_after = refusal.retry_after;
        fresh.refusal_body = refusal.body;
        fresh.upload_attempts = 0;
        const auto uploaded = run_task(provider->upload_file(source("content"), "/Marivelt/data.bin"));
        EXPECT_FALSE(uploaded.value) << refusal.what;
        const QString error = uploaded.error;
        EXPECT_TRUE(error.startsWith("Upload failed")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::number(refusal.status))) << refusal.what << ": " << error.toStdString();
        // The rows with a JSON body would put a brace into the message if the raw answer were
        // passed on.
        EXPECT_FALSE(error.contains('{')) << refusal.what << ": " << error.toStdString();
        // The count is bounded and not fixed, because long waits can use up the budget before the
        // retries run out. At least one retry must happen, and the message has to name the number
        // of attempts that the service really saw.
        EXPECT_GE(fresh.upload_attempts, 2) << refusal.what;
        EXPECT_LE(fresh.upload_attempts, provider->request_retry().policy().max_retries + 1) << refusal.what;
        EXPECT_TRUE(error.contains(QStringLiteral("tried %1 times").arg(fresh.upload_attempts)))
            << refusal.what << ": " << error.toStdString();
        for (const auto wait : recorded.waits) EXPECT_LE(wait, 60s) << refusal.what;
    }
}

// A connection cut mid-body, cuts in a row and a 500 are passing failures of a download
// as a 503 is: sent again after the back-off, the file lands whole.
TEST_P(ProviderRetryTest, ACutOrAnInternalErrorOnADownloadIsWaitedOutAndTheFileLandsWhole) {
    struct Case {
        const char* what;
        QList<int> failures;
        bool via_download_host;  // OneDrive's content comes from a second host
    };
    // The distinct ending shows a body that was cut short, and the exact comparison also shows one
    // where a second attempt was appended to the remains of the first.
    const QByteArray content = QByteArray(20000, 'c') + "end";
    const Case cases[] = {
        {"a reset mid-body", {test::FakeCloudService::CUT}, false},
        {"two cuts in a row", {test::FakeCloudService::CUT, test::FakeCloudService::CUT}, false},
        {"a 500", {500}, false},
        {"a cut then a 503", {test::FakeCloudService::CUT, 503}, false},
        {"a cut on the download host", {test::FakeCloudService::CUT, 500}, true},
    };
    for (const Case& c : cases) {
        if (c.via_download_host && GetParam() != std::string("OneDrive")) continue;
        test::FakeCloudService fresh;
        // With the redirect on, the scripted failures hit the second host, so this row shows that
        // the retry covers that leg of the download too.
        fresh.redirect_downloads = c.via_download_host;
        auto provider = signed_in(GetParam(), fresh);
        RecordedWaits recorded;
        recorded.attach(*provider);
        ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value) << c.what;
        ASSERT_TRUE(run_task(provider->upload_file(source(content), "/Marivelt/data.bin")).value) << c.what;
        // Each attempt uses up one entry, and the one after the last entry succeeds. Two cuts in a
        // row therefore mean three attempts and two waits.
        fresh.failing_downloads = c.failures;
        fresh.download_attempts = 0;
        const QString target = dir.filePath("down.bin");
        const auto downloaded = run_task(provider->download_file("/Marivelt/data.bin", target));
        EXPECT_TRUE(downloaded.value) << c.what << ": " << downloaded.error.toStdString();
        EXPECT_EQ(test::read_local(target), content) << c.what;
        EXPECT_EQ(fresh.download_attempts, c.failures.size() + 1) << c.what;
        EXPECT_EQ(recorded.waits.size(), std::size_t(c.failures.size())) << c.what;
        if (!recorded.waits.empty()) {
            EXPECT_EQ(recorded.waits[0], 2s) << c.what;
        }
    }
}

TEST_P(ProviderRetryTest, ADownloadCutEveryTimeFailsAfterItsTriesAndLeavesTheLocalFile) {
    auto provider = signed_in(GetParam(), service);
    RecordedWaits recorded;
    recorded.attach(*provider);
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    ASSERT_TRUE(run_task(provider->upload_file(source(QByteArray(20000, 'c')), "/Marivelt/data.bin")).value);
    // More cuts than the policy allows attempts, so none of them can succeed.
    for (int i = 0; i < 100; ++i) service.failing_downloads << test::FakeCloudService::CUT;
    service.download_attempts = 0;
    const QString target = dir.filePath("keep.bin");
    // The target exists beforehand, so the last check can tell whether a failed download truncated
    // or replaced it.
    test::write_local(target, "precious");
    const auto downloaded = run_task(provider->download_file("/Marivelt/data.bin", target));
    EXPECT_FALSE(downloaded.value);
    // The first attempt is not a retry, hence the one added. The count is exact here, unlike for
    // the refused uploads, because these cuts ask for no long wait that would exhaust the budget
    // first.
    const int tries = provider->request_retry().policy().max_retries + 1;
    EXPECT_EQ(service.download_attempts, tries);
    EXPECT_TRUE(downloaded.error.contains(QStringLiteral("tried %1 times").arg(tries)))
        << downloaded.error.toStdString();
    EXPECT_EQ(test::read_local(target), "precious");
}

TEST_P(ProviderRetryTest, ARunsWaitsTogetherStayWithinItsBudgetAndTheNextRunHasItAgain) {
    auto provider = signed_in(GetParam(), service);
    RecordedWaits recorded;
    recorded.attach(*provider);
    // Opens a run by hand, as no sync engine is involved here, so that the three uploads below
    // draw on one budget.
    provider->request_retry().start_run();
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    service.refused_uploads = 1000;
    service.refusal_status = 429;
    service.refusal_retry_after = "60";
    for (int upload = 0; upload < 3; ++upload) {
        EXPECT_FALSE(run_task(provider->upload_file(source("content"), "/Marivelt/data.bin")).value);
    }
    EXPECT_LE(recorded.total(), provider->request_retry().policy().run_budget);
    // 180 s is three waits of 60 s across all three uploads together. If each upload had a budget
    // of its own, the total would be higher.
    EXPECT_EQ(recorded.total(), 180s);

    // Out of budget: a refusal fails at once, until a new run starts.
    recorded.waits.clear();
    service.upload_attempts = 0;
    EXPECT_FALSE(run_task(provider->upload_file(source("content"), "/Marivelt/data.bin")).value);
    EXPECT_EQ(service.upload_attempts, 1);
    provider->request_retry().start_run();
    // A single refusal after the new start costs one wait of 60 s and then succeeds, which shows
    // that the budget is back.
    service.refused_uploads = 1;
    EXPECT_TRUE(run_task(provider->upload_file(source("content"), "/Marivelt/data.bin")).value);
    EXPECT_EQ(recorded.waits, std::vector<std::chrono::milliseconds>({60s}));
}

// No RecordedWaits is attached, so the provider sits in a real wait of 60 s that only the close
// can cut short.
TEST_P(ProviderRetryTest, ClosingTheProviderEndsAWaitAtOnce) {
    auto provider = signed_in(GetParam(), service);
    ASSERT_TRUE(run_task(provider->create_folder("/Marivelt")).value);
    service.refused_uploads = 1000;
    service.refusal_status = 503;
    service.refusal_retry_after = "60";
    bool done = false;
    QString error;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the task. Catching the failure makes sure that `done` is set,
    // since the closing coroutine loops until it is.
    auto upload = [&]() -> QCoro::Task<> {
        try {
            co_await provider->upload_file(source("content"), "/Marivelt/data.bin");
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        }
        done = true;
    };
    auto close_while_waiting = [&]() -> QCoro::Task<> {
        while (service.upload_attempts == 0) co_await QCoro::sleepFor(10ms);
        // The attempt is counted at the service, possibly before its answer is back at the
        // provider. The pause gives the provider time to enter its wait, so that the close meets a
        // wait and not a request in flight.
        co_await QCoro::sleepFor(50ms);
        co_await provider->close();
        while (!done) co_await QCoro::sleepFor(10ms);
    };
    // A QCoro task starts running when it is called, so the upload is already under way here. The
    // handle is kept while the second coroutine drives the event loop.
    QCoro::Task<> uploading = upload();
    // The real timer waits a minute; the close must not.
    ASSERT_TRUE(run_task(close_while_waiting(), 20000).value);
    EXPECT_TRUE(error.contains("stopped")) << error.toStdString();
    // Still one attempt: the close ended the wait with an error and did not bring the next try
    // forward.
    EXPECT_EQ(service.upload_attempts, 1);
}

// The test itself never calls start_run, so a fresh budget for the second sync has to come from
// the engine.
TEST_P(ProviderRetryTest, ASyncRunThrottledToTheEndFailsWithTheStatusAndTheNextRunWaitsAgain) {
    SyncHarness harness;
    SyncDevice& device = *harness.a;
    device.credentials->set_master_password("correct horse");
    std::shared_ptr<AbstractCloudProvider> provider = signed_in(GetParam(), service);
    RecordedWaits recorded;
    recorded.attach(*provider);
    device.engine->set_provider(provider);
    device.add_tag("tag-1", "prod", "#ff0000", "2024-05-01 10:00:00");
    service.refused_uploads = 1000;
    service.refusal_status = 429;
    service.refusal_retry_after = "60";
    device.sync();
    // Stops the test if the count is off, because the lines below index both entries.
    ASSERT_EQ(device.events.size(), 2) << device.events.join(" | ").toStdString();
    EXPECT_EQ(device.events[0], "started");
    EXPECT_TRUE(device.events[1].startsWith("error: Upload failed")) << device.events[1].toStdString();
    EXPECT_TRUE(device.events[1].contains("429")) << device.events[1].toStdString();
    EXPECT_EQ(recorded.total(), provider->request_retry().policy().run_budget);

    // The next run has its own budget, and gets through once the service lets it.
    recorded.waits.clear();
    // Two refusals cost 120 s of waiting, which fits the budget only if the first run's spending
    // no longer counts.
    service.refused_uploads = 2;
    device.sync();
    EXPECT_EQ(device.events, QStringList({"started", "completed"}));
    EXPECT_EQ(recorded.waits, std::vector<std::chrono::milliseconds>({60s, 60s}));
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderRetryTest, ::testing::Values("OneDrive", "Google Drive", "Dropbox"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the space has to go.
                             const std::string name = info.param;
                             return name == "Google Drive" ? std::string("GoogleDrive") : name;
                         });

// The current time is passed in, which makes the dates exact: 10:00:30 against 10:00:00 gives 30
// s, and an hour in the past gives zero, not a negative wait. Zero and no value differ: zero means
// try again at once, while an empty, negative or unreadable value gives no delay at all.
TEST(RetryAfterTest, ReadsSecondsAndHttpDates) {
    const QDateTime now(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    EXPECT_EQ(retry_after_delay("12", now), std::optional(12000ms));
    EXPECT_EQ(retry_after_delay(" 0 ", now), std::optional(0ms));
    EXPECT_EQ(retry_after_delay("Sun, 01 Mar 2026 10:00:30 GMT", now), std::optional(30000ms));
    EXPECT_EQ(retry_after_delay("Sun, 01 Mar 2026 09:00:00 GMT", now), std::optional(0ms));
    EXPECT_EQ(retry_after_delay("", now), std::nullopt);
    EXPECT_EQ(retry_after_delay("-5", now), std::nullopt);
    EXPECT_EQ(retry_after_delay("soon", now), std::nullopt);
}

// When `error` is an object its message is taken, and when it is a string the description is
// preferred to the bare code. Short plain text passes through, but markup, broken JSON and JSON of
// an unknown shape give an empty string.
TEST(ServiceMessageTest, ReadsEachServicesErrorShapeAndNeverShowsABody) {
    EXPECT_EQ(service_message(R"({"error": {"code": "x", "message": "Quota exceeded."}})"), "Quota exceeded.");
    EXPECT_EQ(service_message(R"({"error": "invalid_grant", "error_description": "Token expired."})"),
              "Token expired.");
    EXPECT_EQ(service_message(R"({"error_summary": "path/conflict/file/.."})"), "path/conflict/file/..");
    EXPECT_EQ(service_message("Service down"), "Service down");
    EXPECT_EQ(service_message("<html><body>502</body></html>"), "");
    EXPECT_EQ(service_message("{not json"), "");
    EXPECT_EQ(service_message(R"({"unrelated": 1})"), "");
}

}  // namespace
}  // namespace marivelt::testing
