/*
 * Asks an API relay for its model list with a key and judges the key by the HTTP status alone.
 * Both checks build their own client and count 200 to 299 as success. A transport failure comes
 * back as an error, while a refusing status is an ordinary answer.
 */
#include "installer/http_client.hpp"
#include "installer/installer.hpp"

namespace installer {
namespace {

// One client per call: a whole-request limit and no separate connect limit.
Result<HttpClient> relay_client(const Settings& settings) {
  return TRY_WRAP(HttpClient::create(HttpClientConfig{std::nullopt, settings.relay_timeout, settings.desktop_proxy}),
                  "初始化 HTTP 客户端失败");
}

// The status of GET {base}/models with the key, or the transport error. The body is never read.
std::expected<long, Error> models_status(const HttpClient& client, const std::string& base,
                                         const std::string& api_key) {
  HttpRequest request{base + "/models", {{"Authorization", "Bearer " + api_key}}, std::nullopt};
  auto response = client.get_status(request);
  if (!response) return std::unexpected(std::move(response.error().error));
  return response->status;
}

}  // namespace

Result<ApiValidationResult> validate_api_key(const Settings& settings, const std::string& api_key) {
  const auto client = TRY(relay_client(settings));
  const long status = TRY_WRAP(models_status(client, settings.api_endpoint, api_key), "无法连接到 API 服务器");
  if (status >= 200 && status <= 299) return ApiValidationResult{true, settings.api_endpoint, std::nullopt, "验证成功"};
  // Every status outside 200 to 299 ends here, so the number in the text is what tells a 401 from
  // a 500.
  return ApiValidationResult{false, "", std::nullopt, "API Key 无效（HTTP " + std::to_string(status) + "）"};
}

Result<bool> test_connection(const Settings& settings, const std::string& endpoint, const std::string& api_key) {
  const auto client = TRY(relay_client(settings));
  // The helper appends "/models", so trailing slashes are dropped first: "host/v1//" becomes
  // "host/v1" and the request goes to "host/v1/models".
  std::string base = endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const long status = TRY_WRAP(models_status(client, base, api_key), "无法连接到 API 端点");
  return status >= 200 && status <= 299;
}

}  // namespace installer
