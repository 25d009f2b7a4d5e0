#pragma once
// The names of the system and processor this test binary is compiled for, as the compiler itself
// tells them: an oracle for the names the build settings give the product.
#include <string_view>

namespace build_target {

#if defined(_WIN32)
inline constexpr std::string_view OS = "windows";
#elif defined(__linux__)
inline constexpr std::string_view OS = "linux";
#else
inline constexpr std::string_view OS = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view ARCH = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view ARCH = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view ARCH = "x86";
#else
inline constexpr std::string_view ARCH = "unknown";
#endif

}  // namespace build_target
