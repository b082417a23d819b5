// Where the terminal keeps its skin: one preset key in the preferences, the same for every
// restaurant and staff member that uses this device.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

namespace pos {

class POSPreferencesStore;

class ThemeRepository {
 public:
  ThemeRepository(std::shared_ptr<POSPreferencesStore> store,
                  QString terminalScope = QStringLiteral("unpaired-terminal"),
                  QString staffScope = QStringLiteral("unpaired-staff"));

  // "quorvane.pos.theme." + terminal scope + "." + staff scope.
  const QString& key() const { return key_; }

  // The stored key when it names a preset; otherwise "classic_blue", written back first.
  QCoro::Task<QString> loadThemeKey() const;
  // Writes `key` ("classic_blue" for an unknown one) and reads it back; throws PosStateError
  // when the store refuses the write or gives back something else.
  QCoro::Task<> saveThemeKey(QString key) const;

 private:
  std::shared_ptr<POSPreferencesStore> store_;
  QString key_;
};

}  // namespace pos
