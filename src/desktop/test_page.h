#pragma once
// Test builds only: tests drive a view's pages with a script of their own, taken from an environment
// variable, which reports through window.webkit.messageHandlers.veltoraTest.postMessage(text); each text
// becomes a line "[page] text" on standard output.

#if VELTORA_TEST_HOOKS
#include <webkit2/webkit2.h>

namespace veltora::desktop {

void add_test_page_script(WebKitUserContentManager* content, const char* env_name);

}  // namespace veltora::desktop
#endif
