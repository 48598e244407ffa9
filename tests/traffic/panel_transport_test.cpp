// Real transport failures of the shared HTTP client, explained for the panel user: a closed port, a
// socket that accepts and never answers, and a self-signed certificate made with openssl.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/http_client.h"
#include "support/test_support.h"
#include "traffic/bt_panel.h"

namespace veltora::traffic {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1; with `listening` false the port is closed again at once.
struct LoopbackSocket {
  int fd = -1;
  int port = 0;
  explicit LoopbackSocket(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (listening) {
      ::listen(fd, 4);
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  ~LoopbackSocket() {
    if (fd >= 0) ::close(fd);
  }
};

http::Error failure_of(const std::string& url) {
  http::Request request = http::Request::get(url);
  request.timeout = 1500ms;
  auto result = http::client_with_timeout(15s).send(request);
  EXPECT_FALSE(result.ok()) << url;
  return result.ok() ? http::Error{} : result.error();
}

TEST(PanelTransport, FailuresAreExplainedByKind) {
  LoopbackSocket closed(false);
  http::Error refused = failure_of("http://127.0.0.1:" + std::to_string(closed.port) + "/files");
  EXPECT_EQ(refused.kind, http::ErrorKind::Connect);
  EXPECT_EQ(explain_panel_error(refused), "无法建立连接——检查面板地址与端口是否正确、服务器防火墙/安全组是否放行");

  LoopbackSocket silent(true);  // the kernel accepts; nobody ever answers
  http::Error hung = failure_of("http://127.0.0.1:" + std::to_string(silent.port) + "/files");
  EXPECT_EQ(hung.kind, http::ErrorKind::Timeout);
  EXPECT_EQ(explain_panel_error(hung), "连接超时——检查本机到面板的网络、防火墙/安全组是否放行面板端口");

  testing::TempDir dir;
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                           key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/files", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(10ms);
  http::Error untrusted = failure_of("https://localhost:" + std::to_string(port) + "/files");
  server.stop();
  serving.join();
  EXPECT_EQ(untrusted.kind, http::ErrorKind::Certificate);
  EXPECT_EQ(explain_panel_error(untrusted).rfind("HTTPS 证书与所填地址不匹配——", 0), 0u);

  // Words of the library's own text count as well; anything else passes through unchanged.
  EXPECT_EQ(explain_panel_error({http::ErrorKind::Transport, "no alternative certificate subject name matches"})
                .rfind("HTTPS 证书", 0),
            0u);
  EXPECT_EQ(explain_panel_error({http::ErrorKind::Transport, "Recv failure: Connection reset by peer"}),
            "Recv failure: Connection reset by peer");
}

}  // namespace
}  // namespace veltora::traffic
