#include "apps/pos/shared/preferences/shared_preferences_pos_store.h"
#include "apps/pos/shared/format/pos_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_app_paths.h"
#include "apps/pos/shared/platform/pos_durable_file.h"

namespace pos {

struct SharedPreferencesPOSStore::Entry {
  std::variant<QString, bool, qint64, double, QStringList> value;
};

namespace {

using Json = nlohmann::ordered_json;
using Entry = SharedPreferencesPOSStore::Entry;

// What identifies one version of the file: every write renames a new file into place, so a
// version that is still in place has the same inode, size and change times as when it was
// read.
struct FileStamp {
  bool exists = false;
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 modifiedNs = 0;
  qint64 changedNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

#ifndef Q_OS_WIN
FileStamp stampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<quint64>(info.st_dev);
  stamp.inode = static_cast<quint64>(info.st_ino);
  stamp.size = static_cast<qint64>(info.st_size);
  stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

// The stamp of what the path names now; none when it cannot be told.
std::optional<FileStamp> stampOfPath(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) == 0) return stampOf(info);
  if (errno == ENOENT) return FileStamp{};
  return std::nullopt;
}

std::optional<FileStamp> stampOfOpenFile(const QFile& file) {
  struct stat info {};
  if (::fstat(file.handle(), &info) == 0) return stampOf(info);
  return std::nullopt;
}
#else
// No inode to tell versions apart: every call reads the file.
std::optional<FileStamp> stampOfPath(const QString&) { return std::nullopt; }
std::optional<FileStamp> stampOfOpenFile(const QFile&) { return std::nullopt; }
#endif

constexpr int kFormatVersion = 1;
constexpr int kLockTimeoutMs = 2000;

void requireText(const QString& text) {
  // A lone surrogate would be changed on the way to UTF-8; refuse it instead.
  if (!text.isValidUtf16())
    throw PosArgumentError(QStringLiteral("Preference text is not valid Unicode"));
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

Json encodeDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

std::optional<double> decodeDouble(const Json& value) {
  if (value.is_number_float()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

Json encodeEntry(const Entry& entry) {
  Json out = Json::object();
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, QString>) {
          out["type"] = "string";
          out["value"] = toUtf8String(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out["type"] = "bool";
          out["value"] = v;
        } else if constexpr (std::is_same_v<T, qint64>) {
          out["type"] = "int";
          out["value"] = static_cast<std::int64_t>(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out["type"] = "double";
          out["value"] = encodeDouble(v);
        } else {
          out["type"] = "string_list";
          Json list = Json::array();
          for (const QString& item : v) list.push_back(toUtf8String(item));
          out["value"] = std::move(list);
        }
      },
      entry.value);
  return out;
}

// An entry of an unknown type or shape reads as absent; it stays in the file untouched.
std::optional<Entry> decodeEntry(const Json& json) {
  if (!json.is_object() || !json.contains("type") || !json.contains("value")) return std::nullopt;
  const Json& type = json["type"];
  const Json& value = json["value"];
  if (!type.is_string()) return std::nullopt;
  const auto& name = type.get_ref<const std::string&>();
  if (name == "string" && value.is_string()) return Entry{fromUtf8(value.get<std::string>())};
  if (name == "bool" && value.is_boolean()) return Entry{value.get<bool>()};
  if (name == "int" && value.is_number_integer() && !value.is_number_unsigned())
    return Entry{static_cast<qint64>(value.get<std::int64_t>())};
  if (name == "int" && value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return Entry{static_cast<qint64>(value.get<std::uint64_t>())};
  if (name == "double") {
    if (auto d = decodeDouble(value)) return Entry{*d};
    return std::nullopt;
  }
  if (name == "string_list" && value.is_array()) {
    QStringList list;
    for (const Json& item : value) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(fromUtf8(item.get<std::string>()));
    }
    return Entry{list};
  }
  return std::nullopt;
}

enum class FileState { absent, ours, newer, damaged };

struct LoadedFile {
  FileState state = FileState::absent;
  Json entries = Json::object();
  // The version that was read, when it can be told.
  std::optional<FileStamp> stamp;
};

LoadedFile readFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) return {FileState::absent, Json::object(), stampOfPath(path)};
  if (!file.open(QIODevice::ReadOnly))
    throw PosStateError(QStringLiteral("Preferences could not be read"));
  const std::optional<FileStamp> stamp = stampOfOpenFile(file);
  const QByteArray bytes = file.readAll();
  file.close();
  Json root = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  const bool versioned =
      root.is_object() && root.contains("version") && root["version"].is_number_integer();
  if (versioned) {
    const Json& version = root["version"];
    const bool newer = version.is_number_unsigned()
                           ? version.get<std::uint64_t>() > std::uint64_t(kFormatVersion)
                           : version.get<std::int64_t>() > kFormatVersion;
    if (newer) return {FileState::newer, Json::object(), stamp};
  }
  if (versioned && root["version"] == kFormatVersion && root.contains("entries") &&
      root["entries"].is_object())
    return {FileState::ours, root["entries"], stamp};
  return {FileState::damaged, Json::object(), stamp};
}

[[noreturn]] void refuseNewerFile() {
  throw PosStateError(QStringLiteral("Preferences were saved by a newer version of the terminal"));
}

// The entries object of the file; an absent file is empty. A file of a newer version is
// refused and left exactly as it is (a later build wrote it). A file whose content is not
// ours is set aside beside it (never deleted), only under the store's lock, and the store
// starts empty. `locked` says whether the caller holds that lock. `loaded` receives what was
// read, for the store's copy.
Json loadEntries(const QString& path, bool locked, LoadedFile* loadedOut = nullptr) {
  LoadedFile loaded = readFile(path);
  if (loaded.state == FileState::damaged && !locked) {
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockTimeoutMs)) throw PosStateError(QStringLiteral("Preferences are busy"));
    // Another writer may have replaced the file meanwhile.
    return loadEntries(path, true, loadedOut);
  }
  switch (loaded.state) {
    case FileState::absent:
    case FileState::ours:
      if (loadedOut) *loadedOut = loaded;
      return std::move(loaded.entries);
    case FileState::newer:
      if (loadedOut) *loadedOut = loaded;
      refuseNewerFile();
    case FileState::damaged:
      break;
  }
  const QString aside =
      path + QStringLiteral(".damaged-") +
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
  if (!QFile::rename(path, aside) || !posSyncParentFolder(path))
    throw PosStateError(QStringLiteral("Preferences file is damaged"));
  qWarning("Preferences file was damaged; it was kept beside the new one");
  return Json::object();
}

