// The service's side of the end of an offline authorization: its seal, the inventory return
// and the handover in three stages, each stage confirming the receipt of the one before.
#include <QCryptographicHash>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

std::string posDoubleUlid(qint64 serial) {
  static const char kDigits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string text(26, '0');
  text[0] = '0';
  text[1] = '1';
  quint64 rest = static_cast<quint64>(serial);
  for (int i = 25; i >= 2 && rest > 0; --i, rest /= 32) text[i] = kDigits[rest % 32];
  return text;
}

std::string posDoubleSha256(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

namespace {

bool hasInstallation(const Ctx& c) { return member(c.body, "installation_generation").is_string(); }

// A stage receipt: the receipt's JSON text and its digest, with the handover and stage named.
ordered_json stageAnswer(const std::string& handoverNo, const char* stage,
                         const ordered_json& facts) {
  const std::string receipt = posCompactJson(facts);
  return {{"handover_no", handoverNo},
          {"stage", stage},
          {"receipt_json", receipt},
          {"receipt_sha256", posDoubleSha256(receipt)}};
}

Answer closure(Ctx& c, const char* status) {
  if (!hasInstallation(c))
    return error(422, "VALIDATION_ERROR", "installation_generation required");
  return ok({{"status", status},
             {"authorization_no", s(c.args.value(0))},
             {"installation_generation", member(c.body, "installation_generation")},
             {"body_sha256", posDoubleSha256(posCompactJson(c.body))}});
}

// Acknowledge follows prepare and release follows acknowledge, each naming the digest of the
// receipt before it.
Answer confirmStage(Ctx& c, const char* previous, const char* stage, const char* digestKey) {
  auto& handovers = c.state.fiscal.handovers;
  const auto found = handovers.find(s(c.args.value(1)));
  if (found == handovers.end() || member(found->second, "authorization_no") != s(c.args.value(0))) {
    return error(404, "HANDOVER_NOT_FOUND", "No such handover");
  }
  ordered_json& handover = found->second;
  if (member(handover, "stage") != previous) {
    return error(409, "HANDOVER_STAGE_INVALID", "The handover is not at this stage");
  }
  if (member(c.body, digestKey) != member(handover, "receipt_sha256")) {
    return error(422, "HANDOVER_RECEIPT_MISMATCH", "The receipt digest differs");
  }
  const ordered_json answer =
      stageAnswer(found->first, stage,
                  {{"authorization_no", member(handover, "authorization_no")},
                   {"handover_no", found->first},
                   {"stage", stage},
                   {digestKey, member(c.body, digestKey)}});
  handover["stage"] = stage;
  handover["receipt_sha256"] = answer["receipt_sha256"];
  return ok(answer);
}

}  // namespace

void addFiscalClosureRoutes(RouteTable& table) {
  constexpr const char* kBase = "/v2/pos/offline-fiscal-authorizations/([^/]+)";
  const auto path = [kBase](const char* tail) { return (std::string(kBase) + tail); };
  static const std::string seal = path("/seal");
  static const std::string inventory = path("/return-inventory");
  static const std::string prepare = path("/handover/prepare");
  static const std::string ack = path("/handover/([^/]+)/ack");
  static const std::string release = path("/handover/([^/]+)/release");

  table.add("POST", seal.c_str(), Auth::terminal, [](Ctx& c) { return closure(c, "sealed"); });
  table.add("POST", inventory.c_str(), Auth::terminal,
            [](Ctx& c) { return closure(c, "returned"); });
  table.add("POST", prepare.c_str(), Auth::terminal, [](Ctx& c) {
    if (!hasInstallation(c)) {
      return error(422, "VALIDATION_ERROR", "installation_generation required");
    }
    const std::string handoverNo = posDoubleUlid(c.state.newId());
    const ordered_json answer =
        stageAnswer(handoverNo, "prepare",
                    {{"authorization_no", s(c.args.value(0))},
                     {"handover_no", handoverNo},
                     {"stage", "prepare"},
                     {"final_operation_sequence", member(c.body, "final_operation_sequence")},
                     {"operations_sha256", member(c.body, "operations_sha256")},
                     {"final_fiscal_sequence", member(c.body, "final_fiscal_sequence")},
                     {"final_fiscal_hash", member(c.body, "final_fiscal_hash")}});
    c.state.fiscal.handovers[handoverNo] = {{"authorization_no", s(c.args.value(0))},
                                            {"stage", "prepare"},
                                            {"receipt_sha256", answer["receipt_sha256"]}};
    return ok(answer);
  });
  table.add("POST", ack.c_str(), Auth::terminal,
            [](Ctx& c) { return confirmStage(c, "prepare", "ack", "prepare_receipt_sha256"); });
  table.add("POST", release.c_str(), Auth::terminal,
            [](Ctx& c) { return confirmStage(c, "ack", "release", "ack_receipt_sha256"); });
}

}  // namespace pos
