/*
 * Checks how the host side of the page treats what reaches it: messages, navigations, script
 * dialogs and lost processes. The fixture joins the page host to a port that runs every job at
 * once and to a fake window, so all effects of a message can be read as soon as the call returns.
 * Scripts sent to the page, window actions and links opened outside are each collected in a list
 * of their own. Tests that need a loaded page report it first with page_replaced.
 */
#include "host/core/page_host.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake_window.hpp"
#include "host/core/commands.hpp"

namespace host {
namespace {

using Job = std::function<void()>;

// Runs everything at once: what reached the page is the list of scripts.
struct ImmediatePort final : BridgePort, DesktopPort {
  std::vector<std::string> scripts;
  std::vector<std::string> opened;
  // Calls the completion at once, as if the page had already run the script; it may be empty.
  void evaluate(const std::string& script, Job done) override {
    scripts.push_back(script);
    if (done) done();
  }
  void post(Job job) override { job(); }
  // The delay is ignored, so paced work also finishes inside the call that caused it.
  void post_after(std::chrono::milliseconds, Job job) override { job(); }
  void open_externally(const std::string& url) override { opened.push_back(url); }
};

// The port and the window are declared before the page because it is built with them: members are
// constructed in this order and destroyed in reverse. The last argument runs a command's work on
// the calling thread, where the tests need no waiting.
struct PageFixture {
  ImmediatePort port;
  FakeWindow window;
  PageHost page{"https://installer.example", router(), port, window, port, [](const Job& job) { job(); }};

