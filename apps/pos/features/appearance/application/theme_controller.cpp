/*
 * Holds the cashier skin's saved and previewed keys and moves them between the store and the
 * screen. Construction starts the load, previews change memory only, and savePreview writes the
 * previewed key. State changes go through publish.
 */
#include "apps/pos/features/appearance/application/theme_controller.h"

#include <QPointer>

#include "apps/pos/shared/theme/cashier_skin_theme.h"

namespace pos {

const CashierSkinPreset& ThemeState::selectedPreset() const {
  return cashierSkinPresetByKey(previewThemeKey);
}

ThemeController::ThemeController(std::shared_ptr<POSPreferencesStore> store, QObject* parent)
    : QObject(parent), repository_(std::move(store)) {
  load();
}

// An equal state is dropped, so changed() means that something differs.
void ThemeController::publish(ThemeState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit changed();
}

QCoro::Task<> ThemeController::load() {
  QPointer<ThemeController> self(this);
  QString key = QString::fromLatin1(kDefaultCashierSkinKey);
  try {
    key = co_await repository_.loadThemeKey();
  } catch (...) {
    // An unreadable store keeps the default skin for this run.
  }
  // The controller may be destroyed during the read; no member may be touched after that.
  if (!self) co_return;
  ThemeState next = state_;
  next.savedThemeKey = key;
  // A preview chosen while the read ran stays on screen.
  if (!next.isLoading || next.previewThemeKey == QLatin1String(kDefaultCashierSkinKey))
    next.previewThemeKey = key;
  next.isLoading = false;
  publish(std::move(next));
}

void ThemeController::previewTheme(const QString& key) {
  // An unsupported key previews the default skin.
  const QString chosen =
      isSupportedCashierSkinKey(key) ? key : QString::fromLatin1(kDefaultCashierSkinKey);
  if (chosen == state_.previewThemeKey) return;
  ThemeState next = state_;
  next.previewThemeKey = chosen;
  publish(std::move(next));
}

QCoro::Task<bool> ThemeController::savePreview() {
  // A second save during a running one returns false and writes nothing.
  if (state_.isSaving) co_return false;
  QPointer<ThemeController> self(this);
  const QString key = state_.previewThemeKey;
  ThemeState saving = state_;
  saving.isSaving = true;
  publish(std::move(saving));
  bool saved = false;
  try {
    co_await repository_.saveThemeKey(key);
    saved = true;
  } catch (...) {
    saved = false;
  }
  if (!self) co_return saved;
  // Read afresh after the await: if A is being saved while B is previewed, A becomes the saved key
  // and B stays the preview.
  ThemeState next = state_;
  next.isSaving = false;
  if (saved) next.savedThemeKey = key;
  publish(std::move(next));
  co_return saved;
}

}  // namespace pos

#include "moc_theme_controller.cpp"
