#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

namespace marivelt {

struct Snippet;

// Paints one snippet row: drag handle, colour strip, the name with up to three tag pills,
// and a one-line preview of the script. Every text is drawn plain, never as markup.
class SnippetItem {
public:
    static constexpr int HEIGHT = 76;
    static constexpr int MAX_TAGS = 3;
    static constexpr int PREVIEW_LENGTH = 80;

    SnippetItem();

    struct State {
        bool hovered = false;
        bool drop_target = false;
    };
    void paint(QPainter& painter, const QRect& rect, const Snippet& snippet, State state) const;

    // The script's first 80 characters with line feeds as blanks; "—" for an empty script.
    static QString preview(const QString& script);
    // The pills after the name: the first three tags and "+N" for the rest.
    static QStringList pill_texts(const QStringList& tags);
    // The strip's colour text: the label when it names a colour, else the gray of "no colour".
    static QString strip_color(const Snippet& snippet);

private:
    QFont _handle_font;
    QFont _name_font;
    QFont _tag_font;
    QFont _preview_font;
};

}  // namespace marivelt
