/*
 * Drives the updater against local HTTPS servers: reading the manifest, downloading and verifying
 * the package, handing it to the installer, and the timers that start checks. Most tests serve a
 * manifest or package, make a manager with adjusted options, attach signal spies, and then await
 * the returned task. The spies have to be in place before the task starts. A download yields a
 * path, and launch_installer() accepts that path only after this manager has verified the file.
 * Free space and the spawned commands come from the fixture, so tests can set the one and inspect
 * the other.
 */
#include "core/updates/update_manager.h"

#include "base/constants.h"
#include "core/updates/release_version.h"
#include "support/timer_mark.h"
#include "support/update_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <limits>

using namespace marivelt;
using namespace marivelt::test;

namespace {

// Compared as a whole, so a changed wording in the updater has to be changed here too. The prefix
// below it is followed by a detail that some tests leave open.
const QString DIGEST_TEXT = QStringLiteral("Weryfikacja SHA256 nie powiodła się — pobrany plik może być uszkodzony.");
const QString GENERAL_PREFIX = QStringLiteral("Pobieranie nie powiodło się: ");

// Points TMPDIR at a folder of the test's own, so that download_folders() sees this test's
// downloads and no others. A download that fails is expected to leave that list empty.
class UpdateManagerTest : public ::testing::Test, public UpdateFixture {
protected:
    void SetUp() override {
        // Download folders land here, apart from other tests running at the same time.
        tmp = dir.filePath("tmp");
        QDir().mkpath(tmp);
        // The environment belongs to the whole process, so the old value is kept for TearDown;
        // later tests would otherwise inherit a folder that belongs to this one.
        saved_tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
    }
    void TearDown() override { qputenv("TMPDIR", saved_tmpdir); }

