#pragma once
// Traktor's names of its commands: rows of a number, a tab and the name, in
// ascending order, separated by line feeds.

namespace ks_control::tsi {

extern const char* const TRAKTOR_COMMAND_NAMES;

}  // namespace ks_control::tsi
