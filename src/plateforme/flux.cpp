#include "plateforme/flux.hpp"

#include <streambuf>
#include <string>
#include <utility>

#include "plateforme/systeme.hpp"

namespace plateforme {

namespace {

// Garde le texte jusqu'au vidage, pour ne pas couper un caractère UTF-8 en deux écritures.
class Tampon : public std::streambuf {
 public:
  explicit Tampon(std::function<void(std::string_view)> ecrire, std::function<void()> fermer = {})
      : ecrire_(std::move(ecrire)), fermer_(std::move(fermer)) {}
  ~Tampon() override {
    sync();
    if (fermer_) fermer_();
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) texte_.push_back(static_cast<char>(c));
    if (c == '\n') {
      sync();
    } else if (texte_.size() >= 8192) {
      viderSaufFin();
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    texte_.append(s, static_cast<std::size_t>(n));
    if (texte_.find('\n') != std::string::npos) {
      sync();
    } else if (texte_.size() >= 8192) {
      viderSaufFin();
    }
    return n;
  }
  int sync() override {
    if (!texte_.empty()) {
      ecrire_(texte_);
      texte_.clear();
    }
    return 0;
  }

 private:
  // Vide le tampon plein sauf un caractère UTF-8 encore incomplet à sa fin, qui attend la suite.
  void viderSaufFin() {
    std::size_t coupe = texte_.size();
    for (std::size_t recul = 1; recul <= 3 && recul <= texte_.size(); ++recul) {
      const auto o = static_cast<unsigned char>(texte_[texte_.size() - recul]);
      if ((o & 0xC0) == 0x80) continue;  // octet de suite : on remonte
      const std::size_t longueur = o >= 0xF0 ? 4 : o >= 0xE0 ? 3 : o >= 0xC0 ? 2 : 1;
      if (longueur > recul) coupe = texte_.size() - recul;
      break;
    }
    if (coupe == 0) return;
    ecrire_(std::string_view(texte_).substr(0, coupe));
    texte_.erase(0, coupe);
  }

  std::function<void(std::string_view)> ecrire_;
  std::function<void()> fermer_;
  std::string texte_;
};

class FluxLignes : public std::ostream {
 public:
  FluxLignes(std::function<void(std::string_view)> ecrire, std::function<void()> fermer)
      : std::ostream(nullptr), tampon_(std::move(ecrire), std::move(fermer)) {
    rdbuf(&tampon_);
  }

 private:
  Tampon tampon_;
};

}  // namespace

std::ostream& fluxSortie() {
  static Tampon tampon(ecrireSortie);
  static std::ostream flux(&tampon);
  return flux;
}

std::ostream& fluxErreur() {
  static Tampon tampon(ecrireErreur);
  static std::ostream flux(&tampon);
  return flux;
}

std::unique_ptr<std::ostream> fluxLignes(std::function<void(std::string_view)> ecrire,
                                         std::function<void()> fermer) {
  return std::make_unique<FluxLignes>(std::move(ecrire), std::move(fermer));
}

}  // namespace plateforme
