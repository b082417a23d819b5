/*
 * Answers installation and issuer identity calls on a test messenger from in-memory stores. Each
 * message is decoded and recorded, then paired with the oldest script queued for its method; a
 * call without a script gets the generated behaviour. generatedReply reads and changes the public
 * stores, while answer decides whether that happens at all, what is sent and when. Replies are
 * encoded as soon as they are decided, so a held or delayed one keeps the state of the time of its
 * call. Preparing comes before confirming for both kinds of identity, and only confirmed issuer
 * entries reach the history.
 */
#include "tests/support/fiscal/fiscal_core_double_identity.h"

#include <QTimer>

#include "apps/pos/shared/fiscal/fiscal_core_channel.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::test {
namespace {

// Indexed by the enum's value, so the order must match FiscalIdentityMethod. The assertion below
// catches a difference in length but not two names that have changed places.
constexpr const char* kIdentityMethodNames[] = {
    "readInstallationIdentity", "prepareInstallationIdentity", "confirmInstallationIdentity",
    "readIssuerIdentity",       "readIssuerIdentityHistory",   "prepareIssuerIdentity",
    "confirmIssuerIdentity"};
static_assert(std::size(kIdentityMethodNames) == kFiscalIdentityMethodCount);

// A missing entry and one that is not a string both give nullopt, so callers treat an ill-typed
// argument like an absent one.
std::optional<std::string> identityArgument(const EncodableValue& map, const char* key) {
  const EncodableValue* entry = map.find(key);
  const std::string* text = entry != nullptr ? entry->as<std::string>() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

// An absent text is sent as a null value, so the key stays in the map.
EncodableValue identityText(const std::optional<std::string>& text) {
  return text ? EncodableValue(*text) : EncodableValue();
}

}  // namespace

std::string fiscalIdentityMethodName(FiscalIdentityMethod method) {
  return kIdentityMethodNames[static_cast<int>(method)];
}

FiscalIdentityScript FiscalIdentityScript::generated() { return {}; }

FiscalIdentityScript FiscalIdentityScript::reply(EncodableValue value) {
  FiscalIdentityScript script;
  script.kind = Kind::reply;
  script.value = std::move(value);
  return script;
}

FiscalIdentityScript FiscalIdentityScript::altered(std::function<void(EncodableValue&)> alter) {
  FiscalIdentityScript script;
  script.alter = std::move(alter);
  return script;
}

FiscalIdentityScript FiscalIdentityScript::error(std::string code) {
  FiscalIdentityScript script;
  script.kind = Kind::error;
  script.code = std::move(code);
  return script;
}

FiscalIdentityScript FiscalIdentityScript::notImplemented() {
  FiscalIdentityScript script;
  script.kind = Kind::notImplemented;
  return script;
}

// Only sets actFirst on top of error(); answer() then runs the generated step for its effect on
// the stores before it sends the error.
FiscalIdentityScript FiscalIdentityScript::actedThenError(std::string code) {
  FiscalIdentityScript script = error(std::move(code));
  script.actFirst = true;
  return script;
}

// Works on a copy, so it can be chained onto any of the scripts above and leaves the original
// unchanged.
FiscalIdentityScript FiscalIdentityScript::after(std::chrono::milliseconds wait) const {
  FiscalIdentityScript copy = *this;
  copy.delay = wait;
  return copy;
}

FiscalIdentityScript FiscalIdentityScript::held() const {
  FiscalIdentityScript copy = *this;
  copy.hold = true;
  return copy;
}

FiscalIdentityChannelDouble::FiscalIdentityChannelDouble(BinaryMessenger& messenger, quint64 seed)
    : messenger_(messenger), sequence_(seed) {
  messenger_.setHandler(kPosFiscalCoreChannel, [this](std::span<const uint8_t> message,
                                                      KestrinMessageResponseHandle* handle) {
    MethodCall call;
    try {
      call = standard_codec::decodeMethodCall(message);
    } catch (const CodecFormatError&) {
      // An undecodable message is answered at once and never reaches calls_, so it neither counts
      // as a call nor uses up a script.
      messenger_.respond(handle, standard_codec::encodeReply(MethodReply::error("BAD_MESSAGE")));
      return;
    }
    // Recorded before the answer is worked out, so refused, held and delayed calls are in the list
    // too.
    calls_.push_back(call);
    answer(handle, call);
  });
}

FiscalIdentityChannelDouble::~FiscalIdentityChannelDouble() {
  // The handler holds `this`, so it has to be taken off the messenger before the double is gone.
  messenger_.setHandler(kPosFiscalCoreChannel, {});
}

void FiscalIdentityChannelDouble::script(FiscalIdentityMethod method, FiscalIdentityScript script) {
  scripts_[method].push_back(std::move(script));
}

std::vector<MethodCall> FiscalIdentityChannelDouble::callsOf(FiscalIdentityMethod method) const {
  std::vector<MethodCall> found;
  for (const MethodCall& call : calls_) {
    if (call.method == fiscalIdentityMethodName(method)) found.push_back(call);
  }
  return found;
}

void FiscalIdentityChannelDouble::keep(const std::string& contextKey,
                                       FiscalIssuerIdentityEntry entry) {
  // The history copy must be made first, because the next line moves the entry away. A prepared
  // entry becomes current only.
  if (entry.phase == "confirmed") issuerHistory[{contextKey, entry.generation}] = entry;
  issuers[contextKey] = std::move(entry);
}

void FiscalIdentityChannelDouble::release() {
  if (held_.empty()) throw PosStateError(QStringLiteral("Identity double: no held call"));
  // The pair is copied out, so it outlives pop_front. The queue is already shorter when the
  // response goes out, should that lead to another call being held.
  const auto [handle, bytes] = held_.front();
  held_.pop_front();
  messenger_.respond(handle, bytes);
}

EncodableValue FiscalIdentityChannelDouble::installationAnswer(const std::string& generation,
                                                               const std::string& phase) {
  return EncodableValue(EncodableMap{{EncodableValue("version"), EncodableValue(int32_t{1})},
                                     {EncodableValue("generation"), EncodableValue(generation)},
                                     {EncodableValue("phase"), EncodableValue(phase)}});
}

EncodableValue FiscalIdentityChannelDouble::issuerAnswer(const FiscalIssuerIdentityEntry& entry) {
  return EncodableValue(EncodableMap{
      {EncodableValue("protocol"), EncodableValue("spain_android_local_issuer_identity_v1")},
      {EncodableValue("target"), entry.target},
      {EncodableValue("generation"), EncodableValue(entry.generation)},
      {EncodableValue("phase"), EncodableValue(entry.phase)},
      {EncodableValue("installation_no"), identityText(entry.installationNo)},
      {EncodableValue("registration_sha256"), identityText(entry.registrationSha256)}});
}

MethodReply FiscalIdentityChannelDouble::generatedReply(const MethodCall& call) {
  const EncodableValue& arguments = call.arguments;
  const auto is = [&call](FiscalIdentityMethod method) {
    return call.method == fiscalIdentityMethodName(method);
  };
  if (is(FiscalIdentityMethod::readInstallationIdentity)) {
    return MethodReply::success(installation
                                    ? installationAnswer(installation->first, installation->second)
                                    : EncodableValue());
  }
  if (is(FiscalIdentityMethod::prepareInstallationIdentity)) {
    // A second prepare is refused whether the identity is prepared or confirmed, unlike the
    // issuer's prepare below, which can repeat or replace.
    if (installation) return MethodReply::error("IDENTITY_EXISTS");
    installation.emplace(sequence_.nextUlid().toStdString(), "prepared");
    return MethodReply::success(installationAnswer(installation->first, installation->second));
  }
  if (is(FiscalIdentityMethod::confirmInstallationIdentity)) {
    // An absent generation compares unequal to any text and so takes the same error. Confirming
    // the same generation again succeeds and changes nothing.
    if (!installation || identityArgument(arguments, "generation") != installation->first) {
      return MethodReply::error("UNKNOWN_GENERATION");
    }
    installation->second = "confirmed";
    return MethodReply::success(installationAnswer(installation->first, installation->second));
  }
  const std::optional<std::string> contextKey = identityArgument(arguments, "context_key");
  if (is(FiscalIdentityMethod::readIssuerIdentity)) {
    const auto found = contextKey ? issuers.find(*contextKey) : issuers.end();
    return MethodReply::success(found != issuers.end() ? issuerAnswer(found->second)
                                                       : EncodableValue());
  }
  const std::optional<std::string> generation = identityArgument(arguments, "generation");
  if (is(FiscalIdentityMethod::readIssuerIdentityHistory)) {
    const auto found = contextKey && generation ? issuerHistory.find({*contextKey, *generation})
                                                : issuerHistory.end();
    return MethodReply::success(found != issuerHistory.end() ? issuerAnswer(found->second)
                                                             : EncodableValue());
  }
  if (is(FiscalIdentityMethod::prepareIssuerIdentity)) {
    // The keys of a prepare sit inside the target map; the top-level context_key and generation
    // read above play no part in it.
    const EncodableValue* target = arguments.find("target");
    const std::optional<std::string> key =
        target ? identityArgument(*target, "context_key") : std::nullopt;
    const std::optional<std::string> root =
        target ? identityArgument(*target, "root_generation") : std::nullopt;
    const std::optional<std::string> source =
        target ? identityArgument(*target, "source_generation") : std::nullopt;
    if (!key || !root || !source) return MethodReply::error("BAD_ARGUMENTS");
    // Preparing the same change again gives the identity made for it, in whichever phase.
    const auto current = issuers.find(*key);
    // Whole targets are compared. If the first target produced generation A, the same target gives
    // A again, while a target that differs in one value gets a fresh generation and replaces A as
    // the current identity.
    if (current != issuers.end() && current->second.target == *target) {
      return MethodReply::success(issuerAnswer(current->second));
    }
    FiscalIssuerIdentityEntry entry{*target, {}, "prepared", std::nullopt, std::nullopt};
    // Draws again until the new generation differs from both the root and the source, so an
    // identity cannot name itself as its own origin.
    do {
      entry.generation = sequence_.nextUlid().toStdString();
    } while (entry.generation == *root || entry.generation == *source);
    issuers[*key] = entry;
    return MethodReply::success(issuerAnswer(entry));
  }
  if (is(FiscalIdentityMethod::confirmIssuerIdentity)) {
    const std::optional<std::string> installationNo =
        identityArgument(arguments, "installation_no");
    const std::optional<std::string> digest = identityArgument(arguments, "registration_sha256");
    const auto current = contextKey ? issuers.find(*contextKey) : issuers.end();
    // An unknown context key, an absent generation and a generation that is no longer current all
    // look the same to the caller.
    if (current == issuers.end() || current->second.generation != generation) {
      return MethodReply::error("UNKNOWN_GENERATION");
    }
    FiscalIssuerIdentityEntry& entry = current->second;
    // A repeated confirmation with the same installation number and digest is answered as before;
    // other values are refused and the entry keeps its own. An absent value is compared and stored
    // as absent.
    if (entry.phase == "confirmed" &&
        (entry.installationNo != installationNo || entry.registrationSha256 != digest)) {
      return MethodReply::error("CONFIRMED_OTHERWISE");
    }
    entry.phase = "confirmed";
    entry.installationNo = installationNo;
    entry.registrationSha256 = digest;
    // Filed under its generation so that it outlives a later prepare. After A is confirmed and B
    // prepared, the current entry is B, and the history still finds A.
    issuerHistory[{*contextKey, entry.generation}] = entry;
    return MethodReply::success(issuerAnswer(entry));
  }
  return MethodReply::notImplemented();
}

void FiscalIdentityChannelDouble::answer(KestrinMessageResponseHandle* handle,
                                         const MethodCall& call) {
  FiscalIdentityScript script;
  // At most one name matches, so one call uses up one script, in the order they were queued.
  // Without a match the default script stays, whose kind is generated.
  for (int i = 0; i < kFiscalIdentityMethodCount; ++i) {
    const auto method = static_cast<FiscalIdentityMethod>(i);
    auto& queued = scripts_[method];
    if (call.method == fiscalIdentityMethodName(method) && !queued.empty()) {
      script = std::move(queued.front());
      queued.pop_front();
    }
  }
  MethodReply reply;
  switch (script.kind) {
    case FiscalIdentityScript::Kind::generated:
      reply = generatedReply(call);
      // The stores have already moved by now, so the alteration touches only what is sent. A
      // generated error goes out unaltered, though the script is used up.
      if (script.alter && reply.kind == MethodReply::Kind::success) script.alter(reply.result);
      break;
    case FiscalIdentityScript::Kind::reply:
      reply = MethodReply::success(script.value);
      break;
    case FiscalIdentityScript::Kind::error:
      // The reply is dropped on purpose and only the effect on the stores is kept. A call the
      // stores refuse changes nothing and still gets the scripted error.
      if (script.actFirst) generatedReply(call);
      reply = MethodReply::error(script.code, "Scripted by the identity double");
      break;
    case FiscalIdentityScript::Kind::notImplemented:
      reply = MethodReply::notImplemented();
      break;
  }
  std::vector<uint8_t> bytes = standard_codec::encodeReply(reply);
  // A hold takes precedence over a delay: a script with both waits for release() and starts no
  // timer.
  if (script.hold) {
    held_.emplace_back(handle, std::move(bytes));
  } else if (script.delay.count() > 0) {
    // The timer is bound to context_, and the lambda owns the bytes because the local vector ends
    // with this call.
    QTimer::singleShot(script.delay, &context_, [this, handle, bytes = std::move(bytes)] {
      messenger_.respond(handle, bytes);
    });
  } else {
    // With no wait the response goes out inside the messenger's handler, before the handler
    // returns.
    messenger_.respond(handle, bytes);
  }
}

}  // namespace pos::test
