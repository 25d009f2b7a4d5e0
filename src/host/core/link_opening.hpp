#pragma once
// Links the page opens in the desktop's default handler instead of the webview.
#include <string_view>

namespace host {

// The page hands over a link whose target is "_blank" and whose address starts with one of these.
bool is_external_link(std::string_view url);

// The check made before anything is opened: the address must match
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+  (a word character right after the scheme, then at
// least one more character on the same line).
bool link_may_open(std::string_view url);

}  // namespace host
