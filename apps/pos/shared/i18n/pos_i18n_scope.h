// Hands the current language down to every widget beneath a root.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>

#include "apps/pos/shared/i18n/pos_i18n.h"

class QWidget;

namespace pos {

// Lives as a child object of the root widget. The root also carries the code in
// its "posLangCode" property and the matching QLocale. When the normalised code
// changes, langCodeChanged() is emitted and every widget beneath the root gets a
// PosI18nScope::languageChangeEventType() event; nothing happens otherwise.
class PosI18nScope : public QObject {
  Q_OBJECT
 public:
  // The scope of `root`, made on first call; sets its code.
  static PosI18nScope* install(QWidget* root, QStringView langCode);
  // The nearest scope at or above `widget`, or nullptr.
  static PosI18nScope* find(const QWidget* widget);
  // The nearest scope's code, or "es" when none is above.
  static QString langCodeOf(const QWidget* widget);
  static QEvent::Type languageChangeEventType();

  const QString& langCode() const { return langCode_; }
  void setLangCode(QStringView langCode);
  QString t(QAnyStringView key, std::initializer_list<PosTextArg> args = {}) const;

 signals:
  void langCodeChanged(const QString& langCode);

 private:
  explicit PosI18nScope(QWidget* root);
  QWidget* root_;
  QString langCode_;
};

// The text of `key` in the language of the scope above `widget` (Spanish outside any scope).
QString posText(const QWidget* widget, QAnyStringView key,
                std::initializer_list<PosTextArg> args = {});

// The language code of the widget's locale: the scope's locale when one is above,
// else the widget's own QLocale.
QString posLangCodeOf(const QWidget* widget);

// Inline texts in the language of posLangCodeOf(widget).
QString posAdhocText(const QWidget* widget, const QString& en, const QString& es,
                     const QString& zhCN, const PosAdhocTexts& others = {});

}  // namespace pos
