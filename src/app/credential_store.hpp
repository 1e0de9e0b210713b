#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace vornhale {

// The one entry the program keeps in the desktop's credential store: the API
// key. Every call blocks for its D-Bus round trips; commands run them on the
// run time's store pool. Error texts never carry the secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, or nullopt when there is no entry.
  virtual Result<std::optional<std::string>> read_password() = 0;
  virtual Result<void> write_password(std::string_view secret) = 0;
  // No entry to delete counts as success.
  virtual Result<void> delete_password() = 0;
};

// The Secret Service entry: service "vornhale-lunevar-gui", account "api-key",
// found by the attributes service, username and target ("default") in the
// collection with the alias "default". Every item those three attributes
// find is the entry's, whoever made it and whatever else it carries: each
// call unlocks them first, as the desktop does (with a prompt where it needs
// one). Reading gives the secret written last; writing leaves one item, ours,
// holding the new secret; deleting removes them all. An item that stays
// locked fails the call. A call gives up after `longest_wait` (60 s without
// it: time for the user to answer an unlock prompt), with its text saying so.
std::shared_ptr<CredentialStore> api_key_entry();
std::shared_ptr<CredentialStore> api_key_entry(std::chrono::milliseconds longest_wait);

// The program's three operations on the entry. Each logs its failure in one
// WARN line (never the key); a failed delete's line says that the stored key
// stays and comes back at the next start. `keyring_set` and
// `keyring_delete` say whether the store confirmed the change.
std::optional<std::string> keyring_get(CredentialStore& store);
bool keyring_set(CredentialStore& store, std::string_view key);
bool keyring_delete(CredentialStore& store);

}  // namespace vornhale
