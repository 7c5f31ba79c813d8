#pragma once

#include <QLabel>

namespace marivelt {

// A one-line plain-text label of a vault row that shortens its text with "…" to the width it is
// given, as the host rows do, so a long name never pushes the row's other texts out of view.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return _full_text; }

    // Wide enough for the whole text, and content with a sliver of it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString _full_text;
};

}  // namespace marivelt
