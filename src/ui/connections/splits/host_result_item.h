#pragma once

#include "ui/connections/splits/split_picker_host.h"

#include <QWidget>

class QLabel;

namespace marivelt {

// One row of the split picker: colour dot, protocol badge, title over subtitle.
class HostResultItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 44;
    static constexpr int DOT_SIZE = 8;

    HostResultItem(const SplitPickerHost& host, const QString& group_name, QWidget* parent = nullptr);

    // The address, then "group: " and the group, then the tags, joined by "  ·  ".
    static QString subtitle_text(const SplitPickerHost& host, const QString& group_name);

    std::int64_t host_id() const { return _host_id; }
    QLabel* title() const { return _title; }
    QLabel* subtitle() const { return _subtitle; }
    QWidget* color_dot() const { return _dot; }

private:
    std::int64_t _host_id;
    QWidget* _dot = nullptr;
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
};

}  // namespace marivelt