    QStringList download_folders() const {
        return QDir(tmp).entryList({QStringLiteral("marivelt_update_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QString tmp;
    QByteArray saved_tmpdir;
};

// The version is taken as Json rather than text so that a test can pass one of the wrong type,
// such as the number 999.
Json base_manifest(const Json& version) {
    return {{"schema_version", 1}, {"version", version}};
}

// Expected results are worked out from the version the program carries, so the tables below stay
// valid when that version changes.
QString running_version() {
    return QString::fromUtf8(APP_VERSION);
}

}  // namespace

TEST(ReleaseVersion, ComparesDottedNumbersWithoutOverflow) {
    struct Case {
        const char* left;
        const char* right;
        std::strong_ordering order;
    };
    // The long numbers surround 2^64, which is 18446744073709551616. Arithmetic that wrapped at 64
    // bits would read it as 0 and the one ending in 617 as 1, turning the order around. Leading
    // zeros do not count: 1.00000000000000000002 equals 1.2.
    const Case cases[] = {
        {"3.10", "3.4.120", std::strong_ordering::greater},
        {"3.4.120.0", "3.4.120", std::strong_ordering::greater},
        {"3.4.120-beta", "3.4.120", std::strong_ordering::less},  // (3, 4)
        {" 3.4.120 ", "3.4.120", std::strong_ordering::equal},
        {"v3.4", "", std::strong_ordering::equal},
        {"+3", "", std::strong_ordering::equal},
        {"1_0", "", std::strong_ordering::equal},
        {"1.٣", "1", std::strong_ordering::equal},  // only ASCII digits count
        {"1.00000000000000000002", "1.2", std::strong_ordering::equal},
        {"1.99999999999999999999", "1.18446744073709551616", std::strong_ordering::greater},
        {"1.18446744073709551617", "1.99999999999999999999", std::strong_ordering::less},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            ReleaseVersion::parse(QString::fromUtf8(c.left)) <=> ReleaseVersion::parse(QString::fromUtf8(c.right)),
            c.order)
            << c.left << " vs " << c.right;
    }
    // Parts are kept as text, which is what lets them exceed the integer types. The third part,
    // "0-beta", is dropped whole.
    EXPECT_EQ(ReleaseVersion::parse("3.10.0-beta").parts(), (QStringList{"3", "10"}));
}

TEST_F(UpdateManagerTest, ChecksReportNewerReleasesAndFailuresByTheManifest) {
    const ReleaseVersion running = ReleaseVersion::parse(running_version());
    // Raises the third part by one: 3.4.120 would give 3.4.121. The running version must have at
    // least three numeric parts for at(2) to be valid.
    const QString next_patch = QStringLiteral("%1.%2.%3")
                                   .arg(running.parts().at(0), running.parts().at(1))
                                   .arg(running.parts().at(2).toLongLong() + 1);
    const QString major = running.parts().at(0);
    // None means that the check ended normally with nothing to offer: no result, and neither of
    // the two signals.
    enum class Outcome { None, Update, Forced, Failure };
    struct Case {
        const char* name;
        std::function<void(HttpTestServer&)> serve;
        Outcome outcome;
        QString failure = {};
    };
    // Yields a function that sets up the route later, when the case's own server exists. The body
    // is captured by value because this call is over by then.
    auto manifest = [](Json body) {
        return [body](HttpTestServer& server) {
            server.route("GET", MANIFEST_PATH, HttpTestResponse::json(200, QByteArray::fromStdString(body.dump())));
        };
    };
    auto with_version = [&](const QString& version) { return manifest(base_manifest(version.toStdString())); };
    // `forced` is false here, so the forcing can come only from a minimum version above the
    // running one.
    Json minimum_forces = base_manifest(next_patch.toStdString());
    minimum_forces["forced"] = false;
    minimum_forces["minimum_version"] = next_patch.toStdString();
    // The offered version equals the running one. Neither the high minimum nor `forced` may turn
    // that into an update.
    Json minimum_not_newer = base_manifest(running_version().toStdString());
    minimum_not_newer["minimum_version"] = "999.0";
    minimum_not_newer["forced"] = true;
    // A manifest with another schema number is passed over quietly, even with a far newer version;
    // it is not a failure.
    Json schema_two = base_manifest("999.0");
    schema_two["schema_version"] = 2;
    // Only the JSON value true forces. The texts "true" and "false" and the number 1 leave an
    // ordinary update.
    auto forced_as = [&](const Json& value) {
        Json body = base_manifest("999.0");
        body["forced"] = value;
        return manifest(body);
    };

    // A suffix makes a version older, since its last part is lost: running 3.4.120, "3.4.120-beta"
    // reads as (3, 4). The zero-padded part counts as 0, so (3, 0) is older as well, whereas
    // twenty nines are newer. Text that parses to nothing is below any release. A JSON body served
    // as text is still read, so the content type does not decide.
    const Case cases[] = {
        {"next patch", with_version(next_patch), Outcome::Update},
        {"next minor as a longer number", with_version(major + ".99999"), Outcome::Update},
        {"a fourth part", with_version(running_version() + ".0"), Outcome::Update},
        {"the same with a suffix", with_version(running_version() + "-beta"), Outcome::None},
        {"the same", with_version(running_version()), Outcome::None},
        {"a leading letter", with_version("v999.0"), Outcome::None},
        {"a sign", with_version("+999"), Outcome::None},
        {"an underscore", with_version("9_99.0"), Outcome::None},
        {"a 20-digit part", with_version(major + ".99999999999999999999"), Outcome::Update},
        {"a 20-digit zero-padded part", with_version(major + ".00000000000000000000"), Outcome::None},
        {"minimum above running", manifest(minimum_forces), Outcome::Forced},
        {"minimum above but not newer", manifest(minimum_not_newer), Outcome::None},
        {"schema 2", manifest(schema_two), Outcome::None},
        {"forced true", forced_as(true), Outcome::Forced},
        {"forced as the text false", forced_as("false"), Outcome::Update},
        {"forced as the text true", forced_as("true"), Outcome::Update},
        {"forced as a number", forced_as(1), Outcome::Update},
        {"no version", manifest(Json{{"schema_version", 1}}), Outcome::None},
        {"503", [](HttpTestServer& server) { server.route("GET", MANIFEST_PATH, HttpTestResponse::text(503, "busy")); },
         Outcome::Failure, "Update check failed: HTTP 503"},
        {"JSON served as text",
         [](HttpTestServer& server) {
             server.route("GET", MANIFEST_PATH,
                          HttpTestResponse::text(200, R"({"schema_version": 1, "version": "999.0"})"));
         },
         Outcome::Update},
        {"an array",
         [](HttpTestServer& server) { server.route("GET", MANIFEST_PATH, HttpTestResponse::json(200, "[1, 2]")); },
         Outcome::Failure, "Update check failed: the manifest is not a JSON object"},
        {"not JSON",
         [](HttpTestServer& server) { server.route("GET", MANIFEST_PATH, HttpTestResponse::text(200, "<html>")); },
         Outcome::Failure, "Update check failed: "},
        {"a numeric version", manifest(base_manifest(999)), Outcome::Failure,
         "Update check failed: the manifest's version is not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a server of its own, so its certificate has to be handed to the manager
        // before the check can connect.
        HttpTestServer server(HttpTestServer::Scheme::Https);
        c.serve(server);
        UpdateManagerOptions custom = options();
        custom.manifest_url = server.url(QString::fromLatin1(MANIFEST_PATH));
        custom.extra_ca_certificates = {server.ca_certificate()};
        auto manager = make_manager(custom);
        QSignalSpy available(manager.get(), &UpdateManager::update_available);
        QSignalSpy failed(manager.get(), &UpdateManager::check_failed);

        const std::optional<Json> found = wait_for(manager->check_for_update());

        const bool offered = c.outcome == Outcome::Update || c.outcome == Outcome::Forced;
        EXPECT_EQ(found.has_value(), offered);
        EXPECT_EQ(available.count(), offered ? 1 : 0);
        if (found) {
            // The manager adds the `_forced` key to the manifest it returns. A missing key reads
            // as false here.
            EXPECT_EQ(found->value("_forced", false), c.outcome == Outcome::Forced);
            EXPECT_EQ(manager->last_manifest(), found);
        }
        // ASSERT rather than EXPECT, because at(0) below needs an entry to read.
        ASSERT_EQ(failed.count(), c.outcome == Outcome::Failure ? 1 : 0);
        if (c.outcome == Outcome::Failure) {
            // Some failures end in text from the JSON parser, so only the start is compared.
            EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(c.failure))
                << failed.at(0).at(0).toString().toStdString();
        }
        // The flag must fall after failures too, or later checks would be turned away as if one
        // were still running.
        EXPECT_FALSE(manager->is_checking());
    }
}

TEST_F(UpdateManagerTest, ACertificateOfAnotherAuthorityOrNameFailsTheCheck) {
    serve_manifest(base_manifest("999.0"));
    HttpTestServer stranger(HttpTestServer::Scheme::Https);
    // The server itself is the usual one. What differs is the authority the client is given, so
    // the chain cannot be verified.
    UpdateManagerOptions other_ca = options();
    other_ca.extra_ca_certificates = {stranger.ca_certificate()};
    UpdateManagerOptions other_name = options();
    QUrl by_name = other_name.manifest_url;
    // Same server and port under another host name, one that its certificate does not carry. The
    // authority is the right one here, so the name alone has to fail the check.
    by_name.setHost(QStringLiteral("localhost"));
    other_name.manifest_url = by_name;

    for (UpdateManagerOptions* custom : {&other_ca, &other_name}) {
        auto manager = make_manager(*custom);
        QSignalSpy failed(manager.get(), &UpdateManager::check_failed);
        EXPECT_EQ(wait_for(manager->check_for_update()), std::nullopt);
        ASSERT_EQ(failed.count(), 1) << custom->manifest_url.toString().toStdString();
        EXPECT_TRUE(failed.at(0).at(0).toString().startsWith("Update check failed: "));
    }
}

TEST_F(UpdateManagerTest, ASecondCheckWhileOneRunsEndsAtOnceWithoutSignals) {
    HttpTestResponse slow = HttpTestResponse::json(200, R"({"schema_version": 1, "version": "999.0"})");
    // Keeps the first check in flight while the second is made.
    slow.delay_ms = 300;
    server.route("GET", MANIFEST_PATH, slow);
    auto manager = make_manager();
    QSignalSpy available(manager.get(), &UpdateManager::update_available);
    auto first = manager->check_for_update();
    EXPECT_TRUE(manager->is_checking());
    // The second call ends empty while the first still waits for its answer, as the signal count
    // of 0 on the next line confirms.
    EXPECT_EQ(wait_for(manager->check_for_update()), std::nullopt);
    EXPECT_EQ(available.count(), 0);
    EXPECT_TRUE(wait_for(std::move(first)).has_value());
    EXPECT_EQ(available.count(), 1);
    // A single request shows that the second call was dropped, neither queued nor sent.
    EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);
}

TEST_F(UpdateManagerTest, AVerifiedDownloadReportsProgressAndKeepsThePackage) {
    // 307200 bytes plus 3 makes 307203, which is no multiple of a chunk. At 64 KiB per chunk that
    // is four full ones and a rest of 45059, hence the minimum of five progress reports below.
    const QByteArray package = QByteArray(300 * 1024, 'p') + "end";
    serve_package("/pool/marivelt_99.0_amd64.deb", package);
    auto manager = make_manager();
    QSignalSpy progress(manager.get(), &UpdateManager::download_progress);
    QSignalSpy complete(manager.get(), &UpdateManager::download_complete);

    const std::optional<QString> path =
        wait_for(manager->download_update(manifest_for("/pool/marivelt_99.0_amd64.deb", package)));

    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->endsWith("/marivelt_99.0_amd64.deb"));
    // The temporary folder may be reached through a symbolic link, so both the resolved and the
    // plain spelling of the path are accepted.
    EXPECT_TRUE(path->startsWith(QDir(tmp).canonicalPath() + "/marivelt_update_") ||
                path->startsWith(tmp + "/marivelt_update_"));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    ASSERT_GE(progress.count(), 5);  // chunks of at most 64 KiB
    EXPECT_EQ(progress.last().at(0).toLongLong(), package.size());
    EXPECT_EQ(progress.last().at(1).toLongLong(), package.size());
    ASSERT_EQ(complete.count(), 1);
    EXPECT_EQ(complete.at(0).at(0).toString(), *path);
    // The digest and size in the manifest describe the file itself, so the server is asked not to
    // compress it in transit.
    EXPECT_EQ(server.requests().last().header("accept-encoding"), "identity");
    EXPECT_FALSE(manager->is_downloading());
    pump_events_for(50);
}

// Each case starts from a manifest that would work and spoils one thing, either in the manifest
// through `edit` or in the server's answer through `serve`. Whatever the cause, the task ends
// empty, one failure is signalled, and the download folder is gone.
TEST_F(UpdateManagerTest, FailedDownloadsReportTheirTextAndLeaveNoFolder) {
    // 204800 bytes, the figure quoted in the text for the cut body below.
    const QByteArray package(200 * 1024, 'x');
    struct Case {
        const char* name;
        QByteArray url_path;
        std::function<void(HttpTestServer&, const QByteArray&)> serve;
        std::function<void(Json&)> edit = {};
        QString failure = {};
        // Set where the detail after the prefix is not fixed. The test then requires that some
        // detail follows.
        bool prefix_only = false;
    };
    auto plain = [&](HttpTestServer& s, const QByteArray& path) {
        HttpTestResponse response;
        response.body = package;
        s.route("GET", path, response);
    };
    // The digest is compared as lower-case hex, so the right digest in upper case is refused like
    // a wrong one. The URL cases end in names that could not be used as a plain file name: empty,
    // "..", or holding a slash or backslash once percent-decoding is done.
    const Case cases[] = {
        {"a wrong digest", "/p/a.deb", plain, [](Json& m) { m["downloads"]["deb"]["sha256"] = std::string(64, '0'); },
         DIGEST_TEXT},
        {"an upper-case digest", "/p/a.deb", plain,
         [&](Json& m) { m["downloads"]["deb"]["sha256"] = sha256_hex(package).toUpper().toStdString(); }, DIGEST_TEXT},
        {"404", "/p/missing.deb", [](HttpTestServer&, const QByteArray&) {}, {}, "Błąd pobierania: HTTP 404"},
        {"no package for the platform", "/p/a.deb", plain, [](Json& m) { m["downloads"].erase("deb"); },
         "Brak pakietu dla tej platformy."},
        {"an entry that is not an object", "/p/a.deb", plain, [](Json& m) { m["downloads"]["deb"] = "a.deb"; },
         GENERAL_PREFIX, true},
        {"no digest", "/p/a.deb", plain, [](Json& m) { m["downloads"]["deb"].erase("sha256"); }, GENERAL_PREFIX, true},
        {"a file URL", "/p/a.deb", plain, [](Json& m) { m["downloads"]["deb"]["url"] = "file:///etc/passwd"; },
         GENERAL_PREFIX, true},
        {"a path ending in /", "/p/", plain, {}, GENERAL_PREFIX, true},
        {"a path ending in ..", "/p/..", plain,
         [](Json& m) {
             // Takes off the last three characters, "/..", and puts the encoded form in their
             // place: a URL ending in /p/.. ends in /p/%2E%2E. The name becomes ".." only when
             // decoded.
             std::string url = m["downloads"]["deb"]["url"];
             m["downloads"]["deb"]["url"] = url.substr(0, url.size() - 3) + "/%2E%2E";
         },
         GENERAL_PREFIX, true},
        {"a name ending in %2F", "/p/a.deb%2F", plain, {}, GENERAL_PREFIX, true},
        {"a name with a backslash", "/p/..%5Ca.deb", plain, {}, GENERAL_PREFIX, true},
        {"a cut body",
         "/p/a.deb",
         [&](HttpTestServer& s, const QByteArray& path) {
             HttpTestResponse response;
             response.body = package;
             // The full length is announced but the connection ends after 1000 bytes, which is why
             // the message can name both figures.
             response.cut_after = 1000;
             s.route("GET", path, response);
         },
         {},
         "Pobieranie zostało przerwane po 1000 z oczekiwanych 204800 bajtów. Ponowna próba nastąpi przy następnym "
         "sprawdzeniu aktualizacji."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case keeps a route from an earlier case from answering in a later
        // one.
        HttpTestServer host(HttpTestServer::Scheme::Https);
        c.serve(host, c.url_path);
        UpdateManagerOptions custom = options();
        custom.extra_ca_certificates = {host.ca_certificate()};
        auto manager = make_manager(custom);
        Json manifest = base_manifest("99.0");
        manifest["downloads"]["deb"] = {
            {"url", host.url(QString::fromLatin1(c.url_path)).toString(QUrl::FullyEncoded).toStdString()},
            {"sha256", sha256_hex(package).toStdString()},
            {"size_bytes", package.size()}};
        // Cases without an edit hold an empty function, and calling that would throw.
        if (c.edit) c.edit(manifest);
        QSignalSpy failed(manager.get(), &UpdateManager::download_failed);

        EXPECT_EQ(wait_for(manager->download_update(manifest)), std::nullopt);

        ASSERT_EQ(failed.count(), 1);
        const QString text = failed.at(0).at(0).toString();
        if (c.prefix_only) {
            EXPECT_TRUE(text.startsWith(c.failure) && text.size() > c.failure.size()) << text.toStdString();
        } else {
            EXPECT_EQ(text, c.failure);
        }
        EXPECT_EQ(download_folders(), QStringList()) << c.name;
        EXPECT_FALSE(manager->is_downloading());
    }
}

TEST_F(UpdateManagerTest, ChunkedBodiesReportNoTotal) {
    const QByteArray package(150 * 1024, 'c');
    HttpTestResponse response;
    response.body = package;
    response.chunked = true;
    server.route("GET", "/p/c.deb", response);
    Json manifest = manifest_for("/p/c.deb", package);
    // A chunked answer announces no length. With the manifest's size removed too, nothing gives a
    // total, and progress reports 0 in its place.
    manifest["downloads"]["deb"].erase("size_bytes");
    auto manager = make_manager();
    QSignalSpy progress(manager.get(), &UpdateManager::download_progress);

    EXPECT_TRUE(wait_for(manager->download_update(manifest)).has_value());

    ASSERT_GE(progress.count(), 1);
    for (const QList<QVariant>& report : progress) EXPECT_EQ(report.at(1).toLongLong(), 0);
    // The count of bytes received still reaches the full size without a total.
    EXPECT_EQ(progress.last().at(0).toLongLong(), package.size());
}

TEST_F(UpdateManagerTest, FreeSpaceOfOneAndAHalfTimesTheSizeIsEnough) {
    const QByteArray package(1000, 's');
    serve_package("/p/s.deb", package);
    auto manager = make_manager();
    QSignalSpy failed(manager.get(), &UpdateManager::download_failed);

    // One and a half times 1000 is 1500, so 1499 is the largest figure that must be refused and
    // 1500 the smallest that must pass.
    free_space = 1499;
    EXPECT_EQ(wait_for(manager->download_update(manifest_for("/p/s.deb", package))), std::nullopt);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "Za mało miejsca na dysku.");
    EXPECT_EQ(download_folders(), QStringList());
    // The space is checked before the server is asked for the package.
    EXPECT_EQ(server.request_count("/p/s.deb"), 0);

    free_space = 1500;
    EXPECT_TRUE(wait_for(manager->download_update(manifest_for("/p/s.deb", package))).has_value());
    // Still the one failure from the first attempt; the same manager can download after a refusal.
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(UpdateManagerTest, AStalledDownloadEndsAtTheTotalTime) {
    const QByteArray package(100 * 1024, 't');
    HttpTestResponse response;
    response.body = package;
    // The server sends 4096 bytes and then falls silent with the connection open, so nothing but
    // the time limit can end the download.
    response.stall_after = 4096;
    server.route("GET", "/p/t.deb", response);
    UpdateManagerOptions custom = options();
    custom.download_timeout = std::chrono::milliseconds(400);
    auto manager = make_manager(custom);
    QSignalSpy failed(manager.get(), &UpdateManager::download_failed);
    QElapsedTimer clock;
    clock.start();

    EXPECT_EQ(wait_for(manager->download_update(manifest_for("/p/t.deb", package))), std::nullopt);

    // Somewhat below the 400 ms limit, to allow for a timer that fires a little early.
    EXPECT_GE(clock.elapsed(), 350);
    // Ended by its own deadline, long before the test's wait would give up; the bound is
    // loose enough for any loaded machine.
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(GENERAL_PREFIX));
    EXPECT_EQ(download_folders(), QStringList());
}

// The manager hands over only files it has downloaded and verified itself, and looks at the
// content again at launch. A mismatch at that point removes the file with its folder and is
// signalled as a failed digest.
TEST_F(UpdateManagerTest, OnlyAVerifiedUnchangedPackageReachesTheInstaller) {
    const QByteArray package(70 * 1024, 'i');
    serve_package("/p/i.deb", package);
    auto manager = make_manager();
    QSignalSpy failed(manager.get(), &UpdateManager::download_failed);

    // A file this run never verified, however it got there.
    const QString stranger = dir.filePath("stranger.deb");
    // Creates an empty file, so that this refusal is about an existing file and the next about a
    // missing one.
    QFile(stranger).open(QIODevice::WriteOnly);
    EXPECT_FALSE(wait_for(manager->launch_installer(stranger)));
    EXPECT_FALSE(wait_for(manager->launch_installer(dir.filePath("absent.deb"))));
    EXPECT_TRUE(spawned.isEmpty());

    const std::optional<QString> path = wait_for(manager->download_update(manifest_for("/p/i.deb", package)));
    ASSERT_TRUE(path);
    EXPECT_TRUE(wait_for(manager->launch_installer(*path)));
    ASSERT_EQ(spawned.size(), 1);
    // After `-c` and its script, "marivelt-update" is the shell's $0 and the rest is run through
    // "$@". /bin/true sits where pkexec would. The trailing `exit $?` keeps the shell from
    // replacing itself with the command, so it stays on as the parent and passes the exit code
    // along.
    EXPECT_EQ(spawned.at(0), (QStringList{"/bin/sh", "-c", "\"$@\"; exit $?", "marivelt-update", "/bin/true",
                                          "/usr/bin/dpkg", "-i", *path}));

    // One byte changed after the check.
    QFile file(*path);
    // ReadWrite keeps the content, whereas WriteOnly would empty the file. Swapping one "i" for a
    // "j" leaves the length alone, so only the digest can reveal it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(100);
    file.write("j");
    // Closing writes out the buffered byte before the manager reads the file again.
    file.close();
    EXPECT_FALSE(wait_for(manager->launch_installer(*path)));
    EXPECT_EQ(spawned.size(), 1);
    EXPECT_FALSE(QFile::exists(*path));
    EXPECT_EQ(download_folders(), QStringList());
    // One failure in total: the two refusals at the start, for files that were never downloaded,
    // signalled nothing.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), DIGEST_TEXT);
}

TEST_F(UpdateManagerTest, WithoutPkexecNothingIsLaunched) {
    const QByteArray package(1024, 'n');
    serve_package("/p/n.deb", package);
    UpdateManagerOptions custom = options();
    // No file of this name is created. The download does not need pkexec and still succeeds; only
    // the launch is refused.
    custom.pkexec_path = dir.filePath("no-pkexec");
    auto manager = make_manager(custom);
    const std::optional<QString> path = wait_for(manager->download_update(manifest_for("/p/n.deb", package)));
    ASSERT_TRUE(path);
    EXPECT_FALSE(wait_for(manager->launch_installer(*path)));
    EXPECT_TRUE(spawned.isEmpty());
}

TEST_F(UpdateManagerTest, TheInstallerRunsAloneInItsSessionUnderALivingParent) {
    // Stands in for pkexec: records its descriptors, session and parent next to the package.
    const QString stand_in = dir.filePath("pkexec");
    {
        // The inner block closes the script before it is run, as Linux will not execute a file
        // that is open for writing. Called as `dpkg -i package`, the script has the package path
        // in $3 and writes its report beside it. Field 6 of /proc/PID/stat is the session. The
        // report is built under a temporary name and renamed at the end, so once it exists it is
        // complete.
        QFile script(stand_in);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // What the waiting shell that started it holds is what the spawn passed on.
        script.write(
            "#!/bin/sh\n"
            "out=\"$3.report\"\n"
            "for fd in /proc/$PPID/fd/*; do echo \"fd ${fd##*/} $(readlink \"$fd\")\" >> \"$out.tmp\"; done\n"
            "echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\" >> \"$out.tmp\"\n"
            "echo \"ppid $PPID\" >> \"$out.tmp\"\n"
            "kill -0 \"$PPID\" && echo \"parent alive\" >> \"$out.tmp\"\n"
            "echo \"args $1 $2\" >> \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray package(2048, 'r');
    serve_package("/p/r.deb", package);
    UpdateManagerOptions custom = options();
    custom.pkexec_path = stand_in;
    // Takes the spawn function of default options in place of the fixture's recording one, so a
    // real process is started.
    custom.spawn = UpdateManagerOptions().spawn;
    auto manager = make_manager(custom);
    const std::optional<QString> path = wait_for(manager->download_update(manifest_for("/p/r.deb", package)));
    ASSERT_TRUE(path);

    // A descriptor without close-on-exec, which the installer must not see.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are expected in the installer anyway, so the extra descriptor must lie above
    // them to be told apart.
    ASSERT_GE(leaked, 3);
    EXPECT_TRUE(wait_for(manager->launch_installer(*path)));
    ::close(leaked);

    const QString report_path = *path + ".report";
    // The launch is reported before the script has finished, so the report has to be waited for.
    ASSERT_TRUE(pump_until([&] { return QFile::exists(report_path); }, 10000));
    QFile report(report_path);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    QMap<QString, QString> fields;
    QStringList descriptors;
    // Lines starting with "fd" hold a number and its target. For the others the first word is the
    // key and the rest the value, spaces included, as in "args /usr/bin/dpkg -i".
    for (const QString& line : QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("fd ")) {
            const QStringList parts = line.split(' ');
            descriptors << parts.value(1);
            if (parts.value(1).toInt() <= 2) {
                EXPECT_EQ(parts.value(2), "/dev/null") << line.toStdString();
            }
        } else {
            fields.insert(line.section(' ', 0, 0), line.section(' ', 1));
        }
    }
    // Sorted so that the comparison does not depend on the order in which the shell listed them.
    descriptors.sort();
    EXPECT_EQ(descriptors, (QStringList{"0", "1", "2"}));
    const qint64 parent = fields.value("ppid").toLongLong();
    // Parent 1 would mean that the shell had exited and the installer had been handed to init. The
    // other check rules out this test process as its direct parent.
    EXPECT_NE(parent, 1);
    EXPECT_NE(parent, qint64(getpid()));
    EXPECT_EQ(fields.value("sid").toLongLong(), parent);  // the waiting shell leads the new session
    EXPECT_NE(fields.value("sid").toLongLong(), qint64(getsid(0)));
    EXPECT_EQ(fields.value("parent"), "alive");
    EXPECT_EQ(fields.value("args"), "/usr/bin/dpkg -i");
}

TEST_F(UpdateManagerTest, TimersCheckOnceAfterTheLastStartAndNeverWhenOffOrStopped) {
    // Older than the running version, so checks complete without offering anything.
    serve_manifest(base_manifest("0.1"));
    UpdateManagerOptions custom = options();
    custom.first_check_delay = std::chrono::milliseconds(400);
    {
        // Timers fire in the order they fall due, however late the loop runs: the second
        // start comes halfway through the first one's delay, and the first start's check is
        // looked for past its delay but well before the second one's ends.
        auto manager = make_manager(custom);
        manager->start();
        // Starts as true so that the expectation below fails if the callback never ran.
        bool checking_when_first_due = true;
        // In time: the first start is due at 400 ms, the second comes at 200 and moves that to
        // 600, and the look at 450 falls between the two.
        TimerMark halfway(std::chrono::milliseconds(200), [&] { manager->start(); });
        TimerMark first_due(std::chrono::milliseconds(450), [&] { checking_when_first_due = manager->is_checking(); });
        ASSERT_TRUE(first_due.wait());
        EXPECT_FALSE(checking_when_first_due);
        EXPECT_EQ(server.request_count(MANIFEST_PATH), 0);  // the first start's check was replaced
        // Waiting for the check to finish, not just for its request, keeps it from running on into
        // the next block.
        ASSERT_TRUE(pump_until([&] { return server.request_count(MANIFEST_PATH) >= 1 && !manager->is_checking(); }));
        EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);
    }
    {
        auto manager = make_manager();
        manager->start();
        manager->stop();
        pump_events_for(300);
        // The server is shared by the three blocks, so 1 is still the request from the first block
        // and means that no new one was made.
        EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);
    }
    {
        // The setting is read when the manager is started, so it has to be in place before
        // start().
        config->set("updates.auto_check", false);
        auto manager = make_manager();
        manager->start();
        EXPECT_FALSE(manager->is_running());
        pump_events_for(300);
        EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);
    }
}

