/*
 * Gathers where a WebView2 runtime may be, from environment variables, policies and the updater's
 * registry entries, and starts the one that is picked. find_runtime collects the candidates as
 * plain text and leaves the decision to choose_runtime; create_environment then loads the chosen
 * DLL and calls its exported entry point directly. The small readers turn a failed read into an
 * empty string, so a missing setting and an unreadable one look the same, and the next source is
 * tried. No state is kept between calls.
 */
#include "host/webview2/runtime.hpp"

#include <windows.h>

#include <vector>

#include "installer/windows/wide.hpp"

namespace host {

namespace {

using installer::windows::narrow;
using installer::windows::widen;

// The trailing backslash matters: channel_folder appends the channel's name directly to this.
constexpr const wchar_t* CLIENT_STATE = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";

// A string value, REG_SZ or REG_EXPAND_SZ (expanded); empty when it is missing or of another type.
// `view` is 0 or KEY_WOW64_32KEY.
std::string registry_text(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return "";
  DWORD type = 0;
  DWORD size = 0;
  std::wstring value;
  // The first call asks only for type and size, in bytes; the second fetches the data. The
  // terminator may or may not be stored, so trailing nulls are stripped afterwards: "C:\A" stored
  // with its null is 10 bytes, read as 5 characters and trimmed to 4. A value that grew between
  // the calls fails the second one and reads as empty.
  LSTATUS status = ::RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    value.resize(size / sizeof(wchar_t) + 1);
    status = ::RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    value.resize(status == ERROR_SUCCESS ? size / sizeof(wchar_t) : 0);
  }
  ::RegCloseKey(opened);
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  if (value.empty() || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
  if (type == REG_EXPAND_SZ) {
    // Both counts include the terminating null, hence the resize to one less. A result larger than
    // the buffer means the environment changed in between, and the text is dropped.
    const DWORD needed = ::ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    std::wstring expanded(needed, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed);
    if (written == 0 || written > needed) return "";
    expanded.resize(written - 1);
    value = std::move(expanded);
  }
  return narrow(value);
}

// The updater writes the registry's 32-bit view (WOW6432Node on a 64-bit system).
std::string channel_folder(HKEY root, std::string_view channel) {
  return registry_text(root, CLIENT_STATE + widen(channel), L"EBWebView", KEY_WOW64_32KEY);
}

// A WebView2 policy for this program: the value named by the executable's file name, else the one
// for every program ("*"); the machine's policy before the user's.
std::string policy(const std::wstring& name, const std::wstring& executable) {
  const std::wstring key = widen(RUNTIME_POLICY_KEY) + L"\\" + name;
  // The root is the outer loop, so the machine's "*" value wins over the user's value for this
  // very executable. A value that is present but empty does not stop the search.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    for (const std::wstring& value : {executable, std::wstring(L"*")})
      if (auto text = registry_text(root, key, value, 0); !text.empty()) return text;
  return "";
}

std::string environment_text(std::string_view variable) {
  const std::wstring name = widen(variable);
  // The size asked for counts the terminator, the length written does not: for "abc" these are 4
  // and 3. So written < needed marks success, and a variable that grew meanwhile reads as empty. A
  // variable set to nothing gives the same result as an unset one.
  const DWORD needed = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (needed == 0) return "";
  std::wstring value(needed, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), needed);
  value.resize(written < needed ? written : 0);
  return narrow(value);
}

struct Executable {
  std::wstring folder;
  std::wstring name;
};

// Splits the path at its last separator, which neither part keeps: C:\Apps\setup.exe gives C:\Apps
// and setup.exe. A truncated path is reported as the full buffer size, so it fails the n < size
// test and both parts come back empty.
Executable this_executable() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {L"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Gives nothing when the file is missing or carries no version resource. `info` points into
// `data`, so it is valid only while that buffer lives.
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
  // Each 32-bit half packs two parts, high word first: 0x00780000 and 0x08660058 give
  // 120.0.2150.88.
  return RuntimeVersion{{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                         LOWORD(info->dwFileVersionLS)}};
}

// The options the environment is created with: only the version of the interfaces this program
// was built against (the runtime refuses options without it).
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions() : ComObject(IID_ICoreWebView2EnvironmentOptions) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(L"", value); }
  // The setters refuse, so the options stay fixed for the object's whole life.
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
  // Every getter hands out a fresh CoTaskMemAlloc copy, because the caller frees it with
  // CoTaskMemFree; returning the literal itself would break that. The size includes the
  // terminator, so even an empty text allocates one character.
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
  const Executable executable = this_executable();
  RuntimeFacts facts;
  facts.fixed_folder = environment_text(RUNTIME_FOLDER_VARIABLE);
  // The policy is consulted only when the variable gives nothing.
  if (facts.fixed_folder.empty()) facts.fixed_folder = policy(L"BrowserExecutableFolder", executable.name);
  facts.per_user_folder = channel_folder(HKEY_CURRENT_USER, RUNTIME_CHANNELS[0]);
  facts.per_machine_folder = channel_folder(HKEY_LOCAL_MACHINE, RUNTIME_CHANNELS[0]);
  // Channel 0 has its own two fields above; the others follow as previews, in the order of
  // RUNTIME_CHANNELS, each with the user's folder before the machine's.
  for (std::size_t i = 1; i < RUNTIME_CHANNELS.size(); ++i)
    facts.previews.push_back({channel_folder(HKEY_CURRENT_USER, RUNTIME_CHANNELS[i]),
                              channel_folder(HKEY_LOCAL_MACHINE, RUNTIME_CHANNELS[i])});
  std::string preference = environment_text(CHANNEL_PREFERENCE_VARIABLE);
  if (preference.empty()) preference = policy(L"ReleaseChannelPreference", executable.name);
  facts.previews_first = previews_first(preference);
  facts.executable_folder = narrow(executable.folder);
  return choose_runtime(facts, file_version);
}

std::wstring chosen_user_data_folder(const std::wstring& fallback) {
  const Executable executable = this_executable();
  return widen(choose_user_data_folder(environment_text(USER_DATA_FOLDER_VARIABLE),
                                       policy(L"UserDataFolder", executable.name), narrow(fallback),
                                       narrow(executable.folder)));
}

// Success means only that the start was accepted; the environment itself, or a later failure,
// arrives through `done`. If the DLL or its entry point is missing, `done` is not called and the
// returned error is the only report. The altered search path lets the DLL find its dependencies in
// its own folder, so runtime.dll should be a full path.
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
  // A new ComObject already counts one reference. Attach takes that one over, where assignment
  // would add a second and leak the object.
  options.Attach(new EnvironmentOptions());
  const HRESULT started = create(true, runtime.kind == RuntimeKind::FixedVersion ? 1 : 0, user_data_folder.c_str(),
                                 options.Get(), done.Get());
  // The code is printed as an unsigned decimal, so E_FAIL (0x80004005) appears as 2147500037.
  if (FAILED(started))
    return std::unexpected("the WebView2 runtime did not start (error " +
                           std::to_string(static_cast<unsigned long>(started)) + ")");
  return {};
}

}  // namespace host