template <typename T>
std::optional<T> as(const std::optional<Entry>& entry) {
  if (!entry) return std::nullopt;
  if (const T* value = std::get_if<T>(&entry->value)) return *value;
  return std::nullopt;
}

}  // namespace

// The file's entries as last read or written by this object, with the version they belong
// to: a read whose file is still that version uses them instead of reading the file again.
struct SharedPreferencesPOSStore::Copy {
  std::mutex mutex;
  std::optional<FileStamp> stamp;
  FileState state = FileState::absent;
  Json entries = Json::object();
  // This version was seen under the store's lock, or written by this object: a writer that
  // put it in place had finished, so what it holds is durable.
  bool settled = false;
};

SharedPreferencesPOSStore::SharedPreferencesPOSStore(QString filePath)
    : filePath_(std::move(filePath)), copy_(std::make_unique<Copy>()) {}

SharedPreferencesPOSStore::~SharedPreferencesPOSStore() = default;

Json SharedPreferencesPOSStore::entries(bool locked) const {
  {
    std::lock_guard guard(copy_->mutex);
    if (copy_->stamp) {
      const std::optional<FileStamp> now = stampOfPath(filePath_);
      if (now && *now == *copy_->stamp) {
        if (copy_->state == FileState::newer) refuseNewerFile();
        copy_->settled = copy_->settled || locked;
        return copy_->entries;
      }
    }
  }
  LoadedFile loaded;
  std::exception_ptr failure;
  Json result;
  try {
    result = loadEntries(filePath_, locked, &loaded);
  } catch (const PosStateError&) {
    if (loaded.state != FileState::newer) throw;
    failure = std::current_exception();
  }
  std::lock_guard guard(copy_->mutex);
  copy_->stamp = loaded.stamp;
  copy_->state = loaded.state;
  copy_->entries = failure ? Json::object() : result;
  copy_->settled = locked;
  if (failure) std::rethrow_exception(failure);
  return result;
}

void SharedPreferencesPOSStore::remember(const Json& entries) const {
  // Under the store's lock: no other writer can have replaced the file since it was written.
  const std::optional<FileStamp> stamp = stampOfPath(filePath_);
  std::lock_guard guard(copy_->mutex);
  copy_->stamp = stamp && stamp->exists ? stamp : std::nullopt;
  copy_->state = FileState::ours;
  copy_->entries = entries;
  copy_->settled = true;
}

