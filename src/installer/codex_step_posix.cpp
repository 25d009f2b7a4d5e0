#include "installer/codex_step.hpp"

namespace installer {

// Outside Windows there is no Microsoft Store and no winget: the engine never runs a Codex step.
CodexStep system_codex_step() { return {}; }

}  // namespace installer
