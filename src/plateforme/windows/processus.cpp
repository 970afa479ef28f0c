// Processus enfants sous Windows : CreateProcessW suspendu, placé dans un objet tâche (pour tuer
// l'arbre), sorties réunies dans un tube nommé lu en E/S asynchrones sur le fil de l'appelant.
#include "plateforme/processus.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "commun/format.hpp"
#include "plateforme/windows/unicode.hpp"

namespace plateforme {

namespace {

using commun::Erreur;
using windows::large;
using windows::messageSysteme;

class Poignee {
 public:
  Poignee() = default;
  explicit Poignee(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Poignee(Poignee&& p) noexcept : h_(std::exchange(p.h_, nullptr)) {}
  Poignee& operator=(Poignee&& p) noexcept {
    if (this != &p) {
      fermer();
      h_ = std::exchange(p.h_, nullptr);
    }
    return *this;
  }
  Poignee(const Poignee&) = delete;
  Poignee& operator=(const Poignee&) = delete;
  ~Poignee() { fermer(); }

  HANDLE get() const { return h_; }
  bool valide() const { return h_ != nullptr; }
  void fermer() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

Erreur erreurLancement(const std::string& programme, const std::string& raison) {
  return commun::erreurf("impossible de lancer « %s » : %s", programme, raison);
}

Erreur erreurSysteme(const std::string& programme, DWORD code = GetLastError()) {
  return erreurLancement(programme, messageSysteme(code));
}

bool contientNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

struct Tube {
  Poignee lecture;   // asynchrone, gardée ici
  Poignee ecriture;  // héritable, donnée à l'enfant
};

// Un tube anonyme ne se lit pas en asynchrone : on prend un tube nommé à usage unique.
commun::Resultat<Tube> creerTube(const std::string& programme) {
  static std::atomic<std::uint64_t> compteur{0};
  DWORD derniere = ERROR_PIPE_BUSY;
  for (int essai = 0; essai < 16; ++essai) {
    const std::wstring nom = L"\\\\.\\pipe\\tavelune-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(++compteur) + L"-" + std::to_wstring(GetTickCount64());
    Tube t;
    t.lecture = Poignee(CreateNamedPipeW(
        nom.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0,
        nullptr));
    if (!t.lecture.valide()) {
      derniere = GetLastError();
      // Le nom est déjà pris (par un autre programme) : on en essaie un autre.
      if (derniere == ERROR_ACCESS_DENIED || derniere == ERROR_PIPE_BUSY) continue;
      return commun::echec(erreurSysteme(programme, derniere));
    }
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    t.ecriture = Poignee(CreateFileW(nom.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!t.ecriture.valide()) return commun::echec(erreurSysteme(programme));
    return t;
  }
  return commun::echec(erreurSysteme(programme, derniere));
}

std::wstring nomVariable(std::wstring_view entree) {
  // Les entrées cachées « =C:=C:\… » commencent par '=' : le nom va jusqu'au '=' suivant.
  const std::size_t fin = entree.find(L'=', 1);
  return std::wstring(entree.substr(0, fin));
}

int comparerNoms(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE);
}

// Bloc d'environnement UTF-16 : l'hérité, les variables de la commande remplaçant celles de même
// nom (sans égard à la casse), trié par nom comme Windows l'attend.
commun::Resultat<std::wstring> blocEnvironnement(const Commande& cmd) {
  std::vector<std::wstring> ajouts;
  for (std::size_t i = 0; i < cmd.variables.size(); ++i) {
    const auto& [nom, valeur] = cmd.variables[i];
    if (nom.empty() || nom.find('=') != std::string::npos || contientNul(nom) || contientNul(valeur))
      return commun::echec(commun::erreurf("variable d'environnement invalide %q", nom));
  }
  std::vector<std::pair<std::wstring, std::wstring>> variables;  // nom, entrée complète
  for (const auto& [nom, valeur] : cmd.variables) {
    std::wstring n = large(nom);
    // Le dernier de plusieurs réglages du même nom l'emporte.
    std::erase_if(variables, [&n](const auto& v) { return comparerNoms(v.first, n) == CSTR_EQUAL; });
    std::wstring entree = n + L"=" + large(valeur);
    variables.emplace_back(std::move(n), std::move(entree));
  }

  std::vector<std::pair<std::wstring, std::wstring>> entrees;
  if (wchar_t* bloc = GetEnvironmentStringsW()) {
    for (const wchar_t* p = bloc; *p != L'\0';) {
      const std::wstring_view entree(p);
      p += entree.size() + 1;
      std::wstring n = nomVariable(entree);
      const bool remplacee = std::any_of(variables.begin(), variables.end(), [&n](const auto& v) {
        return comparerNoms(v.first, n) == CSTR_EQUAL;
      });
      if (!remplacee) entrees.emplace_back(std::move(n), std::wstring(entree));
    }
    FreeEnvironmentStringsW(bloc);
  }
  for (auto& v : variables) entrees.push_back(std::move(v));
  std::stable_sort(entrees.begin(), entrees.end(), [](const auto& a, const auto& b) {
    return comparerNoms(a.first, b.first) == CSTR_LESS_THAN;
  });

  std::wstring resultat;
  for (const auto& e : entrees) {
    resultat += e.second;
    resultat += L'\0';
  }
  if (resultat.empty()) resultat += L'\0';
  resultat += L'\0';
  return resultat;
}

class ListeAttributs {
 public:
  ListeAttributs() {
    SIZE_T taille = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &taille);
    memoire_.resize(taille);
    liste_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoire_.data());
    if (!InitializeProcThreadAttributeList(liste_, 1, 0, &taille)) liste_ = nullptr;
  }
  ~ListeAttributs() {
    if (liste_ != nullptr) DeleteProcThreadAttributeList(liste_);
  }
  ListeAttributs(const ListeAttributs&) = delete;
  ListeAttributs& operator=(const ListeAttributs&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return liste_; }

