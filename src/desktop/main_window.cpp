/*
 * Builds the main window and its web view, and decides what the page in it may do.
 * create_main_window makes the context, the token script and the view, connects the handlers and
 * only then loads the program's address. The handlers keep navigation on that origin, turn script
 * dialogs and notifications into native ones and pass dropped files on as events. They find the
 * window through desktop().main_window, which is null before creation and after destruction. The
 * remaining functions show the window again, set icons and create views with the same restrictions
 * for other windows.
 */
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/log.h"
#include "desktop/desktop.h"
#include "desktop/navigation.h"
#include "desktop/test_page.h"
#include "desktop/web_view.h"
#include "process/close_to_tray.h"
#include "process/events.h"
#include "router/plugins.h"

namespace veltora::desktop {

namespace {

constexpr const char* kTarget = "veltora_lib::desktop";
constexpr int kWidth = 1280, kHeight = 800, kMinWidth = 960, kMinHeight = 640;
constexpr GdkRGBA kBackground = {248 / 255.0, 250 / 255.0, 252 / 255.0, 1.0};  // #f8fafc

// A JSON string is also a JavaScript literal, quotes included: a"b becomes "a\"b", so no value can
// break out of the script text.
std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// The token reaches the page as a global, only on the program's own origin, never in the address.
WebKitUserScript* token_script(const Desktop& d) {
  const std::string source = "(function(){if(location.origin!==" + js_string(d.origin) +
                             ")return;Object.defineProperty(window,'__VELTORA_TOKEN__',{value:" + js_string(d.token) +
                             ",writable:false,configurable:false});})();";
  // Allow lists have no port; the script checks the whole origin itself.
  const gchar* allow[] = {"http://127.0.0.1/*", nullptr};
  // Injected at document start, so the global exists before the page's own scripts run, and only
  // in the top frame, so embedded frames do not receive it.
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

// The program's own origin may show notifications from the start, without asking.
void allow_own_notifications(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(desktop().origin.c_str());
  GList* allowed = g_list_append(nullptr, origin);
  // The call does not take over the list or the origin, so both are released here.
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

// The caller owns the context that is returned; new_locked_web_view later releases that reference.
WebKitWebContext* make_context(const Desktop& d) {
  WebKitWebsiteDataManager* data = nullptr;
  if (d.data_dir) {
    // Local storage and the rest of the page's data persist in the data folder.
    const auto base = *d.data_dir / "webview";
    const auto data_dir = (base / "data").string(), cache_dir = (base / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  } else {
    // Without a data folder the page's data lives in memory and is gone when the program ends.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  // This is the model that caches least.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(allow_own_notifications), nullptr);
  return context;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves responses to WebKit's default handling; only navigations and new
  // windows are decided here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation inside the window may go ahead. A new-window request is ignored even for an
  // own page, so WebKit opens no second window for it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri, desktop().origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user followed out of the program goes to the system's handler, within the opener scope.
  const bool by_user = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                       webkit_navigation_action_is_user_gesture(action);
  // A click on an outside link in scope opens in the system's handler, while a script that
  // redirects without a user gesture is only logged. The window stays on its page in both cases.
  if (by_user && opener_scope_allows(uri)) {
    open_with_system(uri, [uri](const std::string& error) {
      if (!error.empty()) VLOG_WARN(kTarget, "[App] 无法用系统程序打开链接 {}: {}", uri, error);
    });
  } else {
    VLOG_WARN(kTarget, "[App] 已阻止窗口离开本程序页面: {}", uri);
  }
  return TRUE;
}

// The page's alert and confirm become native message dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Returning FALSE leaves the other kinds, such as prompt, to WebKit.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      desktop().main_window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), kMainWindowTitle);
  // Runs a nested main loop: the page's script waits for its answer while GTK events and posted
  // tasks go on, so the window's state may change before this returns.
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Only the OK button confirms; Cancel, Escape and closing the dialog all give the page false.
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

// Notifications are allowed up front (allow_own_notifications); every other permission the web platform can
// ask for (camera, location and the like) is refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
  GNotification* n = g_notification_new(webkit_notification_get_title(notification));
  g_notification_set_body(n, webkit_notification_get_body(notification));
  g_application_send_notification(G_APPLICATION(desktop().app), nullptr, n);
  g_object_unref(n);
  // TRUE tells WebKit that the notification has been shown, so it does not present one itself.
  return TRUE;
}

// Dropped files reach the page with their real paths (the page's own drop event has names only):
// the selection that arrives for a drop becomes the window event "drag-drop".
struct DropState {
  GdkDragContext* context = nullptr;  // the drag whose selection was last seen (held, so never a reused address)
  std::vector<std::string> paths;
  // Set while a drop has happened but its file list has not arrived yet; x and y hold the drop
  // position for that time.
  bool dropping = false;
  int x = 0, y = 0;
};

DropState& drop_state() {
  static DropState state;
  return state;
}

void emit_drop(const std::vector<std::string>& paths, int x, int y) {
  // A drop that carries no file paths sends no event.
  if (paths.empty()) return;
  emit_event("drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer) {
  DropState& s = drop_state();
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  // An empty selection changes nothing, so paths already seen for this drag are kept.
  if (bytes == nullptr || length <= 0) return;
  gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
  const bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
  g_free(name);
  if (!uri_list) return;
  // A different context means a new drag. The old one is released only here, so comparing
  // addresses is reliable.
  if (s.context != context) {
    if (s.context != nullptr) g_object_unref(s.context);
    s.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  // The length is passed along, so the parser does not depend on a terminating zero.
  s.paths = dropped_paths(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  // The drop came first, so the event goes out now with the stored position. Clearing the flag
  // keeps a further selection for the same drop from sending it again.
  if (s.dropping) {
    s.dropping = false;
    emit_drop(s.paths, s.x, s.y);
  }
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer) {
  DropState& s = drop_state();
  // Data and drop can come in either order. If the paths arrived while hovering, a drop at 40, 60
  // is sent at once with that position; otherwise the position is kept and on_drag_data_received
  // sends the event. Comparing contexts keeps the paths of an earlier drag out.
  if (s.context == context && !s.paths.empty()) {
    emit_drop(s.paths, x, y);
  } else {
    s.dropping = true;
    s.x = x;
    s.y = y;
  }
  return FALSE;  // the web view goes on with the drop as usual
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  VLOG_ERROR(kTarget, "[App] 页面进程意外结束（原因 {}），正在重新载入", static_cast<int>(reason));
  // The view itself outlives its web process, and reloading starts a new one.
  webkit_web_view_reload(view);
}

WebKitWebView* make_web_view() {
  Desktop& d = desktop();
  WebKitWebContext* context = make_context(d);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* token = token_script(d);
  // Added before the view loads anything, as the script must be in place for the first document.
  // The manager keeps its own reference.
  webkit_user_content_manager_add_script(content, token);
  webkit_user_script_unref(token);

#if VELTORA_TEST_HOOKS
  add_test_page_script(content, "VELTORA_TEST_PAGE_SCRIPT");
#endif
  // Both the context and the content manager are given up here; from now on the view keeps them
  // alive.
  WebKitWebView* view = new_locked_web_view(context, content);
  // The same colour as the window's style, so no other shade shows before the page has painted.
  // Change it together with the one in paint_background.
  webkit_web_view_set_background_color(view, &kBackground);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
  // Connected handlers run before the web view's own for these two drag signals, so the paths are
  // noted first and WebKit then handles the drag as usual.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

void paint_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.veltora-main { background-color: #f8fafc; }", -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, "veltora-main");
  // The provider is attached to this widget's style context alone, so other windows keep their
  // theme.
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Later lookups test this pointer, so it must be cleared as soon as the window goes.
void on_main_window_destroyed(GtkWidget*, gpointer) { desktop().main_window = nullptr; }

// Close requests hide the window while close-to-tray is on; otherwise the window closes and, being the
// last one, ends the application.
gboolean on_main_window_event(GtkWidget* window, GdkEvent*, gpointer) {
  // The flag is read at each request, so a changed setting applies to the next close without
  // reconnecting. TRUE stops GTK from destroying the window.
  if (!close_to_tray_flag().load()) return FALSE;
  gtk_widget_hide(window);
  return TRUE;
}

}  // namespace

void create_main_window() {
  Desktop& d = desktop();
  GtkWidget* window = gtk_application_window_new(d.app);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), kMainWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  paint_background(window);

  WebKitWebView* view = make_web_view();
  // The new view has a floating reference, which the container takes over; it is destroyed
  // together with the window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Set before the page loads, so handlers and window queries triggered by it already find the
  // window.
  d.main_window = GTK_WINDOW(window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroyed), nullptr);

  webkit_web_view_load_uri(view, (d.origin + "/").c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// Kept apart from create_main_window, so until this is called a close request always closes the
// window. Each call connects the handler once more, so call it once per window; without a window
// it does nothing.
void install_close_handler() {
  if (GtkWindow* window = desktop().main_window) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_main_window_event), nullptr);
  }
}

void show_main_window() {
  if (desktop().main_window == nullptr) return;
  // Three separate tasks of equal priority run in the order they were queued: restore from
  // minimised, show, then bring to the front. The window may be destroyed between them, so each
  // looks the pointer up again.
  post_to_ui([] {
    if (GtkWindow* w = desktop().main_window) gtk_window_deiconify(w);
  });
  post_to_ui([] {
    if (GtkWindow* w = desktop().main_window) gtk_widget_show(GTK_WIDGET(w));
  });
  post_to_ui([] {
    if (GtkWindow* w = desktop().main_window) gtk_window_present(w);
  });
}

GdkPixbuf* to_pixbuf(const RgbaImage& image) {
  // Copies the pixels, so the pixbuf may outlive the image. The data must hold width times height
  // times 4 bytes.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // The last argument is the length of a row: four channels of 8 bits, so a width of 32 gives 128
  // bytes. The caller owns the pixbuf and must unref it.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void set_window_icon(GtkWindow* window, const RgbaImage& icon) {
  GdkPixbuf* pixbuf = to_pixbuf(icon);
  gtk_window_set_icon(window, pixbuf);
  // The window has taken its own reference by now.
  g_object_unref(pixbuf);
}

void set_report_window_icon(GtkWindow* window) {
  try {
    set_window_icon(window, decode_app_icon());
  } catch (const std::exception& e) {
    // An icon is not worth failing for: the exception stops here and the report window stays
    // usable.
    VLOG_WARN(kTarget, "[App] 窗口图标解码失败: {}", e.what());
  }
}

// Takes over the caller's references to both arguments, so the caller must not unref them. The
// view is returned with a floating reference for a container to take.
WebKitWebView* new_locked_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Scripts cannot open windows on their own, without a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

#if VELTORA_TEST_HOOKS
namespace {

void on_test_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("[page] %s\n", text);
  // Flushed after each message, so a reader on a pipe sees it at once and nothing is lost if the
  // program is stopped.
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

void add_test_page_script(WebKitUserContentManager* content, const char* env_name) {
  const char* source = std::getenv(env_name);
  // An unset or empty variable adds neither script nor message handler.
  if (source == nullptr || *source == '\0') return;
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content, "script-message-received::veltoraTest", G_CALLBACK(on_test_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "veltoraTest");
  // Runs once the document has been parsed, so the script can reach the page's elements. Without
  // an allow list it applies to every address the top frame loads.
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}
#endif

}  // namespace veltora::desktop
