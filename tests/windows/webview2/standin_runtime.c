/* A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the tests under Wine. The
 * program finds it through its own runtime lookup and starts it through the runtime's entry point;
 * it implements just the interfaces the window uses and plays a scripted page against it.
 *
 * STANDIN_SCRIPT names the page's script, one step per line, fields separated by tabs:
 *   fetch <path or url>          the view asks for <path> on the page's origin (or for <url>); the
 *                                body is kept in STANDIN_OUT/fetch-<n>.bin
 *   navigate <url>               the page navigates (a link, a drop); the view reports whether
 *                                the program let it
 *   newwindow <url>              the page asks for a new window
 *   post <source> <text>         the page at <source> posts the message <text>
 *   wait <text>                  waits (up to 20 s) until a script the program ran holds <text>
 *   reload                       the page is replaced by a fresh load of the start page
 *   window                       writes the facts of the program's window
 *   crash                        the web process is lost
 *   tabout <reason>              the keyboard leaves the view (1: Tab past the page's last control,
 *                                2: Shift+Tab past its first); the view asks the program where to
 *                                move the focus (MoveFocusRequested)
 *   sleep <ms>
 * With STANDIN_LOSE_FIRST set, the web process is lost before the start page ever loads.
 * STANDIN_EXITS_FIRST lists process-failure kinds (numbers, comma-separated) reported before the
 * start page loads: a GPU process (6) or a utility process (4) lost on the way up.
 * STANDIN_FAIL names a creation that completes with a failure: "environment" or "controller", the
 * HRESULT in hex, and how many times ("always" for every try), separated by colons.
 * STANDIN_REFUSE names a text: the first script holding it is refused (ExecuteScript fails at once
 * and never calls its completion), as the runtime does during a navigation.
 * A message box of the program's (a top-level dialog on its thread) is logged with its title and
 * text, and answered with OK.
 * STANDIN_OUT names a folder; log.jsonl there gets one JSON object per event. Every step runs on
 * the program's main thread, from a thread timer, as the real runtime calls back on that thread.
 * Any call of a method the stand-in does not implement is written to the log as "unexpected".
 */
#define COBJMACROS
#include <windows.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <WebView2.h>

/* ---------------------------------------------------------------------------------------------- */
/* Log */

static FILE* log_file;
/* Filled from STANDIN_OUT on the first creation call. Both log.jsonl and the fetched bodies are
   written to paths built from it. */
static WCHAR out_dir[MAX_PATH];

/* Passing -1 as the length makes the measured size include the terminator, so `n` is exactly the
   allocation needed. A null pointer counts as an empty string, which lets log_event take optional
   wide strings. The caller owns the result: log_event frees it at once, while view_execute may
   keep it in `scripts`. */
static char* utf8(const WCHAR* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, NULL, 0, NULL, NULL);
  char* out = malloc((size_t)n);
  WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, out, n, NULL, NULL);
  return out;
}

/* The reverse of utf8, with the terminator counted in the same way. Unlike utf8 it needs a
   non-null `text`. The caller frees the result. */
static WCHAR* wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  WCHAR* out = malloc((size_t)n * sizeof(WCHAR));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out, n);
  return out;
}

/* A COM getter that returns a string hands ownership to its caller, who releases it with
   CoTaskMemFree. The copy must therefore come from CoTaskMemAlloc and not from malloc. `text` must
   not be null, since its length is measured first. */
static WCHAR* co_copy(const WCHAR* text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
  WCHAR* out = CoTaskMemAlloc(bytes);
  memcpy(out, text, bytes);
  return out;
}

/* Writes `text` (UTF-8) as a JSON string. */
static void put_json(const char* text) {
  fputc('"', log_file);
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\')
      fprintf(log_file, "\\%c", *c);
    else if (*c < 0x20)
      fprintf(log_file, "\\u%04x", *c);
    else
      fputc(*c, log_file);
  }
  fputc('"', log_file);
}

/* One event: {"event": name, key: value, ...}; `format` holds one letter per pair: s (UTF-8
 * string), w (wide string), d (int), b (BOOL). */
static void log_event(const char* name, const char* format, ...) {
  /* Events are dropped while no log is open, which also covers a log file that could not be
     created. */
  if (!log_file) return;
  va_list args;
  va_start(args, format);
  fprintf(log_file, "{\"event\":");
  put_json(name);
  /* One letter consumes two arguments, the key and then the value, so the letters and the argument
     list must be changed together. For example "wb" with "uri", uri, "cancelled", FALSE adds
     ,"uri":"...","cancelled":false after the event name. */
  for (const char* f = format; *f; ++f) {
    fprintf(log_file, ",");
    put_json(va_arg(args, const char*));
    fprintf(log_file, ":");
    if (*f == 's') {
      put_json(va_arg(args, const char*));
    } else if (*f == 'w') {
      char* text = utf8(va_arg(args, const WCHAR*));
      put_json(text);
      free(text);
    } else if (*f == 'd') {
      fprintf(log_file, "%d", va_arg(args, int));
    } else {
      /* A letter other than s, w or d ends up here and is read as a BOOL, which has the size of an
         int. A C `bool` argument is promoted to int and so can be passed for it too. */
      fprintf(log_file, va_arg(args, BOOL) ? "true" : "false");
    }
  }
  fprintf(log_file, "}\n");
  /* Flushing after the line lets a test read the event while the program still runs, and keeps it
     if the process is then killed. */
  fflush(log_file);
  va_end(args);
}

/* ---------------------------------------------------------------------------------------------- */
/* Objects: every one starts with its vtable and a reference count, and answers QueryInterface for
 * IUnknown and the interfaces in `iids`. */

typedef struct Object {
  /* This must stay the first member. A COM interface pointer points at a vtable pointer, and that
     layout is what makes the casts between these structs and the WebView2 interface types work.
     The structs below put `base` first for the same reason. */
  void* vtbl;
  LONG refs;
  /* Ends at the first NULL. new_object fills at most three entries, so the fourth stays NULL. */
  const IID* iids[4];
} Object;

/* The same pointer answers for IUnknown and for the listed interfaces, because an object has a
   single vtable. An interface that is not listed yields a null pointer and E_NOINTERFACE, so a new
   version of an interface must be added to the new_object call before the program can obtain it. */
