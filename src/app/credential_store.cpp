#include "app/credential_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "support/log.hpp"

namespace vornhale {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

using Clock = std::chrono::steady_clock;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GCharFree {
  void operator()(gchar* s) const { g_free(s); }
};
using GCharPtr = std::unique_ptr<gchar, GCharFree>;

struct GObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree>;

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct AttributesFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, AttributesFree>;

// Secret values live in libsecret's wiped memory and are wiped as they go.
struct SecretValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueFree>;

struct MainContextFree {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextFree>;

struct SourceFree {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceFree>;

constexpr const char* service_name = "vornhale-lunevar-gui";
constexpr const char* account_name = "api-key";
constexpr const char* schema_name = "org.vornhale.Monitor.ApiKey";
constexpr const char* item_label = "vornhale Monitor API key";

// Long enough for the user to answer the desktop's unlock prompt.
constexpr std::chrono::milliseconds default_longest_wait = std::chrono::seconds(60);

const SecretSchema* schema() {
  // Matched by the attributes alone, so that every item under them is found,
  // whoever made it and whatever else it carries.
  static const SecretSchema s = {
      schema_name,
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

AttributesPtr entry_attributes() {
  return AttributesPtr(secret_attributes_build(schema(), "service", service_name, "username", account_name, "target",
                                               "default", nullptr));
}

// Where a libsecret call leaves its result. The waiting side and the call's
// callback share it, so that a call given up at its deadline can still land.
struct Landing {
  GAsyncResult* result = nullptr;
  ~Landing() {
    if (result) g_object_unref(result);
  }
};

void on_landed(GObject*, GAsyncResult* result, gpointer data) {
  auto* landing = static_cast<std::shared_ptr<Landing>*>(data);
  (*landing)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete landing;
}

// One attempt at an operation on the Secret Service. libsecret's
// asynchronous calls run on a main context of this thread's own, so that
// every wait ends by one deadline whatever the service does: an unlock
// prompt that nobody answers, a daemon that hangs. A call still running at
// the deadline is left behind, with its result's landing place, and never
// cancelled: cancelling dismisses an unlock prompt still open, and
// gnome-keyring 42 aborts on that (an assertion in perform_next_unlock),
// taking every secret of the desktop's session with it. The prompt stays for
// the user, whose unlock then serves the next call.
class Session {
 public:
  explicit Session(std::chrono::milliseconds longest_wait)
      : context_(g_main_context_new()),
        longest_wait_(longest_wait),
        deadline_(Clock::now() + longest_wait) {
    g_main_context_push_thread_default(context_.get());
  }

  ~Session() {
    service_.reset();
    // What the finished calls left to run (libsecret's own sync calls do the same).
    for (int i = 0; i < 100 && g_main_context_iteration(context_.get(), FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<void> connect() {
    GAsyncResult* done = wait([&](GAsyncReadyCallback cb, gpointer data) {
      secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, cb, data);
    });
    if (!done) return timed_out();
    GError* raw = nullptr;
    service_.reset(secret_service_get_finish(done, &raw));
    GErrorPtr error(raw);
    if (!service_) return failure(std::move(error));
    return {};
  }

  // Every item the entry's attributes find, in any collection.
  Result<ItemList> search(SecretSearchFlags flags) {
    auto attributes = entry_attributes();
    GAsyncResult* done = wait([&](GAsyncReadyCallback cb, gpointer data) {
      secret_service_search(service_.get(), schema(), attributes.get(), flags, nullptr, cb, data);
    });
    if (!done) return timed_out();
    GError* raw = nullptr;
    ItemList items(secret_service_search_finish(service_.get(), done, &raw));
    GErrorPtr error(raw);
    if (error) return failure(std::move(error));
    return items;
  }

  // Creates our item in the default collection, or replaces the secret of
  // the one whose attributes are ours exactly (the schema name included).
  Result<void> store(std::string_view secret) {
    auto attributes = entry_attributes();
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GAsyncResult* done = wait([&](GAsyncReadyCallback cb, gpointer data) {
      secret_service_store(service_.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, item_label,
                           value.get(), nullptr, cb, data);
    });
    if (!done) return timed_out();
    GError* raw = nullptr;
    const gboolean ok = secret_service_store_finish(service_.get(), done, &raw);
    GErrorPtr error(raw);
    if (error) return failure(std::move(error));
    if (!ok) return fail("the credential store did not take the secret");
    return {};
  }

  Result<void> remove(SecretItem* item) {
    GAsyncResult* done = wait([&](GAsyncReadyCallback cb, gpointer data) {
      secret_item_delete(item, nullptr, cb, data);
    });
    if (!done) return timed_out();
    GError* raw = nullptr;
    secret_item_delete_finish(item, done, &raw);
    GErrorPtr error(raw);
    if (error) return failure(std::move(error));
    return {};
  }

  static Error locked() { return fail("the credential store is locked and was not unlocked"); }

  // A call failed in a way that a fresh connection to the service may mend.
  bool service_failed() const { return service_failed_; }

 private:
  // Starts a call with `start(callback, data)` and gives its result, or
  // nothing once the deadline has passed. The result stays valid until the
  // next call.
  template <class Start>
  GAsyncResult* wait(Start start) {
    auto landing = std::make_shared<Landing>();
    start(on_landed, new std::shared_ptr<Landing>(landing));
    while (!landing->result) {
      const auto now = Clock::now();
      if (now >= deadline_) return nullptr;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
      SourcePtr wake(g_timeout_source_new(static_cast<guint>(left.count())));
      g_source_set_callback(wake.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(wake.get(), context_.get());
      g_main_context_iteration(context_.get(), TRUE);
    }
    last_ = std::move(landing);
    return last_->result;
  }

  Error timed_out() const {
    return fail(fmt::format("the credential store did not answer within {:g} s",
                            std::chrono::duration<double>(longest_wait_).count()));
  }

  Error failure(GErrorPtr error) {
    if (!error) return fail("unknown credential store error");
    // Locked is the answer of a working service; anything else may come
    // from a service that is no longer the one this connection knew.
    if (!g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) service_failed_ = true;
    g_dbus_error_strip_remote_error(error.get());
    return fail(error->message ? error->message : "unknown credential store error");
  }

  MainContextPtr context_;
  GObjectPtr<SecretService> service_;
  std::shared_ptr<Landing> last_;
  std::chrono::milliseconds longest_wait_;
  Clock::time_point deadline_;
  bool service_failed_ = false;
};

// Runs `op` on the service; after a failure that a fresh connection may
// mend, once more on a new one. libsecret keeps the service it first met,
// and once that daemon has gone (restarted by the desktop, say) every call
// to it fails.
template <class T, class Op>
Result<T> on_the_service(std::chrono::milliseconds longest_wait, Op op) {
  for (int attempt = 0;; ++attempt) {
    Session session(longest_wait);
    Result<T> r = [&]() -> Result<T> {
      if (auto connected = session.connect(); !connected) return Error{connected.error()};
      return op(session);
    }();
    if (r || !session.service_failed() || attempt > 0) return r;
    secret_service_disconnect();
  }
}

// The item's secret as the search loaded it, still in libsecret's memory;
// none while the item is locked.
SecretValuePtr loaded_secret(SecretItem* item) { return SecretValuePtr(secret_item_get_secret(item)); }

std::string_view text_of(const SecretValuePtr& value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return {bytes, length};
}

bool holds(SecretItem* item, std::string_view secret) {
  auto value = loaded_secret(item);
  return value && text_of(value) == secret;
}

bool is_ours(SecretItem* item) {
  GCharPtr name(secret_item_get_schema_name(item));
  return name && std::string_view(name.get()) == schema_name;
}

template <class Each>
void for_each_item(const ItemList& items, Each each) {
  for (GList* l = items.get(); l; l = l->next) each(SECRET_ITEM(l->data));
}

constexpr auto search_unlocking =
    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);

class SecretServiceEntry final : public CredentialStore {
 public:
  explicit SecretServiceEntry(std::chrono::milliseconds longest_wait) : longest_wait_(longest_wait) {}

  Result<std::optional<std::string>> read_password() override {
    using Found = std::optional<std::string>;
    return on_the_service<Found>(longest_wait_, [](Session& s) -> Result<Found> {
      auto items = s.search(search_unlocking);
      if (!items) return Error{items.error()};
      // Beside ours, an item another client or an older build left: the
      // one written last holds the key the user gave last.
      SecretValuePtr newest;
      guint64 newest_at = 0;
      bool locked = false;
      for_each_item(*items, [&](SecretItem* item) {
        auto value = loaded_secret(item);
        if (!value) {
          locked = true;
        } else if (!newest || secret_item_get_modified(item) > newest_at) {
          newest = std::move(value);
          newest_at = secret_item_get_modified(item);
        }
      });
      if (newest) return Found(std::string(text_of(newest)));
      if (locked) return Session::locked();
      return Found();
    });
  }

  Result<void> write_password(std::string_view secret) override {
    return on_the_service<void>(longest_wait_, [secret](Session& s) -> Result<void> {
      // Unlocked first, as for a read: an item that stayed locked could be
      // neither replaced nor deleted, and would give its key at the next start.
      auto before = s.search(search_unlocking);
      if (!before) return Error{before.error()};
      bool locked = false;
      for_each_item(*before, [&](SecretItem* item) { locked = locked || !loaded_secret(item); });
      if (locked) return Session::locked();
      if (auto stored = s.store(secret); !stored) return stored;
      // The store replaces only an item whose attributes are ours exactly;
      // one of another schema or with more attributes stays beside it, and goes.
      auto after = s.search(search_unlocking);
      if (!after) return Error{after.error()};
      SecretItem* kept = nullptr;
      for_each_item(*after, [&](SecretItem* item) {
        if ((!kept || (!is_ours(kept) && is_ours(item))) && holds(item, secret)) kept = item;
      });
      if (!kept) return fail("the credential store did not keep the secret");
      Result<void> removed;
      for_each_item(*after, [&](SecretItem* item) {
        if (item != kept && removed) removed = s.remove(item);
      });
      return removed;
    });
  }

  Result<void> delete_password() override {
    return on_the_service<void>(longest_wait_, [](Session& s) -> Result<void> {
      auto items = s.search(search_unlocking);
      if (!items) return Error{items.error()};
      bool locked = false;
      Result<void> removed;
      for_each_item(*items, [&](SecretItem* item) {
        if (!loaded_secret(item))
          locked = true;
        else if (removed)
          removed = s.remove(item);
      });
      if (!removed) return removed;
      if (locked) return Session::locked();
      return {};
    });
  }

 private:
  std::chrono::milliseconds longest_wait_;
};

}  // namespace

std::shared_ptr<CredentialStore> api_key_entry() { return api_key_entry(default_longest_wait); }

std::shared_ptr<CredentialStore> api_key_entry(std::chrono::milliseconds longest_wait) {
  return std::make_shared<SecretServiceEntry>(longest_wait);
}

std::optional<std::string> keyring_get(CredentialStore& store) {
  auto r = store.read_password();
  if (!r) {
    logger()->warn("Failed to read API key from keyring: {}", r.error());
    return std::nullopt;
  }
  return std::move(*r);
}

bool keyring_set(CredentialStore& store, std::string_view key) {
  auto r = store.write_password(key);
  if (!r) logger()->warn("Failed to store API key in keyring: {}", r.error());
  return r.ok();
}

bool keyring_delete(CredentialStore& store) {
  auto r = store.delete_password();
  if (!r)
    logger()->warn("Failed to delete API key from keyring: {}; the stored key stays in the credential store and will "
                   "be used again at the next start",
                   r.error());
  return r.ok();
}

}  // namespace vornhale
