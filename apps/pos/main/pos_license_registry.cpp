/*
 * Keeps a process-wide list of licence collectors and runs them each time the entries are asked
 * for, without caching the texts.
 */
#include "apps/pos/main/pos_license_registry.h"

#include <QDir>
#include <QFile>

namespace pos {

PosLicenseRegistry& PosLicenseRegistry::instance() {
  static PosLicenseRegistry registry;
  return registry;
}

void PosLicenseRegistry::addCollector(PosLicenseCollector collector) {
  // An empty collector is left out, because calling it in entries() would throw.
  if (collector) collectors_.append(std::move(collector));
}

QList<PosLicenseEntry> PosLicenseRegistry::entries() const {
  QList<PosLicenseEntry> all;
  for (const PosLicenseCollector& collector : collectors_) all += collector();
  return all;
}

PosLicenseCollector posBundledLicenseCollector(QString assetsPath) {
  return [assetsPath = std::move(assetsPath)] {
    struct Asset {
      const char* path;
      const char* package;
    };
    // The paths are joined to assetsPath: with "/opt/pos" the first file is
    // /opt/pos/assets/licenses/gbk_codec.txt.
    static const Asset kAssets[] = {{"assets/licenses/gbk_codec.txt", "gbk_codec"},
                                    {"assets/licenses/Roboto.txt", "Roboto"},
                                    {"assets/licenses/NotoColorEmoji.txt", "NotoColorEmoji"}};
    QList<PosLicenseEntry> entries;
    for (const Asset& asset : kAssets) {
      QFile file(QDir(assetsPath).filePath(QString::fromLatin1(asset.path)));
      // One unreadable file costs only its own entry; the loop goes on with the next.
      if (!file.open(QIODevice::ReadOnly)) continue;
      entries.append({{QString::fromLatin1(asset.package)}, QString::fromUtf8(file.readAll())});
    }
    return entries;
  };
}

}  // namespace pos
