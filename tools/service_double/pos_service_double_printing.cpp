// The service double's printer and print-job routes.
#include <QCryptographicHash>
#include <QDateTime>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

void addPrintingRoutes(RouteTable& table) {
  auto add = [&table](const char* method, const char* pattern, Auth auth,
                      std::function<Answer(Ctx&)> handler) {
    table.add(method, pattern, auth, std::move(handler));
  };
  add("GET", "/v2/pos/restaurants/(\\d+)/printers", Auth::staff, [](Ctx& c) {
    const auto set = c.state.printerConfigurations.find(c.arg(0));
    if (set != c.state.printerConfigurations.end())
      return Answer{200, "application/json", set->second};
    return ok({{"restaurant_id", c.arg(0)},
               {"items", ordered_json::array({{{"id", 901},
                                               {"status", "active"},
                                               {"name", "Kitchen"},
                                               {"connection_type", "network"},
                                               {"host", "127.0.0.1"},
                                               {"port", 9100}}})},
               {"routes", ordered_json::array()}});
  });
  add("PUT", "/v2/pos/restaurants/(\\d+)/printers/bindings", Auth::staff, echo);
  add("POST", "/v2/pos/restaurants/(\\d+)/printers/(\\d+)/binding-takeovers", Auth::staff, echo);
  add("GET", "/v2/pos/restaurants/(\\d+)/print-settings", Auth::staff, [](Ctx&) {
    return ok({{"footer_enabled", false}, {"footer_text", ""}});
  });
  add("PUT", "/v2/pos/restaurants/(\\d+)/print-settings", Auth::staff,
      [](Ctx& c) { return ok(c.body); });

  // --- Print jobs leased to terminals: one claim at a time, each under a new
  // generation and token; start, defer and reports must carry that lease.
  add("POST", "/v2/pos/print-jobs/claim", Auth::staff, [](Ctx& c) {
    for (auto& [id, entry] : c.state.printJobs) {
      PosDoublePrintJob& job = entry.job;
      if (job.status != QLatin1String("queued")) continue;
      if (entry.claimableFrom.isValid() && entry.claimableFrom > QDateTime::currentDateTimeUtc())
        continue;
      job.status = QStringLiteral("claimed");
      job.claimGeneration += 1;
      job.claimToken = QStringLiteral("claim-%1-%2").arg(id).arg(job.claimGeneration);
      job.executorInstanceId = q(member(c.body, "executor_instance_id"));
      return ok({{"item",
                  {{"id", id},
                   {"claim_generation", job.claimGeneration},
                   {"print_job_no", "PJ-" + std::to_string(id)},
                   {"payload", entry.payload}}},
                 {"claim_token", s(job.claimToken)}});
    }
    return ok({{"item", nullptr}});
  });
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
    const bool leaseMatches =
        (executor.is_null() ? !wholeLease : q(executor) == job.executorInstanceId) &&
        (token.is_null() ? !wholeLease : q(token) == job.claimToken) &&
        (generation.is_null() ? !wholeLease : n(generation) == job.claimGeneration);
    const bool held = job.status == QLatin1String("claimed") ||
                      (job.status == QLatin1String("printing") && action != QLatin1String("start"));
    if (!leaseMatches || !held)
      return error(409, "PRINT_JOB_LEASE_LOST", "This print job is not leased under this claim.");
    if (action == QLatin1String("start")) {
      job.status = QStringLiteral("printing");
    } else if (action == QLatin1String("complete")) {
      job.status = QStringLiteral("completed");
    } else if (action == QLatin1String("fail")) {
      job.errorMessage = q(member(c.body, "error_message"));
      job.safeToRetry = member(c.body, "safe_to_retry") == true;
      const bool again = member(c.body, "retry") == true && job.safeToRetry;
      job.status = again ? QStringLiteral("queued") : QStringLiteral("failed");
    } else {
      job.errorMessage = q(member(c.body, "error_message"));
      job.failureCode = q(member(c.body, "failure_code"));
      claimableFrom = QDateTime::currentDateTimeUtc().addSecs(30);
      job.nextAttemptAt = claimableFrom.toString(Qt::ISODateWithMs);
      job.status = QStringLiteral("queued");
      return ok(
          {{"id", job.id}, {"status", "deferred"}, {"next_attempt_at", s(job.nextAttemptAt)}});
    }
    return ok({{"id", job.id}, {"status", s(job.status)}});
  });
}

}  // namespace pos
