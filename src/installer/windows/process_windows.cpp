// Starting outside programs on Windows: CreateProcessW with a command line quoted from the argument
// vector, never a shell, and no console window for console programs such as winget and reg.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "common/unique_handle.hpp"
#include "installer/process.hpp"
#include "installer/windows/command_line.hpp"
#include "installer/windows/wide.hpp"

namespace installer {
namespace {

Error last_error() { return Error(windows::error_text(::GetLastError())); }

bool has_directory_part(const std::string& program) { return program.find_first_of("\\/:") != std::string::npos; }

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One pipe whose write end the child inherits; our read end stays private.
struct Pipe {
  UniqueHandle read, write;
};

Result<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(last_error());
  Pipe p{UniqueHandle(r), UniqueHandle(w)};
  ::SetHandleInformation(p.read.get(), HANDLE_FLAG_INHERIT, 0);
  return p;
}

struct ReadJob {
  HANDLE from;
  std::string* into;
};

DWORD WINAPI read_all(LPVOID param) {
  auto* job = static_cast<ReadJob*>(param);
  char buffer[16 * 1024];
  DWORD n = 0;
  while (::ReadFile(job->from, buffer, sizeof buffer, &n, nullptr) && n > 0) job->into->append(buffer, n);
  return 0;
}

// The handles the child may inherit, and nothing else, even while other threads start programs.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

struct Started {
  UniqueHandle process;
};

// Starts the program; `streams` set means stdin/stdout/stderr are those three handles.
Result<Started> start(const Command& command, const HANDLE* streams, DWORD creation_flags) {
  const auto path = TRY(find_program(command.program));
  for (const auto& a : command.args)
    if (a.find('\0') != std::string::npos) return fail("参数包含空字符");
  std::wstring application = windows::widen(path);
  std::wstring line = windows::widen(windows::command_line(path, command.args));

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::optional<InheritList> inherit;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | creation_flags;
  if (streams) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = streams[0];
    info.StartupInfo.hStdOutput = streams[1];
    info.StartupInfo.hStdError = streams[2];
    inherit.emplace(std::vector<HANDLE>{streams[0], streams[1], streams[2]});
    if (!inherit->ok()) return std::unexpected(last_error());
    info.lpAttributeList = inherit->get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  // The application name is given resolved, so CreateProcessW never searches the current directory
  // or the installer's own folder for it.
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, streams ? TRUE : FALSE, flags, nullptr,
                        nullptr, &info.StartupInfo, &pi))
    return std::unexpected(last_error());
  ::CloseHandle(pi.hThread);
  return Started{UniqueHandle(pi.hProcess)};
}

// Console programs (winget, reg) that are waited for get a hidden console (CREATE_NO_WINDOW), so no
// black window flashes up over the wizard.
class WindowsProcessRunner final : public ProcessRunner {
 public:
  Result<Finished> run(const Command& command, Output output) override {
    Finished finished;
    UniqueHandle process;
    if (output == Output::capture) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      UniqueHandle null_in(
          ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
      if (!null_in) return std::unexpected(last_error());
      auto out = TRY(make_pipe());
      auto err = TRY(make_pipe());
      const HANDLE streams[3] = {null_in.get(), out.write.get(), err.write.get()};
      process = TRY(start(command, streams, CREATE_NO_WINDOW)).process;
      // Our copies of the write ends must go, or the reads below never see the end.
      out.write.reset();
      err.write.reset();
      null_in.reset();
      // Both pipes are drained at once so that a full one never blocks the child.
      ReadJob err_job{err.read.get(), &finished.err};
      UniqueHandle reader(::CreateThread(nullptr, 0, read_all, &err_job, 0, nullptr));
      if (!reader) {
        // Reading one pipe after the other could leave the child blocked forever.
        const Error why = last_error();
        ::TerminateProcess(process.get(), 1);
        return std::unexpected(why);
      }
      ReadJob out_job{out.read.get(), &finished.out};
      read_all(&out_job);
      ::WaitForSingleObject(reader.get(), INFINITE);
    } else {
      process = TRY(start(command, nullptr, CREATE_NO_WINDOW)).process;
    }
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error());
    finished.exit_code = static_cast<int>(code);
    return finished;
  }

  // A Windows process has no parent to reap it: closing our handles is all that is needed.
  Result<void> start_detached(const Command& command) override {
    (void)TRY(start(command, nullptr, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP));
    return {};
  }
};

std::optional<std::wstring> environment(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(written);
  return value;
}

}  // namespace

// A bare name is looked up in the directories of PATH only (never the current directory), trying
// the name as given and then with each extension of PATHEXT that starts programs directly.
Result<std::string> find_program(const std::string& program) {
  if (program.empty()) return fail(windows::error_text(ERROR_FILE_NOT_FOUND));
  if (has_directory_part(program)) return program;
  const std::wstring name = windows::widen(program);
  const bool has_extension = name.find(L'.') != std::wstring::npos;
  const std::wstring path = environment(L"PATH").value_or(L"");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (has_extension && is_file(dir + name)) return windows::narrow(dir + name);
    // Only .exe and .com start without a shell; batch files would need cmd.exe.
    for (const wchar_t* ext : {L".exe", L".com"})
      if (is_file(dir + name + ext)) return windows::narrow(dir + name + ext);
  }
  return fail(windows::error_text(ERROR_FILE_NOT_FOUND));
}

std::shared_ptr<ProcessRunner> system_process_runner() { return std::make_shared<WindowsProcessRunner>(); }

}  // namespace installer
