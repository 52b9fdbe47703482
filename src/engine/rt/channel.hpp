#pragma once
// The engine's worker channels are core's one channel type.

#include "core/channel.hpp"

namespace ks_engine {

using ks_core::make_channel;
using ks_core::Receiver;
using ks_core::RecvStatus;
using ks_core::Sender;

}  // namespace ks_engine
