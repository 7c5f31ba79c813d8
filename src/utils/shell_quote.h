#pragma once

#include <QString>

namespace marivelt {

// The text as one word for a POSIX shell: wrapped in single quotes, each single quote
// inside written as '\''. Safe to paste whatever the text holds.
QString shell_quote(const QString& text);

}  // namespace marivelt
