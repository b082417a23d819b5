// The plain preferences store: one JSON file of typed entries in the application-support
// folder, replaced atomically on every write that changes it. The file is read again only
// when another version of it is in place than the one this object last read or wrote.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

class SharedPreferencesPOSStore : public POSPreferencesStore {
 public:
  // Over an explicit file; its folder must exist.
  explicit SharedPreferencesPOSStore(QString filePath);
  ~SharedPreferencesPOSStore() override;

  // The store of the terminal: "pos_preferences.json" in the application-support folder.
  // Throws PosStateError when that folder cannot be made.
  static std::shared_ptr<SharedPreferencesPOSStore> open();

  POS_PREFERENCES_STORE_CALLS(POS_PREFERENCES_STORE_OVERRIDE_CALL)

  const QString& filePath() const { return filePath_; }

  // One typed entry as the file holds it; exposed for the implementation file only.
  struct Entry;

 private:
  struct Copy;

  std::optional<Entry> read(const QString& key) const;
  void write(const QString& key, const std::optional<Entry>& entry);
  // The file's entries; `locked`: the caller holds the store's lock.
  nlohmann::ordered_json entries(bool locked) const;
  void remember(const nlohmann::ordered_json& entries) const;
  // Whether the version last seen under the lock is still in place and holds `encoded` under
  // `name` (none: holds nothing under it).
  bool holdsAlready(const std::string& name, const nlohmann::ordered_json* encoded) const;
  void forget() const;

  QString filePath_;
  std::unique_ptr<Copy> copy_;
};

// The application-wide store, made on first use and never replaced during the run.
// Throws PosStateError when the store cannot be made.
std::shared_ptr<POSPreferencesStore> posPreferencesStoreProvider();

}  // namespace pos