  static CommandRouter router() {
    CommandRouter commands;
    add_automation_commands(commands);
    // A command has two stages: the outer function takes the arguments and can refuse them with a
    // text, and the body it returns produces the answer when run.
    commands.add("echo", [](const Arguments&) -> std::expected<Body, std::string> {
      return Body([]() -> Answer { return Json("echoed"); });
    });
    return commands;
  }
};

const std::string PAGE = "https://installer.example/index.html";
// A press on a `header` element with button 0. The next constant differs only in its click count,
// which turns a move into a maximise toggle.
const std::string TITLE_PRESS =
    R"({"kind":"drag","button":0,"clicks":1,"chain":[{"tag":"header","mark":"","href":false,"editable":false}]})";
const std::string TITLE_DOUBLE_PRESS =
    R"({"kind":"drag","button":0,"clicks":2,"chain":[{"tag":"header","mark":"","href":false,"editable":false}]})";

TEST(PageHost, HearsOnlyTheEmbeddedPage) {
  struct Case {
    const char* name;
    std::string sender;
    std::string text;
    std::size_t scripts;
    std::vector<std::string> window;
    std::vector<std::string> opened;
  };
  const std::string call = R"({"kind":"invoke","id":7,"cmd":"echo","args":{}})";
  const std::vector<Case> cases = {
      {"a call from the page", PAGE, call, 1, {}, {}},
      {"a call from a deeper path", "https://installer.example/assets/x", call, 1, {}, {}},
      {"another origin", "https://evil.example/index.html", call, 0, {}, {}},
      {"an origin that only begins like ours", "https://installer.example.evil/index.html", call, 0, {}, {}},
      {"the bare origin without a path", "https://installer.example", call, 0, {}, {}},
      {"no sender", "", call, 0, {}, {}},
      {"a message that is not JSON", PAGE, "{kind:", 0, {}, {}},
      {"a press on the title bar moves the window", PAGE, TITLE_PRESS, 0, {"start_move"}, {}},
      {"a double press toggles maximisation", PAGE, TITLE_DOUBLE_PRESS, 0, {"toggle_maximize"}, {}},
      {"a press from elsewhere moves nothing", "https://evil.example/", TITLE_PRESS, 0, {}, {}},
      {"a web link opens outside",
       PAGE,
       R"({"kind":"open","url":"https://brisel.example/keys"})",
       0,
       {},
       {"https://brisel.example/keys"}},
      {"a link the rules refuse stays closed", PAGE, R"({"kind":"open","url":"https://"})", 0, {}, {}},
      {"a file link stays closed", PAGE, R"({"kind":"open","url":"file:///etc/passwd"})", 0, {}, {}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that no script or window action carries over from the one
    // before.
    PageFixture f;
    f.page.page_replaced();
    f.page.page_message(c.sender, c.text);
    EXPECT_EQ(f.port.scripts.size(), c.scripts) << c.name;
    EXPECT_EQ(f.window.done, c.window) << c.name;
    EXPECT_EQ(f.port.opened, c.opened) << c.name;
  }
}

// The page's address must match in scheme as well as host, so the `http` form is not accepted. Of
// the dialog kinds only an alert becomes a message box.
TEST(PageHost, NavigationsAndDialogs) {
  EXPECT_TRUE(refuses_navigation("file:///home/user/dropped.html"));
  EXPECT_FALSE(refuses_navigation("installer://localhost/index.html"));
  EXPECT_FALSE(refuses_navigation("https://brisel.example/"));
  PageFixture f;
  EXPECT_TRUE(f.page.is_page_address(PAGE));
  EXPECT_FALSE(f.page.is_page_address("https://installer.example.evil/"));
  EXPECT_FALSE(f.page.is_page_address("http://installer.example/index.html"));
  EXPECT_TRUE(shown_as_message_box(ScriptDialog::Alert));
  for (auto other : {ScriptDialog::Confirm, ScriptDialog::Prompt, ScriptDialog::BeforeUnload})
    EXPECT_FALSE(shown_as_message_box(other));
}

// Kinds outside the known numbers, here 4 and -1, count as BeforeUnload, a kind that is not shown
// as a message box.
TEST(PageHost, ToolkitDialogKindsAreNumberedAlike) {
  const std::pair<int, ScriptDialog> cases[] = {{0, ScriptDialog::Alert},        {1, ScriptDialog::Confirm},
                                                {2, ScriptDialog::Prompt},       {3, ScriptDialog::BeforeUnload},
                                                {4, ScriptDialog::BeforeUnload}, {-1, ScriptDialog::BeforeUnload}};
  for (const auto& [kind, dialog] : cases) EXPECT_EQ(script_dialog_of(kind), dialog) << kind;
}

// The result tells the caller whether start-up has failed. Once a page has been in place, the same
// loss returns false.
TEST(PageHost, ALostWebProcessFailsStartUpOnlyBeforeTheFirstPage) {
  PageFixture f;
  EXPECT_TRUE(f.page.web_process_gone("the web process crashed"));
  f.page.page_replaced();
  EXPECT_FALSE(f.page.web_process_gone("the web process crashed"));
}

// The runtime's helpers come and go (a GPU process lost on a virtual machine, a utility process
// restarted): only the browser and the page's own renderer end the page, before the first page
// and after it alike.
TEST(PageHost, OnlyTheBrowserAndThePagesRendererEndThePage) {
  const struct {
    FailedProcess process;
    bool ends_page;
  } cases[] = {
      {FailedProcess::Browser, true},        {FailedProcess::MainFrameRenderer, true},
      {FailedProcess::FrameRenderer, false}, {FailedProcess::RendererUnresponsive, false},
      {FailedProcess::Gpu, false},           {FailedProcess::Utility, false},
      {FailedProcess::SandboxHelper, false}, {FailedProcess::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(failed_process_text(c.process));
    EXPECT_EQ(process_loss(c.process) == ProcessLoss::EndsPage, c.ends_page);
    PageFixture before_first_page;
    // The return value means failed start-up, not a lost page. Before the first page it agrees
    // with the loss rule, but afterwards it is false even for the browser process, which still
    // ends the page.
    EXPECT_EQ(before_first_page.page.process_failed(c.process), c.ends_page);
    PageFixture after_it;
    after_it.page.page_replaced();
    EXPECT_FALSE(after_it.page.process_failed(c.process));
  }
}

// The script carries the call's id, whether it succeeded and the answer as JSON, so id 1 and the
// string from `echo` give `settle(1,true,"echoed")`.
TEST(PageHost, SettlesACallInThePage) {
  PageFixture f;
  f.page.page_replaced();
  f.page.page_message(PAGE, R"({"kind":"invoke","id":1,"cmd":"echo","args":{}})");
  ASSERT_EQ(f.port.scripts.size(), 1u);
  EXPECT_EQ(f.port.scripts[0], R"(window.__INSTALLER_HOST__.settle(1,true,"echoed");)");
}

}  // namespace
}  // namespace host
