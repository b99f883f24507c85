// The two folders the appliance fixes outside HOME. Each is one constant
// that the environment can override, so tests and a developer's machine
// never touch the real ones.
#pragma once

#include <string>

// Per-client socket files, emptied at every start ("/tmp/kelvo", or
// KELVO_SOCKET_DIR).
std::string socketDir();

// Mount point of the USB memory stick ("/media/usb", or KELVO_USB_ROOT).
std::string usbRoot();

// The optional Wi-Fi interface, present when remote control over Wi-Fi can
// be offered ("/sys/class/net/wlan0", or KELVO_WIFI_INTERFACE).
std::string wifiInterfacePath();
