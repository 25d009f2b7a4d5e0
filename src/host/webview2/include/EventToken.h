// The WebView2 SDK's header asks for "EventToken.h"; MinGW-w64 ships it in lower case.
#pragma once
#include <eventtoken.h>
