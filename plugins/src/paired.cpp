/*
 * Turns the set of paired plugins into a JSON document and back, and keeps that document in one
 * file. Reading goes from load through from_text, which walks the document with a lexer and hands
 * each member of "plugins" to record; load then drops entries whose key and record disagree.
 * Writing goes from save or save_with through write, which renders the whole set with to_text and
 * replaces the file in one step. Both saving calls hold save_lock_ for the whole write, while load
 * takes no lock.
 */
#include "plugins/paired.h"

#include "base/fs.h"
#include "base/log.h"
#include "json_lexer.h"
#include "plugins/registry.h"

namespace plugins::paired {

namespace {

using namespace jsonlex;

Result<PairedRecord> record(Lexer& lx, size_t level) {
  static constexpr std::array<Key, 8> keys{{{"id", true},
                                            {"name", false},
                                            {"plugin_type", true},
                                            {"instance_id", false},
                                            {"scopes", true},
                                            {"paired_at", true},
                                            {"exe", false},
                                            {"options", false}}};
  PairedRecord r;
  TRY(block(lx, level, "PairedRecord", keys, [&](size_t i) -> Result<void> {
    // The case number is the position in keys above, so the two must change together. The default
    // case belongs to "options"; a ninth key without a case of its own would land there.
    switch (i) {
      case 0:
        r.id = TRY(text(lx));
        break;
      case 1:
        r.name = TRY(text(lx));
        break;
      case 2:
        r.plugin_type = TRY(text(lx));
        break;
      case 3:
        r.instance_id = TRY(opt_text(lx));
        break;
      case 4:
        r.scopes = TRY(texts(lx, level + 1));
        break;
      case 5: {
        auto t = TRY(opt_integer<int64_t>(lx));
        // A null gets through opt_integer as an empty value, so it has to be refused here.
        if (!t) return lx.error("invalid type: null, expected i64");
        r.paired_at = *t;
        break;
      }
      case 6:
        r.exe = TRY(opt_text(lx));
        break;
      default: {
        // Checked before parsing, so options that are an array, a string or null fail the whole
        // document.
        if (lx.peek() != '{') return lx.type_error("a map");
        r.options = base::json::SortedJson(TRY(lx.value(level + 1)));
        break;
      }
    }
    return {};
  }));
  return r;
}

// The members of "plugins": a repeated id keeps its later record.
Result<Records> plugins(Lexer& lx, size_t level) {
  Records out;
  if (lx.peek() != '{') return lx.type_error("a map");
  lx.bump();
  // The loop below starts by demanding a key, so an empty object has to be taken here.
  if (lx.peek() == '}') {
    lx.bump();
    return out;
  }
  for (;;) {
    std::string key = TRY(lx.string());
    TRY(lx.expect(':'));
    out.insert_or_assign(std::move(key), TRY(record(lx, level + 1)));
    if (TRY(lx.separator('}'))) return out;
  }
}

}  // namespace

std::string to_text(const Records& records) {
  base::json::Json all = base::json::Json::object();
  for (const auto& [id, r] : records) {
    base::json::Json o = base::json::Json::object();
    o["id"] = r.id;
    o["name"] = r.name;
    o["plugin_type"] = r.plugin_type;
    // An absent value is written as null, which opt_text reads back as absent.
    o["instance_id"] = r.instance_id ? base::json::Json(*r.instance_id) : base::json::Json(nullptr);
    o["scopes"] = r.scopes;
    o["paired_at"] = r.paired_at;
    o["exe"] = r.exe ? base::json::Json(*r.exe) : base::json::Json(nullptr);
    // record accepts nothing but an object here, so any other value is written as an empty object
    // to keep the file readable.
    o["options"] = base::json::Json(r.options.is_object() ? r.options : base::json::SortedJson::object());
    all[id] = std::move(o);
  }
  base::json::Json doc = {{"version", 1}, {"plugins", std::move(all)}};
  // With the replace handler, invalid UTF-8 in a name becomes a replacement character; the default
  // handler would throw.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<Records> from_text(std::string_view text) {
  Lexer lx(text);
  static constexpr std::array<Key, 2> keys{{{"version", true}, {"plugins", false}}};
  Records records;
  TRY(block(lx, 1, "File", keys, [&](size_t i) -> Result<void> {
    if (i == 0) {
      auto v = TRY(opt_integer<uint32_t>(lx));
      // The version has to be a number that fits 32 bits, but its value is not compared with
      // anything.
      if (!v) return lx.error("invalid type: null, expected u32");
    } else {
      records = TRY(plugins(lx, 2));
    }
    return {};
  }));
  if (!lx.at_end()) return lx.error("trailing characters");
  return records;
}

Records PairedStore::load() const {
  auto bytes = base::fs::read_file(path_);
  // A file that cannot be read gives an empty set without a log line; one that does not parse
  // gives an empty set and a warning.
  if (!bytes) return {};
  auto records = from_text(*bytes);
  if (!records) {
    base::log::warn("orvane_plugins::paired", "plugins: paired.json is unreadable; treating as empty",
                    {{"error", records.error()}});
    return {};
  }
  // erase already returns the next element, so the loop header has no increment. A record with id
  // "b" under the key "a" is dropped.
  for (auto it = records->begin(); it != records->end();)
    it = valid_plugin_id(it->first) && it->first == it->second.id ? std::next(it) : records->erase(it);
  return std::move(*records);
}

PResult<void> PairedStore::write(const Records& records) {
  // A bare file name such as "paired.json" has no parent path and is refused before anything is
  // written.
  if (path_.parent_path().empty()) return base::unexpected(PluginError::storage("no parent directory"));
  auto written = base::fs::write_atomic(path_, to_text(records));
  if (!written) return base::unexpected(PluginError::storage(written.error()));
  return {};
}

PResult<void> PairedStore::save(const Records& records) {
  std::lock_guard lock(save_lock_);
  return write(records);
}

// Calls snapshot after taking the lock, so a save that had to wait writes the records as they are
// now and not an older copy over a newer one. The snapshot may take other locks, so a caller must
// not already hold one that it needs.
PResult<void> PairedStore::save_with(const std::function<Records()>& snapshot) {
  std::lock_guard lock(save_lock_);
  return write(snapshot());
}

}  // namespace plugins::paired
