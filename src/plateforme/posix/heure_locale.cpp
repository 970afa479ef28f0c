#include "plateforme/heure_locale.hpp"

namespace plateforme {

bool heureLocale(std::int64_t secondes, std::tm& sortie) {
  const auto t = static_cast<std::time_t>(secondes);
  if (static_cast<std::int64_t>(t) != secondes) return false;
  // localtime_r ne relit pas la zone à chaque appel (localtime le fait, par un stat de /etc/localtime).
  return localtime_r(&t, &sortie) != nullptr;
}

}  // namespace plateforme
