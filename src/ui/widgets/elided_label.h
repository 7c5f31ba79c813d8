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

    // Where the text gives way: its end (the default), its middle (paths) or its start.
    void set_elide_mode(Qt::TextElideMode mode);
    // The widest the text is ever shown, in pixels; 0 for no bound.
    void set_widest(int pixels);
    // While the text is cut, its whole text is the label's tool tip.
    void set_tool_tip_when_cut(bool on);
    bool is_cut() const { return text() != _full_text; }

    // Wide enough for the whole text (up to the widest), and content with a sliver of it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    int side_room() const;

    QString _full_text;
    Qt::TextElideMode _mode = Qt::ElideRight;
    int _widest = 0;
    bool _tool_tip_when_cut = false;
};

}  // namespace marivelt
