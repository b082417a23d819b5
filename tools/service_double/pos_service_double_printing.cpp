// The service double's printer and print-job routes.
#include <QCryptographicHash>
#include <QDateTime>
#include <algorithm>
#include <set>
#include <utility>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

// The printer a job's payload names by number; 0 when it names none.
qint64 printerIdOf(const ordered_json& payload) {
  // Two forms are accepted, a JSON integer and a number written as text: "12" gives 12, while
  // "12a" or an empty text fails to parse and gives 0. The claim route reads 0 as a job that any
  // terminal may print.
  const ordered_json& printer = member(payload, "printer_id");
  if (printer.is_number_integer()) return printer.get<qint64>();
  bool parsed = false;
  const qint64 id = q(printer).trimmed().toLongLong(&parsed);
  return parsed ? id : 0;
}

// The print settings of the request's restaurant as the signed-in staff member sees them.
ordered_json receiptSettingsAnswer(const Ctx& c) {
  // Reading stores nothing. A restaurant without settings of its own is answered from the shared
  // defaults until its first successful PUT copies them into an entry.
  const auto found = c.state.receiptSettings.find(c.arg(0));
  const PosServiceDouble::State::ReceiptSettings& r =
      found != c.state.receiptSettings.end() ? found->second : c.state.receiptDefaults;
  // The editor list decides this flag and the PUT of these settings; the printer binding routes
  // check staff permissions instead.
  return {{"can_update", c.state.receiptEditors.contains(c.staffNo)},
          {"footer_enabled", r.footerEnabled},
          {"footer_text", s(r.footerText)},
          {"customer_receipt_route_ready", r.customerReceiptRoute},
          {"guest_check_route_ready", r.guestCheckRoute},
          {"production_route_ready", r.productionRoute},
          {"refund_receipt_route_ready", r.refundReceiptRoute},
          {"receipt_language", r.language}};
}

// --- Printer bindings

bool holdsPermission(const PosServiceDouble::State& state, const QString& staffNo,
                     const char* code) {
  // The first staff member with this number decides, and an unknown number holds no permission.
  for (const auto& member : state.staff)
    if (member.staffNo == staffNo) return member.permissions.contains(QLatin1String(code));
  return false;
}

// Returns the stored list itself, so edits made through the reference persist. A restaurant seen
// for the first time gets one seeded kitchen printer, while a list already set, even an empty one,
// is left as it is.
ordered_json& printersOf(PosServiceDouble::State& state, qint64 restaurantId) {
  auto found = state.printers.find(restaurantId);
  if (found != state.printers.end()) return found->second;
  ordered_json seeded =
      ordered_json::array({{{"id", 901},
                            {"status", "active"},
                            {"name", "Kitchen"},
                            {"connection_type", "network"},
                            {"host", "127.0.0.1"},
                            {"port", 9100},
                            {"owner_terminal_id", PosServiceDouble::kTerminalId}}});
  return state.printers.emplace(restaurantId, std::move(seeded)).first->second;
}

// try_emplace keeps an existing list and otherwise stores an empty array, so an answer carries a
// list here even when nothing was ever reported.
ordered_json& issuesOf(PosServiceDouble::State& state, qint64 restaurantId) {
  return state.bindingIssues.try_emplace(restaurantId, ordered_json::array()).first->second;
}

// The lists are copied into the answer, which lets saveBindings alter what it sends back without
// touching the stored printers.
ordered_json printersAnswer(PosServiceDouble::State& state, qint64 restaurantId) {
  return {{"restaurant_id", restaurantId},
          {"items", printersOf(state, restaurantId)},
          {"binding_issues", issuesOf(state, restaurantId)},
          {"routes", ordered_json::array()}};
}

// Brings endpoint values to one comparable form: text is trimmed and lower-cased, null becomes
// empty, and another value is compared by its JSON text, so the number 7 equals the text "7".
QString lowered(const ordered_json& value) {
  if (value.is_string()) return q(value).trimmed().toLower();
  return value.is_null() ? QString() : QString::fromStdString(value.dump());
}

// The port may be a number or text, so 9100 and " 9100 " compare equal. Text that is no number
// gives 0.
qint64 portOf(const ordered_json& value) {
  if (value.is_number_integer()) return value.get<qint64>();
  return q(value).trimmed().toLongLong();
}

