#include "platform/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/mutex.h"
#include "platform/return_codes.h"
#include "platform/serial_sim.h"
#include "platform/serial_termios2.h"

namespace {

struct TtyPort {
  int fd = -1;
  int wakeFd = -1;                 // eventfd, written at close: ends a waiting read or write
  // fd and wakeFd are set once at open, before the port is shared, and
  // closed by the destructor after the last reference: no lock needed.
  Mutex lock;  // serialises set requests; guards the fields below
  DeviceControlBlock dcb GUARDED_BY(lock) = SERIAL_DEFAULT_DCB;
  std::uint8_t stopBits GUARDED_BY(lock) = 0;  // as last set: one and a half and two are both CSTOPB
  std::uint32_t dsrCount GUARDED_BY(lock) = 0;  // DSR transitions at the previous event-word query
  bool dsrCountKnown GUARDED_BY(lock) = false;

  TtyPort() = default;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;
  ~TtyPort() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

// One open handle. Requests take a reference from the table, so a close
// from another thread never frees the descriptor under a running read.
struct SerialPort {
  std::shared_ptr<SimPort> sim;    // the simulated port; null for a tty
  TtyPort tty;
  dev_t deviceId = 0;              // the tty's identity for the exclusive rule
  ino_t deviceInode = 0;
  bool exclusive = false;
  std::atomic<bool> closing{false};
};

struct SerialTable {
  Mutex lock;
  std::map<SerialHandle, std::shared_ptr<SerialPort>> open GUARDED_BY(lock);
  SerialHandle next GUARDED_BY(lock) = 1;
};

// Never destroyed, so a port closed late at exit still finds its table.
SerialTable& Table() {
  static auto* table = new SerialTable;
  return *table;
}

std::shared_ptr<SerialPort> Find(SerialHandle h) {
  SerialTable& t = Table();
  LockGuard guard(t.lock);
  const auto it = t.open.find(h);
  return it == t.open.end() ? nullptr : it->second;
}

// Handles are not reused soon, so a stale handle of a closed port does not
// reach a port opened later.
SerialHandle Insert(SerialTable& t, std::shared_ptr<SerialPort> port) REQUIRES(t.lock) {
  while (t.next <= 0 || t.open.count(t.next)) t.next = t.next <= 0 ? 1 : t.next + 1;
  const SerialHandle h = t.next++;
  t.open.emplace(h, std::move(port));
  return h;
}

// Calls the simulated or the tty form of a request on an open handle.
template <class SimFn, class TtyFn>
std::uint32_t Dispatch(SerialHandle h, SimFn sim, TtyFn tty) {
  const std::shared_ptr<SerialPort> port = Find(h);
  if (!port) return ERROR_INVALID_HANDLE;
  if (port->sim) return sim(*port->sim, *port);
  return tty(port->tty, *port);
}

std::uint32_t Errno() { return Os2_FromErrno(errno); }

std::chrono::milliseconds WaitOf(std::uint16_t hundredthsMinusOne) {
  return std::chrono::milliseconds(10 * (static_cast<int>(hundredthsMinusOne) + 1));
}

// ---------------------------------------------------------------- tty

speed_t StandardSpeed(std::uint32_t bps) {
  switch (bps) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

std::uint32_t TtyOpen(const std::string& path, bool denyOthers, SerialHandle& out) {
  // Non-blocking open: a port whose carrier is down must not hang the open.
  // The descriptor stays non-blocking: every read and write waits in poll()
  // with the block's time-out, where a close can wake it.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Errno();
  auto port = std::make_shared<SerialPort>();
  port->tty.fd = fd;  // closed by the record on every failure below

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Errno();
  port->deviceId = S_ISCHR(st.st_mode) ? st.st_rdev : st.st_dev;
  port->deviceInode = S_ISCHR(st.st_mode) ? 0 : st.st_ino;

  termios t {};
  if (::tcgetattr(fd, &t) != 0) return Errno();  // not a terminal: ENOTTY
  port->tty.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (port->tty.wakeFd < 0) return Errno();

  SerialTable& table = Table();
  LockGuard guard(table.lock);
  // TIOCEXCL keeps other processes out, but not root, and not a second
  // open inside this process: that rule is kept here.
  for (const auto& [h, other] : table.open) {
    if (other->sim || other->deviceId != port->deviceId || other->deviceInode != port->deviceInode)
      continue;
    if (other->exclusive || denyOthers) return ERROR_DEVICE_IN_USE;
  }
  if (denyOthers && ::ioctl(fd, TIOCEXCL) != 0) return Errno();
  port->exclusive = denyOthers;

  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~(kLineBits | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const std::uint32_t rc = Errno();
    if (denyOthers) ::ioctl(fd, TIOCNXCL);
    return rc;
  }
  serial_icounter_struct counts {};
  if (::ioctl(fd, TIOCGICOUNT, &counts) == 0) {
    // Not shared yet, but taking the lock costs nothing and keeps one rule.
    LockGuard portGuard(port->tty.lock);
    port->tty.dsrCount = static_cast<std::uint32_t>(counts.dsr);
    port->tty.dsrCountKnown = true;
  }
  out = Insert(table, std::move(port));
  return NO_ERROR;
}

std::uint32_t TtySetBitRate(TtyPort& tty, std::uint32_t bps) {
  if (bps == 0) return ERROR_INVALID_PARAMETER;  // B0 would hang up the line
  LockGuard guard(tty.lock);
  const speed_t code = StandardSpeed(bps);
  if (code == B0) {
    const int err = Termios2_SetRate(tty.fd, bps);
    return err == 0 ? NO_ERROR : Os2_FromErrno(err);
  }
  termios old {};
  if (::tcgetattr(tty.fd, &old) != 0) return Errno();
  termios t = old;
  cfsetspeed(&t, code);
  if (::tcsetattr(tty.fd, TCSANOW, &t) != 0) return Errno();
  // tcsetattr succeeds when any part of the change was taken; the rate is
  // checked on its own.
  termios now {};
  if (::tcgetattr(tty.fd, &now) != 0) return Errno();
  if (cfgetospeed(&now) != code) {
    ::tcsetattr(tty.fd, TCSANOW, &old);
    return ERROR_INVALID_PARAMETER;
  }
  return NO_ERROR;
}

std::uint32_t TtyQueryBitRate(TtyPort& tty, std::uint32_t& bps) {
  const int err = Termios2_GetRate(tty.fd, bps);
  return err == 0 ? NO_ERROR : Os2_FromErrno(err);
}

std::uint32_t TtySetLineControl(TtyPort& tty, const LineControl& lc) {
  if (const std::uint32_t rc = Serial_CheckLineControl(lc)) return rc;
  LockGuard guard(tty.lock);
  termios old {};
  if (::tcgetattr(tty.fd, &old) != 0) return Errno();
  termios t = old;
  t.c_cflag &= ~kLineBits;
  static constexpr tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSize[lc.dataBits - 5];
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                         PARENB | CMSPAR};
  t.c_cflag |= kParity[lc.parity];
  if (lc.stopBits != 0) t.c_cflag |= CSTOPB;
  if (::tcsetattr(tty.fd, TCSANOW, &t) != 0) return Errno();
  termios now {};
  if (::tcgetattr(tty.fd, &now) != 0) return Errno();
  if ((now.c_cflag & kLineBits) != (t.c_cflag & kLineBits)) {
    ::tcsetattr(tty.fd, TCSANOW, &old);
    return ERROR_INVALID_PARAMETER;
  }
  tty.stopBits = lc.stopBits;
  return NO_ERROR;
}

std::uint32_t TtyQueryLineControl(TtyPort& tty, LineControl& lc) {
  LockGuard guard(tty.lock);
  termios t {};
  if (::tcgetattr(tty.fd, &t) != 0) return Errno();
  switch (t.c_cflag & CSIZE) {
    case CS5: lc.dataBits = 5; break;
    case CS6: lc.dataBits = 6; break;
    case CS7: lc.dataBits = 7; break;
    default: lc.dataBits = 8; break;
  }
  if (!(t.c_cflag & PARENB)) lc.parity = 0;
  else if (t.c_cflag & CMSPAR) lc.parity = (t.c_cflag & PARODD) ? 3 : 4;
  else lc.parity = (t.c_cflag & PARODD) ? 1 : 2;
  lc.stopBits = (t.c_cflag & CSTOPB) ? (tty.stopBits == 1 ? 1 : 2) : 0;
  lc.breakState = 0;
  return NO_ERROR;
}

void SetLine(int fd, int line, bool on) {
  ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);  // best effort: a pty has no lines
}

std::uint32_t TtySetDeviceControl(TtyPort& tty, const DeviceControlBlock& dcb) {
  LockGuard guard(tty.lock);
  termios t {};
  if (::tcgetattr(tty.fd, &t) != 0) return Errno();
  if (dcb.handshake & 0x08) t.c_cflag |= CRTSCTS;
  else t.c_cflag &= ~CRTSCTS;
  if (::tcsetattr(tty.fd, TCSANOW, &t) != 0) return Errno();
  tty.dcb = dcb;
  SetLine(tty.fd, TIOCM_DTR, (dcb.handshake & 0x03) != 0);
  SetLine(tty.fd, TIOCM_RTS, (dcb.flowReplace & 0xC0) != 0);
  return NO_ERROR;
}

std::uint32_t TtySetModemControl(TtyPort& tty, std::uint8_t on, std::uint8_t off) {
  const auto bits = [](std::uint8_t lines) {
    return ((lines & MODEM_DTR) ? TIOCM_DTR : 0) | ((lines & MODEM_RTS) ? TIOCM_RTS : 0);
  };
  int raise = bits(on), drop = bits(off);
  if (raise && ::ioctl(tty.fd, TIOCMBIS, &raise) != 0) return Errno();
  if (drop && ::ioctl(tty.fd, TIOCMBIC, &drop) != 0) return Errno();
  return NO_ERROR;
}

std::uint32_t TtyModemInput(TtyPort& tty, std::uint8_t& signals) {
  int lines = 0;
  if (::ioctl(tty.fd, TIOCMGET, &lines) != 0) return Errno();
  signals = static_cast<std::uint8_t>(((lines & TIOCM_CTS) ? MODEM_CTS : 0) |
                                      ((lines & TIOCM_DSR) ? MODEM_DSR : 0) |
                                      ((lines & TIOCM_RI) ? MODEM_RI : 0) |
                                      ((lines & TIOCM_CD) ? MODEM_DCD : 0));
  return NO_ERROR;
}

std::uint32_t TtyEventWord(TtyPort& tty, std::uint16_t& eventWord) {
  serial_icounter_struct counts {};
  if (::ioctl(tty.fd, TIOCGICOUNT, &counts) != 0) return Errno();
  LockGuard guard(tty.lock);
  const auto dsr = static_cast<std::uint32_t>(counts.dsr);
  eventWord = tty.dsrCountKnown && dsr != tty.dsrCount ? EVENT_DSR_CHANGED : 0;
  tty.dsrCount = dsr;
  tty.dsrCountKnown = true;
  return NO_ERROR;
}

enum class Ready { Yes, HungUp, TimedOut, Closing, Failed };

// Waits until the tty is ready for `events` or the close wakes us;
// timeout -1 waits without limit.
Ready WaitTty(const TtyPort& tty, short events, int timeoutMs) {
  pollfd fds[2] = {{tty.fd, events, 0}, {tty.wakeFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;  // a signal: the time-out restarts, which is harmless
    if (n < 0) return Ready::Failed;
    if (n == 0) return Ready::TimedOut;
    if (fds[1].revents) return Ready::Closing;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Ready::HungUp;
    return Ready::Yes;
  }
}

// Reads what the tty holds now, up to `size` (with VMIN and VTIME 0 a read
// returns at once, 0 when nothing is there). 0 or an errno value.
int Drain(const TtyPort& tty, std::uint8_t* out, std::size_t size, std::size_t& got) {
  while (got < size) {
    const ssize_t n = ::read(tty.fd, out + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno == EAGAIN ? 0 : errno;
    }
  }
  return 0;
}

// After a wait: takes what arrived. A hung-up line is drained once more and
// then reported as EIO, so a reader never spins on a dead line.
int TakeAfterWait(Ready ready, const TtyPort& tty, std::uint8_t* out, std::size_t size,
                  std::size_t& got) {
  if (ready != Ready::Yes && ready != Ready::HungUp) return 0;
  const int err = Drain(tty, out, size, got);
  return err == 0 && ready == Ready::HungUp ? EIO : err;
}

std::uint32_t TtyRead(SerialPort& port, void* buffer, std::size_t size, std::size_t& got) {
  TtyPort& tty = port.tty;
  DeviceControlBlock dcb;
  {
    LockGuard guard(tty.lock);
    dcb = tty.dcb;
  }
  const std::uint8_t mode = dcb.timeouts & DCB_READ_MODE_MASK;
  const int timeoutMs = static_cast<int>(WaitOf(dcb.readTimeout).count());
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Bytes already read are handed over even when the line then fails.
  const auto finish = [&](int err) { return err == 0 || got > 0 ? NO_ERROR : Os2_FromErrno(err); };

  int err = Drain(tty, out, size, got);
  if (err || got == size || mode == DCB_READ_NO_WAIT || port.closing) return finish(err);
  if (mode == DCB_READ_WAIT_FOR_SOMETHING) {
    if (got == 0) err = TakeAfterWait(WaitTty(tty, POLLIN, timeoutMs), tty, out, size, got);
    return finish(err);
  }
  // Normal: the time-out runs afresh after every byte.
  while (got < size && err == 0) {
    const Ready ready = WaitTty(tty, POLLIN, timeoutMs);
    if (ready != Ready::Yes && ready != Ready::HungUp) break;
    err = TakeAfterWait(ready, tty, out, size, got);
  }
  return finish(err);
}

std::uint32_t TtyWrite(SerialPort& port, const void* data, std::size_t size, std::size_t& written) {
  TtyPort& tty = port.tty;
  DeviceControlBlock dcb;
  {
    LockGuard guard(tty.lock);
    dcb = tty.dcb;
  }
  const int timeoutMs =
      (dcb.timeouts & DCB_WRITE_INFINITE) ? -1 : static_cast<int>(WaitOf(dcb.writeTimeout).count());
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (written < size) {
    const ssize_t n = ::write(tty.fd, in + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Errno();
    switch (WaitTty(tty, POLLOUT, timeoutMs)) {
      case Ready::Yes:
      case Ready::HungUp: break;  // the next write reports the failure
      case Ready::TimedOut: return ERROR_TIMEOUT;
      case Ready::Closing: return ERROR_INVALID_HANDLE;
      case Ready::Failed: return Errno();
    }
  }
  return NO_ERROR;
}

}  // namespace

std::string Serial_DevicePath(const std::string& portName) {
  if (portName.size() != 4 || portName.compare(0, 3, "COM") != 0 || portName[3] < '1' ||
      portName[3] > '8')
    return "";
  const std::string variable = "KIVO_" + portName;
  if (const char* value = std::getenv(variable.c_str())) {
    if (*value == '\0' || std::strcmp(value, "none") == 0) return "";
    return value;
  }
  return "/dev/ttyS" + std::to_string(portName[3] - '1');
}

std::uint32_t Serial_CheckLineControl(const LineControl& lc) {
  if (lc.dataBits < 5 || lc.dataBits > 8 || lc.parity > 4 || lc.stopBits > 2)
    return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

std::uint32_t Serial_Open(const std::string& portName, bool denyOthers, SerialHandle& out) {
  if (std::shared_ptr<SimPort> sim = SimPort_Find(portName)) {
    if (const std::uint32_t rc = Sim_Open(*sim, denyOthers)) return rc;
    auto port = std::make_shared<SerialPort>();
    port->sim = std::move(sim);
    port->exclusive = denyOthers;
    SerialTable& table = Table();
    LockGuard guard(table.lock);
    out = Insert(table, std::move(port));
    return NO_ERROR;
  }
  const std::string path = Serial_DevicePath(portName);
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  return TtyOpen(path, denyOthers, out);
}

std::uint32_t Serial_Close(SerialHandle h) {
  std::shared_ptr<SerialPort> port;
  {
    SerialTable& table = Table();
    LockGuard guard(table.lock);
    const auto it = table.open.find(h);
    if (it == table.open.end()) return ERROR_INVALID_HANDLE;
    port = std::move(it->second);
    table.open.erase(it);
  }
  port->closing = true;
  if (port->sim) {
    Sim_Close(*port->sim, port->exclusive);
    return NO_ERROR;
  }
  if (port->exclusive) ::ioctl(port->tty.fd, TIOCNXCL);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(port->tty.wakeFd, &one, sizeof one);
  // The descriptor closes with the last reference: here, or when a read
  // or write still running in another thread returns.
  return NO_ERROR;
}

std::uint32_t Serial_SetBitRate(SerialHandle h, std::uint32_t bitsPerSecond) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_SetBitRate(sim, bitsPerSecond); },
      [&](TtyPort& tty, SerialPort&) { return TtySetBitRate(tty, bitsPerSecond); });
}