 private:
  std::vector<unsigned char> memoire_;
  LPPROC_THREAD_ATTRIBUTE_LIST liste_ = nullptr;
};

// L'enfant lancé : s'il court encore, il est tué et attendu ; fermer l'objet tâche tue
// ce qui reste de l'arbre.
class Enfant {
 public:
  Enfant(Poignee processus, Poignee tache) : tache_(std::move(tache)), processus_(std::move(processus)) {}
  Enfant(const Enfant&) = delete;
  Enfant& operator=(const Enfant&) = delete;
  ~Enfant() {
    if (!fini_) {
      tuer();
      WaitForSingleObject(processus_.get(), INFINITE);
    }
  }

  HANDLE processus() const { return processus_.get(); }
  void tuer() const {
    if (tache_.valide()) {
      TerminateJobObject(tache_.get(), 1);
    } else {
      TerminateProcess(processus_.get(), 1);
    }
  }
  void tuerArbre() const {
    if (tache_.valide()) TerminateJobObject(tache_.get(), 1);
  }
  void marquerFini() { fini_ = true; }

 private:
  Poignee tache_;
  Poignee processus_;
  bool fini_ = false;
};

// Une lecture asynchrone du tube ; une lecture en cours est annulée et attendue avant
// que le tampon et la structure OVERLAPPED ne disparaissent.
class Lecture {
 public:
  Lecture(Poignee tube, Poignee evenement, const Recepteur* recepteur)
      : tube_(std::move(tube)), evenement_(std::move(evenement)), recepteur_(recepteur) {}
  Lecture(const Lecture&) = delete;
  Lecture& operator=(const Lecture&) = delete;
  ~Lecture() { fermer(); }

  bool ouverte() const { return tube_.valide(); }
  HANDLE evenement() const { return evenement_.get(); }
  void recevoir(std::string_view morceau) const { (*recepteur_)(morceau); }

  // Lance la lecture suivante ; ferme le tube à sa fin.
  void lancer() {
    ov_ = OVERLAPPED{};
    ov_.hEvent = evenement_.get();
    if (ReadFile(tube_.get(), tampon_.data(), static_cast<DWORD>(tampon_.size()), nullptr, &ov_) ||
        GetLastError() == ERROR_IO_PENDING) {
      enCours_ = true;
      return;
    }
    tube_.fermer();
  }

