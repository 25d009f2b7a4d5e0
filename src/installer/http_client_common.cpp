// The client's conveniences over get(), the same whichever library carries the request.
#include "installer/http_client.hpp"

namespace installer {

std::expected<HttpResponse, HttpFailure> HttpClient::get_status(const HttpRequest& request) const {
  BodyHandler skip{[](const HttpResponse&) -> Result<bool> { return false; }, nullptr};
  return get(request, skip);
}

std::expected<std::string, HttpFailure> HttpClient::get_text(const HttpRequest& request,
                                                             std::optional<std::uint64_t> max_bytes) const {
  std::string body;
  bool refused = false;
  BodyHandler collect{[&](const HttpResponse& r) -> Result<bool> {
                        if (r.status >= 400 && r.status <= 599) {
                          refused = true;
                          return fail(status_error_text(r.status, r.url.empty() ? request.url : r.url));
                        }
                        if (max_bytes && r.content_length > *max_bytes) return fail(body_too_long_text(*max_bytes));
                        return true;
                      },
                      [&](std::string_view chunk) -> Result<void> {
                        if (max_bytes && body.size() + chunk.size() > *max_bytes)
                          return fail(body_too_long_text(*max_bytes));
                        body.append(chunk);
                        return {};
                      }};
  auto response = get(request, collect);
  if (!response) {
    if (refused) response.error().stage = FailureStage::send;
    return std::unexpected(std::move(response.error()));
  }
  return body;
}

}  // namespace installer
