// The service double's pairing, sign-in and profile routes.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

// Fills the table with handlers that share one state: pairing and activation create terminals in
// it, sign-in adds a staff session, sign-out removes it, and the profile is read back from the
// same staff list, shifts and terminals. Handlers hold no data of their own between requests, so
// what one route stores is what the next one finds.
void addAuthRoutes(RouteTable& table) {
  // Holds the table by reference, which is fine because it is called only while this function
  // runs. The handlers themselves are moved into the table and must not capture it or any other
  // local by reference.
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  // --- Health and authentication
  add("GET", "/v2/health", Auth::none, [](Ctx&) { return ok({{"status", "ok"}}); });
  // A contract key appears only when its state string is not empty. Starting from an explicit
  // object makes the answer {} rather than null when neither is set.
  add("GET", "/v2/auth/client-config", Auth::none, [](Ctx& c) {
    ordered_json out = ordered_json::object();
    if (!c.state.pairingContract.isEmpty())
      out["pos_terminal_pairing_recovery_contract"] = s(c.state.pairingContract);
    if (!c.state.activationContract.isEmpty())
      out["pos_terminal_activation_recovery_contract"] = s(c.state.activationContract);
    return ok(out);
  });
  add("POST", "/v2/pos/terminals/pair", Auth::none, [](Ctx& c) {
    const QString code = q(member(c.body, "pairing_code"));
    // The code works once. A wrong code returns before the flag is set, so a failed attempt does
    // not use it up.
    if (c.state.pairingCodeUsed || code != c.state.pairingCode)
      return error(422, "PAIRING_CODE_INVALID", "The pairing code is not valid.");
    c.state.pairingCodeUsed = true;
    const qint64 id = c.state.newTerminalId();
    // The hash is kept as lowercase hex of the UTF-8 code. The recovery route looks its code_hash
    // up as plain text, so both sides must use the same form.
    const QByteArray hash =
        QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toHex();
    c.state.pairedByCodeHash.insert(QString::fromLatin1(hash), id);
    return ok(c.state.terminalAnswer(id));
  });
  // Which restaurants an account may bind; empty for unknown credentials.
  auto accountRestaurants = [](Ctx& c) -> QList<qint64> {
    // Spaces around the email are dropped and its case is ignored, while the password must match
    // exactly.
    const QString email = q(member(c.body, "email")).trimmed();
    const QString password = q(member(c.body, "password"));
    if (email.compare(QLatin1String(PosServiceDouble::kAccountEmail), Qt::CaseInsensitive) == 0 &&
        password == QLatin1String(PosServiceDouble::kAccountPassword))
      return {PosServiceDouble::kRestaurantId};
    if (email.compare(QLatin1String(PosServiceDouble::kChainAccountEmail), Qt::CaseInsensitive) ==
            0 &&
        password == QLatin1String(PosServiceDouble::kChainAccountPassword))
      return {PosServiceDouble::kRestaurantId, PosServiceDouble::kSecondRestaurantId};
    return {};
  };
  add("POST", "/v2/pos/terminal-pairing-recoveries", Auth::none, [accountRestaurants](Ctx& c) {
    // An empty list is the sole sign of bad credentials, so this test has to come before the list
    // is used.
    if (accountRestaurants(c).isEmpty())
      return error(401, "INVALID_CREDENTIALS", "Invalid account credentials.");
    // The pairing made with that code comes back; a double started after that pairing cannot
    // know it and hands out a terminal instead.
    const QString hash = q(member(c.body, "code_hash"));
    if (c.state.pairedByCodeHash.contains(hash))
      return ok(c.state.terminalAnswer(c.state.pairedByCodeHash.value(hash)));
    return ok(c.state.newTerminal());
  });
  add("POST", "/v2/pos/terminals/activate-with-account", Auth::none, [accountRestaurants](Ctx& c) {
    const QList<qint64> restaurants = accountRestaurants(c);
    if (restaurants.isEmpty())
      return error(401, "INVALID_CREDENTIALS", "Invalid account credentials.");
    const qint64 requested = n(member(c.body, "restaurant_id"));
    qint64 restaurantId = restaurants.first();
    // The requested restaurant matters only to an account with several. With one restaurant, that
    // one is bound and restaurant_id is not looked at.
    if (restaurants.size() > 1) {
      // An absent id reads as 0 and means that no choice was made yet. The answer is a success
      // that lists the choices, no terminal is created, and the client is expected to ask again
      // with an id.
      if (requested <= 0) {
        ordered_json list = ordered_json::array();
        for (qint64 id : restaurants) {
          list.push_back({{"restaurant_id", id},
                          {"restaurant_name", PosServiceDouble::State::restaurantName(id)},
                          {"currency", "EUR"},
                          {"timezone", "Europe/Madrid"}});
        }
        return ok({{"status", "restaurant_selection_required"}, {"restaurants", list}});
      }
      if (!restaurants.contains(requested))
        return error(403, "FORBIDDEN", "This account cannot bind that restaurant.");
      restaurantId = requested;
    }
    // The terminal id is taken after the checks, so a refused or undecided request leaves no
    // terminal behind.
    ordered_json out = c.state.terminalAnswer(
        c.state.newTerminalId(restaurantId, q(member(c.body, "terminal_name"))));
    out["status"] = "activated";
    return ok(out);
  });
  add("POST", "/v2/pos/login", Auth::terminal, [](Ctx& c) {
    const QString staffNo = q(member(c.body, "staff_no"));
    const QString email = q(member(c.body, "email"));
    const QString pin = q(member(c.body, "pin"));
    const QString password = q(member(c.body, "password"));
    for (const auto& staff : c.state.staff) {
      // The isEmpty tests keep an absent field from matching a staff member whose own field is
      // empty. Identity and secret are tested apart, so a staff number goes with a password as
      // well as with a PIN.
      const bool who = (!staffNo.isEmpty() && staff.staffNo == staffNo) ||
                       (!email.isEmpty() && staff.email.compare(email, Qt::CaseInsensitive) == 0);
      const bool secret = (!pin.isEmpty() && pin == staff.pin) ||
                          (!password.isEmpty() && password == staff.password);
      // The search goes on past a staff member who fails either test, and the first one who passes
      // both is signed in.
      if (!who || !secret) continue;
      const QString token = QStringLiteral("staff-session-%1").arg(c.state.newId());
      // The session maps the token to the staff number alone. The expiry in the answer is worked
      // out from the current UTC time and is not stored with it.
      c.state.sessions.insert(token, staff.staffNo);
      ordered_json permissions = ordered_json::array();
      for (const auto& p : staff.permissions) permissions.push_back(s(p));
      return ok(
          {{"staff_session_token", s(token)},
           {"staff", {{"display_name", s(staff.displayName)}, {"staff_no", s(staff.staffNo)}}},
           {"permissions", permissions},
           {"expires_at",
            s(QDateTime::currentDateTimeUtc().addSecs(12 * 3600).toString(Qt::ISODateWithMs))},
           {"terminal", c.state.terminalJson(c.terminalId)}});
    }
    return error(401, "INVALID_CREDENTIALS", "The staff number or PIN is not valid.");
  });
  // Revoking a session that is already gone confirms again: the revocation is what counts.
  add("POST", "/v2/pos/logout", Auth::terminal, [](Ctx& c) {
    const QString token = QString::fromUtf8(c.request.header("X-POS-Staff-Session-Token"));
    // A missing header is refused, unlike a token that no session holds, which is confirmed as
    // revoked.
    if (token.isEmpty())
      return error(400, "STAFF_SESSION_REQUIRED", "A staff session token is required.");
    c.state.sessions.remove(token);
    return ok({{"revoked", true}});
  });
  add("GET", "/v2/pos/terminals/([^/]+)/bootstrap", Auth::terminal, [](Ctx& c) {
    // The terminal in the path must be the one the request came from, so a terminal cannot read
    // another's bootstrap.
    if (c.arg(0) != c.terminalId) return error(403, "FORBIDDEN", "Another terminal.");
    return ok({{"terminal", c.state.terminalJson(c.terminalId)}});
  });
  // The signed-in staff member's profile; a part set by a test replaces the seeded one.
  add("GET", "/v2/pos/profile", Auth::staff, [](Ctx& c) {
    ordered_json terminal = c.state.terminalJson(c.terminalId);
    // This short form stays in the answer when no entry of the staff list has the session's
    // number.
    ordered_json staff = {{"display_name", ""}, {"staff_no", s(c.staffNo)}};
    // Counts by index because the staff id is the position plus one. lbStaffId numbers staff the
    // same way for receipts, so the two must change together.
    for (qsizetype index = 0; index < c.state.staff.size(); ++index) {
      // This local hides the free function member() inside the loop, so JSON fields cannot be read
      // through it here.
      const PosServiceDouble::State::Staff& member = c.state.staff[index];
      if (member.staffNo != c.staffNo) continue;
      ordered_json permissions = ordered_json::array();
      for (const QString& code : member.permissions) permissions.push_back(s(code));
      staff = {
          {"id", index + 1},
          {"status", "active"},
          {"restaurant_id", terminal["restaurant_id"]},
          {"display_name", s(member.displayName)},
          {"staff_no", s(member.staffNo)},
          {"job_title", member.manager ? "Manager" : "Cashier"},
          {"session_expires_at",
           s(QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(Qt::ISODate))},
          {"roles", ordered_json::array({{{"name", member.manager ? "Manager" : "Cashier"},
                                          {"role_code", member.manager ? "manager" : "cashier"}}})},
          {"permissions", permissions}};
    }
    // The seeded profile is built in full first and the test's parts are laid over it afterwards.
    // feature_version depends on whether the query parameter is present, not on its value.
    ordered_json profile = {
        {"terminal",
         {{"id", c.terminalId},
          {"restaurant_id", terminal["restaurant_id"]},
          {"name", terminal["name"]},
          {"restaurant_name", terminal["restaurant_name"]},
          {"currency", terminal["currency"]}}},
        {"staff", staff},
        {"shift",
         [&c]() -> ordered_json {
           // Without a shift for this terminal the key is still sent, with null as its value.
           const auto shift = c.state.shifts.find(c.terminalId);
           return shift == c.state.shifts.end() ? ordered_json() : shift->second;
         }()},
        {"x_report", liveXReportOf(c.state, c.terminalId)},
        {"device_status", {{"printer_configured", false}}},
        {"optional_features",
         {{"schema_version", 1},
          {"state", "known"},
          {"revision", "r1"},
          {"membership_enabled", true},
          {"waiter_call_enabled", true},
          {"order_feedback_enabled", false},
          {"allergen_filter_enabled", false}}},
        {"channel_availability",
         {{"state", "known"},
          {"items",
           ordered_json::array(
               {{{"order_type", "dine_in"}, {"is_enabled", true}, {"pos_enabled", true}},
                {{"order_type", "takeaway"}, {"is_enabled", true}, {"pos_enabled", true}},
                {{"order_type", "delivery"}, {"is_enabled", false}, {"pos_enabled", true}}})}}},
        {"feature_version", c.request.hasQuery("feature_version") ? 1 : 0}};
    // Parts replace whole top-level keys and are not merged: a part for "staff" must bring every
    // staff field it wants to keep. A discarded value marks a key to leave out, while a null value
    // is sent as null.
    for (const auto& [key, value] : c.state.profileParts) {
      if (value.is_discarded())
        profile.erase(key);
      else
        profile[key] = value;
    }
    return ok(profile);
  });
}

}  // namespace pos
