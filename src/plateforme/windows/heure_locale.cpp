#include "plateforme/heure_locale.hpp"

namespace plateforme {

bool heureLocale(std::int64_t secondes, std::tm& sortie) {
  const auto t = static_cast<std::time_t>(secondes);
  if (static_cast<std::int64_t>(t) != secondes) return false;
  return localtime_s(&sortie, &t) == 0;
}

}  // namespace plateforme
