#pragma once
// What the toolkit-free check must report: the three toolkit includes below, and nothing else.
#include <string>
#include <gtk/gtk.h>
#include "host/core/page_message.hpp"
#include <glib-object.h>
#include "host/gtk/shell.hpp"
