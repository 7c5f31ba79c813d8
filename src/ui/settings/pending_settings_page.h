#pragma once

#include <QString>
#include <QWidget>

namespace marivelt {

// Stands in the settings dialog for a page whose subsystem is not part of this build.
class PendingSettingsPage : public QWidget {
    Q_OBJECT

public:
    PendingSettingsPage(const QString& title, const QString& description, QWidget* parent = nullptr);
};

}  // namespace marivelt