// The same physical printer: the connection type and its endpoint.
bool sameDevice(const ordered_json& a, const ordered_json& b) {
  const QString type = lowered(member(a, "connection_type"));
  if (type != lowered(member(b, "connection_type"))) return false;
  if (type == QLatin1String("network"))
    return lowered(member(a, "host")) == lowered(member(b, "host")) &&
           portOf(member(a, "port")) == portOf(member(b, "port"));
  if (type == QLatin1String("bluetooth"))
    return lowered(member(a, "bluetooth_device_id")) == lowered(member(b, "bluetooth_device_id"));
  if (type == QLatin1String("usb"))
    return lowered(member(a, "usb_device_id")) == lowered(member(b, "usb_device_id"));
  // Any other connection type matches nothing, not even an equal entry.
  return false;
}

// Checks just the type and the name; hosts, ports and device ids pass through unchecked. The type
// is compared in lowered form, so "USB" is accepted too, and it is stored as it was sent.
bool validBinding(const ordered_json& item) {
  static const QSet<QString> types{QStringLiteral("network"), QStringLiteral("bluetooth"),
                                   QStringLiteral("usb")};
  return item.is_object() && types.contains(lowered(member(item, "connection_type"))) &&
         member(item, "name").is_string();
}

// Stores one sent binding for the terminal: the printer it names by id, else the one with
// its endpoint, else a new printer.
void storeBinding(PosServiceDouble::State& state, ordered_json& printers, const ordered_json& sent,
                  qint64 terminalId) {
  // Points into the printers array, so it must not be held across a push_back, which can move the
  // elements.
  ordered_json* target = nullptr;
  const ordered_json& id = member(sent, "printer_id");
  for (auto& printer : printers) {
    // An integer id is compared with ids alone. The endpoint is tried just when no integer id was
    // sent, so an id that no printer has leads to a new printer under the next free id.
    if (id.is_number_integer() && n(member(printer, "id")) == id.get<qint64>()) target = &printer;
    if (!target && !id.is_number_integer() && sameDevice(printer, sent)) target = &printer;
    // The first match wins; without the break a later printer with the same endpoint could not
    // replace it, but an id match further on could.
    if (target) break;
  }
  if (!target) {
    // The new entry gets its id and status here and the rest from the merge below. The pointer is
    // taken after the push, when the array has settled.
    printers.push_back({{"id", state.nextPrinterId++}, {"status", "active"}});
    target = &printers.back();
  }
  // This is a merge: sent keys overwrite, and keys that were not sent keep their old values.
  // printer_id is skipped because the stored printer keeps its number under "id". The owner is
  // written last, so an owner sent in the binding does not win over the calling terminal.
  for (const auto& [key, value] : sent.items())
    if (key != "printer_id") (*target)[key] = value;
  (*target)["owner_terminal_id"] = terminalId;
}

Answer saveBindings(Ctx& c) {
  // A permission refusal comes before any look at the body, so a caller without the right learns
  // nothing about its validity.
  if (!holdsPermission(c.state, c.staffNo, "restaurant.settings.update"))
    return error(403, "PERMISSION_DENIED", "You may not change the restaurant's printers.");
  const ordered_json& items = member(c.body, "items");
  // The whole list is checked before the first binding is stored, so one bad entry leaves all
  // printers as they were. An empty list passes, stores nothing and is answered with the current
  // printers.
  if (!items.is_array() || !std::all_of(items.begin(), items.end(), validBinding))
    return error(422, "VALIDATION_ERROR", "items must be a list of printer bindings.");
  ordered_json& printers = printersOf(c.state, c.arg(0));
  for (const auto& sent : items) storeBinding(c.state, printers, sent, c.terminalId);
  ordered_json answer = printersAnswer(c.state, c.arg(0));
  // A scripted fault is spent by the first save that gets this far; a request refused above leaves
  // it waiting. The bindings are already stored, so a fault distorts the answer alone.
  const PosDoubleBindingFault fault =
      std::exchange(c.state.bindingFault, PosDoubleBindingFault::none);
  // Hides the last sent binding from the answer, as if it had not been saved. The check for an
  // empty list is needed because back() on an empty array is undefined.
  if (fault == PosDoubleBindingFault::dropSentBinding && !items.empty()) {
    ordered_json& listed = answer["items"];
    for (auto it = listed.begin(); it != listed.end(); ++it)
      if (sameDevice(*it, items.back())) {
        // Erasing invalidates the loop's iterator, so the loop has to end here.
        listed.erase(it);
        break;
      }
  }
  if (fault == PosDoubleBindingFault::itemsNotList) answer["items"] = "unavailable";
  // An answer for restaurant 5 claims to be about restaurant 1005.
  if (fault == PosDoubleBindingFault::otherRestaurant) answer["restaurant_id"] = c.arg(0) + 1000;
  return ok(answer);
}

