// Client HTTP(S) par WinHTTP en mode asynchrone : chaque étape attend son rappel ou la fin du
// contexte, si bien qu'une réponse retenue par le serveur s'interrompt aussitôt. Fermer la poignée
// d'un appel synchrone bloqué ne le débloque pas partout (wine), d'où ce mode.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "commun/format.hpp"
#include "plateforme/http.hpp"
#include "plateforme/windows/unicode.hpp"

namespace plateforme {

namespace {

using windows::large;

struct Poignee {
  HINTERNET h = nullptr;
  explicit Poignee(HINTERNET p) : h(p) {}
  Poignee(const Poignee&) = delete;
  Poignee& operator=(const Poignee&) = delete;
  ~Poignee() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// Une session pour tout le processus : WinHTTP la partage entre fils et y garde les connexions.
HINTERNET session() {
  static const Poignee s([] {
    // Réglages du système pour le mandataire ; le mode automatique manque avant Windows 8.1.
    HINTERNET h = WinHttpOpen(L"tavelune", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (h == nullptr)
      h = WinHttpOpen(L"tavelune", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    return h;
  }());
  return s.h;
}

// Les textes des codes de WinHTTP sont dans winhttp.dll, pas dans la table du système.
std::string messageWinHTTP(DWORD code) {
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return windows::messageSysteme(code);
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  std::string texte = module != nullptr ? windows::texteMessage(code, module) : std::string();
  return texte.empty() ? "erreur WinHTTP " + std::to_string(code) : texte;
}

constexpr DWORD defautsCertificat = WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED |
                                    WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
                                    WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
                                    WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
                                    WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID |
                                    WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;

// Ce que partagent l'appel et les rappels de WinHTTP. Une étape abandonnée (fin du contexte) peut
// encore écrire dans le tampon : l'état vit jusqu'au rappel de fermeture de la poignée, qui lâche `soi`.
struct Etat {
  std::mutex mu;
  std::condition_variable cv;
  bool fini = false;    // l'étape en cours est terminée
  bool arrete = false;  // le contexte a pris fin
  DWORD erreur = 0;
  DWORD valeur = 0;     // octets disponibles ou lus
  DWORD defautsTLS = 0;
  std::string corps;    // corps de la requête, lu par WinHTTP pendant l'envoi
  std::wstring entetes;
  std::string tampon;   // rempli par WinHttpReadData
  std::shared_ptr<Etat> soi;
};

void CALLBACK surEtat(HINTERNET, DWORD_PTR contexte, DWORD statut, LPVOID info, DWORD longueur) {
  auto* e = reinterpret_cast<Etat*>(contexte);
  if (e == nullptr) return;
  if (statut == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    std::shared_ptr<Etat> garde;
    {
      std::lock_guard v(e->mu);
      garde = std::move(e->soi);
    }
    return;  // `garde` libère l'état, verrou rendu
  }
  std::lock_guard v(e->mu);
  switch (statut) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && longueur >= sizeof(DWORD)) e->defautsTLS = *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      e->valeur = info != nullptr ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      e->valeur = longueur;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      e->erreur = info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  e->fini = true;
  e->cv.notify_all();
}

enum class Issue { ok, echec, arret };

// Lance une étape asynchrone et attend son rappel, ou la fin du contexte.
template <class Lancer>
Issue etape(Etat& e, Lancer lancer, DWORD& valeur, DWORD& code) {
  {
    std::lock_guard v(e.mu);
    e.fini = false;
    e.erreur = 0;
    e.valeur = 0;
  }
  if (!lancer()) {
    code = GetLastError();
    return Issue::echec;
  }
  std::unique_lock v(e.mu);
  e.cv.wait(v, [&] { return e.fini || e.arrete; });
  if (!e.fini) return Issue::arret;
  if (e.erreur != 0) {
    code = e.erreur;
    return Issue::echec;
  }
  valeur = e.valeur;
  return Issue::ok;
}

std::string description(DWORD code, DWORD defautsTLS) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connexion impossible";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "nom d'hôte introuvable";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "certificat du serveur refusé";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return (defautsTLS & defautsCertificat) != 0 ? "certificat du serveur refusé" : "échange TLS impossible";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connexion coupée par le serveur";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return "réponse HTTP invalide";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "adresse invalide";
    case ERROR_WINHTTP_TIMEOUT:
      return "délai d'attente du serveur dépassé";
    default:
      return "échange impossible";
  }
}

}  // namespace

commun::Resultat<ReponseHTTP> ClientHTTP::echanger(const commun::Contexte& c, const RequeteHTTP& requete,
                                                   std::size_t limiteCorps) const {
  const std::string& methode = requete.methode;
  const std::string& url = requete.url;
  if (requete.corps && requete.corps->size() > 0xFFFFFFFFu)
    return commun::echec(commun::erreurf("%s %q : corps trop grand", methode, url));

  auto finContexte = [&] { return commun::echec(erreurFin(c, requete)); };
  auto etat = std::make_shared<Etat>();
  // Un échec d'étape : dû à la fin du contexte, ou à l'échange lui-même.
  auto echecAppel = [&](DWORD code) {
    if (c.termine()) return finContexte();
    DWORD defauts = 0;
    {
      std::lock_guard v(etat->mu);
      defauts = etat->defautsTLS;
    }
    return commun::echec(
        commun::erreurf("%s %q : %s (%s)", methode, url, description(code, defauts), messageWinHTTP(code)));
  };

  HINTERNET s = session();
  if (s == nullptr) return echecAppel(GetLastError());

  const std::wstring urlLarge = large(url);
  URL_COMPONENTS parties{};
  parties.dwStructSize = sizeof(parties);
  parties.dwHostNameLength = static_cast<DWORD>(-1);
  parties.dwUrlPathLength = static_cast<DWORD>(-1);
  parties.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(urlLarge.c_str(), static_cast<DWORD>(urlLarge.size()), 0, &parties))
    return echecAppel(GetLastError());
  const std::wstring hote(parties.lpszHostName, parties.dwHostNameLength);
  std::wstring chemin(parties.lpszUrlPath != nullptr ? parties.lpszUrlPath : L"", parties.dwUrlPathLength);
  if (parties.lpszExtraInfo != nullptr) chemin.append(parties.lpszExtraInfo, parties.dwExtraInfoLength);
  // Un fragment ne part jamais sur le réseau.
  if (const auto diese = chemin.find(L'#'); diese != std::wstring::npos) chemin.resize(diese);
  if (chemin.empty()) chemin = L"/";

