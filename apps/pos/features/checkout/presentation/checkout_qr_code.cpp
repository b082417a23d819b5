/*
 * Encodes a text as a QR image once, when the view is built, and paints that stored image on each
 * repaint. If there is no image, the view stays plain white at its fixed size.
 */
#include "apps/pos/features/checkout/presentation/checkout_qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

namespace pos {

QImage checkoutQrImage(const QString& text, int size, int quietZone) {
  const QByteArray bytes = text.toUtf8();
  // The quiet zones must leave room: a size of 24 with a zone of 12 gives a null image.
  if (bytes.isEmpty() || size <= 2 * quietZone) return {};
  // Version 0 lets the library choose the symbol size; the deleter frees the code on each return
  // path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return {};
  const int modules = code->width;
  const int inner = size - 2 * quietZone;
  // Whole pixels per module keep every module the same size for a scanner.
  const int scale = qMax(1, inner / modules);
  const int drawn = scale * modules;
  // Centres what whole-pixel scaling leaves over: size 260 with zone 12 has 236 inside, so 29
  // modules get 8 pixels each, 232 in all, and start at 14.
  const int offset = (size - drawn) / 2;
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1)
        p.drawRect(offset + x * scale, offset + y * scale, scale, scale);
  return image;
}

CheckoutQrCodeView::CheckoutQrCodeView(const QString& text, int size, int quietZone,
                                       QWidget* parent)
    : QWidget(parent), image_(checkoutQrImage(text, size, quietZone)), size_(size) {
  setFixedSize(size, size);
}

void CheckoutQrCodeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!image_.isNull()) p.drawImage(rect(), image_);
}

}  // namespace pos

#include "moc_checkout_qr_code.cpp"
