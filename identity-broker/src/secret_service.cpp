// The credential-store client over the Secret Service (libsecret). Each entry
// is an item of the default collection with the attributes service,
// username and target ("default"); items also carry "application".
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "identity_broker/keystore.h"

namespace identity_broker::keystore::real {
namespace {

using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
using ItemList = std::unique_ptr<GList, void (*)(GList*)>;

// g_list_free alone would leak the items: the list owns a reference to each.
void free_items(GList* list) {
  g_list_free_full(list, g_object_unref);
}

const SecretSchema* schema() {
  // Static because a pointer to it is returned. The match flag leaves the schema name out of
  // comparisons, and the null name ends the attribute list.
  static const SecretSchema s = {
      "dev.orvane.desktop.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

std::string message_of(GError* err) {
  return err && err->message ? err->message : "unknown error";
}

// Takes ownership of err and frees it once the text is copied. Null is allowed; the guard then
// frees nothing.
KeyStoreError store_failed(GError* err) {
  ErrorPtr guard(err, g_error_free);
  return KeyStoreError::credential_store(fmt::format("Platform secure storage failure: {}", message_of(err)));
}

KeyStoreError unreachable(GError* err) {
  ErrorPtr guard(err, g_error_free);
  return KeyStoreError::credential_store(fmt::format("Couldn't access platform secure storage: {}", message_of(err)));
}

// D-Bus strings must be UTF-8 and libsecret takes C strings.
Result<void> check_attribute(std::string_view name, const std::string& value) {
  // c_str() would end at the first NUL, so a name holding one would silently stand for a shorter
  // name.
  if (value.find('\0') != std::string::npos)
    return tl::unexpected(
        KeyStoreError::credential_store(fmt::format("Attribute {} is invalid: it contains a NUL character", name)));
  if (!base::unicode::is_valid_utf8(value))
    return tl::unexpected(
        KeyStoreError::credential_store(fmt::format("Attribute {} is invalid: it is not UTF-8 text", name)));
  return {};
}

// The attribute table for a search or a new item. It has no destroy functions and only borrows its
// strings, so service and account must outlive it.
class Attributes {
 public:
  Attributes(const std::string& service, const std::string& account, bool with_application)
      : table_(g_hash_table_new(g_str_hash, g_str_equal), g_hash_table_unref) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table_.get(), const_cast<char*>("username"), const_cast<char*>(account.c_str()));
    g_hash_table_insert(table_.get(), const_cast<char*>("target"), const_cast<char*>("default"));
    if (with_application)
      g_hash_table_insert(table_.get(), const_cast<char*>("application"), const_cast<char*>(kAppId.data()));
  }
  GHashTable* get() const { return table_.get(); }

 private:
  std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> table_;
};

// Backend over the Secret Service. It holds no connection or other state: each operation searches
// for the matching items first and acts on what it finds.
class SecretServiceBackend : public Backend {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) const override {
    auto items = TRY(find(service, account, true));
    if (!items) return std::optional<std::string>{};
    auto* item = SECRET_ITEM(items->data);
    // The search may have loaded the secret already; an item that has none yet is asked to load it
    // once more.
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      GError* err = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &err)) return tl::unexpected(store_failed(err));
      value = secret_item_get_secret(item);
      if (!value) return tl::unexpected(store_failed(nullptr));
    }
    // secret_item_get_secret returns a reference of our own, which the guard releases on the
    // returns below.
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> guard(value, secret_value_unref);
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    // Built from the length, so NUL bytes inside the secret do not cut it short.
    std::string_view bytes(data ? data : "", data ? len : 0);
    if (!base::unicode::is_valid_utf8(bytes))
      return tl::unexpected(KeyStoreError::credential_store("Data is not UTF-8 encoded"));
    return std::optional<std::string>{std::string(bytes)};
  }

  Result<void> write(const std::string& service, const std::string& account, const std::string& value) const override {
    // Checked before the search, so a value that read would refuse is not stored.
    if (!base::unicode::is_valid_utf8(value))
      return tl::unexpected(KeyStoreError::credential_store("Data is not UTF-8 encoded"));
    // The value is about to be replaced, so the old secret is not loaded. Two or more matches fail
    // here, before anything is changed.
    auto items = TRY(find(service, account, false));
    std::unique_ptr<SecretValue, decltype(&secret_value_unref)> secret(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"), secret_value_unref);
    GError* err = nullptr;
    // An existing item only gets the new secret; its label and attributes, with or without
    // "application", stay as they are.
    if (items) {
      if (!secret_item_set_secret_sync(SECRET_ITEM(items->data), secret.get(), nullptr, &err))
        return tl::unexpected(store_failed(err));
      return {};
    }
    auto svc = TRY(connect());
    // New items carry "application", but searches leave it out, so items without it are found too.
    Attributes attrs(service, account, true);
    std::string label = fmt::format("{} ({})", account, service);
    if (!secret_service_store_sync(svc.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.get(), nullptr, &err))
      return tl::unexpected(store_failed(err));
    return {};
  }

  Result<void> remove(const std::string& service, const std::string& account) const override {
    // Duplicates are allowed so that removal can clear an entry that read and write refuse as
    // ambiguous. No match gives an empty list, and removing an absent entry succeeds.
    auto items = TRY(find(service, account, false, true));
    for (GList* l = items.get(); l; l = l->next) {
      GError* err = nullptr;
      // The first failure ends the loop; items deleted before it stay deleted.
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err)) return tl::unexpected(store_failed(err));
    }
    return {};
  }

 private:
  using ServicePtr = std::unique_ptr<SecretService, decltype(&g_object_unref)>;

  static Result<ServicePtr> connect() {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!svc) return tl::unexpected(unreachable(err));
    return ServicePtr(svc, g_object_unref);
  }

  // The items matching (service, account); empty list for none. More than
  // one match is refused unless `allow_many` (deleting them all is fine).
  static Result<ItemList> find(const std::string& service, const std::string& account, bool load_secrets,
                               bool allow_many = false) {
    TRY(check_attribute("service", service));
    TRY(check_attribute("username", account));
    auto svc = TRY(connect());
    Attributes attrs(service, account, false);
    // Without the ALL flag the search would give only one match and duplicates would go unnoticed.
    // UNLOCK lets locked items be unlocked, which may prompt the user.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GError* err = nullptr;
    GList* found = secret_service_search_sync(svc.get(), nullptr, attrs.get(), static_cast<SecretSearchFlags>(flags),
                                              nullptr, &err);
    // A null list just means no match, so the error decides, not the list.
    if (err) return tl::unexpected(store_failed(err));
    // Owns the list before the check below, so the ambiguity error frees it as well.
    ItemList items(found, free_items);
    guint n = g_list_length(found);
    if (n > 1 && !allow_many) {
      std::vector<std::string> paths;
      for (GList* l = found; l; l = l->next) paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
      return tl::unexpected(KeyStoreError::credential_store(
          fmt::format("Entry is matched by {} credentials: [{}]", n, fmt::join(paths, ", "))));
    }
    return items;
  }
};

}  // namespace

std::shared_ptr<const Backend> secret_service() {
  static auto backend = std::make_shared<const SecretServiceBackend>();
  return backend;
}

}  // namespace identity_broker::keystore::real
