// The cards and rows the panes of the terminal settings dialog are built from. Texts come
// translated from the caller; texts from outside show as plain text.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "apps/pos/shared/theme/cashier_skin_theme.h"

class QLabel;
class QScrollArea;

namespace pos {

class PosElidedLabel;
class PosProgressIndicator;

// The line glyphs of the settings screens.
enum class SettingsGlyph {
  settings,
  palette,
  bell,
  print,
  receipt,
  sync,
  update,
  info,
  cloudDone,
  cloudOff,
  queue,
  api,
  health,
  music,
  play,
  save,
  link,
  error,
  verified,
  newRelease,
  route,
  popup,
  voice,
  shop,
  refresh,
  close,
};

void paintSettingsGlyph(QPainter& painter, SettingsGlyph glyph, const QRectF& box,
                        const QColor& colour);
QIcon settingsGlyphIcon(SettingsGlyph glyph, const QColor& colour, int size = 18);

inline constexpr QRgb kSettingsOkGreen = 0xFF18A058;
inline constexpr QRgb kSettingsWarnOrange = 0xFFFF8A00;

// A frameless, transparent vertical scroll area around a pane's content.
QScrollArea* settingsPaneScroll(QWidget* content, QWidget* parent);

// Title (18, heaviest, dark slate) over a subtitle (12.5, slate grey).
QWidget* settingsPaneTitle(const QString& title, const QString& subtitle,
                           QWidget* trailing = nullptr);

// One tab of the dialog's tab column.
class SettingsTabButton : public QAbstractButton {
  Q_OBJECT
 public:
  SettingsTabButton(SettingsGlyph glyph, const QString& label, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_;
  bool selected_ = false;
};

// A tinted strip with an icon and a wrapping text.
class SettingsHintCard : public QWidget {
  Q_OBJECT
 public:
  SettingsHintCard(SettingsGlyph glyph, const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* text_;
};

// A white card: an icon in a tinted square, a bold title over a grey text.
class SettingInfoCard : public QWidget {
  Q_OBJECT
 public:
  SettingInfoCard(SettingsGlyph glyph, const QString& title, const QString& text,
                  QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_;
};

// A white card bordered in its status colour: green when ok, orange otherwise.
class SettingStatusCard : public QWidget {
  Q_OBJECT
 public:
  explicit SettingStatusCard(QWidget* parent = nullptr);
  void setStatus(SettingsGlyph glyph, const QString& title, const QString& value,
                 const QString& detail, bool ok);
  bool ok() const { return ok_; }
  QString value() const;
  QString detail() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_ = SettingsGlyph::info;
  bool ok_ = true;
  QLabel* title_;
  PosElidedLabel* value_;
  QLabel* detail_;
};

// An on/off switch in the skin's primary colour.
class SettingsSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SettingsSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {46, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Icon, bold title over a grey text, and a switch; a white card. Used by the alerts and
// receipts panes. `toggled` carries the value asked for; the row shows what it is given.
class SettingsSwitchRow : public QWidget {
  Q_OBJECT
 public:
  SettingsSwitchRow(SettingsGlyph glyph, const QString& title, const QString& text,
                    QWidget* parent = nullptr);
  void setValue(bool value);
  SettingsSwitch* toggle() const { return switch_; }

 signals:
  void toggled(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_;
  SettingsSwitch* switch_;
};

// A route's state: icon, title, text and a badge "Configured" or "Not configured".
class ReceiptRouteStatusRow : public QWidget {
  Q_OBJECT
 public:
  ReceiptRouteStatusRow(SettingsGlyph glyph, const QString& title, const QString& text,
                        const QString& readyText, const QString& missingText,
                        QWidget* parent = nullptr);
  void setReady(bool ready);
  bool ready() const { return ready_; }
  QString badgeText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_;
  bool ready_ = false;
  QString readyText_;
  QString missingText_;
  QLabel* badge_;
};

// The five tones as chips, with a Preview button.
class AlertSoundSelector : public QWidget {
  Q_OBJECT
 public:
  AlertSoundSelector(const QString& title, const QString& previewText,
                     const QList<std::pair<QString, QString>>& options, QWidget* parent = nullptr);
  void setSelected(const QString& key, bool enabled);
  QAbstractButton* previewButton() const { return preview_; }
  QList<QAbstractButton*> chips() const { return chips_; }

 signals:
  void selected(const QString& key);
  void previewRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QAbstractButton* preview_;
  QList<QAbstractButton*> chips_;
  QStringList keys_;
};

// A button with a glyph that shows a small spinner in its place while busy.
class SettingsActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  SettingsActionButton(SettingsGlyph glyph, const QString& text, bool filled,
                       QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_;
  bool filled_;
  bool busy_ = false;
  PosProgressIndicator* spinner_;
};

// One result of the terminal health check.
class TerminalHealthTile : public QWidget {
  Q_OBJECT
 public:
  TerminalHealthTile(SettingsGlyph glyph, const QString& title, const QString& value,
                     const QString& detail, bool ok, QWidget* parent = nullptr);
  bool ok() const { return ok_; }
  QString value() const;
  QString detail() const;
  // Some of its title, value or detail is cut at its present size.
  bool isCut() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsGlyph glyph_;
  bool ok_;
  PosElidedLabel* title_;
  PosElidedLabel* value_;
  QWidget* detail_;
};

// A white card with the skin's border around whatever it holds.
class SettingsCardFrame : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace pos
