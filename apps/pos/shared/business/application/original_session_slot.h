// What a source of a value built for the signed-in session keeps: the session it saw last and
// the token of the value it built, cleared when that value is replaced so that every later check
// of it fails; and the value or the failure its build left.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "apps/pos/shared/fiscal/application/fiscal_setup_providers.h"

namespace pos {

class PosApiClient;

class OriginalSessionSlot {
 public:
  OriginalSessionSlot(std::function<FiscalSetupSessionView()> read,
                      std::function<std::shared_ptr<const PosApiClient>()> client);
  ~OriginalSessionSlot();
  OriginalSessionSlot(const OriginalSessionSlot&) = delete;
  OriginalSessionSlot& operator=(const OriginalSessionSlot&) = delete;

  FiscalSetupSessionView session() const { return read_(); }
  std::shared_ptr<const PosApiClient> client() const { return client_(); }
  // After a publish of the session: whether the state object or the client changed since the
  // last look.
  bool moved();
  // The token of the next value; the last one's cleared.
  std::shared_ptr<bool> renew();
  // Whether a value built under `token` for `client` and `then` still holds: its token the live
  // one, the very client object (a new login hands out another) and the same employee of the
  // same restaurant and terminal, signed in.
  bool holds(const std::shared_ptr<bool>& token, const PosApiClient* client,
             const FiscalSetupSessionView& then) const;

 private:
  std::function<FiscalSetupSessionView()> read_;
  std::function<std::shared_ptr<const PosApiClient>()> client_;
  std::shared_ptr<const void> seenState_;
  std::shared_ptr<const PosApiClient> seenClient_;
  std::shared_ptr<bool> alive_;
};

// The value of a build, or its failure.
template <class T>
struct OriginalSessionValue {
  std::shared_ptr<T> value;
  std::exception_ptr failure;
  bool building = false;

  std::shared_ptr<T> read() const {
    if (failure) std::rethrow_exception(failure);
    return value;
  }
  void clear() {
    value.reset();
    failure = nullptr;
    building = false;
  }
};

}  // namespace pos
