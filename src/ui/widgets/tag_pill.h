#pragma once

#include <QWidget>

class QPushButton;

namespace marivelt {

// A tag shown as an outlined label in the tag's colour, optionally with a remove cross.
class TagPill : public QWidget {
    Q_OBJECT

public:
    TagPill(int tag_id, const QString& name, const QString& color = QStringLiteral("#6c757d"), bool removable = false,
            const QString& style = QStringLiteral("outline"), QWidget* parent = nullptr);

    int tag_id() const { return _tag_id; }
    QString name() const { return _name; }
    QPushButton* remove_button() const { return _remove_button; }

Q_SIGNALS:
    void remove_clicked(int tag_id);

private:
    int _tag_id;
    QString _name;
    QPushButton* _remove_button = nullptr;
};

}  // namespace marivelt
