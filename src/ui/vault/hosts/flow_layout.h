#pragma once

#include <QLayout>
#include <QList>

namespace marivelt {

// Lays its widgets out left to right at their preferred sizes and starts a new line when the
// next one does not fit, so many chips take more lines instead of more width: none is squeezed,
// and the layout never asks for more width than its widest item.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The height the items take in `rect`'s width; places them there when `place` is set.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> _items;
};

}  // namespace marivelt