static HRESULT STDMETHODCALLTYPE object_query(void* self, REFIID riid, void** out) {
  Object* o = self;
  if (IsEqualIID(riid, &IID_IUnknown)) goto found;
  for (int i = 0; i < 4 && o->iids[i]; ++i)
    if (IsEqualIID(riid, o->iids[i])) goto found;
  *out = NULL;
  return E_NOINTERFACE;
found:
  /* The pointer handed out carries its own reference, which the caller has to release. */
  InterlockedIncrement(&o->refs);
  *out = self;
  return S_OK;
}
static ULONG STDMETHODCALLTYPE object_add_ref(void* self) {
  return (ULONG)InterlockedIncrement(&((Object*)self)->refs);
}
/* Objects are small and the process is short: a released object is left in place. */
static ULONG STDMETHODCALLTYPE object_release(void* self) {
  return (ULONG)InterlockedDecrement(&((Object*)self)->refs);
}
/* Stands in slots whose real signatures take more arguments. It reads none of them and leaves
   output parameters untouched, so the caller has the E_NOTIMPL result alone to go by. */
static HRESULT STDMETHODCALLTYPE unexpected(void* self) {
  (void)self;
  log_event("unexpected", "");
  return E_NOTIMPL;
}

/* Fills a vtable of `size` bytes: IUnknown first, `unexpected` everywhere else. */
static void fill(void* vtbl, size_t size) {
  /* One function type serves for the slots of any interface. The casts go through void (*)(void),
     the usual way to convert between unrelated function types without a compiler warning. */
  typedef HRESULT(STDMETHODCALLTYPE * Any)(void*);
  Any slots[3] = {(Any)(void (*)(void))object_query, (Any)(void (*)(void))object_add_ref,
                  (Any)(void (*)(void))object_release};
  Any other = unexpected;
  /* The vtable is treated as a plain row of function pointers. With 8-byte pointers, an 800-byte
     vtable has 100 slots: 0 to 2 get the IUnknown methods and 3 to 99 get `unexpected`. Since this
     overwrites the whole table, the real methods have to be assigned afterwards. */
  for (size_t i = 0; i < size / sizeof(Any); ++i)
    memcpy((char*)vtbl + i * sizeof(Any), i < 3 ? &slots[i] : &other, sizeof(Any));
}

static void* new_object(size_t size, void* vtbl, const IID* a, const IID* b, const IID* c) {
  Object* o = calloc(1, size);
  o->vtbl = vtbl;
  o->refs = 1;
  o->iids[0] = a;
  o->iids[1] = b;
  o->iids[2] = c;
  return o;
}

/* ---------------------------------------------------------------------------------------------- */
/* The state of the one view */

static const WCHAR* START_PAGE = NULL; /* what the program navigated to */
/* What get_Source reports. It is empty until a navigation is let through, and a cancelled
   navigation leaves it as it was. */
static WCHAR current_source[2048];
/* Set when the program asks for a controller. log_window reads it, so it has no window to describe
   before then. */
static HWND parent;
/* The completion handlers are kept here between the program's call and the queued job that invokes
   them. A repeated creation puts its own handler in the slot. */
static ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment_done;
static ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controller_done;
/* The event slots are null until the program registers a handler, so the code that raises an event
   tests its slot first. There is one slot per event: a second registration replaces the first. */
static ICoreWebView2WebResourceRequestedEventHandler* on_resource;
static ICoreWebView2WebMessageReceivedEventHandler* on_message;
static ICoreWebView2NavigationStartingEventHandler* on_navigation;
static ICoreWebView2NewWindowRequestedEventHandler* on_new_window;
static ICoreWebView2ContentLoadingEventHandler* on_content;
static ICoreWebView2ProcessFailedEventHandler* on_failure;
static ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* script_added;

/* Scripts the program ran, to wait for. */
static char** scripts;
/* Counts the UTF-8 copies in `scripts`. They are kept for the life of the process, so a wait step
   also finds a script that ran before the step was reached. */
static int script_count;
/* The number that goes into the next fetch-<n>.bin name. */
static int fetches;

/* The types that hold just `base` have no state of their own: there is one view, and its state
   lives in the globals above. */
typedef struct Environment {
  Object base;
} Environment;
typedef struct Controller {
  Object base;
} Controller;
typedef struct View {
  Object base;
} View;
typedef struct Settings {
  Object base;
} Settings;
/* Holds what the program passed to CreateWebResourceResponse, for fetch to read back. `content`
   may be null for an answer without a body, while `reason` and `headers` are at least empty
   strings. */
typedef struct Response {
  Object base;
  IStream* content;
  int status;
  WCHAR* reason;
  WCHAR* headers;
} Response;
typedef struct Request {
  Object base;
  WCHAR* uri;
} Request;
/* `response` stays null unless the program's handler sets one, and that is how fetch tells an
   unanswered request. */
typedef struct ResourceArgs {
  Object base;
  Request* request;
  Response* response;
} ResourceArgs;
typedef struct MessageArgs {
  Object base;
  WCHAR* source;
  WCHAR* text;
} MessageArgs;
/* `cancel` starts as FALSE, so a navigation goes ahead unless the handler objects. */
typedef struct NavigationArgs {
  Object base;
  WCHAR* uri;
  BOOL cancel;
} NavigationArgs;
typedef struct NewWindowArgs {
  Object base;
  WCHAR* uri;
  BOOL handled;
} NewWindowArgs;
typedef struct MoveFocusArgs {
  Object base;
  COREWEBVIEW2_MOVE_FOCUS_REASON reason;
  BOOL handled;
} MoveFocusArgs;
typedef struct FailureArgs {
  Object base;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
} FailureArgs;

/* These are created once by set_up and handed out again on later requests. Since a release frees
   nothing, they remain valid even when the program drops its last reference and then creates the
   view anew. */
static Environment* environment;
static Controller* controller;
static View* view;
static Settings* settings;

/* ---------------------------------------------------------------------------------------------- */
/* Work later on the main thread: pending completions, then the page's next step. */

typedef struct Job {
  /* Whatever `arg` points to must still be valid when the job runs. If it was allocated for the
     job, `run` has to free it, as script_done does. */
  void (*run)(void*);
  void* arg;
} Job;
/* A first-in, first-out queue, so completions arrive in the order in which the program made its
   calls. */
static Job jobs[256];
static int job_count;

/* Queues a completion instead of calling it on the spot, so that the program's call returns before
   its handler runs, as it does with the real runtime. A job that comes when 256 are already
   waiting is dropped. */
static void later(void (*run)(void*), void* arg) {
  if (job_count < 256) jobs[job_count++] = (Job){run, arg};
}

static void run_page_step(void);
/* Set once the start page has been navigated to. Until then tick runs jobs but no script steps. */
static int page_started;

