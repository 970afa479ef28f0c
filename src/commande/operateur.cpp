#include "commande/commandes.hpp"

namespace tavelune {

commun::Echec poserJeton() { return pasEncoreDisponible("jeton"); }
commun::Echec sessions() { return pasEncoreDisponible("sessions"); }
commun::Echec lancer(const Mots&) { return pasEncoreDisponible("lancer"); }

}  // namespace tavelune
