// Menu pictures from the service double: a picture far from its card's shape is refused
// before it is decoded, and its failure leaves the other pictures alone.
#include "apps/pos/features/cashier/presentation/menu_image_cache.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include "tests/apps/pos/shared/png_bytes.h"
#include "tools/service_double/pos_service_double.h"

namespace pos {
namespace {

using test::pngOf;

// Scripts four pictures on a local service double, requests them all through one cache, then
// checks each settled status and the image handed out.
TEST(MenuImageCache, APictureFarFromItsCardIsRefusedAndTheOthersLoad) {
  PosServiceDouble service;
  ASSERT_NE(service.listen(), 0);
  const QSize card(200, 150);
  // The card is 4:3. The strip and the tower are thousands of times off that shape, rice matches
  // it, and wide at 16:3 is four times as wide for its height.
  struct Case {
    const char* path;
    QSize picture;
    MenuImageCache::Status status;
  } cases[] = {
      {"/pictures/strip.png", {4000, 1}, MenuImageCache::Status::failed},
      {"/pictures/tower.png", {1, 4000}, MenuImageCache::Status::failed},
      {"/pictures/rice.png", {800, 600}, MenuImageCache::Status::ready},
      {"/pictures/wide.png", {1600, 300}, MenuImageCache::Status::ready},
  };
  MenuImageCache cache;
  for (const Case& c : cases)
    service.scriptFault("GET", QString::fromLatin1(c.path),
                        PosDoubleFault::answer(200, "image/png", pngOf(c.picture)));
  // Every picture is requested before any is waited for, so the two refusals happen among the
  // other loads; the returned images are ignored here.
  for (const Case& c : cases) cache.image(service.baseUrl() + QString::fromLatin1(c.path), card);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const QString source = service.baseUrl() + QString::fromLatin1(c.path);
    ASSERT_TRUE(pos::test::waitUntil(
        [&] { return cache.status(source) != MenuImageCache::Status::loading; }, 10000));
    EXPECT_EQ(cache.status(source), c.status);
    const QImage image = cache.image(source, card);
    if (c.status == MenuImageCache::Status::ready) {
      EXPECT_TRUE(image.width() == card.width() || image.height() == card.height());
      // Wide scaled to the card's height is 800 by 150, or 120000 pixels, exactly the limit of 4 *
      // 200 * 150.
      EXPECT_LE(qint64(image.width()) * image.height(), 4 * card.width() * card.height());
    } else {
      EXPECT_TRUE(image.isNull());
    }
  }
}

}  // namespace
}  // namespace pos
