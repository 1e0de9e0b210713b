/*
 * Drives the Secret Service on the test's session bus from outside the program under test.
 * secret-tool acts as another client, and direct D-Bus calls act as the keyring manager. The
 * daemon is stopped by its pid and started again. run_tool spawns a program, feeds its standard
 * input and gathers its output until it exits, within 20 seconds. All bus calls go through call(),
 * which uses one GDBus connection shared by the whole run and throws std::runtime_error with the
 * error text on failure. Passwords travel in a "plain" session that with_plain_secret opens and
 * closes around each use. PromptDisplay starts Xvfb and gives its display to the bus for what it
 * starts from then on, and its destructor sets DISPLAY to empty again.
 */
#include "keyring/keyring_peer.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "shell/gobject_ptr.hpp"

// Passed to each spawn, so the started programs inherit the test's environment.
extern char** environ;

namespace vornhale::test {
namespace {

using Clock = std::chrono::steady_clock;
// Applies to each tool run, counted from the moment its input has been written.
constexpr auto tool_wait = std::chrono::seconds(20);
// Timeout in milliseconds for each g_dbus_connection_call_sync.
constexpr int bus_call_wait_ms = 10000;

using shell::GErrorPtr;
using shell::GVariantPtr;

struct ToolRun {
  // Raw waitpid status: stays -1 until the program has been reaped.
  int status = -1;
  std::string out;
};

// Runs `argv` with `input` on its standard input and its standard output
// read back (its standard error, where secret-tool writes attributes, is
// dropped); done once the program exits, since a daemon that forks keeps
// the pipe open.
ToolRun run_tool(std::vector<std::string> argv, std::string_view input = {}) {
  int in[2];
  int out[2];
  // All four ends are close-on-exec, so the child keeps only the two ends that dup2 places on
  // descriptors 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer into `argv`'s strings, which outlive the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent keeps only the write end of the input pipe and the read end of the output pipe.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("could not start " + argv[0]);
  }
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("could not write to " + argv[0]);
  // Closing the input pipe gives the tool end of input after the secret.
  close(in[1]);
  // Non-blocking, so drain stops when the pipe is empty instead of waiting while the program still
  // runs.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  ToolRun run;
  const auto deadline = Clock::now() + tool_wait;
  auto drain = [&] {
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
  };
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    // Waits at most 50 ms for output. The result goes unchecked because drain and waitpid run
    // every round anyway.
    poll(&p, 1, 50);
    drain();
    // WNOHANG only checks for exit, and once the program is reaped `status` holds its exit status.
    if (waitpid(pid, &run.status, WNOHANG) == pid) break;
    if (Clock::now() > deadline) {
      // The program is killed and then reaped, so it does not linger as a zombie.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out[0]);
      throw std::runtime_error(argv[0] + " did not end in time");
    }
  }
  // Picks up output written between the last read and the exit.
  drain();
  close(out[0]);
  return run;
}

void run_ok(std::vector<std::string> argv, std::string_view input = {}) {
  // Built before `argv` is moved away, which needs at least two arguments. A program killed by a
  // signal counts as a failure, like a nonzero exit.
  const std::string name = argv[0] + " " + argv[1];
  if (auto r = run_tool(std::move(argv), input); !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
    throw std::runtime_error(name + " failed");
}

// One connection for the whole run: a "plain" session of the service lives
// as long as the connection that opened it.
GDBusConnection* session_bus() {
  // A static local, so it is opened once on first use. adopt takes over the reference
  // g_bus_get_sync returned.
  static const shell::GObjectPtr<GDBusConnection> bus = [] {
    GError* raw = nullptr;
    GDBusConnection* opened = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    // Owning the error frees it whether or not the bus opened.
    GErrorPtr error(raw);
    if (!opened) throw std::runtime_error(std::string("no session bus: ") + (error ? error->message : "?"));
    return shell::GObjectPtr<GDBusConnection>(opened, shell::Ref::adopt);
  }();
  return bus.get();
}

// One method call; `params` is floating and taken by the call.
GVariantPtr call(const char* destination, const std::string& path, const char* interface, const char* method,
                 GVariant* params) {
  GError* raw = nullptr;
  // NO_AUTO_START makes a call to a name with no owner fail instead of having the bus start a
  // daemon for it.
  GVariantPtr reply(g_dbus_connection_call_sync(session_bus(), destination, path.c_str(), interface, method, params,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_call_wait_ms,
                                                nullptr, &raw));
  GErrorPtr error(raw);
  if (!reply)
    throw std::runtime_error(std::string(method) + " on " + path + " failed: " + (error ? error->message : "?"));
  return reply;
}

constexpr const char* secrets_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";
// gnome-keyring's own interface, used for creating and unlocking a collection with a given
// password.
constexpr const char* keyring_interface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

GVariantPtr call_service(const char* interface, const char* method, GVariant* params) {
  return call(secrets_name, service_path, interface, method, params);
}

GVariantPtr call_bus(const char* method, GVariant* params) {
  return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params);
}

