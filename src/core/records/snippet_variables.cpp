/*
 * Finds the placeholders of a script and fills them in, both through one shared pattern so that a
 * listed name is a name that can be replaced.
 */
#include "core/records/snippet_variables.h"

#include <QRegularExpression>

namespace marivelt {

namespace {

const QRegularExpression& placeholder() {
    static const QRegularExpression pattern(QStringLiteral(R"(\{\{([\p{L}\p{N}_]+)\}\})"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

}  // namespace

QStringList extract_variables(const QString& script) {
    QStringList names;
    auto matches = placeholder().globalMatch(script);
    while (matches.hasNext()) {
        const QString name = matches.next().captured(1);
        if (!names.contains(name)) names.append(name);
    }
    return names;
}

QString resolve_variables(const QString& script, const QHash<QString, QString>& values) {
    QString result;
    result.reserve(script.size());
    qsizetype copied = 0;
    auto matches = placeholder().globalMatch(script);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const auto found = values.constFind(match.captured(1));
        // The skipped placeholder stays uncopied; the next piece taken, or the tail, includes it.
        // In "ssh {{user}}@{{host}}" with only host known, the first piece is characters 0 to 12,
        // "ssh {{user}}@", and copying resumes at 21.
        if (found == values.constEnd()) continue;
        result += QStringView(script).mid(copied, match.capturedStart() - copied);
        result += *found;
        copied = match.capturedEnd();
    }
    result += QStringView(script).mid(copied);
    return result;
}

}  // namespace marivelt
