#include "apps/pos/shared/business/application/original_session_slot.h"

#include <utility>

namespace pos {

OriginalSessionSlot::OriginalSessionSlot(
    std::function<FiscalSetupSessionView()> read,
    std::function<std::shared_ptr<const PosApiClient>()> client)
    : read_(std::move(read)), client_(std::move(client)) {
  seenState_ = read_().stateObject;
  seenClient_ = client_();
}

OriginalSessionSlot::~OriginalSessionSlot() {
  if (alive_) *alive_ = false;
}

bool OriginalSessionSlot::moved() {
  std::shared_ptr<const void> state = read_().stateObject;
  std::shared_ptr<const PosApiClient> client = client_();
  if (state == seenState_ && client == seenClient_) return false;
  seenState_ = std::move(state);
  seenClient_ = std::move(client);
  return true;
}

std::shared_ptr<bool> OriginalSessionSlot::renew() {
  if (alive_) *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  return alive_;
}

bool OriginalSessionSlot::holds(const std::shared_ptr<bool>& token, const PosApiClient* client,
                                const FiscalSetupSessionView& then) const {
  if (!token || !*token || token != alive_ || client_().get() != client) return false;
  return fiscalSetupSameSession(read_(), then);
}

}  // namespace pos
