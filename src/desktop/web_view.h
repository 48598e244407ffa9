#pragma once
// The one way the desktop makes a web view: on its own context and content manager (the view keeps
// both; the caller's references are given up), without developer tools or script-opened windows.

#include <webkit2/webkit2.h>

namespace veltora::desktop {

WebKitWebView* new_locked_web_view(WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace veltora::desktop
