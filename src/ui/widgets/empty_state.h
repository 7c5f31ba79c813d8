#pragma once

#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace marivelt {

// Centred placeholder of a page or section that has nothing to list.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    explicit EmptyState(const QString& title = QStringLiteral("Nothing here yet"), const QString& description = {},
                        const std::optional<QString>& action_text = std::nullopt, const QString& icon_text = {},
                        QWidget* parent = nullptr);

    // Gives the state its action button, or takes it away (null or empty text).
    void set_action(const std::optional<QString>& action_text);

Q_SIGNALS:
    void action_clicked();

private:
    QVBoxLayout* _layout = nullptr;
    QPushButton* _action = nullptr;
};

}  // namespace marivelt