/* A message box the program shows: logged, then answered as the user would. */
static BOOL CALLBACK find_box(HWND window, LPARAM found) {
  /* "#32770" is the window class Windows uses for dialogs, message boxes included. Returning TRUE
     goes on to the next window, and FALSE stops at the first visible dialog, which is left in
     `found`. */
  WCHAR kind[64] = L"";
  GetClassNameW(window, kind, 64);
  if (wcscmp(kind, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *(HWND*)found = window;
  return FALSE;
}

/* A message box blocks its caller but runs a message loop of its own, and that loop still
   dispatches the thread timer. This is how tick gets to run, and to close the box, while the
   program waits inside the MessageBox call. */
static void answer_boxes(void) {
  HWND box = NULL;
  EnumThreadWindows(GetCurrentThreadId(), find_box, (LPARAM)&box);
  if (!box) return;
  WCHAR title[256] = L"", text[2048] = L"";
  GetWindowTextW(box, title, 256);
  /* 0xFFFF is the control id that a message box gives to its text. */
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  log_event("box", "wwb", "title", title, "text", text, "owned", GetWindow(box, GW_OWNER) != NULL);
  /* Has the same effect as pressing OK: the dialog receives the button's command and ends. */
  SendMessageW(box, WM_COMMAND, IDOK, 0);
}

/* Driven by the timer set in the entry point, so it runs when the program's thread dispatches
   messages. Boxes come first, then pending completions, then at most one step of the script. */
static void CALLBACK tick(HWND window, UINT message, UINT_PTR id, DWORD time) {
  (void)window, (void)message, (void)id, (void)time;
  answer_boxes();
  /* Jobs queued by a running job are handled in the same tick. When environment_created leads the
     program to ask for a controller straight away, controller_created runs in the next turn of
     this loop. */
  while (job_count > 0) {
    Job job = jobs[0];
    /* The job is taken off the queue before it runs. A job can add others, or show a message box
       whose loop enters tick again, and neither may find this one still at the front. */
    memmove(jobs, jobs + 1, (size_t)(--job_count) * sizeof(Job));
    job.run(job.arg);
  }
  /* Comes after the queue is empty, so the completions owed for one step reach the program before
     the next step begins. */
  if (page_started) run_page_step();
}

/* ---------------------------------------------------------------------------------------------- */
/* Settings: every switch the program sets is logged. */

#define SETTING(name)                                                                      \
  static HRESULT STDMETHODCALLTYPE setting_##name(ICoreWebView2Settings3* self, BOOL on) { \
    (void)self;                                                                            \
    log_event("setting", "sb", "name", #name, "value", on);                                \
    return S_OK;                                                                           \
  }
/* Each expansion makes a setter named after the property and logs that name with the value. The
   value is not stored. The setters are typed for ICoreWebView2Settings3, whose vtable begins with
   those of the two earlier versions, so one table serves all three. A new setter also needs its
   line in set_up. */
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
SETTING(AreDefaultScriptDialogsEnabled)
SETTING(IsStatusBarEnabled)
SETTING(AreDevToolsEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsZoomControlEnabled)
SETTING(IsBuiltInErrorPageEnabled)
SETTING(AreBrowserAcceleratorKeysEnabled)

static ICoreWebView2Settings3Vtbl settings_vtbl;

/* ---------------------------------------------------------------------------------------------- */
/* Responses and requests */

static ICoreWebView2WebResourceResponseVtbl response_vtbl;
static ICoreWebView2WebResourceRequestVtbl request_vtbl;
static ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_vtbl;

static HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
  *uri = co_copy(((Request*)self)->uri);
  return S_OK;
}
/* The scripted page makes nothing but GET requests. */
static HRESULT STDMETHODCALLTYPE request_method(ICoreWebView2WebResourceRequest* self, LPWSTR* method) {
  (void)self;
  *method = co_copy(L"GET");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                  ICoreWebView2WebResourceRequest** request) {
  Request* r = ((ResourceArgs*)self)->request;
  /* The program releases the request it is given, so the reference added here keeps the count
     balanced. */
  object_add_ref(r);
  *request = (ICoreWebView2WebResourceRequest*)r;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                       ICoreWebView2WebResourceResponse* response) {
  /* The program may release its own reference as soon as it has set the response, but fetch reads
     the object after the handler returns. A null response is accepted and leaves the request
     unanswered. */
  if (response) object_add_ref(response);
  ((ResourceArgs*)self)->response = (Response*)response;
  return S_OK;
}
/* The same context is reported whatever is fetched, so a program cannot tell a page from a script
   or an image by it. */
static HRESULT STDMETHODCALLTYPE resource_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  (void)self;
  *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  return S_OK;
}

/* The view asks for `uri`; what the program answers is logged, its body kept in a file. */
static void fetch(const WCHAR* uri) {
  /* The handler is invoked directly, and its answer is read as soon as it returns. A response
     therefore has to be set during the handler and cannot follow later. */
  Request* request = new_object(sizeof(Request), &request_vtbl, &IID_ICoreWebView2WebResourceRequest, NULL, NULL);
  request->uri = _wcsdup(uri);
  ResourceArgs* args = new_object(sizeof(ResourceArgs), &resource_args_vtbl,
                                  &IID_ICoreWebView2WebResourceRequestedEventArgs, NULL, NULL);
  args->request = request;
  if (on_resource)
    ICoreWebView2WebResourceRequestedEventHandler_Invoke(on_resource, (ICoreWebView2*)view,
                                                         (ICoreWebView2WebResourceRequestedEventArgs*)args);
  Response* response = args->response;
  /* Reached when no handler is registered as well as when the handler sets no response. The log
     does not tell the two apart. */
  if (!response) {
    log_event("fetch", "wb", "uri", uri, "answered", FALSE);
    return;
  }
  WCHAR body_file[MAX_PATH];
  /* An answered request takes a number even if it has no body, and an unanswered one takes none.
     If the first fetch is unanswered, the second has no body and the third has one, the only file
     written is fetch-1.bin. */
  swprintf(body_file, MAX_PATH, L"%ls\\fetch-%d.bin", out_dir, fetches++);
  int size = 0;
  if (response->content) {
    FILE* out = _wfopen(body_file, L"wb");
    LARGE_INTEGER zero = {0};
    /* A stream that the program has just written to can still be positioned at its end, where a
       read would return nothing, so reading begins from the start. */
    IStream_Seek(response->content, zero, STREAM_SEEK_SET, NULL);
    char buffer[4096];
    ULONG got = 0;
    /* A read at the end of a stream can still count as a success, so zero bytes read is what ends
       the loop. A body of 10,000 bytes arrives as 4096, 4096 and 1808, then 0. */
    while (SUCCEEDED(IStream_Read(response->content, buffer, sizeof buffer, &got)) && got > 0) {
      fwrite(buffer, 1, got, out);
      size += (int)got;
    }
    fclose(out);
  }
  /* An empty `file` together with size 0 marks a response that had no content stream, as opposed
     to an empty one, which does leave a file. */
  log_event("fetch", "wbdwwwd", "uri", uri, "answered", TRUE, "status", response->status, "reason", response->reason,
            "headers", response->headers, "file", response->content ? body_file : L"", "size", size);
}

