/*
 * Ties a language to a widget tree. A scope is a QObject child of its root widget, so Qt deletes
 * it with the root, and lookups climb from a widget to the nearest ancestor that has one.
 * setLangCode stores the normalised code, updates the root and then tells the widgets below it.
 * The free functions at the end read texts through that lookup.
 */
#include "apps/pos/shared/i18n/pos_i18n_scope.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace pos {

PosI18nScope::PosI18nScope(QWidget* root) : QObject(root), root_(root) {
  setObjectName(QStringLiteral("pos-i18n-scope"));
}

PosI18nScope* PosI18nScope::install(QWidget* root, QStringView langCode) {
  // Reusing a scope that is a direct child keeps one per root when install is called again.
  PosI18nScope* scope = root->findChild<PosI18nScope*>(QString(), Qt::FindDirectChildrenOnly);
  if (!scope) scope = new PosI18nScope(root);
  scope->setLangCode(langCode);
  return scope;
}

PosI18nScope* PosI18nScope::find(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* scope = w->findChild<PosI18nScope*>(QString(), Qt::FindDirectChildrenOnly)) {
      return scope;
    }
  }
  return nullptr;
}

QString PosI18nScope::langCodeOf(const QWidget* widget) {
  const PosI18nScope* scope = find(widget);
  return scope ? scope->langCode() : QStringLiteral("es");
}

QEvent::Type PosI18nScope::languageChangeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PosI18nScope::setLangCode(QStringView langCode) {
  const QString normalized = normalizePOSLocale(langCode);
  // Setting the same language again sends no events and no signal.
  if (normalized == langCode_) return;
  langCode_ = normalized;
  root_->setProperty("posLangCode", langCode_);
  root_->setLocale(posLocaleFromCode(langCode_).toQLocale());
  // A handler may delete widgets; only reach the ones still alive.
  QList<QPointer<QWidget>> widgets{root_};
  // The list is taken before the first event, so widgets created by a handler are not notified.
  // The code is already stored, and handlers therefore read the new language.
  for (QWidget* child : root_->findChildren<QWidget*>()) widgets.append(child);
  for (const QPointer<QWidget>& widget : widgets) {
    if (!widget) continue;
    QEvent event(languageChangeEventType());
    QCoreApplication::sendEvent(widget, &event);
  }
  emit langCodeChanged(langCode_);
}

QString PosI18nScope::t(QAnyStringView key, std::initializer_list<PosTextArg> args) const {
  return posT(langCode_, key, args);
}

QString posText(const QWidget* widget, QAnyStringView key, std::initializer_list<PosTextArg> args) {
  return posT(PosI18nScope::langCodeOf(widget), key, args);
}

QString posLangCodeOf(const QWidget* widget) {
  if (const PosI18nScope* scope = PosI18nScope::find(widget)) {
    return posLangCodeOfLocale(posLocaleFromCode(scope->langCode()));
  }
  // Without a scope the widget's or the default locale decides, whereas langCodeOf, and with it
  // posText, answers "es".
  return posLangCodeOfLocale(PosLocale::fromQLocale(widget ? widget->locale() : QLocale()));
}

QString posAdhocText(const QWidget* widget, const QString& en, const QString& es,
                     const QString& zhCN, const PosAdhocTexts& others) {
  return posAdhocTextForLang(posLangCodeOf(widget), en, es, zhCN, others);
}

}  // namespace pos

#include "moc_pos_i18n_scope.cpp"