bool service_on_bus_now() {
  // Asks the bus daemon whether any connection owns the Secret Service name.
  auto reply = call_bus("NameHasOwner", g_variant_new("(s)", secrets_name));
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

void wait_for_service(bool wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Polls every 20 ms, for up to 10 s, until ownership matches `wanted`.
  while (service_on_bus_now() != wanted) {
    if (Clock::now() > deadline)
      throw std::runtime_error(wanted ? "the keyring daemon did not come up" : "the keyring daemon did not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A password as the Secret Service carries it: in a "plain" session of
// this connection, which `use` gets and which is closed after it.
template <class Use>
void with_plain_secret(const std::string& password, Use use) {
  auto opened = call_service(service_interface, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
  const gchar* raw_path = nullptr;
  GVariant* output = nullptr;
  // The reply is the algorithm's output, which must be freed, and the session path, which is
  // borrowed from the reply and so copied into `session`.
  g_variant_get(opened.get(), "(v&o)", &output, &raw_path);
  GVariantPtr output_owner(output);
  const std::string session = raw_path;
  auto secret = [&] {
    // Builds a new floating tuple on each call: session, empty parameters, password bytes and
    // content type. Each bus call then takes a fresh one.
    return g_variant_new("(o@ay@ays)", session.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                         "text/plain");
  };
  use(secret);
  // Close is called after `use`, on the session's own object path.
  call(secrets_name, session, "org.freedesktop.Secret.Session", "Close", nullptr);
}

}  // namespace

std::vector<std::string> entry_attributes() {
  // Three name-value pairs, flattened into the order secret-tool's argument list takes them.
  return {"service", "vornhale-lunevar-gui", "username", "api-key", "target", "default"};
}

void store_as_other_client(std::string_view secret, std::vector<std::string> extra) {
  std::vector<std::string> argv = {"secret-tool", "store", "--label=x"};
  for (auto& a : entry_attributes()) argv.push_back(a);
  for (auto& a : extra) argv.push_back(a);
  // The secret goes to secret-tool on standard input. run_ok throws unless it exits with 0.
  run_ok(std::move(argv), secret);
}

void clear_as_other_client() {
  std::vector<std::string> argv = {"secret-tool", "clear"};
  for (auto& a : entry_attributes()) argv.push_back(a);
  run_tool(std::move(argv));  // it fails when nothing was there
}

std::vector<std::string> items_found() {
  std::vector<std::string> argv = {"secret-tool", "search", "--all"};
  for (auto& a : entry_attributes()) argv.push_back(a);
  auto run = run_tool(std::move(argv));
  std::vector<std::string> items;
  std::size_t at = 0;
  // A line starting with "[" opens a new item with an empty text, and a later "secret = " line, 9
  // characters, gives that item its text. For example, "[/x/1]\nsecret = abc\n" yields {"abc"}.
  while (at < run.out.size()) {
    std::size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    const std::string_view line = std::string_view(run.out).substr(at, end - at);
    if (line.starts_with("[")) items.emplace_back();
    if (line.starts_with("secret = ") && !items.empty()) items.back() = line.substr(9);
    at = end + 1;
  }
  return items;
}

std::string make_default_collection_unlocked_by_login(const std::string& label, const std::string& password) {
  std::string path;
  with_plain_secret(password, [&](auto secret) {
    GVariantBuilder properties;
    // g_variant_new takes the builder for the a{sv} argument and ends it, so it needs no clearing
    // here.
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.c_str()));
    auto made = call_service(keyring_interface, "CreateWithMasterPassword",
                             g_variant_new("(a{sv}@(oayays))", &properties, secret()));
    const gchar* raw = nullptr;
    g_variant_get(made.get(), "(&o)", &raw);
    path = raw;
  });
  // What the keyring manager keeps when "unlock whenever I am logged in" is ticked.
  const std::string id = path.substr(path.rfind('/') + 1);
  run_ok({"secret-tool", "store", "--label=Unlock password for: " + label, std::string("--collection=") + login_collection,
          "keyring", "LOCAL:/keyrings/" + id + ".keyring"},
         password);
  // The alias is set last, after the login keyring holds the password.
  call_service(service_interface, "SetAlias", g_variant_new("(so)", "default", path.c_str()));
  return path;
}

void lock(const std::string& collection) {
  const gchar* paths[] = {collection.c_str()};
  // The reply is not read; the state is checked through is_locked afterwards.
  auto reply = call_service(service_interface, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
  if (!is_locked(collection)) throw std::runtime_error(collection + " is still unlocked");
}

void unlock(const std::string& collection, const std::string& password) {
  if (!is_locked(collection)) return;
  with_plain_secret(password, [&](auto secret) {
    // The call's reply is ignored, and success is judged by the Locked property afterwards.
    call_service(keyring_interface, "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret()));
  });
  if (is_locked(collection)) throw std::runtime_error(collection + " is still locked");
}

bool is_locked(const std::string& collection) {
  // Properties.Get wraps the boolean in a variant, which is unwrapped and freed through `owner`.
  auto reply = call(secrets_name, collection, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  GVariantPtr owner(value);
  return g_variant_get_boolean(value);
}

bool daemon_running() { return service_on_bus_now(); }

void stop_daemon() {
  // The bus reports the pid of the process owning the name, and that process gets SIGTERM.
  auto reply = call_bus("GetConnectionUnixProcessID", g_variant_new("(s)", secrets_name));
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  kill(static_cast<pid_t>(pid), SIGTERM);
  wait_for_service(false);
}

void start_daemon() {
  // login_password goes to standard input to unlock the login keyring. With --daemonize the
  // started process exits once the daemon runs, which is why run_tool waits for exit rather than
  // for the pipe to close.
  run_ok({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, login_password);
  wait_for_service(true);
}

namespace {

void hand_out_display(const std::string& display) {
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  // UpdateActivationEnvironment sets DISPLAY for the services the bus activates later; an empty
  // value is used to take it away.
  g_variant_builder_add(&env, "{ss}", "DISPLAY", display.c_str());
  call_bus("UpdateActivationEnvironment", g_variant_new("(a{ss})", &env));
}

}  // namespace

PromptDisplay::PromptDisplay() {
  int fds[2];
  // Unlike run_tool's pipes, these are not close-on-exec, because Xvfb must inherit the write end,
  // whose number -displayfd names. Only the read end is closed in the child.
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, the read end reports a hangup once Xvfb closes its end or
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("could not start Xvfb");
  }
  // Xvfb writes its display number once it takes clients.
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  // Reads one byte at a time until a newline, a hangup or 15 s: "99\n" gives "99" and then the
  // display ":99".
  for (char c = 0; Clock::now() < deadline && c != '\n';) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    if (p.revents & POLLHUP) break;
  }
  close(fds[0]);
  // Xvfb is stopped and reaped before throwing, so no process is left behind.
  if (number.empty()) {
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
    throw std::runtime_error("Xvfb gave no display");
  }
  hand_out_display(":" + number);
}

PromptDisplay::~PromptDisplay() {
  try {
    // A destructor must not throw, so a bus that has already gone is ignored here.
    hand_out_display("");
  } catch (const std::exception&) {
    // the bus is gone with the test's session
  }
  kill(xvfb_, SIGTERM);
  waitpid(xvfb_, nullptr, 0);
}

}  // namespace vornhale::test
