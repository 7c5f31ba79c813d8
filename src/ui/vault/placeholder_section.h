#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace marivelt {

// Stands in for a vault section this build does not have yet: "{name} — coming soon".
class PlaceholderSection : public QWidget {
    Q_OBJECT

public:
    explicit PlaceholderSection(const QString& name, QWidget* parent = nullptr);

    QString text() const;

private:
    QLabel* _label = nullptr;
};

}  // namespace marivelt
