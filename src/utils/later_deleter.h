#pragma once

#include <QObject>

namespace marivelt {

// Frees a Qt object through its event loop: a network reply may still be inside its own
// `finished` signal when the coroutine awaiting it resumes and lets go of it.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace marivelt
