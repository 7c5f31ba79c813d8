#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace marivelt {

// Placeholders of a snippet are `{{name}}`: two braces, one or more word characters of
// any script (Unicode letters and digits, or the underscore) and two braces, nothing else.

// Each placeholder name once, in the order the names first occur.
QStringList extract_variables(const QString& script);

// The script with each placeholder whose name has a value replaced by it, in one pass:
// unknown names stay as written and inserted values are not scanned again.
QString resolve_variables(const QString& script, const QHash<QString, QString>& values);

}  // namespace marivelt
