#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/drag_region.hpp"

namespace {

using host::DragAction;
using host::DragElement;

DragElement el(std::string tag, std::optional<std::string> mark = std::nullopt) {
  DragElement e;
  e.tag = std::move(tag);
  e.mark = std::move(mark);
  return e;
}
DragElement with_role(DragElement e, std::string role) {
  e.role = std::move(role);
  return e;
}
DragElement with_tab_index(DragElement e, std::string value) {
  e.tab_index = std::move(value);
  return e;
}
DragElement link(bool has_href) {
  DragElement e = el("a");
  e.has_href = has_href;
  return e;
}
DragElement editable(DragElement e) {
  e.editable = true;
  return e;
}

struct WalkCase {
  const char* name;
  std::vector<DragElement> chain;  // element under the pointer first
  bool drag;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class DragWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DragWalk, DecidesFromTheNearestDecidingElement) {
  EXPECT_EQ(host::press_is_drag(GetParam().chain), GetParam().drag);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DragWalk,
    ::testing::Values(
        WalkCase{"MarkedTargetNoValue", {el("div", ""), el("body")}, true},
        WalkCase{"MarkedTargetTrue", {el("div", "true")}, true},
        WalkCase{"ChildOfShallowMark", {el("span"), el("div", "")}, false},
        WalkCase{"ChildOfTrueMark", {el("span"), el("div", "true")}, false},
        WalkCase{"ChildOfDeepMark", {el("span"), el("p"), el("header", "deep")}, true},
        WalkCase{"ButtonInsideDeepMark", {el("button"), el("header", "deep")}, false},
        WalkCase{"IconInsideButtonInsideDeepMark", {el("svg"), el("button"), el("header", "deep")}, false},
        WalkCase{"MarkedButtonIsADragHandle", {el("button", "true"), el("header")}, true},
        WalkCase{"FalseInsideDeep", {el("span"), el("div", "false"), el("header", "deep")}, false},
        WalkCase{"FalseOnTarget", {el("div", "false"), el("header", "deep")}, false},
        WalkCase{"UnknownValueEndsTheWalk", {el("div", "yes"), el("header", "deep")}, false},
        WalkCase{"DeepBelowShallowAncestor", {el("span"), el("div", "deep"), el("header", "")}, true},
        WalkCase{"NoMarkAnywhere", {el("span"), el("div"), el("body"), el("html")}, false},
        WalkCase{"EmptyChain", {}, false}, WalkCase{"LinkWithHref", {link(true), el("header", "deep")}, false},
        WalkCase{"AnchorWithoutHrefIsPassedOver", {link(false), el("header", "deep")}, true},
        WalkCase{"Input", {el("input"), el("header", "deep")}, false},
        WalkCase{"Select", {el("select"), el("header", "deep")}, false},
        WalkCase{"Textarea", {el("textarea"), el("header", "deep")}, false},
        WalkCase{"Label", {el("label"), el("header", "deep")}, false},
        WalkCase{"Summary", {el("summary"), el("details"), el("header", "deep")}, false},
        WalkCase{"Editable", {editable(el("div")), el("header", "deep")}, false},
        WalkCase{"TabIndexZero", {with_tab_index(el("div"), "0"), el("header", "deep")}, false},
        WalkCase{"TabIndexMinusOne", {with_tab_index(el("div"), "-1"), el("header", "deep")}, true},
        WalkCase{"TabIndexNotANumber", {with_tab_index(el("div"), "x"), el("header", "deep")}, true},
        WalkCase{"RoleButton", {with_role(el("div"), "button"), el("header", "deep")}, false},
        WalkCase{"RoleSwitch", {with_role(el("span"), "switch"), el("header", "deep")}, false},
        WalkCase{"RoleOption", {with_role(el("li"), "option"), el("header", "deep")}, false},
        WalkCase{"RoleHeadingIsPassedOver", {with_role(el("h1"), "heading"), el("header", "deep")}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DragAction, PrimaryButtonOnceMovesTwiceTogglesMaximise) {
  const std::vector<DragElement> handle = {el("div", "")};
  const std::vector<DragElement> button = {el("button"), el("div", "deep")};
  EXPECT_EQ(host::drag_action(0, 1, handle), DragAction::Move);
  EXPECT_EQ(host::drag_action(0, 2, handle), DragAction::ToggleMaximize);
  EXPECT_EQ(host::drag_action(0, 3, handle), DragAction::None);
  EXPECT_EQ(host::drag_action(0, 0, handle), DragAction::None);
  EXPECT_EQ(host::drag_action(2, 1, handle), DragAction::None);
  EXPECT_EQ(host::drag_action(1, 1, handle), DragAction::None);
  EXPECT_EQ(host::drag_action(0, 1, button), DragAction::None);
}

}  // namespace
