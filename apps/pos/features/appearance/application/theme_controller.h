// The terminal's skin: the key saved on this device and the key the application is shown in
// now. One controller lives as long as the application; the root restyles from its preview.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

#include "apps/pos/features/appearance/data/theme_repository.h"

namespace pos {

struct CashierSkinPreset;

struct ThemeState {
  QString savedThemeKey = QStringLiteral("classic_blue");
  QString previewThemeKey = QStringLiteral("classic_blue");
  bool isLoading = true;
  bool isSaving = false;

  const CashierSkinPreset& selectedPreset() const;
  bool hasUnsavedChange() const { return previewThemeKey != savedThemeKey; }
  bool operator==(const ThemeState&) const = default;
};

class ThemeController : public QObject {
  Q_OBJECT
 public:
  // Starts reading the stored key at once, so a store that answers without waiting has the
  // saved skin in the state before the first frame.
  explicit ThemeController(std::shared_ptr<POSPreferencesStore> store, QObject* parent = nullptr);

  const ThemeState& state() const { return state_; }

  // An unknown key previews "classic_blue"; the key already previewed changes nothing.
  void previewTheme(const QString& key);
  // Writes the key previewed now and reads it back; only then it becomes the saved key.
  // False when the write failed (the saved key stays) or a save is already running.
  QCoro::Task<bool> savePreview();

 signals:
  void changed();

 private:
  QCoro::Task<> load();
  void publish(ThemeState next);

  ThemeRepository repository_;
  ThemeState state_;
};

}  // namespace pos
