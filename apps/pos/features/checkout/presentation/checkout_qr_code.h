// QR codes of checkout: the matrix from libqrencode, painted black on white with a quiet zone.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace pos {

// `text` as a square image of `size` pixels whose code stands `quietZone` pixels inside the
// edges; a null image when the text cannot be encoded.
QImage checkoutQrImage(const QString& text, int size, int quietZone);

// Shows one QR code at a fixed logical size.
class CheckoutQrCodeView : public QWidget {
  Q_OBJECT
 public:
  CheckoutQrCodeView(const QString& text, int size, int quietZone, QWidget* parent = nullptr);
  const QImage& image() const { return image_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  int size_;
};

}  // namespace pos