TEST_F(UpdateManagerTest, TheIntervalIsMigratedOnceAndHeldToItsRange) {
    auto manager = make_manager();
    ASSERT_TRUE(config->get("updates.check_interval_minutes").is_null());
    // start() fills in the missing interval, and stop() follows at once because no check is wanted
    // here.
    manager->start();
    manager->stop();
    EXPECT_EQ(config->get("updates.check_interval_minutes"), 1440);
    // A second manager on the same data folder reads the value back, which shows it was saved and
    // not just held in memory. 1440 minutes are one day.
    EXPECT_EQ(ConfigManager(config->data_dir(), defaults_path()).get("updates.check_interval_minutes"), 1440);

    // The range is 1 to 10080 minutes, the upper end being a week: 0 and -5 become 1, 20000
    // becomes 10080, and 90 stays as it is.
    struct Case {
        int stored;
        int used;
    };
    for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{20000, 10080}, Case{90, 90}}) {
        config->set("updates.check_interval_minutes", c.stored);
        EXPECT_EQ(manager->interval_minutes(), c.used) << c.stored;
        manager->start();
        manager->stop();
        // The limits apply when the value is used. The stored number remains as the user set it,
        // and the migration does not replace it.
        EXPECT_EQ(config->get("updates.check_interval_minutes"), c.stored);
    }
    // A stored 0 runs at one minute, not as a timer that fires at every turn.
    config->set("updates.check_interval_minutes", 0);
    serve_manifest(base_manifest("0.1"));
    manager->start();
    // The first check, then a while for a repeat that must not come.
    ASSERT_TRUE(pump_until([&] { return server.request_count(MANIFEST_PATH) >= 1 && !manager->is_checking(); }));
    ASSERT_TRUE(wait_past(std::chrono::milliseconds(300)));
    EXPECT_EQ(server.request_count(MANIFEST_PATH), 1);
}

