/*
 * Keeps remote files as plain files under a root folder, so that provider calls become local reads
 * and writes. Uploads, downloads, look-ups, listings and folder creation first await enter(),
 * which logs and counts the call, holds it at its gates and throws a scripted fault. The disk is
 * touched only after that, so a faulted upload or download leaves its target as it was. Faults and
 * pauses are matched by call number, counted over the provider's whole life: clear_calls() empties
 * the log but not the counts.
 */
#include "support/folder_cloud_provider.h"

#include "utils/errors.h"
#include "utils/file_digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace marivelt::testing {

namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw IoError("Cannot read " + path + ": " + file.errorString());
    return file.readAll();
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write leaves
// any earlier content at the path.
void write_whole(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw IoError("Cannot write " + path + ": " + file.errorString());
}

}  // namespace

FolderCloudProvider::FolderCloudProvider(QString root) : _root(std::move(root)) {}

QString FolderCloudProvider::file_path(const QString& remote_path) const {
    // cleanPath folds the doubled slash: root "/tmp/r" with "/Marivelt/x" gives
    // "/tmp/r/Marivelt/x".
    return QDir::cleanPath(_root + QLatin1Char('/') + remote_path);
}

void FolderCloudProvider::add_fault(const QString& operation, const QString& path, Fault fault, int nth) {
    _faults.push_back({operation, path, nth, fault});
}

// The gate is shared with the test, which must release it, or the matching call waits for ever.
std::shared_ptr<FolderCloudProvider::PauseGate> FolderCloudProvider::pause_at(const QString& operation,
                                                                              const QString& path, int nth) {
    auto gate = std::make_shared<PauseGate>();
    _pauses.push_back({operation, path, nth, gate});
    return gate;
}

QStringList FolderCloudProvider::calls_of(const QString& operation) const {
    QStringList matching;
    for (const QString& call : _calls) {
        // The space keeps an operation from matching a longer one that starts the same; for
        // "download /a" the cut at 9 leaves "/a".
        if (call.startsWith(operation + QLatin1Char(' '))) matching << call.mid(operation.size() + 1);
    }
    return matching;
}

void FolderCloudProvider::renew_tokens(const QString& access, const QString& refresh) {
    _access = access;
    _refresh = refresh;
    // Called once both tokens are stored, so a get_tokens() made from here sees the new pair;
    // set_tokens() stores without reporting.
    tokens_changed();
}

std::optional<ProviderTokens> FolderCloudProvider::get_tokens() const {
    if (_access.isEmpty()) return std::nullopt;
    return ProviderTokens{_access, _refresh};
}

void FolderCloudProvider::set_tokens(const QString& access_token, const QString& refresh_token) {
    _access = access_token;
    _refresh = refresh_token;
}

// The parameters are references held across suspension, so callers must await the task in the same
// expression that creates it.
QCoro::Task<> FolderCloudProvider::enter(const QString& operation, const QString& path) {
    _calls << operation + QLatin1Char(' ') + path;
    const int count = ++_counts[{operation, path}];
    // The empty path counts the operation over all paths. After uploads of /a, /b and /a, the
    // third call has count 2 and any_count 3, so it meets a script for "/a" with nth 2 or for ""
    // with nth 3.
    const int any_count = ++_counts[{operation, QString()}];
    const auto matches = [&](const QString& wanted_operation, const QString& wanted_path, int nth) {
        if (wanted_operation != operation) return false;
        return wanted_path.isEmpty() ? nth == any_count : (wanted_path == path && nth == count);
    };
    // The gates are taken first: the test may script more while this call waits.
    std::vector<std::shared_ptr<PauseGate>> gates;
    for (const ScriptedPause& pause : _pauses) {
        if (matches(pause.operation, pause.path, pause.nth)) gates.push_back(pause.gate);
    }
    // Gates are passed one after another in scripted order, and one released beforehand does not
    // delay the call.
    for (const std::shared_ptr<PauseGate>& gate : gates) {
        gate->reached = true;
        while (!gate->released) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    // Read after the waits, so a fault added while the call is held still strikes it; the first
    // match in scripted order is the one thrown.
    for (const ScriptedFault& scripted : _faults) {
        if (!matches(scripted.operation, scripted.path, scripted.nth)) continue;
        switch (scripted.fault) {
            case Fault::TRANSFER_ERROR:
                throw IoError("Network error: connection reset by peer");
            case Fault::ERROR_STATUS:
                throw IoError(operation == QLatin1String("upload") ? "Upload failed (503): Service Unavailable"
                                                                   : "Download failed (503)");
            case Fault::CUT_DOWNLOAD:
                throw IoError("Download failed: the answer ended before its announced length");
        }
    }
}

QCoro::Task<> FolderCloudProvider::upload_file(QString local_path, QString remote_path) {
    co_await enter(QStringLiteral("upload"), remote_path);
    write_whole(file_path(remote_path), read_all(local_path));
}

QCoro::Task<> FolderCloudProvider::download_file(QString remote_path, QString local_path) {
    co_await enter(QStringLiteral("download"), remote_path);
    const QString source = file_path(remote_path);
    // Checked after enter(), so a scripted fault wins over a missing file, and before any write,
    // so no local file is made.
    if (!QFileInfo(source).isFile()) throw RemoteFileNotFound(remote_path);
    write_whole(local_path, read_all(source));
}

QCoro::Task<std::optional<RemoteFileInfo>> FolderCloudProvider::get_file_info(QString remote_path) {
    co_await enter(QStringLiteral("info"), remote_path);
    const QFileInfo info(file_path(remote_path));
    if (!info.isFile()) co_return std::nullopt;
    // A content hash, as the services give one.
    QFile file(info.filePath());
    // Stays empty if the file cannot be opened; size and time are still reported.
    std::optional<QString> hash;
    if (file.open(QIODevice::ReadOnly)) {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        digest.addData(&file);
        hash = QString::fromLatin1(digest.result().toHex());
    }
    co_return RemoteFileInfo{remote_path, info.size(), info.lastModified().toUTC(), hash};
}

std::optional<QString> FolderCloudProvider::content_hash(const QByteArray& bytes) const {
    if (!_content_hash_known) return std::nullopt;
    // Must be the same lowercase hex form as in get_file_info(), or equal contents would compare
    // as different.
    return QString::fromLatin1(sha256_bytes(bytes).toHex());
}

QCoro::Task<QList<RemoteFileInfo>> FolderCloudProvider::list_files(QString folder) {
    co_await enter(QStringLiteral("list"), folder);
    QList<RemoteFileInfo> entries;
    // Subfolders are left out, a missing folder gives an empty list, and entries carry neither
    // time nor hash.
    for (const QFileInfo& info : QDir(file_path(folder)).entryInfoList(QDir::Files, QDir::Name))
        entries.append(RemoteFileInfo{folder + QLatin1Char('/') + info.fileName(), info.size(), {}, {}});
    co_return entries;
}

QCoro::Task<> FolderCloudProvider::create_folder(QString folder) {
    co_await enter(QStringLiteral("create_folder"), folder);
    // mkpath also succeeds when the folder already exists, so repeating the call is no error.
    if (!QDir().mkpath(file_path(folder))) throw IoError("Cannot create " + folder);
}

// Does not pass through enter(), so it is neither logged nor open to faults and pauses.
QCoro::Task<> FolderCloudProvider::disconnect() {
    _access.clear();
    _refresh.clear();
    co_await close();
}

}  // namespace marivelt::testing
