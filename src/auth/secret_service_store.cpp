/*
 * Reads and writes text entries in the desktop's Secret Service through libsecret. Each read or
 * write first asks the session bus whether such a service is running or can be started, and only
 * then makes the blocking libsecret call. That check separates a session without the service from
 * a service that fails to answer, which callers see as different results. The store object holds
 * no state, so a service that appears later is noticed on the next call.
 */
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "auth/credential_store.h"

namespace veltora::auth {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// Static storage keeps the returned pointer valid after the call. The attribute names must match
// those passed to lookup and store, and the null entry ends the list.
const SecretSchema* key_schema() {
  // Matched by attributes only, so an entry written under another schema name is still found.
  static const SecretSchema schema = {
      "com.veltora.desktop.MasterKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error, so the message is copied before the free. A null error is allowed
// and gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// True when a session bus is configured at all; GIO would otherwise try to autolaunch one.
bool session_bus_configured() {
  // A non-empty address is enough here. Without one, a socket named "bus" in the runtime directory
  // must exist; a plain file of that name does not count.
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The result says whether the bus answered within five seconds, and out holds the answer; on
// failure out is left unchanged. A freshly built args value is floating and is consumed by the
// call, so callers do not release it.
bool bus_call_bool(GDBusConnection* bus, const char* method, GVariant* args, bool* out) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  g_variant_unref(reply);
  *out = value;
  return true;
}

bool activatable(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  bool found = false;
  g_variant_get(reply, "(as)", &iter);
  // With "&s" each name is borrowed from reply, so it is not freed here and reply must stay alive
  // until the loop ends.
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (g_strcmp0(name, kSecretsName) == 0) found = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return found;
}

// Whether this session offers a Secret Service (running or startable on demand).
bool secret_service_offered() {
  if (!session_bus_configured()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool owned = false;
  // A running service counts even if the bus cannot start it, and a stopped one counts if the bus
  // can. The second query is made only when the first finds no owner.
  bool offered = (bus_call_bool(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), &owned) && owned) ||
                 activatable(bus);
  // Drops only the reference obtained above; GIO shares the session connection within the process.
  g_object_unref(bus);
  return offered;
}

class SecretServiceStore final : public CredentialStore {
 public:
  EntryRead read_entry_text(const std::string& service, const std::string& account) override {
    if (!secret_service_offered()) return {EntryStatus::not_found, {}, {}};
    GError* error = nullptr;
    // The attributes are name and value pairs, ended by the null pointer.
    gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    // The error must be tested before the secret: a null secret without an error means that no
    // entry exists, while with an error it says nothing about the entry.
    if (error) {
      if (secret) secret_password_free(secret);
      return {EntryStatus::unavailable, {}, take_error(error)};
    }
    if (!secret) return {EntryStatus::not_found, {}, {}};
    // The text is copied into the result before libsecret's buffer is released.
    EntryRead read{EntryStatus::found, secret, {}};
    secret_password_free(secret);
    return read;
  }

  std::optional<std::string> write_entry_text(const std::string& service, const std::string& account,
                                              const std::string& text) override {
    if (!secret_service_offered()) return std::string("no Secret Service is offered on the session bus");
    GError* error = nullptr;
    // Uses the same two attributes as the lookup, so a later read finds this entry. The label is
    // only the name shown for it.
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Veltora master key",
                                             text.c_str(), nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    // A false result without an error still counts as failure and yields "unknown error".
    if (error || !ok) return take_error(error);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace veltora::auth