  // Après le signal de l'événement : les octets lus (vide possible), ou rien à la fin du tube.
  std::optional<std::string_view> terminer() {
    DWORD n = 0;
    enCours_ = false;
    if (!GetOverlappedResult(tube_.get(), &ov_, &n, FALSE)) {
      tube_.fermer();
      return std::nullopt;
    }
    return std::string_view(tampon_.data(), n);
  }

  void fermer() {
    if (enCours_) {
      CancelIoEx(tube_.get(), &ov_);
      DWORD n = 0;
      GetOverlappedResult(tube_.get(), &ov_, &n, TRUE);
      enCours_ = false;
    }
    tube_.fermer();
  }

 private:
  Poignee tube_;
  Poignee evenement_;
  const Recepteur* recepteur_;
  OVERLAPPED ov_{};
  bool enCours_ = false;
  std::string tampon_ = std::string(64 * 1024, '\0');
};

bool signale(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

DWORD millisecondesRestantes(commun::Horloge::time_point echeance) {
  const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - commun::Horloge::now());
  return static_cast<DWORD>(std::clamp<std::int64_t>(reste.count(), 0, 1'000'000));
}

// Les deux sorties vont dans un seul tube (l'ordre des écritures est gardé), ou dans deux.
commun::Resultat<Fin> lancer(const commun::Contexte& ctx, const Commande& cmd, const Recepteur& surSortie,
                             const Recepteur* surErreur) {
  const std::string& programme = cmd.programme;
  if (auto e = ctx.erreur())
    return commun::echec(commun::erreurf("impossible de lancer « %s » : %w", programme, *e));
  if (contientNul(programme) ||
      std::any_of(cmd.arguments.begin(), cmd.arguments.end(), contientNul))
    return commun::echec(erreurLancement(programme, "argument avec un octet nul"));
  auto env = blocEnvironnement(cmd);
  if (!env) return commun::echec(erreurLancement(programme, env.error().texte()));

  std::wstring ligne = large(ligneCommandeWindows(programme, cmd.arguments));
  // Un nom nu est cherché par CreateProcessW dans les dossiers habituels ; un chemin est pris tel quel.
  const bool chemin = programme.find_first_of("\\/:") != std::string::npos;
  const std::wstring application = chemin ? large(programme) : std::wstring();

  std::vector<Tube> tubes;
  for (int i = 0; i < (surErreur != nullptr ? 2 : 1); ++i) {
    auto tube = creerTube(programme);
    if (!tube) return commun::echec(std::move(tube.error()));
    tubes.push_back(std::move(*tube));
  }
  SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Poignee nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &heritable,
                          OPEN_EXISTING, 0, nullptr));
  if (!nul.valide()) return commun::echec(erreurSysteme(programme));
  Poignee reveil(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!reveil.valide()) return commun::echec(erreurSysteme(programme));
  std::vector<Poignee> evenements;
  for (std::size_t i = 0; i < tubes.size(); ++i) {
    evenements.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!evenements.back().valide()) return commun::echec(erreurSysteme(programme));
  }

  Poignee tache;
  if (cmd.tuerArbre) {
    tache = Poignee(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!tache.valide() ||
        !SetInformationJobObject(tache.get(), JobObjectExtendedLimitInformation, &limites, sizeof limites))
      return commun::echec(erreurSysteme(programme));
  }

  // Seules ces poignées passent à l'enfant, même si d'autres sont héritables au même moment.
  ListeAttributs attributs;
  std::vector<HANDLE> herites = {nul.get()};
  for (const Tube& t : tubes) herites.push_back(t.ecriture.get());
  if (attributs.get() == nullptr ||
      !UpdateProcThreadAttribute(attributs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herites.data(),
                                 herites.size() * sizeof(HANDLE), nullptr, nullptr))
    return commun::echec(erreurSysteme(programme));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = tubes.front().ecriture.get();
  si.StartupInfo.hStdError = tubes.back().ecriture.get();
  si.lpAttributeList = attributs.get();
  const DWORD drapeaux =
      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | cmd.drapeauxCreation;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(chemin ? application.c_str() : nullptr, ligne.data(), nullptr, nullptr, TRUE,
                      drapeaux, env->data(), nullptr, &si.StartupInfo, &pi))
    return commun::echec(erreurSysteme(programme));
  Poignee fil(pi.hThread);
  Poignee processus(pi.hProcess);

  // Placé dans la tâche avant de tourner : ses descendants y naissent tous. Si le système refuse
  // (tâche imbriquée interdite), il tourne sans, et seul lui sera tué.
  if (tache.valide() && !AssignProcessToJobObject(tache.get(), processus.get())) tache.fermer();
  Enfant enfant(std::move(processus), std::move(tache));
  if (ResumeThread(fil.get()) == static_cast<DWORD>(-1)) return commun::echec(erreurSysteme(programme));
  fil.fermer();
  nul.fermer();

  // Chaque lecture garde l'adresse de sa structure OVERLAPPED : elles ne bougent plus.
  std::vector<std::unique_ptr<Lecture>> lectures;
  for (std::size_t i = 0; i < tubes.size(); ++i) {
    tubes[i].ecriture.fermer();
    lectures.push_back(std::make_unique<Lecture>(std::move(tubes[i].lecture), std::move(evenements[i]),
                                                 i == 0 ? &surSortie : surErreur));
  }
  // Le rappel ne touche qu'à l'événement de réveil, qui lui survit (déclaré avant).
  const commun::Contexte::Rappel rappel = ctx.surFin([h = reveil.get()] { SetEvent(h); });

  Fin fin;
  bool enVie = true;
  bool reveilVu = false;
  commun::Horloge::time_point finVidange{};
  auto ouvertes = [&lectures] {
    return std::any_of(lectures.begin(), lectures.end(), [](const auto& l) { return l->ouverte(); });
  };
  auto couper = [&] {
    for (auto& l : lectures) {
      if (l->ouverte()) fin.sortieCoupee = true;
      l->fermer();
    }
  };
  for (auto& l : lectures) l->lancer();

  while (ouvertes() || enVie) {
    HANDLE attentes[4];
    DWORD n = 0;
    for (const auto& l : lectures) {
      if (l->ouverte()) attentes[n++] = l->evenement();
    }
    if (enVie) attentes[n++] = enfant.processus();
    if (!reveilVu) attentes[n++] = reveil.get();
    const DWORD delai = enVie ? INFINITE : millisecondesRestantes(finVidange);
    if (WaitForMultipleObjects(n, attentes, FALSE, delai) == WAIT_FAILED)
      return commun::echec(
          commun::erreurf("attente du processus « %s » : %s", programme, messageSysteme(GetLastError())));

    if (!reveilVu && signale(reveil.get())) {
      reveilVu = true;
      if (enVie) {
        enfant.tuer();
        fin.tue = true;
        fin.erreurContexte = ctx.erreur();
      } else {
        // Fin du contexte pendant la vidange : on n'attend plus les descendants.
        enfant.tuerArbre();
        couper();
      }
    }

    for (auto& l : lectures) {
      if (!l->ouverte() || !signale(l->evenement())) continue;
      if (auto morceau = l->terminer()) {
        if (!morceau->empty()) l->recevoir(*morceau);
        l->lancer();
      }
    }

    if (enVie && signale(enfant.processus())) {
      DWORD code = 0;
      if (GetExitCodeProcess(enfant.processus(), &code)) fin.code = code;
      enfant.marquerFini();
      enVie = false;
      finVidange = commun::Horloge::now() + cmd.delaiVidange;
    }

    if (!enVie && commun::Horloge::now() >= finVidange) couper();
  }
  return fin;
}

}  // namespace

commun::Resultat<Fin> executer(const commun::Contexte& ctx, const Commande& cmd,
                               const Recepteur& recepteur) {
  return lancer(ctx, cmd, recepteur, nullptr);
}

commun::Resultat<Fin> executer(const commun::Contexte& ctx, const Commande& cmd,
                               const Recepteur& surSortie, const Recepteur& surErreur) {
  return lancer(ctx, cmd, surSortie, &surErreur);
}

}  // namespace plateforme
