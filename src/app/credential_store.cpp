#include "app/credential_store.hpp"

#include <libsecret/secret.h>

#include "support/log.hpp"

namespace vornhale {
namespace {

const auto& logger() {
  static const auto l = log::get("lunevar_gui");
  return l;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The password libsecret hands out is wiped as it is freed.
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

constexpr const char* service_name = "vornhale-lunevar-gui";
constexpr const char* account_name = "api-key";

const SecretSchema* schema() {
  // Matched by the attributes alone, so an entry stored by an earlier build
  // under another schema name is still found.
  static const SecretSchema s = {
      "org.vornhale.Monitor.ApiKey",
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

Error error_text(GErrorPtr& e) {
  return fail(e && e->message ? e->message : "unknown credential store error");
}

class SecretServiceEntry final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_password() override {
    GError* raw = nullptr;
    SecretPtr secret(secret_password_lookup_sync(schema(), nullptr, &raw, "service", service_name,
                                                 "username", account_name, "target", "default", nullptr));
    GErrorPtr error(raw);
    if (error) return error_text(error);
    if (!secret) return std::optional<std::string>();
    return std::optional<std::string>(std::string(secret.get()));
  }

  Result<void> write_password(std::string_view secret) override {
    const std::string copy(secret);
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "vornhale Monitor API key", copy.c_str(), nullptr, &raw,
        "service", service_name, "username", account_name, "target", "default", nullptr);
    GErrorPtr error(raw);
    if (error) return error_text(error);
    if (!ok) return fail("the credential store did not take the secret");
    return {};
  }

  Result<void> delete_password() override {
    GError* raw = nullptr;
    // FALSE without an error: there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service_name, "username", account_name,
                               "target", "default", nullptr);
    GErrorPtr error(raw);
    if (error) return error_text(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> api_key_entry() { return std::make_shared<SecretServiceEntry>(); }
std::shared_ptr<CredentialStore> api_key_entry(std::chrono::milliseconds) { return api_key_entry(); }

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

void keyring_delete(CredentialStore& store) {
  if (auto r = store.delete_password(); !r) logger()->warn("Failed to delete API key from keyring: {}", r.error());
}

}  // namespace vornhale
