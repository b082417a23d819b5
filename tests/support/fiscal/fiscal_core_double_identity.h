// The native identity stores behind the fiscal core's channel, for test executables only: it
// answers the seven identity methods on a test messenger as the native side behaves, from a
// state the test may set. Generations come from the seed. Each call may be scripted to another
// reply (a whole value, or the generated one changed), a channel error, "not implemented", a
// delay or a hold; every call is recorded as it came, so a refused call is seen to send nothing.
#pragma once

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/platform/binary_messenger.h"
#include "embedding/channels/standard_codec.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

enum class FiscalIdentityMethod {
  readInstallationIdentity,
  prepareInstallationIdentity,
  confirmInstallationIdentity,
  readIssuerIdentity,
  readIssuerIdentityHistory,
  prepareIssuerIdentity,
  confirmIssuerIdentity,
};
inline constexpr int kFiscalIdentityMethodCount = 7;
std::string fiscalIdentityMethodName(FiscalIdentityMethod method);

struct FiscalIdentityScript {
  enum class Kind { generated, reply, error, notImplemented };

  Kind kind = Kind::generated;
  EncodableValue value;                        // reply: sent in place of the generated answer
  std::function<void(EncodableValue&)> alter;  // generated: changes the answer before it goes
  std::string code;                            // error
  std::chrono::milliseconds delay{0};
  bool hold = false;
  bool actFirst = false;  // error: the call takes effect before the error is sent

  static FiscalIdentityScript generated();
  // Sent as it is; the store's state stays as it was.
  static FiscalIdentityScript reply(EncodableValue value);
  // The state moves as for a generated answer, but the answer sent is changed.
  static FiscalIdentityScript altered(std::function<void(EncodableValue&)> alter);
  static FiscalIdentityScript error(std::string code);
  // The call takes effect as a generated one would, then the answer is lost to this error: the
  // native side is ahead of what the caller learnt.
  static FiscalIdentityScript actedThenError(std::string code);
  static FiscalIdentityScript notImplemented();
  FiscalIdentityScript after(std::chrono::milliseconds wait) const;
  FiscalIdentityScript held() const;
};

// One member of an issuer chain as the native side keeps it.
struct FiscalIssuerIdentityEntry {
  EncodableValue target;  // the seven-key map it was prepared for
  std::string generation;
  std::string phase;
  std::optional<std::string> installationNo;
  std::optional<std::string> registrationSha256;
};

class FiscalIdentityChannelDouble {
 public:
  explicit FiscalIdentityChannelDouble(BinaryMessenger& messenger, quint64 seed = 98);
  ~FiscalIdentityChannelDouble();
  FiscalIdentityChannelDouble(const FiscalIdentityChannelDouble&) = delete;
  FiscalIdentityChannelDouble& operator=(const FiscalIdentityChannelDouble&) = delete;

  void script(FiscalIdentityMethod method, FiscalIdentityScript script);
  const std::vector<MethodCall>& calls() const { return calls_; }
  std::vector<MethodCall> callsOf(FiscalIdentityMethod method) const;
  // Calls waiting on a held script, and the answer of the oldest of them.
  int held() const { return static_cast<int>(held_.size()); }
  void release();

  // The installation identity: generation and phase.
  std::optional<std::pair<std::string, std::string>> installation;
  // The current issuer identity of each context key, and every confirmed one by context key and
  // generation.
  std::map<std::string, FiscalIssuerIdentityEntry> issuers;
  std::map<std::pair<std::string, std::string>, FiscalIssuerIdentityEntry> issuerHistory;
  // A member of the pairing's chain as the native side keeps it after its steps: the current
  // identity, and in the history too once confirmed.
  void keep(const std::string& contextKey, FiscalIssuerIdentityEntry entry);

  // The maps the stores send back.
  static EncodableValue installationAnswer(const std::string& generation, const std::string& phase);
  static EncodableValue issuerAnswer(const FiscalIssuerIdentityEntry& entry);

  FiscalDoubleSequence& sequence() { return sequence_; }

 private:
  MethodReply generatedReply(const MethodCall& call);
  void answer(KestrinMessageResponseHandle* handle, const MethodCall& call);

  BinaryMessenger& messenger_;
  FiscalDoubleSequence sequence_;
  std::map<FiscalIdentityMethod, std::deque<FiscalIdentityScript>> scripts_;
  std::vector<MethodCall> calls_;
  std::deque<std::pair<KestrinMessageResponseHandle*, std::vector<uint8_t>>> held_;
  QObject context_;  // ends pending delayed answers with the double
};

}  // namespace pos::test
