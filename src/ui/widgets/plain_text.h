#pragma once

#include <QString>

namespace marivelt {

// Tooltips are shown as rich text whenever they look like markup. A text from outside
// (a version, a host name, an error) that does is escaped and wrapped, so it reads
// exactly as given.
QString plain_tool_tip(const QString& text);

}  // namespace marivelt