// Moves a printer to the calling terminal when the caller still knows its owner.
Answer takeOverBinding(Ctx& c) {
  if (!holdsPermission(c.state, c.staffNo, "restaurant.settings.update"))
    return error(403, "PERMISSION_DENIED", "You may not change the restaurant's printers.");
  // The caller states which terminal it believes owns the printer. Without that number a change of
  // owner in the meantime could not be noticed.
  const ordered_json& expected = member(c.body, "expected_owner_terminal_id");
  if (!expected.is_number_integer())
    return error(422, "VALIDATION_ERROR", "expected_owner_terminal_id is required.");
  ordered_json& printers = printersOf(c.state, c.arg(0));
  ordered_json& issues = issuesOf(c.state, c.arg(0));
  const qint64 printerId = c.arg(1);
  // A printer may be known from a binding issue, from the list or from both, so both are searched
  // before the request is refused as not found.
  auto issue = std::find_if(issues.begin(), issues.end(), [&](const ordered_json& i) {
    return n(member(i, "printer_id")) == printerId;
  });
  auto printer = std::find_if(printers.begin(), printers.end(), [&](const ordered_json& p) {
    return n(member(p, "id")) == printerId;
  });
  if (issue == issues.end() && printer == printers.end())
    return error(404, "PRINTER_NOT_FOUND", "No such printer.");
  // When both know the printer, the owner named in the issue counts.
  const qint64 owner = issue != issues.end() ? n(member(*issue, "owner_terminal_id"))
                                             : n(member(*printer, "owner_terminal_id"));
  // If the caller expects terminal 7 but terminal 9 owns the printer by now, the answer is 409 and
  // nothing changes.
  if (owner != expected.get<qint64>())
    return error(409, "PRINTER_BINDING_OWNER_CHANGED",
                 "The printer is bound to another terminal now. Refresh and retry.");
  // A printer known from an issue alone joins the list here, built from the endpoint keys the
  // issue holds and its printer_name.
  if (printer == printers.end()) {
    ordered_json moved{{"id", printerId}, {"status", "active"}};
    for (const char* key :
         {"connection_type", "host", "port", "bluetooth_device_id", "usb_device_id"})
      if (issue->contains(key)) moved[key] = (*issue)[key];
    moved["name"] = member(*issue, "printer_name");
    printers.push_back(std::move(moved));
    // push_back can invalidate iterators, including the old end, so the position is taken afresh
    // before the owner is written.
    printer = printers.end() - 1;
  }
  (*printer)["owner_terminal_id"] = c.terminalId;
  // The issue goes last because the new printer is built from its fields. With it gone, the next
  // takeover reads the owner from the printer list.
  if (issue != issues.end()) issues.erase(issue);
  return ok(printersAnswer(c.state, c.arg(0)));
}

}  // namespace

void PosServiceDouble::setReceiptSettingsEditors(const QStringList& staffNos) {
  state_->receiptEditors = staffNos;
}

void PosServiceDouble::setReceiptLanguage(const QString& language) {
  // The prefix decides, so a tag such as "zh-Hant" gives "zh", and a language that is neither
  // Chinese nor Spanish falls back to "en".
  const std::string key = language.startsWith(QLatin1String("zh"))   ? "zh"
                          : language.startsWith(QLatin1String("es")) ? "es"
                                                                     : "en";
  state_->receiptDefaults.language = key;
  // Stored entries began as copies of the defaults and no longer follow them, so they are updated
  // as well.
  for (auto& [id, settings] : state_->receiptSettings) settings.language = key;
}

void PosServiceDouble::setReceiptRoutes(bool customerReceipt, bool guestCheck, bool production,
                                        bool refund) {
  // Sets the defaults and every stored entry alike. This also overrides a refund route that a
  // restaurant's own PUT had made ready.
  state_->receiptDefaults.customerReceiptRoute = customerReceipt;
  state_->receiptDefaults.guestCheckRoute = guestCheck;
  state_->receiptDefaults.productionRoute = production;
  state_->receiptDefaults.refundReceiptRoute = refund;
  for (auto& [id, settings] : state_->receiptSettings) {
    settings.customerReceiptRoute = customerReceipt;
    settings.guestCheckRoute = guestCheck;
    settings.productionRoute = production;
    settings.refundReceiptRoute = refund;
  }
}

