#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>

class QPushButton;
class QHBoxLayout;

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

class TagPill;

// One displayed tag of a TagSelector.
struct TagEntry {
    int id = 0;
    QString name;
    std::optional<QString> color;
};

// A row of removable tag pills followed by the "+ Tag" button. It changes no stored
// data: its owner stores what tags_changed reports.
class TagSelector : public QWidget {
    Q_OBJECT

public:
    explicit TagSelector(QWidget* parent = nullptr);

    void set_tags(const QList<TagEntry>& tags);
    QList<TagEntry> tags() const { return _tags; }
    QList<int> tag_ids() const;

    QPushButton* add_button() const { return _add_button; }
    // Global position of the "+ Tag" button's bottom-left corner, where a tag menu opens.
    QPoint add_button_anchor() const;

    QList<TagPill*> pills() const;

Q_SIGNALS:
    void tags_changed(const QList<int>& tag_ids);
    void add_clicked();

private:
    void rebuild();
    void remove_tag(int tag_id);

    QList<TagEntry> _tags;
    QHBoxLayout* _layout = nullptr;
    QPushButton* _add_button = nullptr;
};

}  // namespace marivelt
