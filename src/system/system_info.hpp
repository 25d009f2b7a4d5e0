#pragma once
#include "common/records.hpp"

SystemInfo get_system_info();