std::uint32_t Serial_QueryBitRate(SerialHandle h, std::uint32_t& bitsPerSecond) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_QueryBitRate(sim, bitsPerSecond); },
      [&](TtyPort& tty, SerialPort&) { return TtyQueryBitRate(tty, bitsPerSecond); });
}

std::uint32_t Serial_SetLineControl(SerialHandle h, const LineControl& lc) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_SetLineControl(sim, lc); },
      [&](TtyPort& tty, SerialPort&) { return TtySetLineControl(tty, lc); });
}

std::uint32_t Serial_QueryLineControl(SerialHandle h, LineControl& lc) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_QueryLineControl(sim, lc); },
      [&](TtyPort& tty, SerialPort&) { return TtyQueryLineControl(tty, lc); });
}

std::uint32_t Serial_SetDeviceControl(SerialHandle h, const DeviceControlBlock& dcb) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_SetDeviceControl(sim, dcb); },
      [&](TtyPort& tty, SerialPort&) { return TtySetDeviceControl(tty, dcb); });
}

std::uint32_t Serial_QueryDeviceControl(SerialHandle h, DeviceControlBlock& dcb) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_QueryDeviceControl(sim, dcb); },
      [&](TtyPort& tty, SerialPort&) {
        LockGuard guard(tty.lock);
        dcb = tty.dcb;
        return NO_ERROR;
      });
}

