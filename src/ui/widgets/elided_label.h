#pragma once

#include <QLabel>

namespace marivelt {

// A one-line plain-text label that shortens its text with "…" to the width it is
// given, so a long name never pushes the texts beside it out of view or under them.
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
