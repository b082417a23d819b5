// Linked into the loopback test bundle only, never into the shipped one. When the terminal
// starts with QUORVANE_POS_WIDGET_REPORT naming an absolute file, it keeps that file (and no
// other) up to date with where its named, visible widgets and the rows of its named item
// views are on screen, so an end-to-end test can click and type there with real input
// events. It only reports: nothing outside can act on the terminal through it. Texts of
// hidden-echo inputs (PINs, passwords) are never written. A named widget shown, hidden,
// enabled or disabled is reported on the next turn of the event loop, with the monotonic
// clock's time of that turn ("at_ms"), so the start-up benchmark can tell when a page became
// usable.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <ctime>

namespace pos {
namespace {

constexpr int kReportIntervalMs = 100;

// The part of `widget` that its ancestors leave on screen, in global coordinates.
QRect visibleGlobalRect(const QWidget* widget, QRect local) {
  QRect shown(widget->mapToGlobal(local.topLeft()), local.size());
  for (const QWidget* up = widget; up != nullptr; up = up->parentWidget()) {
    shown &= QRect(up->mapToGlobal(QPoint(0, 0)), up->size());
    if (up->isWindow()) break;  // a popup is not clipped by the widget that opened it
  }
  return shown;
}

QJsonObject placed(QRect rect) {
  return {{"x", rect.x()}, {"y", rect.y()}, {"w", rect.width()}, {"h", rect.height()}};
}

// The names of the named widgets around `widget`, outermost first, joined by '/'.
QString namedPath(const QWidget* widget) {
  QStringList names;
  for (const QWidget* up = widget; up != nullptr; up = up->parentWidget())
    if (!up->objectName().isEmpty()) names.prepend(up->objectName());
  return names.join(u'/');
}

QJsonValue shownText(const QWidget* widget) {
  if (const auto* input = qobject_cast<const QLineEdit*>(widget);
      input != nullptr && input->echoMode() != QLineEdit::Normal)
    return QJsonValue::Null;
  const QVariant text = widget->property("text");
  if (text.typeId() == QMetaType::QString) return text.toString();
  // The terminal's own inputs tell their value (obscured ones only its length) this way.
  const QString described = widget->accessibleDescription();
  return described.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(described);
}

void addItemRows(const QAbstractItemView* view, const QString& path, QJsonArray* items) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
    const QModelIndex index = model->index(row, 0, view->rootIndex());
    const QRect rect = view->visualRect(index);
    if (!rect.isValid()) continue;
    const QRect shown = visibleGlobalRect(view->viewport(), rect);
    if (shown.isEmpty()) continue;
    QJsonObject item = placed(shown);
    item["view"] = path;
    item["row"] = row;
    item["text"] = index.data(Qt::DisplayRole).toString();
    // What a screen reader says of the row, its state included.
    item["detail"] = index.data(Qt::AccessibleTextRole).toString();
    items->append(item);
  }
}

// A menu's entries are actions, not widgets: each is reported as a row of the menu.
void addMenuRows(const QMenu* menu, const QString& path, QJsonArray* items) {
  const QList<QAction*> actions = menu->actions();
  for (int row = 0; row < actions.size(); ++row) {
    const QAction* action = actions[row];
    if (!action->isVisible() || action->isSeparator()) continue;
    const QRect shown = visibleGlobalRect(menu, menu->actionGeometry(actions[row]));
    if (shown.isEmpty()) continue;
    QJsonObject item = placed(shown);
    item["view"] = path;
    item["row"] = row;
    item["text"] = action->text();
    item["enabled"] = action->isEnabled();
    items->append(item);
  }
}

double monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QJsonObject report() {
  QJsonArray widgets;
  QJsonArray items;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (QWidget* widget : all) {
      // Each window reports its own widgets.
      if (widget->objectName().isEmpty() || !widget->isVisible() || widget->window() != top)
        continue;
      const QRect shown = visibleGlobalRect(widget, widget->rect());
      if (shown.isEmpty()) continue;
      const QString path = namedPath(widget);
      QJsonObject entry = placed(shown);
      entry["name"] = widget->objectName();
      entry["path"] = path;
      entry["class"] = QString::fromLatin1(widget->metaObject()->className());
      entry["enabled"] = widget->isEnabled();
      entry["focus"] = widget->hasFocus();
      if (const QJsonValue text = shownText(widget); !text.isNull()) entry["text"] = text;
      widgets.append(entry);
      if (const auto* view = qobject_cast<const QAbstractItemView*>(widget))
        addItemRows(view, path, &items);
      if (const auto* menu = qobject_cast<const QMenu*>(widget)) addMenuRows(menu, path, &items);
    }
  }
  return QJsonObject{{"widgets", widgets}, {"items", items}};
}

// Writes the report when it changed since the last one written.
class WidgetReport : public QObject {
 public:
  explicit WidgetReport(QString target) : QObject(QCoreApplication::instance()), target_(target) {
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, &WidgetReport::write);
    timer->start(kReportIntervalMs);
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::EnabledChange) &&
        !scheduled_ && watched->isWidgetType() && !watched->objectName().isEmpty()) {
      scheduled_ = true;
      QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        write();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void write() {
    QJsonObject now = report();
    if (now == last_) return;
    QJsonObject stamped = now;
    stamped["at_ms"] = monotonicMs();
    const QByteArray bytes = QJsonDocument(stamped).toJson(QJsonDocument::Compact);
    QSaveFile file(target_);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
      return;
    last_ = std::move(now);
  }

  QString target_;
  QJsonObject last_;
  bool scheduled_ = false;
};

void startWidgetReport() {
  const QString target = qEnvironmentVariable("QUORVANE_POS_WIDGET_REPORT");
  if (target.isEmpty() || !QDir::isAbsolutePath(target)) return;
  new WidgetReport(target);
}

Q_COREAPP_STARTUP_FUNCTION(startWidgetReport)

}  // namespace
}  // namespace pos
