// Client HTTP(S) par libcurl, en interface « multi » : l'attente se fait dans curl_multi_poll,
// que la fin du contexte réveille, si bien qu'une réponse retenue par le serveur s'interrompt aussitôt.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "commun/format.hpp"
#include "commun/texte.hpp"
#include "plateforme/http.hpp"
#include "plateforme/systeme.hpp"

namespace plateforme {

namespace {

struct LibererEasy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LibererMulti {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct LibererListe {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, LibererEasy>;
using Multi = std::unique_ptr<CURLM, LibererMulti>;
using Liste = std::unique_ptr<curl_slist, LibererListe>;

// Retire l'easy du multi avant que l'un ou l'autre ne soit libéré.
struct Inscription {
  CURLM* multi;
  CURL* easy;
  ~Inscription() { curl_multi_remove_handle(multi, easy); }
};

void initialiserCurl() {
  static std::once_flag fait;
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Reception {
  std::string corps;
  std::size_t limite = 0;
  bool tronque = false;
};

std::size_t recevoir(char* donnees, std::size_t taille, std::size_t nombre, void* utilisateur) {
  auto* r = static_cast<Reception*>(utilisateur);
  const std::size_t n = taille * nombre;
  const std::size_t place = r->limite - r->corps.size();
  if (n > place) {
    // Au-delà de la limite on coupe le transfert : le reste n'est pas lu du tout.
    r->corps.append(donnees, place);
    r->tronque = true;
    return 0;
  }
  r->corps.append(donnees, n);
  return n;
}

bool ajouter(Liste& liste, const std::string& ligne) {
  curl_slist* l = curl_slist_append(liste.get(), ligne.c_str());
  if (l == nullptr) return false;
  (void)liste.release();
  liste.reset(l);
  return true;
}

bool present(const RequeteHTTP& r, std::string_view nom) {
  return std::any_of(r.entetes.begin(), r.entetes.end(),
                     [&](const auto& e) { return commun::egalSansCasse(e.first, nom); });
}

// Ce qui a échoué, dit pour un technicien ; le détail de curl nomme l'hôte et le port.
std::string description(CURLcode code, long errnoSysteme) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return errnoSysteme == ECONNREFUSED ? "connexion refusée" : "connexion impossible";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "nom d'hôte introuvable";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "certificat du serveur refusé";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return "échange TLS impossible";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "connexion coupée par le serveur";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP3:
      return "réponse HTTP invalide";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "adresse invalide";
    case CURLE_OPERATION_TIMEDOUT:
      return "délai de connexion dépassé";
    case CURLE_OUT_OF_MEMORY:
      return "mémoire insuffisante";
    default:
      return "échange impossible";
  }
}

}  // namespace

commun::Resultat<ReponseHTTP> ClientHTTP::echanger(const commun::Contexte& c, const RequeteHTTP& requete,
                                                   std::size_t limiteCorps) const {
  const std::string& methode = requete.methode;
  const std::string& url = requete.url;
  auto finContexte = [&] { return commun::echec(erreurFin(c, requete)); };

  initialiserCurl();
  auto interne = [&](std::string_view quoi) {
    return commun::echec(commun::erreurf("%s %q : %s", methode, url, quoi));
  };
  // Ce que curl désigne sans le copier vit plus longtemps que ses poignées.
  Reception reception;
  reception.limite = limiteCorps;
  char detail[CURL_ERROR_SIZE] = {};
  Liste entetes;
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return interne("initialisation de libcurl impossible");
  CURL* e = easy.get();

  bool ok = true;
  for (const auto& [nom, valeur] : requete.entetes)
    // « Nom: » seul retirerait l'en-tête chez curl ; « Nom; » l'envoie vide.
    ok = ok && ajouter(entetes, valeur.empty() ? nom + ";" : nom + ": " + valeur);
  // curl n'ajoute ni « Expect: 100-continue » ni de type de contenu de formulaire que l'appelant n'a pas mis.
  ok = ok && ajouter(entetes, "Expect:");
  if (!present(requete, "Content-Type")) ok = ok && ajouter(entetes, "Content-Type:");
  if (!ok) return interne("mémoire insuffisante");

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Le même agent que sous Windows ; un en-tête « User-Agent » de l'appelant le remplace.
  curl_easy_setopt(e, CURLOPT_USERAGENT, "tavelune");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, entetes.get());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &reception);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Hors de Windows, c'est ainsi qu'on désigne d'autres autorités de confiance.
  const auto fichierAC = variable("SSL_CERT_FILE");
  if (fichierAC && !fichierAC->empty()) curl_easy_setopt(e, CURLOPT_CAINFO, fichierAC->c_str());
  const auto dossierAC = variable("SSL_CERT_DIR");
  if (dossierAC && !dossierAC->empty()) curl_easy_setopt(e, CURLOPT_CAPATH, dossierAC->c_str());

  const bool avecCorps = requete.corps.has_value();
  if (avecCorps || methode == "POST" || methode == "PUT" || methode == "PATCH") {
    // Sans corps, POST, PUT et PATCH annoncent tout de même « Content-Length: 0 ».
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(avecCorps ? requete.corps->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, avecCorps ? requete.corps->data() : "");
    if (methode != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methode.c_str());
  } else if (methode == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (methode != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methode.c_str());
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return interne("initialisation de libcurl impossible");
  Inscription inscription{multi.get(), e};

  // Le rappel ne touche qu'à un atomique et au réveil du multi, deux choses sûres depuis un autre fil ;
  // il est retiré (destruction attendue) avant la libération du multi.
  std::atomic<bool> fini{false};
  CURLM* m = multi.get();
  commun::Contexte::Rappel rappel = c.surFin([&fini, m] {
    fini.store(true);
    curl_multi_wakeup(m);
  });

  std::optional<CURLcode> resultat;
  for (;;) {
    int actifs = 0;
    CURLMcode mc = curl_multi_perform(m, &actifs);
    int restants = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &restants))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) resultat = msg->data.result;
    if (resultat) break;
    if (fini.load() || c.termine()) {
      rappel.retirer();
      return finContexte();
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) return interne(curl_multi_strerror(mc));
  }
  rappel.retirer();

  const CURLcode code = *resultat;
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && reception.tronque)) {
    long err = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &err);
    const std::string quoi = description(code, err);
    const std::string precision = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
    return commun::echec(commun::erreurf("%s %q : %s (%s)", methode, url, quoi, precision));
  }
  long statut = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &statut);
  ReponseHTTP reponse;
  reponse.statut = static_cast<int>(statut);
  reponse.corps = std::move(reception.corps);
  reponse.tronque = reception.tronque;
  return reponse;
}

}  // namespace plateforme
