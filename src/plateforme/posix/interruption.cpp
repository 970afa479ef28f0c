#include "plateforme/interruption.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace plateforme {

namespace {

// Le gestionnaire de signal ne fait qu'écrire un octet : le rappel tourne sur un fil ordinaire.
int tube[2] = {-1, -1};
struct sigaction avant {};
std::thread fil;

void surSignal(int) {
  const int e = errno;
  const char c = 'i';
  [[maybe_unused]] const ssize_t n = ::write(tube[1], &c, 1);
  errno = e;
}

}  // namespace

CaptureInterruption::CaptureInterruption(std::function<void()> rappel) {
  if (::pipe2(tube, O_CLOEXEC) != 0) return;
  fil = std::thread([rappel = std::move(rappel)] {
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(tube[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == 'f') return;
      rappel();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = surSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &avant);
}

CaptureInterruption::~CaptureInterruption() {
  if (tube[1] < 0) return;
  ::sigaction(SIGINT, &avant, nullptr);
  const char c = 'f';
  while (::write(tube[1], &c, 1) < 0 && errno == EINTR) {
  }
  if (fil.joinable()) fil.join();
  ::close(tube[0]);
  ::close(tube[1]);
  tube[0] = tube[1] = -1;
}

}  // namespace plateforme