/* ---------------------------------------------------------------------------------------------- */
/* Navigation */

static ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_vtbl;
static ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_vtbl;

static HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
  *uri = co_copy(((NavigationArgs*)self)->uri);
  return S_OK;
}
/* Stores the program's verdict for navigate, which reads it once the handler has returned. */
static HRESULT STDMETHODCALLTYPE navigation_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
  ((NavigationArgs*)self)->cancel = cancel;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
  *uri = co_copy(((NewWindowArgs*)self)->uri);
  return S_OK;
}
/* Recorded for the "new window" event. No window is opened in either case. */
static HRESULT STDMETHODCALLTYPE new_window_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
  ((NewWindowArgs*)self)->handled = handled;
  return S_OK;
}
static ICoreWebView2MoveFocusRequestedEventArgsVtbl move_focus_args_vtbl;
static HRESULT STDMETHODCALLTYPE move_focus_reason(ICoreWebView2MoveFocusRequestedEventArgs* self,
                                                   COREWEBVIEW2_MOVE_FOCUS_REASON* reason) {
  *reason = ((MoveFocusArgs*)self)->reason;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE move_focus_handled(ICoreWebView2MoveFocusRequestedEventArgs* self, BOOL handled) {
  ((MoveFocusArgs*)self)->handled = handled;
  return S_OK;
}

/* A navigation to `uri`; when the program lets it happen, the document is fetched and the new
 * page begins (ContentLoading). */
static void navigate(const WCHAR* uri) {
  /* This path serves the start page, the navigate step and the reload step, so the program's
     NavigationStarting handler is consulted for its own start page too. */
  NavigationArgs* args = new_object(sizeof(NavigationArgs), &navigation_args_vtbl,
                                    &IID_ICoreWebView2NavigationStartingEventArgs, NULL, NULL);
  args->uri = _wcsdup(uri);
  if (on_navigation)
    ICoreWebView2NavigationStartingEventHandler_Invoke(on_navigation, (ICoreWebView2*)view,
                                                       (ICoreWebView2NavigationStartingEventArgs*)args);
  /* Logged after the handler has returned, because that is when `cancel` holds the decision.
     Events the handler itself causes therefore come before this one in the log. */
  log_event("navigation", "wb", "uri", uri, "cancelled", args->cancel);
  /* Nothing else changes for a refused navigation: no document is fetched, the source stays the
     same and ContentLoading is not raised. */
  if (args->cancel) return;
  fetch(uri);
  /* Updated before ContentLoading is raised, so that a handler asking for the source gets the new
     page. Copying at most 2047 characters leaves the last element of the array at zero, which
     keeps the string terminated. */
  wcsncpy(current_source, uri, 2047);
  /* The event arguments are passed as NULL, so a handler that reads them would crash here. */
  if (on_content) ICoreWebView2ContentLoadingEventHandler_Invoke(on_content, (ICoreWebView2*)view, NULL);
}

/* ---------------------------------------------------------------------------------------------- */
/* Messages from the page */

static ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtbl;

static HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) {
  *source = co_copy(((MessageArgs*)self)->source);
  return S_OK;
}
/* Supplies the `b` field of a post step as the message string. */
static HRESULT STDMETHODCALLTYPE message_text(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) {
  *text = co_copy(((MessageArgs*)self)->text);
  return S_OK;
}
/* Gives the fixed text "null" instead of the message, so a program has to read the string form to
   see what was posted. */
static HRESULT STDMETHODCALLTYPE message_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* json) {
  (void)self;
  *json = co_copy(L"null");
  return S_OK;
}

static void post_message(const WCHAR* source, const WCHAR* text) {
  /* `source` comes from the script and need not match current_source, which lets a test post a
     message in the name of a foreign page and see whether the program ignores it. */
  MessageArgs* args =
      new_object(sizeof(MessageArgs), &message_args_vtbl, &IID_ICoreWebView2WebMessageReceivedEventArgs, NULL, NULL);
  args->source = _wcsdup(source);
  args->text = _wcsdup(text);
  if (on_message)
    ICoreWebView2WebMessageReceivedEventHandler_Invoke(on_message, (ICoreWebView2*)view,
                                                       (ICoreWebView2WebMessageReceivedEventArgs*)args);
}

static ICoreWebView2ProcessFailedEventArgsVtbl failure_args_vtbl;
static HRESULT STDMETHODCALLTYPE failure_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                              COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  *kind = ((FailureArgs*)self)->kind;
  return S_OK;
}

/* The loss is logged before the handler is told, so whatever the program does about it follows the
   "crash" event in the log. */
static void lose_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  FailureArgs* args =
      new_object(sizeof(FailureArgs), &failure_args_vtbl, &IID_ICoreWebView2ProcessFailedEventArgs, NULL, NULL);
  args->kind = kind;
  log_event("crash", "d", "kind", (int)kind);
  if (on_failure)
    ICoreWebView2ProcessFailedEventHandler_Invoke(on_failure, (ICoreWebView2*)view,
                                                  (ICoreWebView2ProcessFailedEventArgs*)args);
}

static void lose_web_process(void) { lose_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); }

/* ---------------------------------------------------------------------------------------------- */
/* The program's window, as it is now */

static void log_window(void) {
  /* Takes its facts from the live window, so the same function can describe it at controller
     creation and again at any later window step. */
  RECT frame, client;
  GetWindowRect(parent, &frame);
  GetClientRect(parent, &client);
  /* GetMonitorInfoW fails unless the size of the structure is filled in beforehand. */
  MONITORINFO monitor = {.cbSize = sizeof monitor};
  GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY), &monitor);
  WCHAR title[256] = L"";
  GetWindowTextW(parent, title, 256);
  HICON icon = (HICON)GetClassLongPtrW(parent, GCLP_HICON);
  /* Zeroed in advance, because GetObjectW leaves it alone when the class has no real brush object.
     The background is then logged as 0. */
  LOGBRUSH brush = {0};
  GetObjectW((HBRUSH)GetClassLongPtrW(parent, GCLP_HBRBACKGROUND), sizeof brush, &brush);
  /* The values are cast to int because log_event reads an int for "d", while GetWindowLongPtrW and
     GetClassLongPtrW return pointer-sized values. A client rectangle starts at 0,0, so its right
     and bottom edges are its width and height. */
  log_event("window", "ddddddddddddbbbwdd", "style", (int)GetWindowLongPtrW(parent, GWL_STYLE), "exStyle",
            (int)GetWindowLongPtrW(parent, GWL_EXSTYLE), "left", (int)frame.left, "top", (int)frame.top, "width",
            (int)(frame.right - frame.left), "height", (int)(frame.bottom - frame.top), "clientWidth",
            (int)client.right, "clientHeight", (int)client.bottom, "workLeft", (int)monitor.rcWork.left, "workTop",
            (int)monitor.rcWork.top, "workWidth", (int)(monitor.rcWork.right - monitor.rcWork.left), "workHeight",
            (int)(monitor.rcWork.bottom - monitor.rcWork.top), "iconic", IsIconic(parent), "visible",
            IsWindowVisible(parent), "icon", icon != NULL, "title", title, "classStyle",
            (int)GetClassLongPtrW(parent, GCL_STYLE), "background", (int)brush.lbColor);
}

