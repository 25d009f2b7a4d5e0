#include "host/webview2/runtime.hpp"

#include <windows.h>

#include <vector>

#include "installer/windows/wide.hpp"

namespace host {

namespace {

using installer::windows::narrow;
using installer::windows::widen;

// The runtime's stable channel, as its updater records it.
constexpr const wchar_t* CLIENT_STATE =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string registry_folder(HKEY root) {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  // The updater writes the 32-bit view.
  if (::RegGetValueW(root, CLIENT_STATE, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return "";
  return narrow(value);
}

std::string environment_folder() {
  const std::wstring name = widen(RUNTIME_FOLDER_VARIABLE);
  const DWORD needed = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (needed == 0) return "";
  std::wstring value(needed, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), needed);
  value.resize(written < needed ? written : 0);
  return narrow(value);
}

std::optional<RuntimeVersion> file_version(const std::string& dll) {
  const std::wstring path = widen(dll);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  return RuntimeVersion{{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                         LOWORD(info->dwFileVersionLS)}};
}

// The options the environment is created with: only the version of the interfaces this program
// was built against (the runtime refuses options without it).
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions() : ComObject(IID_ICoreWebView2EnvironmentOptions) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy(WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT copy(const wchar_t* text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    const std::size_t bytes = (::wcslen(text) + 1) * sizeof(wchar_t);
    *value = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (*value == nullptr) return E_OUTOFMEMORY;
    ::memcpy(*value, text, bytes);
    return S_OK;
  }
};

// The runtime DLL's entry point, as its loader calls it: (always true, 0 for an installed runtime
// or 1 for a fixed-version one, user data folder, options, completion handler).
using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

}  // namespace

RuntimeChoice find_runtime() {
  const RuntimeFacts facts{environment_folder(), registry_folder(HKEY_CURRENT_USER),
                           registry_folder(HKEY_LOCAL_MACHINE)};
  return choose_runtime(facts, file_version);
}

std::expected<void, std::string> create_environment(
    const RuntimeFound& runtime, const std::wstring& user_data_folder,
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done) {
  // The module stays loaded for the life of the process.
  HMODULE module = ::LoadLibraryExW(widen(runtime.dll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return std::unexpected("cannot load " + runtime.dll);
  auto create = reinterpret_cast<CreateInternal>(
      reinterpret_cast<void*>(::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return std::unexpected(runtime.dll + " is not a WebView2 runtime");
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions());
  const HRESULT started = create(true, runtime.kind == RuntimeKind::FixedVersion ? 1 : 0, user_data_folder.c_str(),
                                 options.Get(), done.Get());
  if (FAILED(started))
    return std::unexpected("the WebView2 runtime did not start (error " +
                           std::to_string(static_cast<unsigned long>(started)) + ")");
  return {};
}

}  // namespace host
