#pragma once

#include <QList>
#include <QObject>

class QWidget;

namespace marivelt {

// Keeps the mouse wheel from changing combo and spin boxes inside scrolled forms: the
// wheel goes to the box's parent, so the surrounding area scrolls instead.
class ScrollGuard : public QObject {
    Q_OBJECT

public:
    // The one filter of the process, shared by every guarded widget.
    static ScrollGuard* instance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

void install_scroll_guard(const QList<QWidget*>& widgets);

}  // namespace marivelt
