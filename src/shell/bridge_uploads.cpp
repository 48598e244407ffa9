#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/url_host.h"
#include "process/panic_log.h"
#include "shell/bridge_files.h"
#include "shell/bridge_session.h"

namespace veltora::bridge {

// An upload is judged from its headers: where it may come from and the token (admitted), and whether
// imports/ has room for its declared length. Only then is its body read, straight into its file.
void Session::begin_upload() {
  const Request& head = parser_->get();
  if (!core_->options.data_dir) {
    refuse(http::status::not_found, "数据目录不可用");
    return;
  }
  parser_->get().body().streamed = true;
  std::optional<std::uint64_t> declared;
  if (const auto length = parser_->content_length()) declared = *length;
  // Pruning, counting imports/ and opening the file are file work: off the I/O threads.
  net::post(file_workers(), [self = shared_from_this(), data_dir = *core_->options.data_dir,
                             name = percent_decode(head["X-Veltora-File-Name"], false), declared] {
    using Begun = decltype(IncomingUpload::begin(data_dir, name, declared));
    auto begun = std::make_shared<std::optional<Begun>>();
    run_guarded("upload", [&] { begun->emplace(IncomingUpload::begin(data_dir, name, declared)); });
    self->back_on_strand([self, begun] {
      if (self->closed_) return;
      if (!*begun) {
        self->refuse(http::status::internal_server_error, "内部错误");
        return;
      }
      if (!**begun) {
        VLOG_WARN(kTarget, "[App] 保存上传文件失败: {}", (*begun)->error().text);
        self->refuse(static_cast<http::status>((*begun)->error().status), (*begun)->error().text);
        return;
      }
      self->upload_ = std::move(***begun);
      self->upload_began_ = std::chrono::steady_clock::now();
      self->upload_received_ = 0;
      self->read_body();
    });
  });
}

// The bytes of the last read go to the file; the next read waits until they are written, so an
// upload holds one read's bytes here and the staged file's buffer (1 MiB) in memory.
void Session::store_piece() {
  auto chunk = std::make_shared<std::string>(std::move(static_cast<std::string&>(parser_->get().body())));
  parser_->get().body().clear();
  upload_received_ += chunk->size();
  if (!parser_->is_done() && upload_too_slow()) {
    VLOG_WARN(kTarget, "[App] 上传过慢，已中断（{} 字节）", upload_received_);
    refuse(http::status::request_timeout, "上传过慢，已中断，请重试");
    return;
  }
  if (chunk->empty()) {
    read_body();
    return;
  }
  net::post(file_workers(), [self = shared_from_this(), upload = upload_, chunk] {
    auto failed = upload->write(*chunk);
    self->back_on_strand([self, failed = std::move(failed)] {
      if (self->closed_) return;
      if (failed) {
        VLOG_WARN(kTarget, "[App] 保存上传文件失败: {}", *failed);
        self->refuse(http::status::bad_request, *failed);
        return;
      }
      self->read_body();
    });
  });
}

// Past its grace an upload must have averaged the minimum rate since it began.
bool Session::upload_too_slow() const {
  const auto took = std::chrono::steady_clock::now() - upload_began_;
  if (took <= core_->options.upload_rate_grace) return false;
  const double seconds = std::chrono::duration<double>(took).count();
  return static_cast<double>(upload_received_) < seconds * static_cast<double>(core_->options.upload_min_rate);
}

void Session::finish_upload() {
  auto res = make_response(parser_->get());
  res->set(http::field::cache_control, "no-store");
  auto chunk = std::make_shared<std::string>(std::move(static_cast<std::string&>(parser_->get().body())));
  parser_->get().body().clear();
  net::post(file_workers(), [self = shared_from_this(), upload = std::move(upload_), chunk, res] {
    std::optional<std::string> failed = chunk->empty() ? std::nullopt : upload->write(*chunk);
    Expected<std::filesystem::path, std::string> stored =
        failed ? Expected<std::filesystem::path, std::string>(unexpected(*failed)) : upload->commit();
    if (!stored) {
      VLOG_WARN(kTarget, "[App] 保存上传文件失败: {}", stored.error());
      set_json(*res, http::status::bad_request, json_string(stored.error()));
    } else {
      set_json(*res, http::status::ok, json_string(stored->string()));
    }
    self->send_from_anywhere(res);
  });
}

}  // namespace veltora::bridge
