// What the ticket's screen parts read besides the cashier state: the session's phase and
// permissions and the back office's switches, gathered once per redraw.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "apps/pos/shared/features/pos_optional_features.h"

namespace pos {

struct CashierTicketEnvironment {
  bool demo = false;
  QStringList permissions;
  // "dine_in", "takeaway", "delivery"; a missing entry is unknown.
  QHash<QString, POSFeatureState> channels;
  bool featuresCached = false;  // the last confirmed settings, kept after a failed refresh
  POSFeatureState membership = POSFeatureState::unknown;
  // A printer of the terminal is out: a ticket sent now waits for it.
  bool printerDown = false;

  POSFeatureState channel(const QString& orderType) const {
    return channels.value(orderType, POSFeatureState::unknown);
  }
  bool holds(const char* permission) const {
    return permissions.contains(QString::fromLatin1(permission));
  }
};

}  // namespace pos