// Scripts queue up behind those already waiting and the claim route takes them from the front. A
// count of zero or less adds nothing.
void PosServiceDouble::scriptClaims(PosDoubleClaimScript script, int times) {
  for (int i = 0; i < times; ++i) state_->claimScripts.append(script);
}

// The delay is used by a defer while no fixed next attempt is set.
void PosServiceDouble::setPrintJobDeferral(qint64 seconds) { state_->deferralSeconds = seconds; }

void PosServiceDouble::setPrintJobNextAttemptAt(std::optional<QDateTime> at) {
  // Kept in UTC, as the claim route compares against the current UTC time. Passing nothing brings
  // back the delay in seconds.
  state_->nextAttemptAt = at ? std::optional<QDateTime>(at->toUTC()) : std::nullopt;
}

void PosServiceDouble::setPrinters(qint64 restaurantId, const QByteArray& itemsJson) {
  // Replaces the whole list, and an empty array stays empty because printersOf seeds just an
  // absent entry. The text must be valid JSON, otherwise parse throws.
  state_->printers[restaurantId] = ordered_json::parse(itemsJson.toStdString());
}

void PosServiceDouble::setPrinterBindingIssues(qint64 restaurantId, const QByteArray& issuesJson) {
  state_->bindingIssues[restaurantId] = ordered_json::parse(issuesJson.toStdString());
}

QByteArray PosServiceDouble::printersJson(qint64 restaurantId) const {
  // Although the method is const, asking about an untouched restaurant seeds its printer, since
  // the state sits behind a pointer.
  return QByteArray::fromStdString(posCompactJson(printersOf(*state_, restaurantId)));
}

QByteArray PosServiceDouble::printerBindingIssuesJson(qint64 restaurantId) const {
  return QByteArray::fromStdString(posCompactJson(issuesOf(*state_, restaurantId)));
}

void PosServiceDouble::scriptPrinterBindingFault(PosDoubleBindingFault fault) {
  // There is one slot, so a second call before the next save replaces the first fault.
  state_->bindingFault = fault;
}

void PosServiceDouble::setStaffPermission(const QString& staffNo, const QString& code,
                                          bool granted) {
  for (auto& member : state_->staff) {
    if (member.staffNo != staffNo) continue;
    // Removing the code first keeps a repeated grant from listing it twice, and it makes a revoke
    // complete.
    member.permissions.removeAll(code);
    if (granted) member.permissions.append(code);
  }
}

