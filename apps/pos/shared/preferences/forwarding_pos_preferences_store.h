// A store that hands every call on to another one, so that a variant overrides only the calls it
// changes. A call keeps the inner store alive until it completes, even when this object is gone.
#pragma once

#include <memory>

#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {

class ForwardingPOSPreferencesStore : public POSPreferencesStore {
 public:
  explicit ForwardingPOSPreferencesStore(std::shared_ptr<POSPreferencesStore> inner)
      : inner_(std::move(inner)) {}

  POS_PREFERENCES_STORE_CALLS(POS_PREFERENCES_STORE_OVERRIDE_CALL)

 protected:
  std::shared_ptr<POSPreferencesStore> inner() const { return inner_; }

 private:
  std::shared_ptr<POSPreferencesStore> inner_;
};

}  // namespace pos
