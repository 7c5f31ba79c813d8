#pragma once

#include "core/models/ssh_key.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>

namespace marivelt {

// One key of the keys section: its type as a badge, its label and fingerprint, and its size.
class KeyListItem : public QWidget {
    Q_OBJECT

public:
    explicit KeyListItem(const SSHKey& key, QWidget* parent = nullptr);

    std::int64_t key_id() const { return _id; }

Q_SIGNALS:
    void clicked(std::int64_t id);
    void context_menu_requested(std::int64_t id, QPoint global_position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t _id;
};

}  // namespace marivelt
