/*
 * Reaches the control board through an FTDI USB chip with libftdi, behind the BoardPort interface.
 * A port is handed out only once the USB device is open, and from then on it owns the context,
 * which its destructor closes and frees. Received bytes come through read alone, so waitForInput
 * just looks at the wake-up descriptor.
 */
#include <ftdi.h>
#include <poll.h>

#include <cstdio>

#include "host/control/board_port.h"

namespace kelvo::control {
namespace {

constexpr int kVendorId = 0x0403;
constexpr int kProductId = 0x6001;

class FtdiPort : public BoardPort {
 public:
  explicit FtdiPort(ftdi_context* context) : context_(context) {}
  ~FtdiPort() override {
    ftdi_usb_close(context_);
    ftdi_free(context_);
  }

  bool setBaudRate(int baud) override { return ftdi_set_baudrate(context_, baud) == 0; }

  bool write(const std::uint8_t* bytes, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      int n = ftdi_write_data(context_, const_cast<unsigned char*>(bytes + done),
                              static_cast<int>(count - done));
      if (n < 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int read(std::uint8_t* bytes, std::size_t count) override {
    int n = ftdi_read_data(context_, bytes, static_cast<int>(count));
    // libftdi has several negative error codes; callers see -1 for each of them, and 0 when
    // nothing has arrived yet.
    return n < 0 ? -1 : n;
  }

  // libftdi offers nothing to poll; its read waits for the chip's next
  // packet, which comes every latency period.
  bool waitForInput(int wake) override {
    pollfd p{wake, POLLIN, 0};
    // The zero timeout makes this a glance, not a wait. A failed poll counts as no wake-up, so the
    // caller goes on to read.
    return poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0;
  }

  void setLatencyTimer(int ms) override {
    // The chip's shortest latency is 1 ms; libftdi refuses 0.
    ftdi_set_latency_timer(context_, static_cast<unsigned char>(ms < 1 ? 1 : ms));
  }

 private:
  ftdi_context* context_;
};

}  // namespace

std::unique_ptr<BoardPort> openFtdiPort() {
  ftdi_context* context = ftdi_new();
  if (context == nullptr) {
    std::fputs("ftdi_new failed\n", stderr);
    return nullptr;
  }
  if (ftdi_usb_open(context, kVendorId, kProductId) < 0) {
    std::fputs("ftdi_open failed\n", stderr);
    // No port owns the context yet, so it is freed here.
    ftdi_free(context);
    return nullptr;
  }
  if (context->type == TYPE_R) {
    unsigned int chipId = 0;
    int result = ftdi_read_chipid(context, &chipId);
    std::fprintf(stderr, "ftdi_read_chipid: %d\n", result);
    std::fprintf(stderr, "FTDI chipid: %X\n", chipId);
  }
  // With chunks of one byte, a three-byte write goes out as three USB transfers.
  ftdi_write_data_set_chunksize(context, 1);
  return std::make_unique<FtdiPort>(context);
}

}  // namespace kelvo::control
