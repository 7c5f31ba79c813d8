#pragma once

#include <QString>

namespace marivelt {

// Tooltips are shown as rich text whenever they look like markup. A text from outside
// (a version, a host name, an error) that does is escaped and wrapped, so it reads
// exactly as given.
QString plain_tool_tip(const QString& text);

// Buttons, check boxes, group boxes, tabs and menu items take a single "&" as the mark of a keyboard
// mnemonic and hide it. Every text given to one goes through here, so "Accept & Connect" or a host named
// "R&D" reads exactly as written.
QString escape_mnemonic(const QString& text);

}  // namespace marivelt
