// The printers of the service's printer configuration answer as terminal profiles; the
// settings merge and the fiscal receipt routes share this reading.
#pragma once

#include <QList>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/printing/network_escpos_printer_profile.h"

namespace pos {

// The active printers of "items" with an id and an endpoint (a network printer also with a
// port in 1..65535), each purpose taken from its routes, normalised.
QList<NetworkESCPOSPrinterProfile> posCloudProfilesFromPrinterList(
    const nlohmann::ordered_json& answer);

}  // namespace pos
