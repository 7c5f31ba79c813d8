#pragma once

#include "ui/connections/splits/split_picker_host.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace marivelt {

class OrientButton;

// The pop-up in which the user picks the SSH host of a new split panel and whether it
// goes beside ("vertical") or below ("horizontal") the current one. It only reports.
class SplitPickerDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_RESULTS = 10;
    static constexpr int WIDTH = 520;
    static constexpr int HEIGHT = 420;

    explicit SplitPickerDialog(QWidget* parent = nullptr);

    // Greedy subsequence score, case-insensitive; 0 when some query character is missing,
    // 1 for an empty query.
    static int fuzzy_score(const QString& query, const QString& text);
    // The label, address, group name and tag names joined by single blanks.
    static QString searchable_text(const SplitPickerHost& host, const SplitPickerGroups& groups);
    // Indexes into hosts of the rows for a query, best first, at most MAX_RESULTS.
    static QList<int> rank(const std::vector<SplitPickerHost>& hosts, const SplitPickerGroups& groups,
                           const QString& query);

    void set_hosts(const std::vector<SplitPickerHost>& hosts, const SplitPickerGroups& groups = {});
    // "vertical" or "horizontal".
    void set_orientation(const QString& orientation);
    QString orientation() const { return _orientation; }
    void show_picker();

    QLineEdit* search_field() const { return _search; }
    QListWidget* result_list() const { return _results; }
    OrientButton* vertical_button() const { return _vertical; }
    OrientButton* horizontal_button() const { return _horizontal; }

Q_SIGNALS:
    void host_picked(int host_id, const QString& orientation);
    // Escape hid the pop-up.
    void closed();
    // The pop-up went away without a pick, whatever hid it (Escape, a click outside).
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void on_search(const QString& query);
    void on_item_activated(QListWidgetItem* row);
    // True when the key was one the pop-up handles itself.
    bool handle_key(QKeyEvent* event);
    void toggle_orientation();

    std::vector<SplitPickerHost> _hosts;
    SplitPickerGroups _groups;
    QString _orientation = QStringLiteral("vertical");
    bool _picking = false;
    QLineEdit* _search = nullptr;
    QListWidget* _results = nullptr;
    OrientButton* _vertical = nullptr;
    OrientButton* _horizontal = nullptr;
};

}  // namespace marivelt