namespace {

// A manifest body that is valid JSON up to `size` bytes: blanks after the opening brace.
QByteArray padded_manifest(qint64 size) {
    // Lacks its opening brace, which the next line puts before the blanks. One brace, size - 1 -
    // tail blanks and the tail add up to exactly `size`, which therefore must be larger than the
    // tail.
    const QByteArray tail = R"("schema_version": 1, "version": "999.0"})";
    return "{" + QByteArray(size - 1 - tail.size(), ' ') + tail;
}

// Arrays nested `depth` deep as the value of a key of an otherwise usable manifest.
QByteArray nested_manifest(int depth) {
    return R"({"schema_version": 1, "version": "999.0", "deep": )" + QByteArray(depth, '[') + QByteArray(depth, ']') +
           "}";
}

// A body of `size` blanks made piece by piece; `furthest` keeps how far the server got. A turn of
// the event loop between pieces keeps the server no further ahead of the client than it reads.
HttpTestResponse endless_blanks(qint64 size, qint64& furthest, bool chunked) {
    HttpTestResponse response;
    response.chunked = chunked;
    response.piece_delay_ms = 1;
    response.body_size = size;
    // Holds a reference to `furthest`, so the caller's variable has to live for as long as the
    // server may still ask for pieces.
    response.body_source = [&furthest](qint64 offset, qint64 max) {
        furthest = std::max(furthest, offset + max);
        return QByteArray(max, ' ');
    };
    return response;
}

}  // namespace