// The groups captured by a pattern reach the handlers in order: the restaurant is argument 0 and,
// for a takeover, the printer is argument 1.
void addPrintingRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  add("GET", "/v2/pos/restaurants/(\\d+)/printers", Auth::staff, [](Ctx& c) {
    // A configuration set for the restaurant is sent exactly as its text stands, in place of the
    // kept list. While it is set, saved bindings do not show up here.
    const auto set = c.state.printerConfigurations.find(c.arg(0));
    if (set != c.state.printerConfigurations.end())
      return Answer{200, "application/json", set->second};
    return ok(printersAnswer(c.state, c.arg(0)));
  });
  add("PUT", "/v2/pos/restaurants/(\\d+)/printers/bindings", Auth::staff, saveBindings);
  add("POST", "/v2/pos/restaurants/(\\d+)/printers/(\\d+)/binding-takeovers", Auth::staff,
      takeOverBinding);
  add("GET", "/v2/pos/restaurants/(\\d+)/print-settings", Auth::staff,
      [](Ctx& c) { return ok(receiptSettingsAnswer(c)); });
  // Only an editor may change the footer; the refund route is made ready on request.
  add("PUT", "/v2/pos/restaurants/(\\d+)/print-settings", Auth::staff, [](Ctx& c) {
    if (!c.state.receiptEditors.contains(c.staffNo))
      return error(403, "PERMISSION_DENIED", "You may not change the receipt settings.");
    const ordered_json& enabled = member(c.body, "footer_enabled");
    const ordered_json& text = member(c.body, "footer_text");
    if (!enabled.is_boolean() || !text.is_string())
      return error(422, "VALIDATION_ERROR", "footer_enabled and footer_text are required.");
    // The first save gives the restaurant its own entry, copied from the defaults so that its
    // routes and language carry over.
    auto found = c.state.receiptSettings.find(c.arg(0));
    if (found == c.state.receiptSettings.end())
      found = c.state.receiptSettings.emplace(c.arg(0), c.state.receiptDefaults).first;
    found->second.footerEnabled = enabled.get<bool>();
    found->second.footerText = q(text).trimmed();
    // Just a JSON true switches the route on. Leaving the field out or sending false keeps the
    // present value, so this request cannot switch it off.
    if (member(c.body, "ensure_refund_receipt_route") == ordered_json(true))
      found->second.refundReceiptRoute = true;
    return ok(receiptSettingsAnswer(c));
  });

  // --- Print jobs leased to terminals: one claim at a time, each under a new
  // generation and token; start, defer and reports must carry that lease. A job for a
  // printer goes only to a claim that names that printer ready.
  add("POST", "/v2/pos/print-jobs/claim", Auth::staff, [](Ctx& c) {
    auto& scripts = c.state.claimScripts;
    // A repeat waits for a claim to repeat; a defect spoils the next lease.
    const auto takeScript = [&scripts]() -> std::optional<PosDoubleClaimScript> {
      // A repeat at the front stays queued and this lease goes out unspoiled. The function is
      // called once a job was found, so a claim that finds no work uses up no defect.
      if (scripts.isEmpty() || scripts.first() == PosDoubleClaimScript::repeatLast)
        return std::nullopt;
      return scripts.takeFirst();
    };
    // The stored answer goes out again with the same job, generation and token, and no job changes
    // state, as when a terminal asks again after losing the reply.
    if (!scripts.isEmpty() && scripts.first() == PosDoubleClaimScript::repeatLast &&
        !c.state.lastClaimAnswer.is_null()) {
      scripts.removeFirst();
      return ok(c.state.lastClaimAnswer);
    }
    // A terminal runs its program once: a claim from another instance of it means the one that
    // held a lease is gone, and a job it leased but never started has printed nothing, so that
    // job is leased again. A started job may have printed and keeps its lease.
    const QString executor = q(member(c.body, "executor_instance_id"));
    // Applies to jobs of the same terminal alone, and a claim that names no instance frees
    // nothing. The generation is kept, so the next lease gets a higher one and the old token stops
    // matching.
    for (auto& [id, entry] : c.state.printJobs)
      if (entry.job.status == QLatin1String("claimed") && !executor.isEmpty() &&
          entry.job.leaseTerminalId == c.terminalId && entry.job.executorInstanceId != executor)
        entry.job.status = QStringLiteral("queued");
    // Without a list the set stays empty, and then just jobs that name no printer can be leased.
    std::set<qint64> ready;
    const ordered_json& listed = member(c.body, "ready_printer_ids");
    if (listed.is_array())
      for (const ordered_json& id : listed) ready.insert(n(id));
    // The first job in the map's order that passes the checks is leased and the handler returns,
    // so one claim never takes two jobs.
    for (auto& [id, entry] : c.state.printJobs) {
      PosDoublePrintJob& job = entry.job;
      if (job.status != QLatin1String("queued")) continue;
      // An unset time means the job may go out at once; a deferred job is passed over until its
      // time has come, without blocking the jobs after it.
      if (entry.claimableFrom.isValid() && entry.claimableFrom > QDateTime::currentDateTimeUtc())
        continue;
      const qint64 printer = printerIdOf(entry.payload);
      if (printer > 0 && !ready.count(printer)) continue;
      job.status = QStringLiteral("claimed");
      // The count rises before the token is built from it: job 12 at generation 2 carries
      // "claim-12-2". A report under the earlier token is then refused.
      job.claimGeneration += 1;
      job.claimToken = QStringLiteral("claim-%1-%2").arg(id).arg(job.claimGeneration);
      job.executorInstanceId = executor;
      job.leaseTerminalId = c.terminalId;
      ordered_json answer = {{"item",
                              {{"id", id},
                               {"claim_generation", job.claimGeneration},
                               {"print_job_no", "PJ-" + std::to_string(id)},
                               {"payload", entry.payload}}},
                             {"claim_token", s(job.claimToken)}};
      // The job's kinds stand on the job as well as in its payload.
      for (const char* kind : {"job_type", "ticket_type"})
        if (member(entry.payload, kind).is_string()) answer["item"][kind] = entry.payload[kind];
      // With no defect to apply, value_or supplies repeatLast, which stands here for an untouched
      // answer; takeScript itself never returns it.
      switch (takeScript().value_or(PosDoubleClaimScript::repeatLast)) {
        case PosDoubleClaimScript::noClaimToken:
          answer.erase("claim_token");
          break;
        case PosDoubleClaimScript::tokenInItem:
          // The token is copied into the item before the outer one is erased.
          answer["item"]["claim_token"] = answer["claim_token"];
          answer.erase("claim_token");
          break;
        case PosDoubleClaimScript::payloadAsText:
          answer["item"].erase("payload");
          answer["item"]["payload_json"] = posCompactJson(entry.payload);
          break;
        case PosDoubleClaimScript::repeatLast:
          break;
      }
      // Kept after any defect was applied, so a later repeat sends the spoiled answer again.
      c.state.lastClaimAnswer = answer;
      return ok(answer);
    }
    // Having no work is a normal answer with a null item. The last lease stays stored for a
    // repeat.
    return ok({{"item", nullptr}});
  });
  // The pattern admits four actions, which is why the final else below can take whatever remains
  // as a defer.
  add("POST", "/v2/pos/print-jobs/([0-9]+)/(start|complete|fail|defer)", Auth::staff, [](Ctx& c) {
    auto found = c.state.printJobs.find(c.arg(0));
    if (found == c.state.printJobs.end())
      return error(404, "PRINT_JOB_NOT_FOUND", "Unknown print job.");
    PosDoublePrintJob& job = found->second.job;
    QDateTime& claimableFrom = found->second.claimableFrom;
    const QString action = c.args.value(1);
    // Start and defer carry the whole lease; reports only what they know of it.
    const bool wholeLease = action == QLatin1String("start") || action == QLatin1String("defer");
    const ordered_json& executor = member(c.body, "executor_instance_id");
    const ordered_json& token = member(c.body, "claim_token");
    const ordered_json& generation = member(c.body, "claim_generation");
    // A field that was sent must match the lease for every action. A missing field is accepted for
    // complete and fail but refused for start and defer, so a complete without a token passes
    // while a start without one gets 409.
    const bool leaseMatches =
        (executor.is_null() ? !wholeLease : q(executor) == job.executorInstanceId) &&
        (token.is_null() ? !wholeLease : q(token) == job.claimToken) &&
        (generation.is_null() ? !wholeLease : n(generation) == job.claimGeneration);
    // A job can be started once, from "claimed". The other actions also work on a job that is
    // printing, and a complete or fail is accepted without a start.
    const bool held = job.status == QLatin1String("claimed") ||
                      (job.status == QLatin1String("printing") && action != QLatin1String("start"));
    // A finished or requeued job is refused in the same way, so a second complete gets 409.
    if (!leaseMatches || !held)
      return error(409, "PRINT_JOB_LEASE_LOST", "This print job is not leased under this claim.");
    if (action == QLatin1String("start")) {
      job.status = QStringLiteral("printing");
    } else if (action == QLatin1String("complete")) {
      job.status = QStringLiteral("completed");
    } else if (action == QLatin1String("fail")) {
      job.errorMessage = q(member(c.body, "error_message"));
      job.safeToRetry = member(c.body, "safe_to_retry") == true;
      // Both flags are needed: a retry asked for without safe_to_retry ends as "failed". A
      // requeued job gets no waiting time here, unlike a deferred one.
      const bool again = member(c.body, "retry") == true && job.safeToRetry;
      job.status = again ? QStringLiteral("queued") : QStringLiteral("failed");
    } else {
      job.errorMessage = q(member(c.body, "error_message"));
      job.failureCode = q(member(c.body, "failure_code"));
      // A fixed instant wins over the delay. With 30 seconds and no fixed instant, a defer at
      // 12:00:00 can be claimed again from 12:00:30.
      claimableFrom = c.state.nextAttemptAt.value_or(
          QDateTime::currentDateTimeUtc().addSecs(c.state.deferralSeconds));
      // The job's record and the answer take their text from the very time the claim route checks,
      // so the three agree.
      job.nextAttemptAt = claimableFrom.toString(Qt::ISODateWithMs);
      // The job goes back to "queued", the status the claim loop looks for, while the answer calls
      // it "deferred".
      job.status = QStringLiteral("queued");
      return ok(
          {{"id", job.id}, {"status", "deferred"}, {"next_attempt_at", s(job.nextAttemptAt)}});
    }
    return ok({{"id", job.id}, {"status", s(job.status)}});
  });
}

}  // namespace pos
