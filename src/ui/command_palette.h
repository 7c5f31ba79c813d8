#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace marivelt {

// Characters after which a match counts as the start of a word.
inline constexpr QStringView FUZZY_SEPARATORS = u" _-.@/";

// Greedy subsequence score of query against text, case-insensitive; 0 when not every
// query character is found in order. An empty query scores 1.
int fuzzy_score(const QString& query, const QString& text, QStringView separators = FUZZY_SEPARATORS);

// One entry of the command palette.
struct PaletteItem {
    QString title;
    QString subtitle;
    QString category;
    std::function<void()> action;
    QVariant data;
};

inline constexpr int PALETTE_MAX_RESULTS = 20;

// Indexes of the entries that match query, best first (ties keep list order), at most limit.
std::vector<int> rank_palette_items(const QList<PaletteItem>& items, const QString& query,
                                    int limit = PALETTE_MAX_RESULTS);

// The row text: "[category]  title  —  subtitle", leaving out the empty parts.
QString palette_row_text(const PaletteItem& item);

// Pop-up search over entries (hosts and actions); Enter runs the chosen entry's action.
class CommandPalette : public QWidget {
    Q_OBJECT

public:
    explicit CommandPalette(QWidget* parent = nullptr);

    void set_items(const QList<PaletteItem>& items);
    void show_palette();

    QLineEdit* search_field() const { return _search; }
    QListWidget* result_list() const { return _results; }

Q_SIGNALS:
    void closed();
    void item_activated(const marivelt::PaletteItem& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh_results();
    void activate_row(QListWidgetItem* row);

    QList<PaletteItem> _items;
    QLineEdit* _search = nullptr;
    QListWidget* _results = nullptr;
};

}  // namespace marivelt
