#pragma once
// The local SMTP servers of tests/fakes/smtp_fixture.py (Debian's python3-aiosmtpd, certificates
// from a test authority made with python3-trustme), started once in a process of their own.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace veltora::testing {

inline constexpr const char* kFakeSmtpPassword = "s3cret-pw";

class FakeSmtpServers {
 public:
  // Starts the servers and waits until all listen; throws when they do not come up.
  FakeSmtpServers();
  ~FakeSmtpServers();
  FakeSmtpServers(const FakeSmtpServers&) = delete;
  FakeSmtpServers& operator=(const FakeSmtpServers&) = delete;

  // tls, starttls, mismatch, untrusted, plain, nostarttls, silent, closed.
  std::uint16_t port(const std::string& server) const;
  // The authority that issued the good servers' certificates.
  std::string ca_pem() const;
  std::filesystem::path ca_file() const;
  // Each message delivered to the server, in order, as Python's email package reads it: mail_from,
  // rcpt_tos, login, from_name, from_addr, to, subject, date, message_id, content_type, mime_version,
  // bodies [{type, charset, filename, disposition, cte, payload (Base64 of the decoded bytes)}].
  std::vector<nlohmann::json> messages(const std::string& server) const;
  // How many messages the server has taken so far.
  std::size_t delivered(const std::string& server) const;
  // "<login>\t<password>\t<True|False>" per AUTH attempt.
  std::vector<std::string> auth_attempts(const std::string& server) const;

 private:
  void stop();

  TempDir dir_;
  pid_t pid_ = -1;
  std::map<std::string, std::uint16_t> ports_;
};

}  // namespace veltora::testing
