// The desktop entry for any target path the placement accepts: GLib's strict reader and its
// argument split give back exactly the path and "%u" (behind a shell that runs it when the path
// holds a "%"), and the entry keeps its nine lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "installer/ccswitch_placement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path =
      "/home/" + std::string(reinterpret_cast<const char*>(data), size) + "/.local/bin/cc-switch.AppImage";
  if (!installer::is_desktop_entry_text(path)) return 0;
  const std::string entry = installer::desktop_entry(path);
  std::size_t lines = 0;
  for (char c : entry) lines += c == '\n';
  if (lines != 9) std::abort();

  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) std::abort();
  g_auto(GStrv) keys = g_key_file_get_keys(file, "Desktop Entry", nullptr, nullptr);
  if (keys == nullptr || g_strv_length(keys) != 8) std::abort();
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  if (exec == nullptr) std::abort();
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) std::abort();
  // A path with "%" is run by a shell as its "$0": GLib looks the program up before it expands "%%".
  const bool through_shell = path.find('%') != std::string::npos;
  if (argc != (through_shell ? 5 : 2)) std::abort();
  if (through_shell && (std::string(argv[0]) != "/bin/sh" || std::string(argv[1]) != "-c" ||
                        std::string(argv[2]) != R"(exec "$0" "$@")"))
    std::abort();
  // The desktop's field codes: "%%" is a literal "%".
  std::string target = argv[argc - 2];
  for (auto p = target.find("%%"); p != std::string::npos; p = target.find("%%", p + 1)) target.erase(p, 1);
  if (target != path || std::string(argv[argc - 1]) != "%u") std::abort();
  return 0;
}
