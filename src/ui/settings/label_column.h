#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QLabel;
class QWidget;

namespace marivelt {

// The row labels of a page's forms, one form per section, held to one width: the widest label's
// (or a set floor), so the labels of every section end at the same edge and their controls line
// up. Measured again whenever the page lays itself out, so a font change keeps them aligned.
class LabelColumn : public QObject {
    Q_OBJECT

public:
    explicit LabelColumn(QWidget& page);

    void add(QLabel* label);
    // The least width of the column.
    void set_floor(int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void align();

    QList<QPointer<QLabel>> _labels;
    int _floor = 0;
};

}  // namespace marivelt
