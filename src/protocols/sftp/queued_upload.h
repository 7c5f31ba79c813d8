#pragma once

#include <QString>

#include <functional>

namespace marivelt {

// One upload of the transfer queue, as the session may send it ahead of its turn.
struct QueuedUpload {
    QString key;  // tells it from the queue's other uploads
    QString local_path;
    QString remote_path;
    // Runs on the worker just before the new contents replace the old file, the step that cannot be
    // undone; throws to stop the upload there instead, as a progress report does. May be empty.
    std::function<void()> committing;
};

}  // namespace marivelt
