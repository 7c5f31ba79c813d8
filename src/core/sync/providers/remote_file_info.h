#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace marivelt {

// One file in cloud storage as the service describes it.
struct RemoteFileInfo {
    // Look-ups: the path asked for; listings: the folder, "/" and the entry's name.
    QString path;
    std::int64_t size = 0;
    // Time-zone aware; absent when the service gives none.
    std::optional<QDateTime> modified{};
    // The service's own content hash: comparable only within one provider.
    std::optional<QString> hash{};
};

}  // namespace marivelt
