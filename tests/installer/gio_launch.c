/* Loads a desktop entry with GIO and launches it, as a desktop does from its menu or as the handler
 * of a link:
 *
 *   gio_launch ENTRY.desktop [URI]
 *
 * Exit status 0 when GIO accepted the entry and started it, 2 when it refused to load it, 3 when
 * the launch failed; the reason goes to standard error. */
#include <gio/gdesktopappinfo.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: gio_launch ENTRY.desktop [URI]\n");
    return 64;
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(argv[1]);
  if (info == NULL) {
    fprintf(stderr, "gio_launch: GIO refused to load %s\n", argv[1]);
    return 2;
  }
  GList* uris = NULL;
  if (argc == 3) uris = g_list_append(uris, argv[2]);
  GError* error = NULL;
  const gboolean launched = g_app_info_launch_uris(G_APP_INFO(info), uris, NULL, &error);
  g_list_free(uris);
  g_object_unref(info);
  if (!launched) {
    fprintf(stderr, "gio_launch: %s\n", error->message);
    g_error_free(error);
    return 3;
  }
  return 0;
}
