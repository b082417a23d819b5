// A preferences double for the tests: every key in one JSON file on disk, read
// and written on each call, so a new object over the same file is a restart.
#pragma once

#include <QCoroTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <chrono>
#include <stdexcept>

#include "apps/pos/shared/features/pos_feature_cache_store.h"

namespace pos {

class FilePreferences : public PosFeatureCacheStore {
 public:
  explicit FilePreferences(QString path) : path_(std::move(path)) {}

  std::chrono::milliseconds readDelay{0};
  std::chrono::milliseconds writeDelay{0};
  bool failWrites = false;
  bool failReads = false;
  QStringList writtenKeys;

  QCoro::Task<std::optional<QString>> getString(QString key) override {
    if (readDelay.count() > 0) co_await wait(readDelay);
    if (failReads) throw std::runtime_error("preferences unavailable");
    const QJsonObject all = load();
    if (!all.contains(key)) co_return std::nullopt;
    co_return all.value(key).toString();
  }

  QCoro::Task<> setString(QString key, QString value) override {
    if (writeDelay.count() > 0) co_await wait(writeDelay);
    if (failWrites) throw std::runtime_error("disk full");
    QJsonObject all = load();
    all.insert(key, value);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write preferences");
    file.write(QJsonDocument(all).toJson());
    if (!file.commit()) throw std::runtime_error("cannot write preferences");
    writtenKeys.append(key);
  }

  // Puts a raw text under a key, as another program (or a crash) might have left it.
  void putRaw(const QString& key, const QString& value) {
    QJsonObject all = load();
    all.insert(key, value);
    QSaveFile file(path_);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(all).toJson());
    file.commit();
  }

  std::optional<QString> raw(const QString& key) const {
    const QJsonObject all = load();
    if (!all.contains(key)) return std::nullopt;
    return all.value(key).toString();
  }

 private:
  static QCoro::Task<> wait(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
  }

  QJsonObject load() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  QString path_;
};

}  // namespace pos
