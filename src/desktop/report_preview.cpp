// The report preview window ("report-preview"): a web view of its own whose context serves the scheme
// `report` through the shared preview handler. It gets no token script and never leaves the scheme.

#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/report_preview.h"
#include "core/log.h"
#include "desktop/desktop.h"
#include "desktop/test_page.h"
#include "desktop/web_view.h"

namespace veltora::desktop {

namespace {

constexpr const char* kTarget = "veltora_lib::desktop";
constexpr const char* kLabel = "report-preview";
constexpr const char* kTitle = "报告预览";
constexpr int kWidth = 1100, kHeight = 800;

// Touched on the GTK thread only, but for `open` read by request threads.
GtkWindow* g_window = nullptr;
// Non-null exactly while a preview window exists: show_on_ui uses it to choose between
// re-targeting and creating, on_report_request to recognise the preview's own requests.
WebKitWebView* g_view = nullptr;
std::atomic<bool> g_open{false};

// The slash must follow the prefix directly, so a longer host that merely begins with the same
// text fails, and so does the bare prefix. It also means the path cut off in on_report_request
// starts with '/'.
bool on_scheme(std::string_view uri) {
  return uri.starts_with(kDesktopPreviewPrefix) && uri.substr(kDesktopPreviewPrefix.size()).starts_with('/');
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Error";
  }
}

// Answers the request once, on the GTK thread. g_bytes_new copies the body, so `answer` may go
// away on return; the response keeps its own reference to the stream and the stream to the bytes,
// and the unrefs at the end drop only the local ones.
void finish(WebKitURISchemeRequest* request, const reports::PreviewResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason_phrase(answer.status));
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Runs on the GTK thread; the answer may come from any thread and is finished back on this one.
void on_report_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request without a method counts as GET; for verbs other than GET and HEAD both flags stay
  // false.
  const std::string verb = method != nullptr ? method : "GET";
  PreviewRequest preview;
  preview.is_get = verb == "GET";
  preview.is_head = verb == "HEAD";
  // Without the null check, a request that has no view would equal the cleared g_view after the
  // window closed.
  preview.from_preview = g_view != nullptr && webkit_uri_scheme_request_get_web_view(request) == g_view;
  if (!on_scheme(uri)) {
    finish(request, reports::not_found_response());
    return;
  }
  preview.path = uri.substr(kDesktopPreviewPrefix.size());
  // Keeps the request alive until the answer is back on the GTK thread. The posted closure drops
  // this reference, so the handler has to call back exactly once.
  g_object_ref(request);
  handle_report_request(preview, [request](reports::PreviewResponse answer) {
    auto shared = std::make_shared<reports::PreviewResponse>(std::move(answer));
    post_to_ui([request, shared] {
      finish(request, *shared);
      g_object_unref(request);
    });
  });
}

// Navigation stays on the scheme: no link or script takes the preview anywhere else.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit's default. Response decisions must leave here, since they
  // are not navigation decisions and the cast below would not fit them.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New-window requests also get this far and are ignored even for a report address, because only
  // plain navigations pass.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_scheme(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  VLOG_WARN(kTarget, "[App] 已阻止预览窗离开报告页面: {}", uri);
  return TRUE;
}

// Builds a view with an ephemeral data manager, so the preview stores nothing on disk. The context
// holds its own reference to that manager; the references to context and content manager pass to
// new_locked_web_view and must not be released here.
WebKitWebView* make_preview_view() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Registered before anything loads: a secure scheme whose pages may fetch their own addresses.
  webkit_web_context_register_uri_scheme(context, "report", on_report_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "report");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "report");

  // A content manager of its own and no token script: report pages never reach the commands.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
#if VELTORA_TEST_HOOKS
  add_test_page_script(content, "VELTORA_TEST_PREVIEW_SCRIPT");
#endif
  WebKitWebView* view = new_locked_web_view(context, content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

// Clearing g_view makes the next show_on_ui build a new window, and requests still arriving from
// the old view no longer count as the preview's.
void on_preview_destroyed(GtkWidget*, gpointer) {
  g_window = nullptr;
  g_view = nullptr;
  g_open.store(false);
  // A closed preview's pages can no longer be asked for, nor saved.
  reports::preview_capabilities().forget_all();
}

// A JSON string is also a JavaScript string literal, quotes included: a"b becomes "a\"b". The text
// must be valid UTF-8, as dump throws otherwise.
std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// On the GTK thread: re-targets the open preview without raising it, or creates it.
std::string show_on_ui(const std::string& address) {
  if (g_view != nullptr) {
    std::string quoted = address;
    // Each quote is percent-encoded: /a'b becomes /a%27b. The search can resume at the same
    // position because the replacement holds no quote.
    for (std::size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at)) {
      quoted.replace(at, 1, "%27");
    }
    // location.replace adds no history entry, and the navigation still passes through
    // on_decide_policy.
    const std::string script = "window.location.replace(" + js_string(quoted) + ")";
    webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  Desktop& d = desktop();
  // The returned text is the error to show; an empty string means no error.
  if (d.app == nullptr) return "没有桌面应用";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_application_add_window(d.app, GTK_WINDOW(window));
  gtk_widget_set_name(window, kLabel);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  WebKitWebView* view = make_preview_view();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Set before the load, so the page's first request is already recognised as coming from the
  // preview.
  g_window = GTK_WINDOW(window);
  g_view = view;
  g_open.store(true);
  g_signal_connect(window, "destroy", G_CALLBACK(on_preview_destroyed), nullptr);
  webkit_web_view_load_uri(view, address.c_str());
  gtk_widget_show_all(window);
  set_report_window_icon(g_window);
  return {};
}

// Blocks the caller until the GTK thread has run `work`, so it belongs on other threads: the loop
// cannot run posted work while it waits here. The promise is shared because std::promise cannot be
// copied.
template <class T>
T on_ui_and_wait(std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  post_to_ui([promise, work = std::move(work)] { promise->set_value(work()); });
  return result.get();
}

// Waits like on_ui_and_wait, but the promise is fulfilled in the chooser's callback, not when the
// posted function returns. Null means cancelled, a string is the path, and any other answer leaves
// the choice as constructed.
PdfChoice choose_on_ui(const std::string& suggested) {
  auto promise = std::make_shared<std::promise<PdfChoice>>();
  std::future<PdfChoice> result = promise->get_future();
  post_to_ui([promise, suggested] {
    const nlohmann::json args = {{"defaultPath", suggested},
                                 {"filters", {{{"name", "PDF 文件"}, {"extensions", {"pdf"}}}}}};
    show_file_chooser(g_window, args, true, [promise](const nlohmann::json& answer) {
      PdfChoice choice;
      if (answer.is_null()) {
        choice.cancelled = true;
      } else if (answer.is_string()) {
        choice.path = answer.get<std::string>();
      }
      promise->set_value(std::move(choice));
    });
  });
  return result.get();
}

}  // namespace

// Hands the window to the preview commands as callbacks. `show` and `choose_pdf_path` block until
// the GTK thread answers, while `is_open` only reads the atomic flag and never waits.
void install_report_preview() {
  PreviewWindow window;
  window.show = [](const std::string& address) {
    return on_ui_and_wait<std::string>([address] { return show_on_ui(address); });
  };
  window.is_open = [] { return g_open.load(); };
  window.choose_pdf_path = choose_on_ui;
  install_preview_window(std::move(window));
}

}  // namespace veltora::desktop
