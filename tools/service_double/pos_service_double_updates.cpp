// The file host's update manifest, answered as scripted. Its packages stream from disk in
// PosServiceDouble::streamPackage.
#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void PosServiceDouble::setUpdateManifest(const QByteArray& body, int status) {
  state_->updateManifest = Answer{status, body.isEmpty() ? QByteArray() : "application/json", body};
}

void addUpdateRoutes(RouteTable& table) {
  table.add("GET", "/pos/latest.json", Auth::none, [](Ctx& c) {
    if (!c.state.updateManifest) return error(404, "NOT_FOUND", "Not found");
    return *c.state.updateManifest;
  });
}

}  // namespace pos
