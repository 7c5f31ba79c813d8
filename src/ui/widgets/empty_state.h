#pragma once

#include <QWidget>

#include <optional>

namespace marivelt {

// Centred placeholder of a page or section that has nothing to list.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    explicit EmptyState(const QString& title = QStringLiteral("Nothing here yet"), const QString& description = {},
                        const std::optional<QString>& action_text = std::nullopt, const QString& icon_text = {},
                        QWidget* parent = nullptr);

Q_SIGNALS:
    void action_clicked();
};

}  // namespace marivelt
