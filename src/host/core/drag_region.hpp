#pragma once
// Whether a press on the page is a window drag. The page marks drag handles with
// data-installer-drag-region; the injected script walks from the element under the pointer up
// through its ancestors, describes each element it passed, and the host decides from that chain.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

inline constexpr std::string_view DRAG_REGION_ATTRIBUTE = "data-installer-drag-region";

// What the walk needs to know about one element.
struct DragElement {
  std::string tag;                       // lower-case local name
  std::optional<std::string> mark;       // value of the drag attribute, absent when unmarked
  bool has_href = false;                 // an <a>/<area> with href is a link
  bool editable = false;                 // isContentEditable
  std::optional<std::string> tab_index;  // the tabindex attribute as written
  std::optional<std::string> role;       // the role attribute as written
};

enum class DragAction { None, Move, ToggleMaximize };

// Tags and roles that make an element clickable; the injected script uses the same lists.
std::span<const std::string_view> clickable_tags();
std::span<const std::string_view> clickable_roles();

bool is_clickable(const DragElement& element);

// `chain` starts at the element under the pointer and goes up through its ancestors.
// The nearest element that decides wins:
//   clickable and unmarked -> no drag; unmarked -> passed over; "false" -> no drag;
//   "deep" -> drag; no value or "true" -> drag only when it is the element under the pointer;
//   any other value -> no drag.
bool press_is_drag(std::span<const DragElement> chain);

// `button` as in DOM MouseEvent.button (0 is the primary button), `click_count` as MouseEvent.detail.
DragAction drag_action(int button, int click_count, std::span<const DragElement> chain);

}  // namespace host
