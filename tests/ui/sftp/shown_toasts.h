#pragma once

#include "ui/widgets/toast.h"

#include <QStringList>
#include <QWidget>

namespace marivelt::test {

// Gives the toasts a window of their own for one test and reads back what they said.
class ShownToasts {
public:
    ShownToasts() { ToastManager::instance().set_parent(&_window); }
    ~ShownToasts() { ToastManager::instance().set_parent(nullptr); }
    QStringList messages() const {
        QStringList texts;
        for (ToastNotification* toast : _window.findChildren<ToastNotification*>()) texts << toast->message();
        return texts;
    }

private:
    QWidget _window;
};

}  // namespace marivelt::test
