// Preloaded into the program by the window check: WebKit's web process dies right after it has
// told the program its process id, before it can load any page, as it does on a machine whose
// graphics stack crashes it. Every other process (the program itself, the network process) runs
// untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static ssize_t (*real_sendmsg)(int, const struct msghdr*, int);
  // Assigned through an object pointer, the form POSIX gives for dlsym's answer.
  if (!real_sendmsg) *(void**)(&real_sendmsg) = dlsym(RTLD_NEXT, "sendmsg");
  const ssize_t sent = real_sendmsg(fd, message, flags);
  // The web process's first message is its process id; the page's load comes later.
  if (sent >= 0 && strcmp(program_invocation_short_name, "WebKitWebProcess") == 0) raise(SIGKILL);
  return sent;
}
