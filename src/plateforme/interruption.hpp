// Ctrl+C (et Ctrl+Break sous Windows) détourné vers un rappel : le processus n'est pas tué,
// l'appelant termine proprement ce qu'il fait.
#pragma once

#include <functional>

namespace plateforme {

// Une seule capture à la fois dans le processus. Le rappel tourne sur un autre fil que celui
// de l'appelant ; après la destruction, l'interruption reprend son effet ordinaire.
class CaptureInterruption {
 public:
  explicit CaptureInterruption(std::function<void()> rappel);
  ~CaptureInterruption();
  CaptureInterruption(const CaptureInterruption&) = delete;
  CaptureInterruption& operator=(const CaptureInterruption&) = delete;
};

}  // namespace plateforme
