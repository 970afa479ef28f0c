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
    if (c == '\n' || texte_.size() >= 8192) sync();
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    texte_.append(s, static_cast<std::size_t>(n));
    if (texte_.size() >= 8192 || texte_.find('\n') != std::string::npos) sync();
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
