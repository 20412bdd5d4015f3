#pragma once
// Private window messages: the layer's messages between threads (platform/sync/messages.h) under
// the names the window code uses.

#include "platform/sync/messages.h"

namespace platform::ui {

using sync::MessageHandler;
using sync::MessagePort;
using sync::MessageReceiver;
using sync::WM_USER;

} // namespace platform::ui
