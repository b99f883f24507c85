/*
 * Answers each path from its environment variable, or from a built-in default when the variable is
 * unset or empty; nothing is cached, so each call reads the environment again.
 */
#include "host/core/fixed_paths.h"

#include <cstdlib>

namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace

std::string socketDir() { return fromEnvironment("KELVO_SOCKET_DIR", "/tmp/kelvo"); }

std::string usbRoot() { return fromEnvironment("KELVO_USB_ROOT", "/media/usb"); }

std::string wifiInterfacePath() { return fromEnvironment("KELVO_WIFI_INTERFACE", "/sys/class/net/wlan0"); }
