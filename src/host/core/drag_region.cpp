/*
 * Decides what a mouse press does to the window, using only the values passed in. drag_action
 * filters by button and click count, then press_is_drag climbs the chain of elements, asking
 * is_clickable about the unmarked ones until one settles the matter.
 */
#include "host/core/drag_region.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace host {

namespace {

constexpr std::array<std::string_view, 8> CLICKABLE_TAGS = {"a",      "area",     "button", "input",
                                                            "select", "textarea", "label",  "summary"};
constexpr std::array<std::string_view, 8> CLICKABLE_ROLES = {"button",   "link",  "menuitem", "tab",
                                                             "checkbox", "radio", "switch",   "option"};

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A tabindex that is not a whole number is ignored by browsers, as if absent.
bool focusable_by_tab_index(const std::optional<std::string>& tab_index) {
  if (!tab_index) return false;
  std::string_view text = *tab_index;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  // from_chars takes a minus sign but not a plus, so the plus is dropped first.
  if (text.starts_with('+')) text.remove_prefix(1);
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for long ends here too, as if there were no tabindex.
  if (ec != std::errc() || text.empty()) return false;
  (void)end;  // like parseInt: trailing characters after the digits do not matter
  // "0", "-2" and "12px" (read as 12) make the element focusable; "-1" does not.
  return value != -1;
}

}  // namespace

std::span<const std::string_view> clickable_tags() { return CLICKABLE_TAGS; }
std::span<const std::string_view> clickable_roles() { return CLICKABLE_ROLES; }

bool is_clickable(const DragElement& element) {
  // Returns at once, so an anchor without href is not clickable whatever its role or tabindex.
  if (element.tag == "a" || element.tag == "area") return element.has_href;
  return contains(CLICKABLE_TAGS, element.tag) || element.editable || focusable_by_tab_index(element.tab_index) ||
         (element.role && contains(CLICKABLE_ROLES, *element.role));
}

bool press_is_drag(std::span<const DragElement> chain) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const DragElement& element = chain[i];
    if (!element.mark) {
      if (is_clickable(element)) return false;
      continue;
    }
    if (*element.mark == "deep") return true;
    // A press on a span inside a div marked "true" reaches the div at i == 1, so it does not drag;
    // with "deep" it would.
    if (element.mark->empty() || *element.mark == "true") return i == 0;
    return false;  // "false", or a value we do not know
  }
  return false;
}

DragAction drag_action(int button, int click_count, std::span<const DragElement> chain) {
  // A third quick press has a click count of 3 and does nothing, so it does not undo the toggle
  // made by the second.
  if (button != 0 || (click_count != 1 && click_count != 2) || !press_is_drag(chain)) return DragAction::None;
  return click_count == 1 ? DragAction::Move : DragAction::ToggleMaximize;
}

}  // namespace host
