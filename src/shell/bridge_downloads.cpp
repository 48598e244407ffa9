#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "core/log.h"
#include "core/url_host.h"
#include "shell/bridge_files.h"
#include "shell/bridge_session.h"

namespace veltora::bridge {

// Downloads of a browser tab (uploads start in begin_upload); they need the token in the header, like
// commands. HEAD is answered as GET is, without the body.
void Session::handle_files(const Request& req, std::string_view query, std::shared_ptr<Response> res) {
  res->set(http::field::cache_control, "no-store");
  if (!token_matches(req["X-Veltora-Token"], core_->options.token)) {
    set_json(*res, http::status::forbidden, json_string("forbidden"));
    send(std::move(res));
    return;
  }
  const auto& data_dir = core_->options.data_dir;
  if (!data_dir) {
    set_json(*res, http::status::not_found, json_string("数据目录不可用"));
    send(std::move(res));
    return;
  }
  auto file = downloadable_file(*data_dir, query_value(query, "path"));
  if (!file) {
    set_json(*res, http::status::not_found, json_string(file.error()));
    send(std::move(res));
    return;
  }
  start_download(req, *file, std::move(res));
}

// A download streams its file: the headers with its length, then chunks read off the I/O threads,
// each read only once the previous chunk is written, so a reader that stops holds one chunk.
void Session::start_download(const Request& req, const std::filesystem::path& file, std::shared_ptr<Response> res) {
  auto download = std::make_shared<Download>();
  download->path = file;
  download->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat st {};
  if (download->fd < 0 || ::fstat(download->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    set_json(*res, http::status::not_found, json_string("文件不存在或不在可下载的目录中"));
    send(std::move(res));
    return;
  }
  download->size = static_cast<std::uint64_t>(st.st_size);
  if (req.method() == http::verb::head) download->sent = download->size;  // the head only
  auto head = head_of(*res, req.version());
  head->set(http::field::content_type, download_content_type(file));
  head->set(http::field::content_disposition, attachment_disposition(file.filename().string()));
  head->content_length(download->size);
  head->keep_alive(req.keep_alive());
  download_ = download;
  download_keep_alive_ = req.keep_alive();
  write_head_then(std::move(head), [](Session& self) { self.read_chunk(); });
}

void Session::read_chunk() {
  auto download = download_;
  if (closed_ || !download) return;
  if (download->sent == download->size) {
    download_.reset();
    if (!download_keep_alive_) {
      close();
      return;
    }
    read_request();
    return;
  }
  net::post(file_workers(), [self = shared_from_this(), download] {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kDownloadChunk, download->size - download->sent));
    download->chunk.resize(want);
    ssize_t got = 0;
    do {
      got = ::pread(download->fd, download->chunk.data(), want, static_cast<off_t>(download->sent));
    } while (got < 0 && errno == EINTR);
    const int error = got < 0 ? errno : 0;
    net::post(self->stream_.get_executor(), [self, download, got, error] { self->write_chunk(got, error); });
  });
}

void Session::write_chunk(ssize_t got, int error) {
  auto download = download_;
  if (closed_ || !download) return;
  if (got <= 0) {
    // The length is already promised: a file that shrank or fails to read ends the connection.
    VLOG_WARN(kTarget, "[App] 下载文件读取中断: {}: {}", download->path.string(),
              got < 0 ? std::system_category().message(error) : std::string("文件变短"));
    close();
    return;
  }
  stream_.expires_after(kWriteTimeout);
  net::async_write(stream_, net::buffer(download->chunk.data(), static_cast<std::size_t>(got)),
                   [self = shared_from_this(), download](beast::error_code ec, std::size_t n) {
                     if (ec) {
                       self->close();
                       return;
                     }
                     download->sent += n;
                     self->read_chunk();
                   });
}

}  // namespace veltora::bridge