  Poignee connexion(WinHttpConnect(s, hote.c_str(), parties.nPort, 0));
  if (connexion.h == nullptr) return echecAppel(GetLastError());
  const DWORD drapeaux = parties.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Poignee req(WinHttpOpenRequest(connexion.h, large(methode).c_str(), chemin.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, drapeaux));
  HINTERNET r = req.h;
  if (r == nullptr) return echecAppel(GetLastError());

  // Les mêmes règles que de l'autre côté : pas de redirection suivie, pas de cookies gardés, et
  // pas de délai propre à WinHTTP (30 s de réception par défaut couperaient une attente longue).
  DWORD jamais = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &jamais, sizeof(jamais));
  DWORD sansCookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &sansCookies, sizeof(sansCookies));
  WinHttpSetTimeouts(r, 0, 60000, 0, 0);
  DWORD_PTR valeur = reinterpret_cast<DWORD_PTR>(etat.get());
  if (!WinHttpSetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &valeur, sizeof(valeur))) return echecAppel(GetLastError());
  if (WinHttpSetStatusCallback(r, surEtat,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                   WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return echecAppel(GetLastError());
  // Désormais le rappel de fermeture libérera l'état, même si une étape abandonnée s'achève plus tard.
  etat->soi = etat;

  for (const auto& [nom, val] : requete.entetes) etat->entetes += large(nom) + L": " + large(val) + L"\r\n";
  if (requete.corps) etat->corps = *requete.corps;
  const DWORD taille = static_cast<DWORD>(etat->corps.size());

  commun::Contexte::Rappel rappel = c.surFin([e = etat.get()] {
    {
      std::lock_guard v(e->mu);
      e->arrete = true;
    }
    e->cv.notify_all();
  });

  DWORD sortie = 0;
  DWORD code = 0;
  auto suivre = [&](Issue i) -> std::optional<commun::Resultat<ReponseHTTP>> {
    if (i == Issue::ok) return std::nullopt;
    if (i == Issue::arret) return finContexte();
    return echecAppel(code);
  };
  if (auto fin = suivre(etape(
          *etat,
          [&] {
            return WinHttpSendRequest(r, etat->entetes.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : etat->entetes.c_str(),
                                      static_cast<DWORD>(etat->entetes.size()),
                                      taille == 0 ? WINHTTP_NO_REQUEST_DATA : etat->corps.data(), taille, taille, 0);
          },
          sortie, code)))
    return std::move(*fin);
  if (auto fin = suivre(etape(*etat, [&] { return WinHttpReceiveResponse(r, nullptr); }, sortie, code)))
    return std::move(*fin);

  ReponseHTTP reponse;
  DWORD statut = 0;
  DWORD longueur = sizeof(statut);
  if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &statut, &longueur, WINHTTP_NO_HEADER_INDEX))
    return echecAppel(GetLastError());
  reponse.statut = static_cast<int>(statut);

  for (;;) {
    DWORD disponible = 0;
    if (auto fin = suivre(etape(*etat, [&] { return WinHttpQueryDataAvailable(r, nullptr); }, disponible, code)))
      return std::move(*fin);
    if (disponible == 0) break;
    const std::size_t place = limiteCorps - reponse.corps.size();
    if (place == 0) {
      // Le serveur en envoie davantage : on s'arrête sans lire le reste.
      reponse.tronque = true;
      break;
    }
    // Aucune étape n'est en cours : le tampon peut changer de taille.
    etat->tampon.resize(std::min<std::size_t>(disponible, place));
    DWORD lus = 0;
    if (auto fin = suivre(etape(
            *etat,
            [&] { return WinHttpReadData(r, etat->tampon.data(), static_cast<DWORD>(etat->tampon.size()), nullptr); },
            lus, code)))
      return std::move(*fin);
    if (lus == 0) break;
    reponse.corps.append(etat->tampon.data(), std::min<std::size_t>(lus, etat->tampon.size()));
  }
  return reponse;
}

}  // namespace plateforme
