/*
 * Exchanges installation and issuer identities with the native side and turns each successful
 * reply into a decoded identity. Both stores send through callNativeIdentityStore, which converts
 * a missing messenger, an error answer or an unknown method into an exception, so the public
 * methods only ever continue with a success value. The reads take a null value as "none"; the
 * other methods pass whatever arrives to the decoder. Where a request names a generation or a
 * target, the decoded identity is also compared with it. Issuer identities go through prepare and
 * then confirm, which takes the prepared identity as its argument.
 */
#include "apps/pos/shared/fiscal/fiscal_native_identity_store.h"

#include <initializer_list>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_method_channel.h"
#include "embedding/channels/standard_codec.h"

namespace pos {
namespace {

// One call of the native identity store; its success value, or PosChannelError with a fixed
// text (the native side's message is not carried on).
QCoro::Task<EncodableValue> callNativeIdentityStore(BinaryMessenger* messenger,
                                                    const char* unavailableText, std::string method,
                                                    EncodableValue arguments) {
  // Must come before the channel is built, which dereferences the pointer. As this is a coroutine,
  // the caller meets the exception at the await.
  if (messenger == nullptr) throw PosUnsupportedError(QString::fromLatin1(unavailableText));
  // A local of the coroutine, so the channel lives in its frame for as long as the reply is
  // awaited.
  PosMethodChannel channel(*messenger, kPosFiscalCoreChannel);
  MethodReply reply;
  try {
    // The method name is passed without a move because the error texts below still need it.
    auto calling = channel.invokeMethod(method, std::move(arguments));
    reply = co_await calling;
  } catch (const CodecFormatError&) {
    throw PosChannelError(QStringLiteral("INVALID_REPLY"),
                          QStringLiteral("The native fiscal identity store sent a broken reply."));
  }
  switch (reply.kind) {
    case MethodReply::Kind::success: {
      EncodableValue value = std::move(reply.result);
      co_return value;
    }
    case MethodReply::Kind::error: {
      // The code comes from the other side and may hold any bytes, so it is checked before
      // conversion. A code "busy" is passed on as it is; one containing the byte 0xFF, which never
      // occurs in UTF-8, becomes INVALID_REPLY, the same code as an undecodable reply.
      const QString code = standard_codec::isValidUtf8(reply.errorCode)
                               ? QString::fromStdString(reply.errorCode)
                               : QStringLiteral("INVALID_REPLY");
      throw PosChannelError(code, QStringLiteral("The native fiscal identity store refused ") +
                                      QString::fromStdString(method) + QLatin1Char('.'));
    }
    case MethodReply::Kind::notImplemented:
      // Leaves the switch for the throw below, which thus also ends the coroutine for a kind that
      // no case covers.
      break;
  }
  throw PosChannelError(QStringLiteral("notImplemented"),
                        QStringLiteral("No implementation found for method ") +
                            QString::fromStdString(method) + QStringLiteral(" on channel ") +
                            QLatin1String(kPosFiscalCoreChannel));
}

// A map of texts, in the order given.
EncodableValue nativeIdentityArguments(
    std::initializer_list<std::pair<const char*, const QString*>> entries) {
  // The entries hold pointers to the caller's strings, and each text is copied as UTF-8 before
  // this returns. The strings therefore need to live only through the call, not until the reply.
  EncodableMap map;
  for (const auto& [key, value] : entries) {
    map.emplace_back(EncodableValue(key), EncodableValue(value->toStdString()));
  }
  return EncodableValue(std::move(map));
}

// Uses the exception type that contradictory replies also raise, so a caller cannot tell by type
// whether the argument or the answer was at fault.
void requireIssuerArgument(bool holds) {
  if (!holds) throw FiscalIdentityRecoveryRequired();
}

}  // namespace

QCoro::Task<EncodableValue> AndroidFiscalIdentityStore::invoke(std::string method,
                                                               EncodableValue arguments) const {
  return callNativeIdentityStore(messenger_, "Android fiscal installation identity required",
                                 std::move(method), std::move(arguments));
}

QCoro::Task<std::optional<NativeFiscalIdentity>> AndroidFiscalIdentityStore::read() {
  auto calling = invoke("readInstallationIdentity", EncodableValue());
  const EncodableValue reply = co_await calling;
  // Tested before decoding, so that "no identity yet" stays apart from a malformed reply.
  if (reply.isNull()) co_return std::nullopt;
  std::optional<NativeFiscalIdentity> identity = NativeFiscalIdentity::decode(reply);
  co_return identity;
}

QCoro::Task<NativeFiscalIdentity> AndroidFiscalIdentityStore::prepare() {
  auto calling = invoke("prepareInstallationIdentity", EncodableValue());
  const EncodableValue reply = co_await calling;
  // Null is not singled out as it is in read: after prepare there has to be an identity, so the
  // decoder gets the reply whatever it is.
  NativeFiscalIdentity identity = NativeFiscalIdentity::decode(reply);
  co_return identity;
}

QCoro::Task<NativeFiscalIdentity> AndroidFiscalIdentityStore::confirm(QString generation) {
  auto calling =
      invoke("confirmInstallationIdentity", nativeIdentityArguments({{"generation", &generation}}));
  const EncodableValue reply = co_await calling;
  NativeFiscalIdentity identity = NativeFiscalIdentity::decode(reply);
  // An answer for another generation contradicts the request.
  if (identity.generation != generation) throw FiscalIdentityRecoveryRequired();
  co_return identity;
}

QCoro::Task<EncodableValue> AndroidFiscalIssuerIdentityStore::invoke(
    std::string method, EncodableValue arguments) const {
  return callNativeIdentityStore(messenger_, "Android fiscal issuer identity required",
                                 std::move(method), std::move(arguments));
}

QCoro::Task<std::optional<NativeFiscalIssuerIdentity>> AndroidFiscalIssuerIdentityStore::read(
    QString contextKey, QString rootGeneration) {
  // The root generation is checked although it is not sent, because the decoder measures the reply
  // against it.
  requireIssuerArgument(isFiscalFingerprint(contextKey) && isFiscalUlid(rootGeneration));
  auto calling =
      invoke("readIssuerIdentity", nativeIdentityArguments({{"context_key", &contextKey}}));
  const EncodableValue reply = co_await calling;
  if (reply.isNull()) co_return std::nullopt;
  std::optional<NativeFiscalIssuerIdentity> identity =
      NativeFiscalIssuerIdentity::decode(reply, contextKey, rootGeneration);
  co_return identity;
}

QCoro::Task<std::optional<NativeFiscalIssuerIdentity>>
AndroidFiscalIssuerIdentityStore::readHistory(QString contextKey, QString generation,
                                              QString rootGeneration) {
  requireIssuerArgument(isFiscalFingerprint(contextKey) && isFiscalUlid(rootGeneration) &&
                        isFiscalUlid(generation));
  auto calling =
      invoke("readIssuerIdentityHistory",
             nativeIdentityArguments({{"context_key", &contextKey}, {"generation", &generation}}));
  const EncodableValue reply = co_await calling;
  if (reply.isNull()) co_return std::nullopt;
  std::optional<NativeFiscalIssuerIdentity> identity =
      NativeFiscalIssuerIdentity::decode(reply, contextKey, rootGeneration);
  // The decoder is not given the wanted generation, so it is compared here. Asked for generation
  // A, a reply for B throws, and so does A while still only prepared: history consists of
  // confirmed identities, and neither case is reported as "none".
  if (identity->generation() != generation || !identity->isConfirmed()) {
    throw FiscalIdentityRecoveryRequired();
  }
  co_return identity;
}

QCoro::Task<NativeFiscalIssuerIdentity> AndroidFiscalIssuerIdentityStore::prepare(
    NativeFiscalIssuerTarget target) {
  // The target goes out whole under one key. It is not moved from, since the reply is decoded and
  // compared against it afterwards.
  EncodableValue arguments(EncodableMap{{EncodableValue("target"), target.toJson()}});
  auto calling = invoke("prepareIssuerIdentity", std::move(arguments));
  const EncodableValue reply = co_await calling;
  NativeFiscalIssuerIdentity identity =
      NativeFiscalIssuerIdentity::decode(reply, target.contextKey(), target.rootGeneration());
  if (!identity.target().matches(target)) throw FiscalIdentityRecoveryRequired();
  co_return identity;
}

QCoro::Task<NativeFiscalIssuerIdentity> AndroidFiscalIssuerIdentityStore::confirm(
    NativeFiscalIssuerIdentity identity, QString installationNo, QString registrationSha256) {
  // A reference into the identity parameter, used until the last check, so identity must not be
  // moved from or reassigned in this method.
  const NativeFiscalIssuerTarget& target = identity.target();
  // The new installation number must differ from the target's source installation number; the same
  // number is refused before anything is sent.
  requireIssuerArgument(isFiscalUlid(installationNo) &&
                        installationNo != target.sourceInstallationNo() &&
                        isFiscalFingerprint(registrationSha256));
  // A confirmed identity is never confirmed again with other values.
  requireIssuerArgument(!identity.isConfirmed() ||
                        (identity.installationNo() == installationNo &&
                         identity.registrationSha256() == registrationSha256));
  // Reached by a prepared identity, or by a confirmed one with its own values. If it was confirmed
  // with number X and digest D, a call with X and D is sent again, while one with Y and D has
  // already thrown.
  auto calling = invoke("confirmIssuerIdentity",
                        nativeIdentityArguments({{"context_key", &target.contextKey()},
                                                 {"generation", &identity.generation()},
                                                 {"installation_no", &installationNo},
                                                 {"registration_sha256", &registrationSha256}}));
  const EncodableValue reply = co_await calling;
  NativeFiscalIssuerIdentity confirmed =
      NativeFiscalIssuerIdentity::decode(reply, target.contextKey(), target.rootGeneration());
  // The reply must repeat the whole request: target, generation, number and digest. The confirmed
  // state is tested before number and digest are read, so a reply that is still only prepared is
  // rejected at that point.
  if (!confirmed.target().matches(target) || confirmed.generation() != identity.generation() ||
      !confirmed.isConfirmed() || confirmed.installationNo() != installationNo ||
      confirmed.registrationSha256() != registrationSha256) {
    throw FiscalIdentityRecoveryRequired();
  }
  co_return confirmed;
}

}  // namespace pos
