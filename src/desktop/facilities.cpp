// The `plugin:` facilities on Linux. Calls arrive on the bridge's threads after the access check and
// are carried out on the GTK thread; each answers once. Arguments (one JSON object):
//
//   plugin:dialog|open     {title?, defaultPath?, filters?: [{name, extensions: ["xlsx"]}], multiple?, directory?}
//                          -> the chosen path, a list of paths when `multiple`, or null when cancelled
//   plugin:dialog|save     {title?, defaultPath?, filters?} -> the chosen path or null
//   plugin:dialog|message  {message, title?, kind?: "info" | "warning" | "error"} -> null once closed
//   plugin:notification|notify, |show  {title, body?} -> null
//   plugin:notification|is_permission_granted -> true; |request_permission, |permission_state -> "granted"
//   plugin:opener|open_url {url}   plugin:opener|reveal_item_in_dir {path} -> null
//   plugin:autostart|enable, |disable -> null; |is_enabled -> bool
//   plugin:window|title, is_maximized, is_minimized, is_visible, is_focused, scale_factor, inner_size,
//                 outer_size ({width, height} in physical pixels), internal_toggle_maximize
//   plugin:app|supports_multiple_windows -> true; plugin:app|shell_version -> the web view's version
// Files dropped on the window arrive as the event "drag-drop" {paths: [...], position: {x, y}}.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/log.h"
#include "desktop/autostart.h"
#include "desktop/desktop.h"
#include "router/plugins.h"

