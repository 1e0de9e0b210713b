#pragma once

// The keyring of a test's private session bus (see run-with-keyring), worked
// from outside the program: what another client stores and finds, what the
// desktop's keyring manager does (lock, unlock with the password) and the
// daemon itself going away and coming back. Every call has a deadline and
// throws std::runtime_error when the peer does not do what was asked.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vornhale::test {

// The three attributes that find the program's entry, as secret-tool takes them.
std::vector<std::string> entry_attributes();

// Stores `secret` as another client would (schema org.freedesktop.Secret.Generic,
// in the default collection), under the entry's attributes and `extra` ones.
void store_as_other_client(std::string_view secret, std::vector<std::string> extra = {});

// Deletes what the entry's attributes find in unlocked collections.
void clear_as_other_client();

// The items the entry's attributes find, as another client sees them: one
// text per item, its secret, or empty while it is locked.
std::vector<std::string> items_found();

inline constexpr const char* login_collection = "/org/freedesktop/secrets/collection/login";
// The login keyring's password: the one line the daemon read at its start.
inline constexpr const char* login_password = "\n";

// A new collection with `label` and `password`, whose password the login
// keyring keeps, so that unlocking it needs no prompt while the login
// keyring is unlocked; it becomes the default collection. Gives its path.
std::string make_default_collection_unlocked_by_login(const std::string& label, const std::string& password);

// The Secret Service's Lock call, as a keyring manager or a time-out policy makes it.
void lock(const std::string& collection);
// Unlocks with the password, as the user typing it in would; no prompt.
// A collection that is not locked is left as it is.
void unlock(const std::string& collection, const std::string& password);
bool is_locked(const std::string& collection);

// Stops the daemon that owns the Secret Service name, and starts a new one
// unlocked the way run-with-keyring does; each returns once the bus shows it.
bool daemon_running();
void stop_daemon();
void start_daemon();

// An X display of its own that the bus hands to what it starts from now on,
// such as the unlock prompter: a prompt then opens there, and nobody answers
// it. Stopped, the bus hands out no display again.
class PromptDisplay {
 public:
  PromptDisplay();
  ~PromptDisplay();
  PromptDisplay(const PromptDisplay&) = delete;
  PromptDisplay& operator=(const PromptDisplay&) = delete;

 private:
  pid_t xvfb_ = -1;
};

}  // namespace vornhale::test
