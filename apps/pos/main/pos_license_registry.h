// The licences of the fonts and codecs the terminal ships. Collectors are lazy: nothing is
// read until the registry is consulted, so a missing file never touches the start.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace pos {

struct PosLicenseEntry {
  QStringList packages;
  QString text;  // as the file holds it, line breaks kept
};

using PosLicenseCollector = std::function<QList<PosLicenseEntry>()>;

class PosLicenseRegistry {
 public:
  static PosLicenseRegistry& instance();
  void addCollector(PosLicenseCollector collector);
  // Runs every collector, in the order they were added.
  QList<PosLicenseEntry> entries() const;
  qsizetype collectorCount() const { return collectors_.size(); }

 private:
  QList<PosLicenseCollector> collectors_;
};

// The three licence texts under `assetsPath`: the GBK codec, Roboto and Noto Color Emoji, in
// this order; a file that cannot be read is left out.
PosLicenseCollector posBundledLicenseCollector(QString assetsPath);

}  // namespace pos
