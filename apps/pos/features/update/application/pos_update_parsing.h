// The running version as shown to people, and the comparison of version names with their
// builds. Pure.
#pragma once

#include <QList>
#include <QString>

namespace pos {

// "0.1.0" and "228" show as "0.1.0.228"; an empty version shows the build, an empty or "0"
// build the version.
QString formatPOSDisplayVersion(const QString& version, const QString& build);

// The build of a version text: after its last "+", else the fourth of four digit groups, else
// the whole text; 0 when that is no integer.
qint64 parsePOSBuildNumber(const QString& text);

// The numeric parts of a version name, with the build appended where the name carries none.
QList<qint64> parsePOSVersionParts(const QString& name, qint64 build);

// Negative, 0 or positive as the candidate is older than, the same as or newer than the
// current version.
int comparePOSVersionNames(const QString& candidateName, qint64 candidateBuild,
                           const QString& currentName, qint64 currentBuild);

}  // namespace pos