// The same limits must hold whether or not the answer announces its length, so oversized bodies
// are served both ways. Small ones show that the limit is enforced at all, and the 256 MiB ones
// that reading stops early.
TEST_F(UpdateManagerTest, AManifestIsReadOnlyUpToItsLimitsOfSizeAndNesting) {
    constexpr qint64 MIB = 1024 * 1024;
    qint64 furthest = 0;
    struct Case {
        const char* name;
        std::function<HttpTestResponse()> response;
        QString failure;  // empty: the update is found
    };
    // Exactly 1 MiB still passes, so the limit is inclusive. The manifest nested 100000 deep is
    // only about 200 KB, so its depth and not its size must refuse it.
    const Case cases[] = {
        {"exactly 1 MiB", [] { return HttpTestResponse::json(200, padded_manifest(MIB)); }, {}},
        {"2 MiB with its length", [] { return HttpTestResponse::json(200, padded_manifest(2 * MIB)); },
         "Update check failed: manifest too large"},
        {"2 MiB without a length",
         [] {
             HttpTestResponse response = HttpTestResponse::json(200, padded_manifest(2 * MIB));
             response.chunked = true;
             return response;
         },
         "Update check failed: manifest too large"},
        {"256 MiB without a length", [&] { return endless_blanks(256 * MIB, furthest, true); },
         "Update check failed: manifest too large"},
        {"256 MiB with its length", [&] { return endless_blanks(256 * MIB, furthest, false); },
         "Update check failed: manifest too large"},
        {"nested 10 deep", [] { return HttpTestResponse::json(200, nested_manifest(10)); }, {}},
        {"nested 100000 deep", [] { return HttpTestResponse::json(200, nested_manifest(100000)); },
         "Update check failed: manifest nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        furthest = 0;
        server.route("GET", MANIFEST_PATH, c.response());
        auto manager = make_manager();
        QSignalSpy failed(manager.get(), &UpdateManager::check_failed);
        // How far the server had got when the check gave up; it may write on into the closed
        // connection afterwards.
        qint64 furthest_at_refusal = 0;
        QObject::connect(manager.get(), &UpdateManager::check_failed, [&] { furthest_at_refusal = furthest; });

        const std::optional<Json> found = wait_for(manager->check_for_update());

        if (c.failure.isEmpty()) {
            EXPECT_TRUE(found.has_value());
            EXPECT_EQ(failed.count(), 0);
        } else {
            EXPECT_FALSE(found.has_value());
            ASSERT_EQ(failed.count(), 1);
            EXPECT_EQ(failed.at(0).at(0).toString(), c.failure);
        }
        // Reading stopped near the limit: the server, held back by what the client reads, was
        // never asked for most of the body.
        EXPECT_LT(furthest_at_refusal, 64 * MIB);
        // A connection left from this case could go on raising `furthest` after the next one has
        // set it back to 0.
        server.drop_connections();
    }
}

// The manifest's size binds the download twice: an announced length must equal it, and a body
// without a length may not run past it. A size of 0 counts as none given, and the announced length
// then serves for the free-space check.
TEST_F(UpdateManagerTest, ADownloadIsHeldToTheManifestsSize) {
    constexpr qint64 MIB = 1024 * 1024;
    const QByteArray package(MIB, 'h');
    qint64 furthest = 0;
    struct Case {
        const char* name;
        std::function<HttpTestResponse()> response;
        qint64 size_bytes;
        std::optional<qint64> free;
        QString failure;  // empty: downloaded; ends with "…" when only the start is fixed
    };
    const QString no_space = QStringLiteral("Za mało miejsca na dysku.");
    auto plain = [](QByteArray body) {
        return [body] {
            HttpTestResponse response;
            response.body = body;
            return response;
        };
    };
    // 2 MiB is 2097152 bytes and 1 MiB is 1048576, the figures in the messages. In the cases
    // without a size, a 1 MiB package needs half as much again: 1 MiB free is too little, while 3
    // * MIB / 2, or 1572864 bytes, is just enough.
    const Case cases[] = {
        {"a longer length than the size", plain(package + package), MIB, std::nullopt,
         GENERAL_PREFIX + "the server announced 2097152 bytes, the manifest 1048576"},
        {"a shorter length than the size", plain(package.left(1000)), MIB, std::nullopt,
         GENERAL_PREFIX + "the server announced 1000 bytes, the manifest 1048576"},
        {"512 MiB without a length for a size of 1 MiB", [&] { return endless_blanks(512 * MIB, furthest, true); }, MIB,
         std::nullopt, GENERAL_PREFIX + "the server sent more than the manifest's 1048576 bytes"},
        {"no size and a length beyond the free space", plain(package), 0, MIB, no_space},
        {"no size and a length that fits", plain(package), 0, 3 * MIB / 2, {}},
        {"the size and its length", plain(package), MIB, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        furthest = 0;
        // Set anew for each case, an absent value included, so that a figure from an earlier case
        // does not linger.
        free_space = c.free;
        server.route("GET", "/p/h.deb", c.response());
        Json manifest = manifest_for("/p/h.deb", package);
        manifest["downloads"]["deb"]["size_bytes"] = c.size_bytes;
        auto manager = make_manager();
        QSignalSpy progress(manager.get(), &UpdateManager::download_progress);
        QSignalSpy failed(manager.get(), &UpdateManager::download_failed);
        qint64 furthest_at_refusal = 0;
        QObject::connect(manager.get(), &UpdateManager::download_failed, [&] { furthest_at_refusal = furthest; });

        const std::optional<QString> path = wait_for(manager->download_update(manifest));

        if (c.failure.isEmpty()) {
            EXPECT_TRUE(path.has_value());
            EXPECT_EQ(failed.count(), 0);
        } else {
            EXPECT_FALSE(path.has_value());
            ASSERT_EQ(failed.count(), 1);
            EXPECT_EQ(failed.at(0).at(0).toString(), c.failure);
            EXPECT_EQ(download_folders(), QStringList());
        }
        // Also runs for failed downloads: even a body that is too long may not report more bytes
        // than the total. Where the manifest gives a size, that size is the total.
        for (const QList<QVariant>& report : progress) {
            const qint64 done = report.at(0).toLongLong();
            const qint64 total = report.at(1).toLongLong();
            EXPECT_GE(done, 0);
            if (total > 0) {
                EXPECT_LE(done, total);
            }
            if (c.size_bytes > 0) {
                EXPECT_EQ(total, c.size_bytes);
            }
        }
        EXPECT_LT(furthest_at_refusal, 64 * MIB);
        server.drop_connections();
    }
}

// The sizes are chosen to upset the sum of one and a half times the size. For 4e18 it is 6e18,
// which a signed 64-bit number still holds; for the largest signed number, about 9.2e18, it is
// not. A wrapped, negative result would look like a size that fits.
TEST_F(UpdateManagerTest, SizesNoDiskHoldsAreRefusedBeforeAnythingIsFetched) {
    const QByteArray package(1000, 'z');
    serve_package("/p/z.deb", package);
    const struct {
        const char* name;
        // Kept as Json because the last case is an unsigned number that no signed 64-bit field
        // could hold.
        Json size;
        std::optional<qint64> free;
    } cases[] = {
        {"4e18 bytes with a terabyte free", Json(std::int64_t{4000000000000000000}), std::int64_t{1} << 40},
        {"4e18 bytes and no free-space figure", Json(std::int64_t{4000000000000000000}), std::nullopt},
        {"the largest whole number", Json(std::numeric_limits<std::int64_t>::max()), std::nullopt},
        {"past the largest signed number", Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        free_space = c.free;
        Json manifest = manifest_for("/p/z.deb", package);
        manifest["downloads"]["deb"]["size_bytes"] = c.size;
        auto manager = make_manager();
        QSignalSpy failed(manager.get(), &UpdateManager::download_failed);

        EXPECT_EQ(wait_for(manager->download_update(manifest)), std::nullopt);

        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), "Za mało miejsca na dysku.");
        EXPECT_EQ(download_folders(), QStringList());
    }
    // Counted over all the cases together: none of them got as far as asking for the package.
    EXPECT_EQ(server.request_count("/p/z.deb"), 0);
}