/* ---------------------------------------------------------------------------------------------- */
/* The view */

static ICoreWebView2Vtbl view_vtbl;
/* Shared by the view's and the controller's events, so no two registrations get the same token. It
   starts at 1, which leaves 0 to mean "not registered". */
static EventRegistrationToken next_token = {1};

/* `slot` names both the global and the method: HOLD(on_resource, ...) defines
   view_add_on_resource, which set_up puts into the vtable. The added reference keeps the handler
   alive after the program releases its own. The name of the slot is also what the log shows, so
   renaming a slot changes the log. */
#define HOLD(slot, kind)                                                               \
  static HRESULT STDMETHODCALLTYPE view_add_##slot(ICoreWebView2* self, kind* handler, \
                                                   EventRegistrationToken* token) {    \
    (void)self;                                                                        \
    kind##_AddRef(handler);                                                            \
    slot = handler;                                                                    \
    *token = next_token;                                                               \
    next_token.value++;                                                                \
    log_event("handler", "s", "name", #slot);                                          \
    return S_OK;                                                                       \
  }
HOLD(on_resource, ICoreWebView2WebResourceRequestedEventHandler)
HOLD(on_message, ICoreWebView2WebMessageReceivedEventHandler)
HOLD(on_navigation, ICoreWebView2NavigationStartingEventHandler)
HOLD(on_new_window, ICoreWebView2NewWindowRequestedEventHandler)
HOLD(on_content, ICoreWebView2ContentLoadingEventHandler)
HOLD(on_failure, ICoreWebView2ProcessFailedEventHandler)

static HRESULT STDMETHODCALLTYPE view_dialogs(ICoreWebView2* self,
                                              ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                              EventRegistrationToken* token) {
  (void)self, (void)handler;
  *token = next_token;
  /* The handler is not kept, because the scripted page opens no dialogs. The registration itself
     still gets a token and a log entry. */
  next_token.value++;
  log_event("handler", "s", "name", "on_dialog");
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE view_settings(ICoreWebView2* self, ICoreWebView2Settings** out) {
  (void)self;
  /* The pointer goes out as the first version of the interface. A program that needs a later one
     queries for it, and the object's list of interfaces grants versions 2 and 3. */
  object_add_ref(settings);
  *out = (ICoreWebView2Settings*)settings;
  return S_OK;
}

/* The filter is logged but not applied: fetch raises the resource event for a URI whether or not a
   filter covers it. */
static HRESULT STDMETHODCALLTYPE view_filter(ICoreWebView2* self, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  (void)self;
  log_event("filter", "wd", "uri", uri, "context", (int)context);
  return S_OK;
}

static void script_added_done(void* arg) {
  (void)arg;
  ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_Invoke(script_added, S_OK, L"script-1");
}

static HRESULT STDMETHODCALLTYPE view_add_script(
    ICoreWebView2* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  (void)self;
  /* The script is recorded and not executed, as there is no JavaScript engine here. It is also not
     added to `scripts`, so a wait step does not match its text. */
  log_event("bridge", "w", "script", script);
  /* There is a single slot, so this supports one such registration awaiting its completion at a
     time. */
  script_added = done;
  if (done) {
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_AddRef(done);
    later(script_added_done, NULL);
  }
  return S_OK;
}

static void start_page(void* arg) {
  /* Called with no buffer, the function returns the size it would need, which is above zero
     whenever the variable exists. Its value does not matter. */
  if (GetEnvironmentVariableW(L"STANDIN_LOSE_FIRST", NULL, 0) > 0) lose_web_process();
  char exits[64] = "";
  /* The list is split in place, so "6,4" reports kind 6 and then kind 4. */
  if (GetEnvironmentVariableA("STANDIN_EXITS_FIRST", exits, sizeof exits) > 0)
    for (char* kind = strtok(exits, ","); kind; kind = strtok(NULL, ","))
      lose_process((COREWEBVIEW2_PROCESS_FAILED_KIND)atoi(kind));
  /* By this point the program has been told of the early losses, while the view still had no
     source. */
  navigate(arg);
  /* Set last, so that the first step of the script finds the start page already fetched and its
     ContentLoading raised. */
  page_started = 1;
}

static HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
  (void)self;
  log_event("navigate", "w", "uri", uri);
  /* The program's string may be gone by the time the job runs, so it is copied. The copy also
     gives the fetch step its origin and the reload step its target. */
  START_PAGE = _wcsdup(uri);
  /* start_page runs once per Navigate call. If the program navigates again, the early process
     losses are reported again, while the script carries on from the step it had reached. */
  later(start_page, (void*)START_PAGE);
  return S_OK;
}

/* Allocated per call, because several scripts can be waiting for their completion at once and a
   single global slot would lose all but the last. */
typedef struct ScriptDone {
  ICoreWebView2ExecuteScriptCompletedHandler* handler;
} ScriptDone;

/* Gives back the reference taken in view_execute and frees the record, so a job with this function
   must be queued just once. The script's result is the JSON text "null", whatever the script was. */
static void script_done(void* arg) {
  ScriptDone* done = arg;
  ICoreWebView2ExecuteScriptCompletedHandler_Invoke(done->handler, S_OK, L"null");
  ICoreWebView2ExecuteScriptCompletedHandler_Release(done->handler);
  free(done);
}

/* Works once: it is emptied when a script matches, and later scripts with the same text are
   accepted. */
static char refuse[256];

static HRESULT STDMETHODCALLTYPE view_execute(ICoreWebView2* self, LPCWSTR script,
                                              ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  (void)self;
  char* text = utf8(script);
  /* The first test is needed because strstr finds an empty text in any string, which would refuse
     the first script even without STANDIN_REFUSE. */
  if (refuse[0] && strstr(text, refuse)) {
    refuse[0] = 0;
    log_event("refused", "s", "text", text);
    /* A refused script does not enter `scripts`, so a wait step for its text is met only when the
       program runs it again. */
    free(text);
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  log_event("script", "s", "text", text);
  scripts = realloc(scripts, (size_t)(script_count + 1) * sizeof *scripts);
  /* `scripts` takes over the ownership of `text`, which is why it is not freed on this path. */
  scripts[script_count++] = text;
  /* The program may pass no handler when it does not care about the outcome. The script is logged
     and remembered all the same. */
  if (handler) {
    ScriptDone* done = malloc(sizeof *done);
    done->handler = handler;
    ICoreWebView2ExecuteScriptCompletedHandler_AddRef(handler);
    later(script_done, done);
  }
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE view_source(ICoreWebView2* self, LPWSTR* uri) {
  (void)self;
  *uri = co_copy(current_source);
  return S_OK;
}

/* Reports success but leaves the handler in its slot, so the handler goes on receiving events. */
static HRESULT STDMETHODCALLTYPE view_remove(ICoreWebView2* self, EventRegistrationToken token) {
  (void)self, (void)token;
  return S_OK;
}

/* ---------------------------------------------------------------------------------------------- */
/* The controller */

static ICoreWebView2ControllerVtbl controller_vtbl;

static HRESULT STDMETHODCALLTYPE controller_view(ICoreWebView2Controller* self, ICoreWebView2** out) {
  (void)self;
  object_add_ref(view);
  *out = (ICoreWebView2*)view;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_bounds(ICoreWebView2Controller* self, RECT bounds) {
  (void)self;
  log_event("bounds", "dddd", "left", (int)bounds.left, "top", (int)bounds.top, "right", (int)bounds.right, "bottom",
            (int)bounds.bottom);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_visible(ICoreWebView2Controller* self, BOOL visible) {
  (void)self;
  log_event("visible", "b", "value", visible);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_focus(ICoreWebView2Controller* self,
                                                  COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  (void)self;
  log_event("focus", "d", "reason", (int)reason);
  return S_OK;
}
static ICoreWebView2MoveFocusRequestedEventHandler* on_move_focus;
/* Does the work of HOLD by hand, since that macro is typed for events of the view and this one
   belongs to the controller. */
static HRESULT STDMETHODCALLTYPE controller_add_move_focus(ICoreWebView2Controller* self,
                                                           ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) {
  (void)self;
  ICoreWebView2MoveFocusRequestedEventHandler_AddRef(handler);
  on_move_focus = handler;
  *token = next_token;
  next_token.value++;
  log_event("handler", "s", "name", "on_move_focus");
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_moved(ICoreWebView2Controller* self) {
  (void)self;
  return S_OK;
}
/* Closing is logged and nothing is stopped: the timer goes on, and remaining steps of the script
   still run. */
static HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
  (void)self;
  log_event("closed", "");
  return S_OK;
}

/* ---------------------------------------------------------------------------------------------- */
/* The environment */

static ICoreWebView2EnvironmentVtbl environment_vtbl;

/* STANDIN_FAIL: which creation fails, with what, how many more times (-1: always). */
static char fail_stage[32];
static HRESULT fail_code;
static int fail_left;

/* A failure is used up when it is delivered. With "controller:80070005:2" the first two controller
   completions fail, the count going from 2 to 1 to 0, and the third succeeds. A negative count is
   not reduced, so it does not run out. Calling this more than once per attempt would spend
   failures too early. */
static HRESULT failure_for(const char* stage) {
  if (strcmp(fail_stage, stage) != 0 || fail_left == 0) return S_OK;
  if (fail_left > 0) --fail_left;
  log_event("failed", "sd", "stage", stage, "code", (int)fail_code);
  return fail_code;
}

static void controller_created(void* arg) {
  (void)arg;
  /* The failure arrives through the completion handler, after CreateCoreWebView2Controller itself
     has returned S_OK. The object pointer is then null. */
  HRESULT failed = failure_for("controller");
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Invoke(
      controller_done, failed, FAILED(failed) ? NULL : (ICoreWebView2Controller*)controller);
}

static HRESULT STDMETHODCALLTYPE environment_controller(
    ICoreWebView2Environment* self, HWND window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  (void)self;
  parent = window;
  controller_done = done;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_AddRef(done);
  /* Records the window as it stands when the view is requested, and so needs `parent` to be set
     above. */
  log_window();
  later(controller_created, NULL);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE environment_response(ICoreWebView2Environment* self, IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
  (void)self;
  Response* response = new_object(sizeof(Response), &response_vtbl, &IID_ICoreWebView2WebResourceResponse, NULL, NULL);
  response->content = content;
  /* The stream is read later, in fetch, when the program may already have released its own
     reference. */
  if (content) IStream_AddRef(content);
  response->status = status;
  response->reason = _wcsdup(reason ? reason : L"");
  response->headers = _wcsdup(headers ? headers : L"");
  *out = (ICoreWebView2WebResourceResponse*)response;
  return S_OK;
}

/* A fixed version, for a program that checks which runtime it was given. */
static HRESULT STDMETHODCALLTYPE environment_version(ICoreWebView2Environment* self, LPWSTR* version) {
  (void)self;
  *version = co_copy(L"120.0.2210.91");
  return S_OK;
}

static void environment_created(void* arg) {
  (void)arg;
  HRESULT failed = failure_for("environment");
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(
      environment_done, failed, FAILED(failed) ? NULL : (ICoreWebView2Environment*)environment);
}

/* ---------------------------------------------------------------------------------------------- */
/* The page's script */

typedef struct Step {
  char* verb;
  char* a;
  char* b;
} Step;
/* Loaded once from STANDIN_SCRIPT. `step_at` moves forward alone, so a reload of the page does not
   start the script again. */
static Step* steps;
static int step_count, step_at;
/* Tick counts for the step in progress, where 0 means that its clock has not started. */
static DWORD waiting_since, sleeping_until;

static void read_script(const WCHAR* path) {
  FILE* in = _wfopen(path, L"rb");
  /* Without a script file there are no steps: the start page still loads, and then nothing more
     happens. */
  if (!in) return;
  char line[65536];
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0]) continue;
    steps = realloc(steps, (size_t)(step_count + 1) * sizeof *steps);
    Step* s = &steps[step_count++];
    /* The line is cut in place at its first two tabs. "post", "src" and "a<tab>b" give the verb
       post, `a` = "src" and `b` = "a<tab>b", so a message may itself contain tabs. Missing fields
       become empty strings, so run_page_step need not test for null. */
    char* tab = strchr(line, '\t');
    if (tab) *tab++ = 0;
    s->verb = _strdup(line);
    char* second = tab ? strchr(tab, '\t') : NULL;
    if (second) *second++ = 0;
    s->a = _strdup(tab ? tab : "");
    s->b = _strdup(second ? second : "");
  }
  fclose(in);
}

/* Returning early keeps the current step for the next tick, and reaching `next` moves on. The wait
   and sleep steps use this to pause without blocking the thread, which the program needs for its
   own messages. */
static void run_page_step(void) {
  if (step_at >= step_count) return;
  Step* s = &steps[step_at];
  DWORD now = GetTickCount();
  if (!strcmp(s->verb, "wait")) {
    /* Looks through the scripts from the very first, so two wait steps for the same text are both
       met by a single script. */
    for (int i = 0; i < script_count; ++i)
      if (strstr(scripts[i], s->a)) goto next;
    if (!waiting_since) waiting_since = now;
    /* The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
       it is 0x200, or 512 ms. */
    if (now - waiting_since < 20000) return;
    /* A wait that runs out does not end the script. The steps after it still run, and this event
       is what shows the failure. */
    log_event("timeout", "s", "waited for", s->a);
    goto next;
  }
  if (!strcmp(s->verb, "sleep")) {
    if (!sleeping_until) sleeping_until = now + (DWORD)atoi(s->a);
    /* The difference is compared as a signed number so that the test survives a wrap of the tick
       count. A sleep of 500 begun at 1000 ends at 1500: at 1490 the difference is 10 and the step
       stays, at 1500 it is 0 and the step is over. */
    if ((LONG)(sleeping_until - now) > 0) return;
    goto next;
  }
  /* Wait and sleep steps have left by now and are not logged here. A verb that matches none of the
     branches below is logged and otherwise skipped. */
  log_event("step", "ss", "verb", s->verb, "argument", s->a);
  WCHAR *a = wide(s->a), *b = wide(s->b);
  if (!strcmp(s->verb, "fetch")) {
    WCHAR uri[4096];
    const WCHAR* slash = wcschr(START_PAGE + 8, L'/');
    if (a[0] == L'/')
      swprintf(uri, 4096, L"%.*ls%ls", (int)(slash - START_PAGE), START_PAGE, a);
    else
      wcsncpy(uri, a, 4095);
    fetch(uri);
  } else if (!strcmp(s->verb, "navigate")) {
    navigate(a);
  } else if (!strcmp(s->verb, "newwindow")) {
    NewWindowArgs* args = new_object(sizeof(NewWindowArgs), &new_window_args_vtbl,
                                     &IID_ICoreWebView2NewWindowRequestedEventArgs, NULL, NULL);
    args->uri = _wcsdup(a);
    /* Without a handler the event below still appears, with `handled` as FALSE. */
    if (on_new_window)
      ICoreWebView2NewWindowRequestedEventHandler_Invoke(on_new_window, (ICoreWebView2*)view,
                                                         (ICoreWebView2NewWindowRequestedEventArgs*)args);
    log_event("new window", "wb", "uri", a, "handled", args->handled);
  } else if (!strcmp(s->verb, "post")) {
    post_message(a, b);
  } else if (!strcmp(s->verb, "reload")) {
    navigate(START_PAGE);
  } else if (!strcmp(s->verb, "window")) {
    log_window();
  } else if (!strcmp(s->verb, "crash")) {
    lose_web_process();
  } else if (!strcmp(s->verb, "tabout")) {
    MoveFocusArgs* args = new_object(sizeof(MoveFocusArgs), &move_focus_args_vtbl,
                                     &IID_ICoreWebView2MoveFocusRequestedEventArgs, NULL, NULL);
    args->reason = (COREWEBVIEW2_MOVE_FOCUS_REASON)atoi(s->a);
    if (on_move_focus)
      ICoreWebView2MoveFocusRequestedEventHandler_Invoke(on_move_focus, (ICoreWebView2Controller*)controller,
                                                         (ICoreWebView2MoveFocusRequestedEventArgs*)args);
    log_event("tab out", "db", "reason", (int)args->reason, "handled", args->handled);
  }
  /* Can be freed here because the event arguments hold copies of their own, made with _wcsdup. */
  free(a);
  free(b);
next:
  /* Both clocks are cleared so that the next wait or sleep measures its own time and not what this
     one had used. */
  waiting_since = 0;
  sleeping_until = 0;
  /* Written once, after the last step, as a sign that the script is through. A script without
     steps does not produce it. */
  if (++step_at == step_count) log_event("page done", "");
}

/* ---------------------------------------------------------------------------------------------- */

static void set_up(void) {
  /* A vtable is filled first and its real methods assigned after, here and below, since fill would
     overwrite them. A method that is written but not assigned here stays `unexpected`. */
  fill(&settings_vtbl, sizeof settings_vtbl);
  settings_vtbl.put_IsScriptEnabled = setting_IsScriptEnabled;
  settings_vtbl.put_IsWebMessageEnabled = setting_IsWebMessageEnabled;
  settings_vtbl.put_AreDefaultScriptDialogsEnabled = setting_AreDefaultScriptDialogsEnabled;
  settings_vtbl.put_IsStatusBarEnabled = setting_IsStatusBarEnabled;
  settings_vtbl.put_AreDevToolsEnabled = setting_AreDevToolsEnabled;
  settings_vtbl.put_AreDefaultContextMenusEnabled = setting_AreDefaultContextMenusEnabled;
  settings_vtbl.put_AreHostObjectsAllowed = setting_AreHostObjectsAllowed;
  settings_vtbl.put_IsZoomControlEnabled = setting_IsZoomControlEnabled;
  settings_vtbl.put_IsBuiltInErrorPageEnabled = setting_IsBuiltInErrorPageEnabled;
  settings_vtbl.put_AreBrowserAcceleratorKeysEnabled = setting_AreBrowserAcceleratorKeysEnabled;

  /* No method is added to this table: fetch reads the Response struct directly, and a program that
     inspects its own response shows up in the log as "unexpected". */
  fill(&response_vtbl, sizeof response_vtbl);
  fill(&request_vtbl, sizeof request_vtbl);
  request_vtbl.get_Uri = request_uri;
  request_vtbl.get_Method = request_method;
  fill(&resource_args_vtbl, sizeof resource_args_vtbl);
  resource_args_vtbl.get_Request = resource_request;
  resource_args_vtbl.put_Response = resource_put_response;
  resource_args_vtbl.get_ResourceContext = resource_context;
  fill(&navigation_args_vtbl, sizeof navigation_args_vtbl);
  navigation_args_vtbl.get_Uri = navigation_uri;
  navigation_args_vtbl.put_Cancel = navigation_cancel;
  fill(&new_window_args_vtbl, sizeof new_window_args_vtbl);
  new_window_args_vtbl.get_Uri = new_window_uri;
  new_window_args_vtbl.put_Handled = new_window_handled;
  fill(&message_args_vtbl, sizeof message_args_vtbl);
  message_args_vtbl.get_Source = message_source;
  message_args_vtbl.TryGetWebMessageAsString = message_text;
  message_args_vtbl.get_WebMessageAsJson = message_json;
  fill(&move_focus_args_vtbl, sizeof move_focus_args_vtbl);
  move_focus_args_vtbl.get_Reason = move_focus_reason;
  move_focus_args_vtbl.put_Handled = move_focus_handled;
  fill(&failure_args_vtbl, sizeof failure_args_vtbl);
  failure_args_vtbl.get_ProcessFailedKind = failure_kind;

  fill(&view_vtbl, sizeof view_vtbl);
  view_vtbl.get_Settings = view_settings;
  view_vtbl.get_Source = view_source;
  view_vtbl.Navigate = view_navigate;
  view_vtbl.add_NavigationStarting = view_add_on_navigation;
  /* The one remove method that is supplied. Removing a handler for another event is logged as
     "unexpected". */
  view_vtbl.remove_NavigationStarting = view_remove;
  view_vtbl.add_ContentLoading = view_add_on_content;
  view_vtbl.add_NewWindowRequested = view_add_on_new_window;
  view_vtbl.add_WebResourceRequested = view_add_on_resource;
  view_vtbl.add_WebMessageReceived = view_add_on_message;
  view_vtbl.add_ProcessFailed = view_add_on_failure;
  view_vtbl.add_ScriptDialogOpening = view_dialogs;
  view_vtbl.AddWebResourceRequestedFilter = view_filter;
  view_vtbl.AddScriptToExecuteOnDocumentCreated = view_add_script;
  view_vtbl.ExecuteScript = view_execute;

  fill(&controller_vtbl, sizeof controller_vtbl);
  controller_vtbl.get_CoreWebView2 = controller_view;
  controller_vtbl.put_Bounds = controller_bounds;
  controller_vtbl.put_IsVisible = controller_visible;
  controller_vtbl.MoveFocus = controller_focus;
  controller_vtbl.add_MoveFocusRequested = controller_add_move_focus;
  controller_vtbl.NotifyParentWindowPositionChanged = controller_moved;
  controller_vtbl.Close = controller_close;

  fill(&environment_vtbl, sizeof environment_vtbl);
  environment_vtbl.CreateCoreWebView2Controller = environment_controller;
  environment_vtbl.CreateWebResourceResponse = environment_response;
  environment_vtbl.get_BrowserVersionString = environment_version;

  /* All three versions are listed, since the program starts from the first and queries for the
     later ones. */
  settings = new_object(sizeof(Settings), &settings_vtbl, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                        &IID_ICoreWebView2Settings3);
  view = new_object(sizeof(View), &view_vtbl, &IID_ICoreWebView2, NULL, NULL);
  controller = new_object(sizeof(Controller), &controller_vtbl, &IID_ICoreWebView2Controller, NULL, NULL);
  environment = new_object(sizeof(Environment), &environment_vtbl, &IID_ICoreWebView2Environment, NULL, NULL);
}

/* Logs the request, keeps the handler and returns S_OK before anything has been created. The
   outcome follows from the timer through environment_created, so the calling thread must go on to
   dispatch messages. */
__declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool always, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  /* A creation tried again comes here again: the page and the log are set up once. */
  static int ready;
  if (!ready) {
    ready = 1;
    GetEnvironmentVariableW(L"STANDIN_OUT", out_dir, MAX_PATH);
    WCHAR log_path[MAX_PATH];
    swprintf(log_path, MAX_PATH, L"%ls\\log.jsonl", out_dir);
    /* Opened for appending, so a second start of the program with the same STANDIN_OUT adds to the
       log instead of wiping it. */
    log_file = _wfopen(log_path, L"ab");
    WCHAR script_path[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"STANDIN_SCRIPT", script_path, MAX_PATH);
    read_script(script_path);
    /* Has to come before the timer starts, as the jobs and steps use the objects and vtables made
       here. */
    set_up();
    GetEnvironmentVariableA("STANDIN_REFUSE", refuse, sizeof refuse);
    char fail[128] = "";
    if (GetEnvironmentVariableA("STANDIN_FAIL", fail, sizeof fail) > 0) {
      char times[16] = "";
      unsigned code = 0;
      /* The widths 31 and 15 leave room for the terminator in the arrays of 32 and 16. All three
         fields must be present: otherwise `fail_left` stays 0 and failure_for lets everything
         succeed. "environment:80004005:always" gives a count of -1. */
      if (sscanf(fail, "%31[^:]:%x:%15s", fail_stage, &code, times) == 3) {
        fail_code = (HRESULT)code;
        fail_left = strcmp(times, "always") == 0 ? -1 : atoi(times);
      }
    }
    /* With no window the timer belongs to the calling thread, and tick is called from that
       thread's message loop about every 10 ms. Being inside the `ready` block keeps a retry from
       starting a second timer. */
    SetTimer(NULL, 0, 10, tick);
  }

  WCHAR* target = NULL;
  ICoreWebView2EnvironmentOptions* asked = NULL;
  /* Options are optional, and an object without this interface is treated like none at all: the
     target version is logged as empty. */
  if (options && SUCCEEDED(IUnknown_QueryInterface(options, &IID_ICoreWebView2EnvironmentOptions, (void**)&asked))) {
    ICoreWebView2EnvironmentOptions_get_TargetCompatibleBrowserVersion(asked, &target);
    ICoreWebView2EnvironmentOptions_Release(asked);
  }
  WCHAR executable[MAX_PATH];
  GetModuleFileNameW(NULL, executable, MAX_PATH);
  log_event("create", "bdwwwd", "always", always, "runtimeType", runtime_type, "userDataFolder", user_data_folder,
            "targetVersion", target ? target : L"", "executable", executable, "console", GetConsoleWindow() != NULL);
  /* The getter allocated this string for its caller. Freeing a null pointer is allowed, which
     covers the case without options. */
  CoTaskMemFree(target);
  environment_done = done;
  /* Keeps the handler alive until the queued job calls it, since the program may release its own
     reference once this function returns. */
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_AddRef(done);
  later(environment_created, NULL);
  return S_OK;
}