bool SharedPreferencesPOSStore::holdsAlready(const std::string& name, const Json* encoded) const {
  std::lock_guard guard(copy_->mutex);
  if (!copy_->stamp || !copy_->settled || copy_->state == FileState::newer ||
      copy_->state == FileState::damaged)
    return false;
  const std::optional<FileStamp> now = stampOfPath(filePath_);
  if (!now || *now != *copy_->stamp) return false;
  const auto existing = copy_->entries.find(name);
  if (!encoded) return existing == copy_->entries.end();
  return existing != copy_->entries.end() && *existing == *encoded;
}

std::shared_ptr<SharedPreferencesPOSStore> SharedPreferencesPOSStore::open() {
  const QString dir = posApplicationSupportDir();
  if (dir.isEmpty()) throw PosStateError(QStringLiteral("Preferences store unavailable"));
  return std::make_shared<SharedPreferencesPOSStore>(
      QDir(dir).filePath(QStringLiteral("pos_preferences.json")));
}

std::optional<Entry> SharedPreferencesPOSStore::read(const QString& key) const {
  requireText(key);
  const Json all = entries(false);
  const auto it = all.find(toUtf8String(key));
  if (it == all.end()) return std::nullopt;
  return decodeEntry(*it);
}

void SharedPreferencesPOSStore::write(const QString& key, const std::optional<Entry>& entry) {
  requireText(key);
  if (entry) {
    if (const auto* text = std::get_if<QString>(&entry->value)) requireText(*text);
    if (const auto* list = std::get_if<QStringList>(&entry->value))
      for (const QString& item : *list) requireText(item);
  }
  const std::string name = toUtf8String(key);
  std::optional<Json> encoded;
  if (entry) encoded = encodeEntry(*entry);
  // The version last seen under the lock is still in place and already holds exactly this:
  // nothing to write, and no lock to take (taking it syncs its file to disk).
  if (holdsAlready(name, encoded ? &*encoded : nullptr)) return;
  // Another process of the terminal may write at the same time; the lock keeps each
  // read-change-replace whole.
  QLockFile lock(filePath_ + QStringLiteral(".lock"));
  if (!lock.tryLock(kLockTimeoutMs)) throw PosStateError(QStringLiteral("Preferences are busy"));
  Json stored = entries(true);
  const auto existing = stored.find(name);
  if (encoded) {
    // The file already holds exactly this entry: nothing to write.
    if (existing != stored.end() && *existing == *encoded) return;
    stored[name] = std::move(*encoded);
  } else {
    if (existing == stored.end()) return;
    stored.erase(existing);
  }
  Json root = Json::object();
  root["version"] = kFormatVersion;
  root["entries"] = stored;
  const std::string text = root.dump();

  if (!posWriteFileDurably(filePath_, QByteArray::fromStdString(text))) {
    forget();
    throw PosStateError(QStringLiteral("Preferences could not be saved"));
  }
  remember(stored);
}

void SharedPreferencesPOSStore::forget() const {
  std::lock_guard guard(copy_->mutex);
  copy_->stamp.reset();
}

QCoro::Task<std::optional<QString>> SharedPreferencesPOSStore::getString(QString key) {
  co_return as<QString>(read(key));
}
QCoro::Task<> SharedPreferencesPOSStore::setString(QString key, QString value) {
  write(key, Entry{std::move(value)});
  co_return;
}
QCoro::Task<std::optional<bool>> SharedPreferencesPOSStore::getBool(QString key) {
  co_return as<bool>(read(key));
}
QCoro::Task<> SharedPreferencesPOSStore::setBool(QString key, bool value) {
  write(key, Entry{value});
  co_return;
}
QCoro::Task<std::optional<qint64>> SharedPreferencesPOSStore::getInt(QString key) {
  co_return as<qint64>(read(key));
}
QCoro::Task<> SharedPreferencesPOSStore::setInt(QString key, qint64 value) {
  write(key, Entry{value});
  co_return;
}
QCoro::Task<> SharedPreferencesPOSStore::remove(QString key) {
  write(key, std::nullopt);
  co_return;
}
QCoro::Task<std::optional<double>> SharedPreferencesPOSStore::getDouble(QString key) {
  co_return as<double>(read(key));
}
QCoro::Task<> SharedPreferencesPOSStore::setDouble(QString key, double value) {
  write(key, Entry{value});
  co_return;
}
QCoro::Task<std::optional<QStringList>> SharedPreferencesPOSStore::getStringList(QString key) {
  co_return as<QStringList>(read(key));
}
QCoro::Task<> SharedPreferencesPOSStore::setStringList(QString key, QStringList value) {
  write(key, Entry{std::move(value)});
  co_return;
}

std::shared_ptr<POSPreferencesStore> posPreferencesStoreProvider() {
  static const std::shared_ptr<POSPreferencesStore> store = SharedPreferencesPOSStore::open();
  return store;
}

}  // namespace pos
