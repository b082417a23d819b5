// Where a decoder of outside input (a service or core answer, a stored row) names what it has
// just accepted. The product installs no watcher, so a note costs one load and writes nothing;
// the test programs install one when asked, and what it keeps seeds the fuzz targets.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pos {

// The decoder's name, what the input was checked against (empty when nothing: a scope, an
// operation key, the request it answers) and the input as the decoder read it.
using PosAcceptedInputWatcher = void (*)(std::string_view decoder, const QByteArray& context,
                                         const QByteArray& input);

void setPosAcceptedInputWatcher(PosAcceptedInputWatcher watcher);
PosAcceptedInputWatcher posAcceptedInputWatcher();

// Texts as UTF-8, values as compact JSON in their own key order.
QByteArray posAcceptedBytes(const QString& text);
QByteArray posAcceptedBytes(const nlohmann::ordered_json& value);
inline QByteArray posAcceptedBytes(const QByteArray& bytes) { return bytes; }
// A stored row as its toJson writes it (columns by field name, date-times in milliseconds).
template <typename Row>
requires requires(const Row& row) { row.toJson(); }
QByteArray posAcceptedBytes(const Row& row) { return posAcceptedBytes(row.toJson()); }

// Notes the input now.
template <typename Input>
void posNoteAccepted(std::string_view decoder, const Input& input) {
  if (const PosAcceptedInputWatcher watch = posAcceptedInputWatcher())
    watch(decoder, QByteArray(), posAcceptedBytes(input));
}

// Notes an input that must be written out first (a value in the form its channel carried it),
// made, like its context, only when a watcher is installed.
template <typename MakeInput, typename MakeContext>
void posNoteAcceptedMade(std::string_view decoder, MakeInput&& input, MakeContext&& context) {
  if (const PosAcceptedInputWatcher watch = posAcceptedInputWatcher())
    watch(decoder, posAcceptedBytes(context()), posAcceptedBytes(input()));
}
template <typename MakeInput>
void posNoteAcceptedMade(std::string_view decoder, MakeInput&& input) {
  posNoteAcceptedMade(decoder, std::forward<MakeInput>(input), [] { return QByteArray(); });
}

// Declared first in a decoder: notes its input when the decoder returns, not when it throws.
// `input` must outlive the note (a parameter of the decoder); `context` is called only when a
// watcher is installed.
template <typename Input, typename Context = std::nullptr_t>
class PosAcceptedNote {
 public:
  PosAcceptedNote(std::string_view decoder, const Input& input, Context context = {})
      : watch_(posAcceptedInputWatcher()),
        decoder_(decoder),
        input_(input),
        context_(std::move(context)),
        exceptions_(std::uncaught_exceptions()) {}
  PosAcceptedNote(const PosAcceptedNote&) = delete;
  PosAcceptedNote& operator=(const PosAcceptedNote&) = delete;
  ~PosAcceptedNote() {
    if (watch_ && std::uncaught_exceptions() == exceptions_) write();
  }

 private:
  // Out of line, so the decoder's own code stays what it was.
  [[gnu::noinline]] void write() noexcept {
    try {
      watch_(decoder_, contextBytes(), posAcceptedBytes(input_));
    } catch (...) {
      // A note that cannot be written is lost; the decoder's answer stands.
    }
  }

  QByteArray contextBytes() {
    if constexpr (std::is_same_v<Context, std::nullptr_t>) {
      return QByteArray();
    } else {
      return posAcceptedBytes(context_());
    }
  }

  const PosAcceptedInputWatcher watch_;
  const std::string_view decoder_;
  const Input& input_;
  Context context_;
  const int exceptions_;
};

}  // namespace pos
