#pragma once
// Short-lived threads started for one job each, without a handle: the job
// reports through a channel of its own.

#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace ks_core {

// Starts thread `name` (shortened to what Linux keeps) running `body` once;
// what escapes the body is logged under `log_target`. The system's error
// when no thread could be started.
std::expected<void, std::system_error> spawn_detached(std::string name, std::string log_target,
                                                      std::function<void()> body);

}  // namespace ks_core
