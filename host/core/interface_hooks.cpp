/*
 * Holds one process-wide copy of the hooks, replaced whole when set.
 */
#include "host/core/interface_hooks.h"

namespace {

InterfaceHooks hooks;

}  // namespace

void setInterfaceHooks(const InterfaceHooks& h) { hooks = h; }

const InterfaceHooks& interfaceHooks() { return hooks; }
