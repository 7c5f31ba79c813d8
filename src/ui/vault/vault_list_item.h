#pragma once

#include <QPoint>
#include <QWidget>

#include <cstdint>

class QHBoxLayout;

namespace marivelt {

// The clickable row of a short vault section (keys, identities): a hover background, a left click and a
// context menu request that carry the row's record id. Subclasses fill row_layout().
class VaultListItem : public QWidget {
    Q_OBJECT

public:
    std::int64_t item_id() const { return _id; }

Q_SIGNALS:
    void clicked(std::int64_t id);
    void context_menu_requested(std::int64_t id, QPoint global_position);

protected:
    // `object_name` also names the row in its hover style sheet.
    VaultListItem(std::int64_t id, const QString& object_name, QWidget* parent);

    QHBoxLayout* row_layout() const { return _row; }

    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t _id;
    QHBoxLayout* _row;
};

}  // namespace marivelt
