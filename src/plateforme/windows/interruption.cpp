#include "plateforme/interruption.hpp"

#include <windows.h>

#include <mutex>

namespace plateforme {

namespace {

std::mutex mu;
std::function<void()> rappelCourant;

// Appelé par le système sur un fil à lui ; la fermeture de la console n'est pas retenue.
BOOL WINAPI gestionnaire(DWORD evenement) {
  if (evenement != CTRL_C_EVENT && evenement != CTRL_BREAK_EVENT) return FALSE;
  std::function<void()> r;
  {
    std::lock_guard l(mu);
    r = rappelCourant;
  }
  if (r) r();
  return TRUE;
}

}  // namespace

CaptureInterruption::CaptureInterruption(std::function<void()> rappel) {
  {
    std::lock_guard l(mu);
    rappelCourant = std::move(rappel);
  }
  // Un parent peut avoir désactivé Ctrl+C pour ses enfants (drapeau hérité) : on le réactive,
  // sinon la personne ne pourrait pas finir la session.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(gestionnaire, TRUE);
}

CaptureInterruption::~CaptureInterruption() {
  SetConsoleCtrlHandler(gestionnaire, FALSE);
  std::lock_guard l(mu);
  rappelCourant = nullptr;
}

}  // namespace plateforme
