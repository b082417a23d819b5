// Hand-run timings of the order mutation receipt at its largest: the decode of an answer with
// 25,700 line sources of the longest keys (about 7.4 MiB of canonical text, under the 8 MiB
// budget) and the read of its stored text, against the same at 2,570 line sources. The figures
// that matter are the medians against 300 ms and the growth over ten times the entries, which
// should stay near ten (one pass, hash sets for the duplicates).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "bench/bench_stats.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kRuns = 15;
const QString kOperationKey = QStringLiteral("mut-op-1");

// `width` characters ending in the decimal digits of `n`.
std::string numbered(char fill, size_t width, int n) {
  const std::string digits = std::to_string(n);
  return std::string(width - digits.size(), fill) + digits;
}

// The largest answer: every key of its longest form, 100-character source keys and 128-byte line
// keys, no pair and no order item repeated.
Json mutationAnswer(int lineSources) {
  Json answer = Json::object();
  answer["contract"] = "offline-original-order-mutation.v1";
  answer["version"] = 1;
  answer["status"] = "accepted";
  answer["scope"] = pos::LocalFiscalScope(
                        QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                        QStringLiteral("R1"), QStringLiteral("T1"), QStringLiteral("G1"),
                        QStringLiteral("I1"), QStringLiteral("B12345678"), QStringLiteral("test"))
                        .toJson();
  for (const char* key : {"authorization_no", "staff_no", "order_no", "bill_no", "shift_no",
                          "source_order_operation_key"}) {
    answer[key] = std::string(100, 'R');
  }
  answer["operation_key"] = "mut-op-1";
  answer["local_operation_id"] = "mut-op-1";
  answer["operation_type"] = "order.add_items";
  for (const char* key : {"operation_id", "operation_sequence", "order_id", "shift_id"}) {
    answer[key] = 9007199254740991;
  }
  answer["before_revision"] = 256;
  answer["after_revision"] = 257;
  for (const char* key :
       {"payload_sha256", "request_fingerprint", "before_content_sha256", "after_content_sha256"}) {
    answer[key] = std::string(64, 'a');
  }
  answer["occurred_at_utc"] = "2024-05-01T10:00:00.123Z";
  answer["accepted_at_utc"] = "2024-05-01T10:00:01.000Z";
  answer["order_status"] = "accepted";
  answer["currency"] = "EUR";
  answer["total_minor"] = 9007199254740991;
  answer["tax_minor"] = 9007199254740991;
  Json sources = Json::array();
  for (int i = 0; i < lineSources; ++i) {
    Json entry = Json::object();
    entry["source_operation_key"] = numbered('s', 100, i % 100);
    entry["line_key"] = numbered('l', 128, i);
    entry["order_item_id"] = 9007199254740991 - i;
    sources.push_back(std::move(entry));
  }
  answer["line_sources"] = std::move(sources);
  answer["receipt_reference"] = "01HZY8K3V5Q2M7N9P4R6S8T0VW";
  return answer;
}

template <typename Call>
double measure(const char* what, Call call) {
  return pos::bench::timedMedian(what, kRuns, call);
}

}  // namespace

int main() {
  std::printf("order mutation receipt, budget 8 MiB, target under 300 ms\n");
  std::printf(
      "full passes over the text: decode 3 (the checks' walk, the canonical write, its UTF-16\n"
      "form); read of the stored text 8 (surrogate scan, UTF-8 form and its copy, parse, the\n"
      "checks' walk, the canonical write, its UTF-16 form, the comparison)\n");
  double decode[2] = {};
  double stored[2] = {};
  int at = 0;
  for (const int entries : {2570, 25700}) {
    const Json answer = mutationAnswer(entries);
    const QString text =
        pos::OfflineOriginalOrderMutationReceipt::fromResponse(answer, kOperationKey)
            .canonicalJson();
    std::printf("%d line sources: %.2f MiB canonical\n", entries,
                static_cast<double>(pos::fiscalUtf8(text).size()) / (1 << 20));
    const std::string decodeLabel = "decode, " + std::to_string(entries) + " line sources";
    const std::string storedLabel = "fromStored, " + std::to_string(entries) + " line sources";
    decode[at] = measure(decodeLabel.c_str(), [&] {
      if (pos::OfflineOriginalOrderMutationReceipt::fromResponse(answer, kOperationKey)
              .canonicalJson()
              .size() != text.size()) {
        std::printf("bad receipt\n");
      }
    });
    stored[at] = measure(storedLabel.c_str(), [&] {
      if (pos::OfflineOriginalOrderMutationReceipt::fromStored(text, kOperationKey)
              .consumptionAdjustment()) {
        std::printf("bad receipt\n");
      }
    });
    const std::string parseLabel = "  its parse, " + std::to_string(entries) + " line sources";
    measure(parseLabel.c_str(), [&] {
      if (!pos::readFiscalJson(text).is_object()) std::printf("bad text\n");
    });
    ++at;
  }
  std::printf("growth from 2,570 to 25,700 line sources: decode x%.2f, fromStored x%.2f\n",
              decode[1] / decode[0], stored[1] / stored[0]);
  return 0;
}
