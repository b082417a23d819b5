/*
 * Turns version names and build numbers into lists of integers and compares those lists part by
 * part. The comparison splits both sides with the same parser, so a build counts the same whether
 * it stands in the name or comes separately. Text that is no integer counts as 0, so no input
 * fails here.
 */
#include "apps/pos/features/update/application/pos_update_parsing.h"

#include <QStringList>
#include <algorithm>

#include "apps/pos/shared/format/pos_integer_text.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

bool allAsciiDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

bool isFourDigitGroups(const QString& text) {
  const QStringList groups = text.split(u'.');
  return groups.size() == 4 && std::all_of(groups.begin(), groups.end(), [](const QString& group) {
           return allAsciiDigits(group);
         });
}

qint64 integerOrZero(QStringView text) { return posParseIntegerText(text).value_or(0); }

}  // namespace

QString formatPOSDisplayVersion(const QString& version, const QString& build) {
  const QString v = posTrim(version);
  const QString b = posTrim(build);
  if (v.isEmpty()) return b;
  if (b.isEmpty() || b == u"0") return v;
  return v + u'.' + b;
}

qint64 parsePOSBuildNumber(const QString& text) {
  const QString trimmed = posTrim(text);
  if (trimmed.isEmpty()) return 0;
  const qsizetype plus = trimmed.lastIndexOf(u'+');
  // A "+" at the very end carries no build, so such a text goes on to the rules below.
  if (plus >= 0 && plus < trimmed.size() - 1)
    return integerOrZero(QStringView(trimmed).mid(plus + 1));
  if (isFourDigitGroups(trimmed)) return integerOrZero(trimmed.section(u'.', 3, 3));
  return integerOrZero(trimmed);
}

QList<qint64> parsePOSVersionParts(const QString& name, qint64 build) {
  const QString trimmed = posTrim(name);
  if (trimmed.isEmpty()) {
    if (build < 1) return {};
    return {0, 0, 0, build};
  }
  QString core = trimmed;
  QString suffix;
  const qsizetype plus = trimmed.lastIndexOf(u'+');
  if (plus >= 0) {
    core = trimmed.left(plus);
    suffix = trimmed.mid(plus + 1);
  }
  QList<qint64> parts;
  for (const QString& piece : core.split(u'.')) parts.append(integerOrZero(posTrim(piece)));
  if (!suffix.isEmpty()) {
    // The name's own build wins: "1.2.3+45" with build 9 gives 1, 2, 3, 45, while "1.2.3" with
    // build 9 gives 1, 2, 3, 9.
    parts.append(integerOrZero(suffix));
  } else if (parts.size() <= 3 && build >= 1) {
    parts.append(build);
  }
  return parts;
}

int comparePOSVersionNames(const QString& candidateName, qint64 candidateBuild,
                           const QString& currentName, qint64 currentBuild) {
  const QList<qint64> candidate = parsePOSVersionParts(candidateName, candidateBuild);
  const QList<qint64> current = parsePOSVersionParts(currentName, currentBuild);
  const qsizetype length = std::max(candidate.size(), current.size());
  for (qsizetype i = 0; i < length; ++i) {
    // A missing part counts as 0, and parts compare as numbers, so 0.10.0 is newer than 0.9.0.
    const qint64 a = i < candidate.size() ? candidate[i] : 0;
    const qint64 b = i < current.size() ? current[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

}  // namespace pos