std::uint32_t Serial_SetModemControl(SerialHandle h, std::uint8_t raise, std::uint8_t keep,
                                     std::uint16_t& errorWord) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_SetModemControl(sim, raise, keep, errorWord); },
      [&](TtyPort& tty, SerialPort&) -> std::uint32_t {
        errorWord = 0;
        const std::uint8_t on = raise & (MODEM_DTR | MODEM_RTS);
        const std::uint8_t off = static_cast<std::uint8_t>(~keep & (MODEM_DTR | MODEM_RTS));
        if (on & off) return ERROR_INVALID_PARAMETER;
        return TtySetModemControl(tty, on, off);
      });
}

std::uint32_t Serial_ModemInput(SerialHandle h, std::uint8_t& signals) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_ModemInput(sim, signals); },
      [&](TtyPort& tty, SerialPort&) { return TtyModemInput(tty, signals); });
}

std::uint32_t Serial_EventWord(SerialHandle h, std::uint16_t& eventWord) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_EventWord(sim, eventWord); },
      [&](TtyPort& tty, SerialPort&) { return TtyEventWord(tty, eventWord); });
}

std::uint32_t Serial_Read(SerialHandle h, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (size > 0 && !buffer) return Find(h) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
  return Dispatch(
      h,
      [&](SimPort& sim, SerialPort& port) { return Sim_Read(sim, port.closing, buffer, size, got); },
      [&](TtyPort&, SerialPort& port) { return TtyRead(port, buffer, size, got); });
}

std::uint32_t Serial_Write(SerialHandle h, const void* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (size > 0 && !data) return Find(h) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_Write(sim, data, size, written); },
      [&](TtyPort&, SerialPort& port) { return TtyWrite(port, data, size, written); });
}

std::uint32_t Serial_ResetBuffer(SerialHandle h) {
  return Dispatch(
      h, [&](SimPort& sim, SerialPort&) { return Sim_ResetBuffer(sim); },
      [&](TtyPort& tty, SerialPort&) {
        return ::tcflush(tty.fd, TCIOFLUSH) == 0 ? NO_ERROR : Errno();
      });
}