namespace veltora::desktop {

namespace {

using nlohmann::json;
constexpr const char* kTarget = "veltora_lib::desktop";

// Filled by on_ui and read at the end of register_facilities to find the grants that still lack a
// handler. Only registration touches it, so it has no lock.
std::set<std::string>& registered() {
  static std::set<std::string> names;
  return names;
}

// Registers a facility whose work runs on the GTK thread.
void on_ui(const std::string& name, std::function<void(const json& args, std::shared_ptr<Responder>)> work) {
  // Recorded under the full command name, the same form that plugin_grants() yields, so the two
  // can be compared directly.
  registered().insert(name);
  register_plugin_command(name, [work = std::move(work)](const json& args, Responder responder) {
    // A std::function must be copyable, and a dialog may answer long after the work function has
    // returned. The shared pointer lets the task and such later callbacks hold the same responder.
    auto shared = std::make_shared<Responder>(std::move(responder));
    // The arguments are captured by value because the task can run after the calling thread has
    // left this handler.
    post_to_ui([work, args, shared] {
      try {
        work(args, shared);
      } catch (const std::exception& e) {
        // Work that answered and then threw must not answer twice. This covers only what is thrown
        // before the work function returns; callbacks that run later, such as a dialog's response,
        // are outside it.
        if (!shared->answered()) shared->error(e.what());
      }
    });
  });
}

// A missing key and a value of another type both give the fallback, so {"title": 5} counts as no
// title. An empty string that is present is returned as it is, not replaced.
std::string text_arg(const json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag_arg(const json& args, const char* key) {
  auto it = args.find(key);
  // Only a JSON true counts; 1 and "true" are read as false.
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Takes over the error and frees it, so the caller must not use its pointer afterwards. A null
// error gives the fallback text.
std::string error_text(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// "xlsx" -> "*.[xX][lL][sS][xX]", as GTK's patterns are case-sensitive.
std::string extension_pattern(const std::string& extension) {
  // Both forms mean any file, so the pattern must not demand a dot in the name.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      // These characters have a meaning in a glob pattern and are escaped to match literally.
      // Digits and dots pass unchanged: "7z" becomes "*.7[zZ]" and "tar.gz" becomes
      // "*.[tT][aA][rR].[gG][zZ]".
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    // The filters come from the page, so an entry of the wrong shape is passed over and the rest
    // still apply.
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    auto ext = f.find("extensions");
    if (ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  // With an error code the file checks do not throw; a path that cannot be examined simply counts
  // as not there.
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    // When saving, the file need not exist yet: "/home/u/report.xlsx" opens /home/u with
    // "report.xlsx" filled in. If the folder is missing, the name is still suggested.
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (std::filesystem::exists(p, ec)) {
    // When opening, an existing file is preselected; a path that does not exist is ignored and the
    // dialog starts in its default place.
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// State that outlives open_chooser. It travels as a raw pointer through the response signal, and
// on_chooser_response takes ownership back.
struct PendingChooser {
  std::function<void(const json&)> done;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Ownership starts here, so the state is freed on every way out. The handler may therefore run
  // only once for a dialog.
  std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Stays null unless the user accepts, which is how the page learns of a cancel.
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    json paths = json::array();
    for (GSList* f = files; f != nullptr; f = f->next) {
      // push_back copies the text into the JSON value, so the name can be freed straight after.
      // GTK hands over both the list and its strings.
      paths.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // With multiple set the answer is a list even for one file, ["/a"]; otherwise it is the bare
    // string "/a".
    if (pending->multiple)
      answer = paths;
    else if (!paths.empty())
      answer = paths.front();
  }
  pending->done(answer);
  // Drops the reference that gtk_file_chooser_native_new gave to open_chooser. It comes last
  // because the file names are read from the dialog above.
  g_object_unref(dialog);
}

void open_chooser(GtkWindow* parent, const json& args, bool saving, std::function<void(const json&)> done) {
  // Folder choice and multiple selection apply only to opening; for a save both are ignored,
  // whatever the page sent.
  const bool directory = !saving && flag_arg(args, "directory");
  const GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = text_arg(args, "title", saving ? "保存" : "打开");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  auto* pending = new PendingChooser{std::move(done), !saving && flag_arg(args, "multiple")};
  gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  apply_default_path(chooser, text_arg(args, "defaultPath"), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Connected before the dialog is shown. The function then returns at once, and done is called
  // later from the main loop, so nothing here blocks the GTK thread.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_chooser(const json& args, std::shared_ptr<Responder> responder, bool saving) {
  // The main window is looked up when the call runs. If it is already gone the pointer is null,
  // and the dialog opens without a parent.
  open_chooser(desktop().main_window, args, saving, [responder](const json& answer) { responder->ok(answer); });
}

void show_message(const json& args, std::shared_ptr<Responder> responder) {
  const std::string kind = text_arg(args, "kind", "info");
  // An unknown kind falls through to the plain information dialog.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  GtkWidget* box = gtk_message_dialog_new(
      desktop().main_window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(box), text_arg(args, "title", kMainWindowTitle).c_str());
  // A signal handler can carry only a raw pointer, so the shared pointer itself goes on the heap
  // and the handler deletes it.
  auto* pending = new std::shared_ptr<Responder>(std::move(responder));
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     // The response code is not used: the OK button and closing the dialog both
                     // answer null. Destroying the dialog afterwards ends its signals, so the
                     // freed pointer is not seen again.
                     std::unique_ptr<std::shared_ptr<Responder>> r(static_cast<std::shared_ptr<Responder>*>(data));
                     (*r)->ok(nullptr);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(box);
}

void notify(const json& args, std::shared_ptr<Responder> responder) {
  show_notification(text_arg(args, "title", kMainWindowTitle), text_arg(args, "body"));
  // Answers as soon as the notification is handed over, without waiting for the desktop to show
  // it.
  responder->ok(nullptr);
}

// Keeps the path beside the responder, because the fallback to the parent folder needs it after
// the D-Bus call has failed.
struct PendingCall {
  std::shared_ptr<Responder> responder;
  std::string path;
};

void open_parent_folder(std::unique_ptr<PendingCall> pending) {
  const std::string folder = std::filesystem::path(pending->path).parent_path().string();
  gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  // Turned into a shared pointer because the callback is stored in a std::function, which cannot
  // hold a move-only capture.
  std::shared_ptr<PendingCall> shared(std::move(pending));
  open_with_system(folder_uri ? folder_uri : folder, [shared](const std::string& error) {
    if (error.empty())
      shared->responder->ok(nullptr);
    else
      shared->responder->error(error);
  });
  g_free(folder_uri);
}

// The file manager's own "show this item" call, else the folder opened with the system's handler.
void reveal(const json& args, std::shared_ptr<Responder> responder) {
  const std::string path = text_arg(args, "path");
  std::error_code ec;
  // A relative path would depend on the program's working directory, so it is refused together
  // with empty and missing ones.
  if (path.empty() || !std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, ec)) {
    responder->error("文件不存在：" + path);
    return;
  }
  auto pending = std::make_unique<PendingCall>(PendingCall{std::move(responder), path});
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // A null bus already tells that the connection failed, so the error's text is dropped and the
  // fallback takes over.
  g_clear_error(&error);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (bus == nullptr || uri == nullptr) {
    g_free(uri);
    if (bus != nullptr) g_object_unref(bus);
    open_parent_folder(std::move(pending));
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  // Asynchronous, with a limit of 5000 milliseconds, so a slow file manager does not hold up the
  // GTK thread. The pending call is released to the callback, which owns it from then on.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingCall> p(static_cast<PendingCall*>(data));
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
        g_clear_error(&err);
        // No reply covers a desktop without this service, a refused call and a timeout; each of
        // them ends in the parent folder being opened.
        if (reply == nullptr) {
          open_parent_folder(std::move(p));
          return;
        }
        g_variant_unref(reply);
        p->responder->ok(nullptr);
      },
      pending.release());
  // The message has its own copy of the URI and the running call keeps the connection alive, so
  // both local references can go before the reply arrives.
  g_free(uri);
  g_object_unref(bus);
}

// GTK measures in logical pixels and the page expects physical ones, so both sides are multiplied
// by the scale: 1280 by 800 at scale 2 gives 2560 by 1600.
json window_size(GtkWindow* window, bool outer) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  int width = 0, height = 0;
  // The outer size includes the window manager's frame and needs a realised window. Without one,
  // the size of the content is given instead.
  if (outer && gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    // The child is the web view, so the inner size leaves out the frame and any title bar.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    width = child ? gtk_widget_get_allocated_width(child) : 0;
    height = child ? gtk_widget_get_allocated_height(child) : 0;
  }
  return {{"width", width * scale}, {"height", height * scale}};
}

// Window queries answer about the main window.
void window_query(const std::string& command, std::function<json(GtkWindow*)> query) {
  on_ui("plugin:window|" + command, [query = std::move(query)](const json&, std::shared_ptr<Responder> r) {
    // Read anew for each call, on the GTK thread. The window's destroy handler sets this pointer
    // to null, so a late query gets an error, not a dead window.
    GtkWindow* window = desktop().main_window;
    if (window == nullptr) {
      r->error("窗口已关闭");
      return;
    }
    r->ok(query(window));
  });
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realised has no GDK window and so has none of the states.
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

}  // namespace

void show_file_chooser(GtkWindow* parent, const nlohmann::json& args, bool saving,
                       std::function<void(const nlohmann::json&)> done) {
  // Gives code outside this namespace the same chooser with a parent of its own choice; done
  // receives the JSON answer directly, with no responder involved.
  open_chooser(parent, args, saving, std::move(done));
}

// done is called once, later, from the main loop: with an empty string on success, otherwise with
// the error text. Callers tell the two apart by that alone.
void open_with_system(const std::string& uri, std::function<void(std::string)> done) {
  auto* callback = new std::function<void(std::string)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> cb(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        const bool ok = g_app_info_launch_default_for_uri_finish(result, &error) != FALSE;
        (*cb)(ok ? std::string() : error_text(error, "无法打开"));
      },
      callback);
}

// Everything that goes through on_ui must be registered before the loop at the end, which gives a
// refusal to each grant it does not find in registered().
void register_facilities() {
  on_ui("plugin:dialog|open",
        [](const json& a, std::shared_ptr<Responder> r) { show_chooser(a, std::move(r), false); });
  on_ui("plugin:dialog|save", [](const json& a, std::shared_ptr<Responder> r) { show_chooser(a, std::move(r), true); });
  on_ui("plugin:dialog|message", show_message);

  for (const char* name : {"plugin:notification|notify", "plugin:notification|show"}) on_ui(name, notify);
  // The permission answers are fixed, and no system service is asked.
  on_ui("plugin:notification|is_permission_granted", [](const json&, std::shared_ptr<Responder> r) { r->ok(true); });
  for (const char* name : {"plugin:notification|request_permission", "plugin:notification|permission_state"}) {
    on_ui(name, [](const json&, std::shared_ptr<Responder> r) { r->ok("granted"); });
  }

  on_ui("plugin:opener|open_url", [](const json& a, std::shared_ptr<Responder> r) {
    open_with_system(text_arg(a, "url"), [r](const std::string& error) {
      if (error.empty())
        r->ok(nullptr);
      else
        r->error(error);
    });
  });
  on_ui("plugin:opener|reveal_item_in_dir", reveal);

  on_ui("plugin:autostart|enable", [](const json&, std::shared_ptr<Responder> r) {
    // If this throws a std::exception, the ok below is skipped and on_ui turns the exception into
    // the error answer.
    enable_autostart(program_path());
    r->ok(nullptr);
  });
  on_ui("plugin:autostart|disable", [](const json&, std::shared_ptr<Responder> r) {
    disable_autostart();
    r->ok(nullptr);
  });
  on_ui("plugin:autostart|is_enabled", [](const json&, std::shared_ptr<Responder> r) { r->ok(autostart_enabled()); });

  on_ui("plugin:app|supports_multiple_windows", [](const json&, std::shared_ptr<Responder> r) { r->ok(true); });
  on_ui("plugin:app|shell_version", [](const json&, std::shared_ptr<Responder> r) {
    // Asks the library loaded at run time, not the headers used for the build. Parts 1, 2 and 3
    // give "1.2.3".
    r->ok(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
          std::to_string(webkit_get_micro_version()));
  });

  // An unset title is null, which cannot be made into a JSON string, so it becomes an empty one.
  window_query("title", [](GtkWindow* w) -> json { return gtk_window_get_title(w) ? gtk_window_get_title(w) : ""; });
  window_query("is_maximized", [](GtkWindow* w) -> json { return gtk_window_is_maximized(w) != FALSE; });
  window_query("is_minimized", [](GtkWindow* w) -> json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
  // Tells whether the window is shown at all: hidden by close-to-tray gives false, while a
  // minimised window still gives true.
  window_query("is_visible", [](GtkWindow* w) -> json { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
  window_query("is_focused", [](GtkWindow* w) -> json { return gtk_window_is_active(w) != FALSE; });
  window_query("scale_factor", [](GtkWindow* w) -> json { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); });
  window_query("inner_size", [](GtkWindow* w) { return window_size(w, false); });
  window_query("outer_size", [](GtkWindow* w) { return window_size(w, true); });
  // Maximising is a request to the window manager, so a query sent right after this may still see
  // the old state.
  window_query("internal_toggle_maximize", [](GtkWindow* w) -> json {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    return nullptr;
  });

  // The remaining granted facilities have no Linux desktop counterpart here; they say so.
  for (std::string_view grant : plugin_grants()) {
    const std::string name(grant);
    // The three plugin:app names are left out as well, so no refusal is registered for them here.
    if (registered().count(name) || name == "plugin:app|name" || name == "plugin:app|version" ||
        name == "plugin:app|identifier") {
      continue;
    }
    // Registered directly and not through on_ui: a refusal makes no GTK call and can be answered
    // on the calling thread.
    register_plugin_command(name, [name](const json&, Responder r) { r.error(name + " 在此平台上不可用"); });
  }
  VLOG_DEBUG(kTarget, "[App] 桌面功能已注册");
}

void show_notification(const std::string& title, const std::string& body) {
  GNotification* n = g_notification_new(title.c_str());
  if (!body.empty()) g_notification_set_body(n, body.c_str());
  // Without an id each notification stands alone, and a later one does not replace it. The
  // application must already be registered, so this belongs after run has started it.
  g_application_send_notification(G_APPLICATION(desktop().app), nullptr, n);
  g_object_unref(n);
}

}  // namespace veltora::desktop
