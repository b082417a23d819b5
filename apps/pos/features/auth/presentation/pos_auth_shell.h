// The frame the pairing and login pages share: a utility bar with the product title, the
// service status and the language selector, over a card holding a picture panel with
// facts about the terminal beside the page's own form.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/auth/application/pos_login_environment.h"
#include "apps/pos/shared/theme/pos_icons.h"

class QLabel;
class QPainter;
class QVBoxLayout;

namespace pos {

class POSLanguageSelector;
class PosElidedLabel;

// Paints one icon into a box in a colour; the fact rows take any of these.
using POSAuthIconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
POSAuthIconPainter posAuthIcon(PosIcon icon);
enum class POSAuthGlyph { pointOfSale, sync, cloudDone, cloudOff, error };
POSAuthIconPainter posAuthIcon(POSAuthGlyph glyph);

// The status colours of the service line.
inline constexpr QRgb kPosAuthOnline = 0xFF1E8E4E;
inline constexpr QRgb kPosAuthOffline = 0xFFC62828;
inline constexpr QRgb kPosAuthChecking = 0xFF9AA3AE;

// Resource path of the panel's picture.
inline constexpr char kPosAuthPicture[] = ":/assets/auth/pos_login_restaurant.png";

// Decodes the panel's picture on the calling thread, for the first panel to take; later panels
// share the one pixmap. Decoding takes several milliseconds: callers do it on a thread of their
// own ahead of the first pairing or login page. Safe on any thread.
void posDecodeAuthPicture();

class POSAuthFactRow : public QWidget {
  Q_OBJECT
 public:
  POSAuthFactRow(POSAuthIconPainter icon, const QString& label, const QString& value,
                 std::optional<QColor> valueColour = std::nullopt, QWidget* parent = nullptr);
  void setFact(POSAuthIconPainter icon, const QString& label, const QString& value,
               std::optional<QColor> valueColour = std::nullopt);
  QString label() const;
  QString value() const;
  // The value's colour as drawn: the given one or the ordinary text colour.
  QColor valueColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  POSAuthIconPainter icon_;
  PosElidedLabel* label_;
  PosElidedLabel* value_;
  std::optional<QColor> valueColour_;
};

// The fact row of the service: checking, available with the version, or unavailable.
class POSAuthEnvironmentFact : public POSAuthFactRow {
  Q_OBJECT
 public:
  POSAuthEnvironmentFact(QString langCode, POSLoginEnvironmentValue environment,
                         QWidget* parent = nullptr);
  void setEnvironment(const POSLoginEnvironmentValue& environment);

 private:
  QString langCode_;
};

class POSAuthVisualPanel : public QWidget {
  Q_OBJECT
 public:
  // `pictureKey` is the picture's objectName.
  POSAuthVisualPanel(const QString& heading, const QString& title, const QString& pictureKey,
                     QList<QWidget*> facts, QWidget* parent = nullptr);
  QWidget* picture() const { return picture_; }
  QWidget* footer() const { return footer_; }
  QString titleText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* picture_;
  QWidget* footer_;
  QLabel* title_;
};

// A light red box with the message; a new message is announced at once.
class POSAuthErrorMessage : public QWidget {
  Q_OBJECT
 public:
  explicit POSAuthErrorMessage(const QString& message, QWidget* parent = nullptr);
  void setMessage(const QString& message);
  QString message() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void announce();
  QLabel* text_;
};

class POSAuthShell : public QWidget {
  Q_OBJECT
 public:
  // The shell takes ownership of both widgets; `sidePanel` may be null.
  POSAuthShell(const QString& langCode, POSLoginEnvironmentValue environment,
               std::function<void(QString)> setLanguage, QWidget* sidePanel, QWidget* content,
               QWidget* parent = nullptr);

  void setEnvironment(const POSLoginEnvironmentValue& environment);
  // Shows the watched value and follows it; the shell keeps the member watched while it lives.
  void followEnvironment(std::shared_ptr<POSLoginEnvironmentWatch> watch);
  const POSLoginEnvironmentValue& environment() const { return environment_; }

  // Wide: panel, divider and content side by side; narrow: the content alone.
  bool isWideLayout() const { return wide_; }
  static bool isWideWindow(const QSize& window);
  // The side panel's width in the wide layout for a window and card width.
  static int sidePanelWidth(int windowWidth, int cardWidth);

  // The bar ("pos-auth-utility-bar") holds the environment indicator
  // ("pos-auth-environment-indicator", with the properties statusText, versionText and
  // dotColour) and the language selector ("pos-login-language-selector").
  QWidget* utilityBar() const { return bar_; }
  QWidget* card() const { return card_; }
  QWidget* sidePanel() const { return sidePanel_; }
  QWidget* content() const { return content_; }

 Q_SIGNALS:
  // The environment value changed (given or followed).
  void environmentChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  QString langCode_;
  POSLoginEnvironmentValue environment_;
  QWidget* bar_;
  QWidget* card_;
  QWidget* divider_;
  QPointer<QWidget> sidePanel_;
  QPointer<QWidget> content_;
  std::shared_ptr<POSLoginEnvironmentWatch> watch_;
  bool wide_ = false;
};

}  // namespace pos
